// Names of the files an export writes next to the recording it comes from.
#pragma once

#include <string>

namespace kvc::exp {

// The folder and stem of `source` with `suffix` and `extension` (".mp4", ".gif" ...): for
// "/r/2026-12-11-09-05-07.mp4" and "-trimmed" that is "/r/2026-12-11-09-05-07-trimmed.mp4";
// when that file exists, "-2", "-3" ... go before the extension.
std::string SiblingPath(const std::string& source, const std::string& suffix,
                        const std::string& extension);

// The extension of a path with its dot (".mp4"), or empty.
std::string ExtensionOf(const std::string& path);

// The hidden name in the same folder under which an export writes until it is complete.
std::string PartialPath(const std::string& target);

} // namespace kvc::exp
