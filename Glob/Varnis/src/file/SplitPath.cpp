/*
 * Splits a path into folder, name and extension and puts it together again. SetFullPath makes the
 * path absolute, resolves it by its text and fills the parts; after changing a part through a
 * setter, MakePath must run before m_strPath shows it.
 */
#include "Varnis/FileHelpers.h"

#include <climits>
#include <unistd.h>

namespace {

// "." and ".." of an absolute path resolved by its text alone (as the
// run-time library's _fullpath does); a trailing "/" stays.
std::string Normalise(const std::string& absolute)
{
    // "/a/./b/../c/" becomes "/a/c/". A ".." at the root has nothing to remove and is dropped.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= absolute.size()) {
        size_t end = absolute.find('/', pos);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string part = absolute.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    // A path ending in "." or ".." names a folder, so "/a/b/.." gives "/a/" with the slash.
    const bool trailing = absolute.back() == '/' ||
                          absolute.ends_with("/.") || absolute.ends_with("/..");
    if (out.empty() || trailing)
        out += "/";
    return out;
}

} // namespace

int CSplitPath::SetFullPath(const std::string& path)
{
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return -1;
        absolute = std::string(cwd) + "/" + path;
    }
    absolute = Normalise(absolute);
    if (absolute.size() >= PATH_MAX)
        return -1;
    // Assigned only after the checks, so a failed call leaves the former path and parts in place.
    m_strPath = absolute;
    Split();
    return 0;
}

// "/a/b.tar.gz" gives "/a/", "b.tar" and ".gz": just the last dot counts, and it stays with the
// extension. A name such as ".profile" is all extension.
void CSplitPath::Split()
{
    m_strDrive.clear();
    const size_t slash = m_strPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    m_strDir = m_strPath.substr(0, nameStart);
    const std::string name = m_strPath.substr(nameStart);
    const size_t dot = name.rfind('.');
    m_strFName = dot == std::string::npos ? name : name.substr(0, dot);
    m_strExt = dot == std::string::npos ? std::string() : name.substr(dot);
}

void CSplitPath::MakePath()
{
    std::string path = m_strDrive;
    if (!m_strDir.empty()) {
        path += m_strDir;
        if (path.back() != '/')
            path += '/';
    }
    path += m_strFName;
    if (!m_strExt.empty()) {
        // The dot is added if missing, so SetExtension accepts both "txt" and ".txt".
        if (m_strExt[0] != '.')
            path += '.';
        path += m_strExt;
    }
    m_strPath = path;
}

int CSplitPath::SetFileName(const std::string& name)
{
    m_strFName = name;
    return 0;
}

int CSplitPath::SetExtension(const std::string& ext)
{
    m_strExt = ext;
    return 0;
}

int CSplitPath::GetDrive(std::string& drive) const
{
    drive = m_strDrive;
    return 0;
}

int CSplitPath::GetDirectory(std::string& dir) const
{
    dir = m_strDir;
    return 0;
}
