// A WebM file of a span of a recording: VP9 picture at the recording's size and rate, Opus sound.
#pragma once

#include "ExportJob.h"
#include "SourceInfo.h"

namespace kvc::exp {

TExportResult SaveWebm(const TSourceInfo& info, const TSpan& span, const std::string& target,
                       const TProgressFn& progress, const std::atomic<bool>& cancel);

} // namespace kvc::exp
