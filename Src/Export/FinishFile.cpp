#include "FinishFile.h"

#include "SourceInfo.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kvc::exp {

TExportResult FailExport(const std::string& partial, const std::string& message) {
    std::error_code ec;
    fs::remove(partial, ec);
    TExportResult result;
    result.status = TExportStatus::Failed;
    result.message = message;
    return result;
}

TExportResult FinishExport(TOutputFile& out, int status, const std::string& partial,
                           const std::string& target, const std::string& what) {
    if (status == 0)
        status = out.Finish();
    else
        out.Close();
    TExportResult result;
    std::error_code ec;
    if (status == 1) {
        fs::remove(partial, ec);
        result.status = TExportStatus::Cancelled;
        return result;
    }
    if (status < 0)
        return FailExport(partial, what + " (" + ffh::ErrText(status) + ").");
    // Never over a file that appeared meanwhile.
    if (fs::exists(target, ec))
        return FailExport(partial, what + ": \"" + target + "\" exists already.");
    fs::rename(partial, target, ec);
    if (ec)
        return FailExport(partial, what + " (" + ec.message() + ").");
    result.status = TExportStatus::Done;
    result.path = target;
    return result;
}

} // namespace kvc::exp
