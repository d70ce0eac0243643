// What the export code needs to know of a recording: its container, its picture (size, rate and
// the time of every frame) and its sound. Reading it goes through every packet of the picture
// but decodes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kvc::exp {

struct TSourceInfo {
    std::string path;
    std::string muxer; // the short name of the container to write again: "mp4", "matroska" ...
    int width = 0, height = 0;
    double fps = 0;                       // the stream's average frame rate
    int timeBaseNum = 0, timeBaseDen = 1; // of the picture's time stamps
    std::vector<int64_t> framePts;        // every frame's time stamp, in presentation order
    std::string videoCodec;               // "mpeg4", "h264" ...
    int64_t videoBitRate = 0;             // bits per second; 0 when the file does not say
    bool hasAudio = false;
    std::string audioCodec;
    int sampleRate = 0, channels = 0;
    int64_t audioBitRate = 0;

    int FrameCount() const { return static_cast<int>(framePts.size()); }
    // Seconds from the first frame to frame i.
    double FrameTimeS(int i) const;
    // Seconds from the first frame to the end of frame i (the next frame's time, or one frame
    // duration after the last).
    double FrameEndS(int i) const;
    // The time stamp that ends frame i, in the picture's time base.
    int64_t FrameEndPts(int i) const;
    // The frame showing at `seconds` from the first frame (clamped to the frames there are).
    int FrameAt(double seconds) const;
};

// Reads what TSourceInfo holds. On failure returns false with a message for the user that names
// the file and says why it cannot be used (missing, unreadable, not a recording with a picture).
// `cancel`, when given, stops the reading early (it then fails with an empty message).
bool ProbeRecording(const std::string& path, TSourceInfo& info, std::string& error,
                    const std::atomic<bool>* cancel = nullptr);

} // namespace kvc::exp
