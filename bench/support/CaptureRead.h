// The capture device read as the encoder reads it, for the benchmarks that measure the device
// alone: opened with a size, a frame rate and the pointer drawn, read for a while, and its own
// counts taken before it is closed.
#pragma once

#include <optional>
#include <string>

struct TCaptureReadResult {
    long long Read = 0;      // packets read
    long long Delivered = 0; // frames the device's queue delivered
    long long Dropped = 0;   // frames its queue dropped
    long long Lost = 0;      // frame slots the grab thread skipped
    long long GrabCpuNs = 0; // CPU time the grab thread spent on delivered frames
    double ProcessCpuS = 0;  // CPU time of the process while it was read
    long long Grabbed() const { return Delivered + Dropped; }
};

// Opens "gdicapture" with `size` (WxH) and `fps` at the screen's corner, the pointer drawn and
// `overlay` as its "input_overlay" (none: its default), and reads it for `seconds`. Nothing, with
// a line on stderr, when it cannot be opened.
std::optional<TCaptureReadResult> ReadCaptureDevice(const std::string& size, const std::string& fps,
                                                    const char* overlay, int seconds);
