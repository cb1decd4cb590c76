#pragma once
// Sub-archive folder paths as the connectors compare them.
#include <string>

namespace varnis {

// The path without trailing "/" (the root stays "/").
std::string TrimFolder(const std::string& folder);
// The path up to its last "/"; empty without one.
std::string ParentFolder(const std::string& path);
// The trimmed path in upper case, the key of a folder.
std::string FolderKey(const std::string& folder);
// `path` lies in `folder` (letter case ignored): it starts with the folder
// and a "/" follows, so ".../PQArch1" does not take in ".../PQArch10/...".
bool IsInFolder(const std::string& path, const std::string& folder);

} // namespace varnis
