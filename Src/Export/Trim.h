// Cutting a recording to a span of its frames: a new file in the same container with the same
// codecs and settings, the sound cut at the same instants.
#pragma once

#include "ExportJob.h"
#include "SourceInfo.h"

namespace kvc::exp {

// Writes frames span.firstFrame..span.lastFrame of the recording `info` and the sound of their
// time to `target` (through a hidden partial file that is renamed at the end, so that a cancel or
// a failure leaves nothing). The picture is decoded and encoded again, so the cut is exact to
// the frame at both ends; the time line starts at the first frame, and the sound keeps its
// place against the picture.
TExportResult TrimRecording(const TSourceInfo& info, const TSpan& span, const std::string& target,
                            const TProgressFn& progress, const std::atomic<bool>& cancel);

} // namespace kvc::exp
