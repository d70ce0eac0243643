#include "ExportNames.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kvc::exp {

std::string ExtensionOf(const std::string& path) {
    return fs::path(path).extension().string();
}

std::string SiblingPath(const std::string& source, const std::string& suffix,
                        const std::string& extension) {
    const fs::path src(source);
    const std::string base = (src.parent_path() / src.stem()).string() + suffix;
    std::string path = base + extension;
    std::error_code ec;
    for (int n = 2; fs::exists(path, ec) || fs::exists(PartialPath(path), ec); ++n)
        path = base + "-" + std::to_string(n) + extension;
    return path;
}

std::string PartialPath(const std::string& target) {
    const fs::path t(target);
    return (t.parent_path() / ("." + t.filename().string() + ".part")).string();
}

} // namespace kvc::exp
