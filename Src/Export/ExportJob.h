// What every export (trim, GIF, WebM) is given and reports: a span of frames, a callback for the
// progress, a flag that cancels it at any moment, and how it ended.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace kvc::exp {

// Frames firstFrame to lastFrame of a recording, both included, in presentation order.
struct TSpan {
    int firstFrame = 0;
    int lastFrame = 0;
};

enum class TExportStatus { Done, Cancelled, Failed };

struct TExportResult {
    TExportStatus status = TExportStatus::Failed;
    std::string message; // why it failed; empty otherwise
    std::string path;    // the file written, when done
};

// Called on the worker's thread with the part done, 0 to 1; it must not block.
using TProgressFn = std::function<void(double)>;
} // namespace kvc::exp
