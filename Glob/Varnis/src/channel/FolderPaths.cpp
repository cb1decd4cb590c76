/*
 * Turns folder paths into comparable keys by cutting trailing slashes and folding letter case byte
 * by byte, then tests by key whether one path lies below another.
 */
#include "channel/FolderPaths.h"

#include <algorithm>
#include <cctype>

namespace varnis {

std::string TrimFolder(const std::string& folder)
{
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed;
}

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string FolderKey(const std::string& folder)
{
    std::string key = TrimFolder(folder);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

bool IsInFolder(const std::string& path, const std::string& folder)
{
    const std::string key = FolderKey(folder);
    if (key.empty())
        return false;
    const std::string upper = FolderKey(path);
    // A path equal to the folder is not inside it, so the key must be strictly shorter; this also
    // keeps upper[key.size()] in range.
    if (upper.size() <= key.size() || upper.compare(0, key.size(), key) != 0)
        return false;
    return key.back() == '/' || upper[key.size()] == '/';
}

} // namespace varnis
