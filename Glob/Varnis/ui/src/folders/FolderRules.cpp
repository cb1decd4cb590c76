/*
 * Answers by text comparison where a sub-archive's folder may lie and how its path is written to
 * the project file. The path helpers work on "/" as separator and expect folders without a
 * trailing one; FolderOverlap builds on them to compare a candidate with the project directory and
 * the other sub-archives. Only FolderHoldsAnything and the network form in StoredFolderPath go
 * beyond the text.
 */
#include "folders/FolderRules.h"

#include "common/UiText.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/archive/VarnisArchive.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace varnisui {

namespace {

constexpr unsigned kTextProjectFolder = 180, kTextOverlap = 181;

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// With dir "/data/proj", the path "/data/Proj/Sub" gives ".\Sub" and "/data/PROJ" gives ".". The
// "/" appended for the comparison keeps "/data/proj2" out.
bool MakeRelative(const std::string& path, const std::string& dir, std::string& relative)
{
    // An empty directory would turn the prefix into "/" and match each absolute path.
    if (dir.empty())
        return false;
    const std::string p = Upper(path), d = Upper(dir);
    if (p == d) {
        relative = ".";
        return true;
    }
    if (p.compare(0, d.size() + 1, d + "/") != 0)
        return false;
    relative = "." + path.substr(dir.size());
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return true;
}

} // namespace

std::string ProjectDirectory(const std::string& projectPath)
{
    const size_t slash = projectPath.rfind('/');
    return slash == std::string::npos ? std::string() : projectPath.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsAtOrBelow(const std::string& path, const std::string& dir)
{
    if (dir.empty())
        return false;
    // The root needs its own case, because the prefix test below would look for "//".
    if (path == dir || dir == "/")
        return true;
    return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

std::string LastName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderHoldsAnything(const std::string& folder, bool withSubfolders)
{
    std::vector<std::string> found;
    FindFiles(folder, found, "*.*", true);
    if (withSubfolders)
        FindSubfolders(folder, found, "*.*");
    return !found.empty();
}

std::string StoredFolderPath(const std::string& folder, const std::string& projectDir)
{
    std::string relative;
    if (MakeRelative(folder, projectDir, relative))
        return relative;
    const std::string network = GetUNCPath(folder);
    if (MakeRelative(network, projectDir, relative))
        return relative;
    return network;
}

std::string FolderOverlap(CVarnisArchive& archive, const std::string& folder, const CVarnisArchiveFolder* self)
{
    const std::string dir = ProjectDirectory(archive.GetArchiveFileName());
    // The arguments are in this order on purpose: refused is a folder that contains the project
    // directory, while one below that directory passes.
    if (IsAtOrBelow(dir, folder))
        return Text(kTextProjectFolder, {archive.GetArchiveFileName()});
    for (CVarnisArchiveFolder* other : archive.GetArrayOfArchiveFolders()) {
        if (!other || other == self)
            continue;
        const std::string path = WithoutTrailingSlashes(other->GetPath());
        // Equality is tested against the stripped path, so `folder` must come without trailing
        // slashes too.
        if (path.empty() || path == folder)
            continue;
        // Both directions count: "/a/b" clashes with "/a" and also with "/a/b/c".
        if (IsAtOrBelow(folder, path) || IsAtOrBelow(path, folder))
            return Text(kTextOverlap, {static_cast<long long>(other->GetNumber()), path});
    }
    return {};
}

} // namespace varnisui
