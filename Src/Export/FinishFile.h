// The end of every export: the partial file becomes the target, or goes away.
#pragma once

#include "ExportJob.h"
#include "OutputFile.h"

namespace kvc::exp {

// `status` is the run's result (0 done, 1 cancelled, < 0 a failure). Completes the file when it
// is done and renames it to `target`; otherwise removes it. `what` opens a failure's message.
TExportResult FinishExport(TOutputFile& out, int status, const std::string& partial,
                           const std::string& target, const std::string& what);
// A failure before anything was written: removes the partial file if it exists.
TExportResult FailExport(const std::string& partial, const std::string& message);

} // namespace kvc::exp
