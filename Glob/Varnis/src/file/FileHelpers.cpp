/*
 * Helpers on files and folders named by path: listing by mask, deleting, moving, creating folders,
 * and asking for attributes, free space and a volume number. Listing and deleting rest on List,
 * which reads a whole folder before anything acts on it and does not follow links. Results differ
 * by function: some return bool, others 0 or -1, and several treat a missing folder as success.
 */
#include "Varnis/FileHelpers.h"

#include <cerrno>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct Entry {
    std::string name;
    struct stat st {};
};

// The entries of a folder other than "." and ".." (not following links);
// nullopt when it cannot be opened. `failed` tells a listing that broke off.
std::optional<std::vector<Entry>> List(const std::string& folder, bool& failed)
{
    failed = false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<Entry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error; just errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            failed = errno != 0;
            break;
        }
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        Entry e{name, {}};
        // An entry that vanished since readdir named it is left out without marking the listing as
        // failed.
        if (::fstatat(::dirfd(dir), d->d_name, &e.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

char Lower(char c)
{
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// "*" and "?" without regard to case; "*.*" matches every name.
bool MatchMask(const std::string& name, const std::string& mask)
{
    // This mask also takes names without a dot, such as "README", which the general matching below
    // would refuse.
    if (mask == "*.*")
        return true;
    // `star` is the last '*' seen and `mark` the place in the name up to which it has swallowed
    // characters. On a mismatch the star takes one more and matching resumes behind it. With "*ab"
    // on "aab", the first 'a' matches, 'b' fails against the second 'a', so the star takes the
    // first 'a' and "ab" then fits.
    size_t n = 0, m = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = n;
        } else if (star != std::string::npos) {
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing at all, so "a*" accepts "a".
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

bool IsFolder(const Entry& e)
{
    return S_ISDIR(e.st.st_mode);
}

bool IsReadOnly(const Entry& e)
{
    // A link's own mode bits say nothing about its target, so links never count as read-only.
    return !S_ISLNK(e.st.st_mode) && !(e.st.st_mode & S_IWUSR);
}

std::string Join(const std::string& folder, const std::string& name)
{
    // Avoids a doubled slash: "/a/" and "b" give "/a/b", as "/a" and "b" do.
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Deletes the folders (and, with `files`, the files) in `folder`.
bool DeleteEntries(const std::string& folder, bool files)
{
    bool failed = false;
    auto entries = List(folder, failed);
    // A folder that cannot be opened counts as having nothing to delete.
    if (!entries)
        return true;
    bool ok = !failed;
    for (const Entry& e : *entries) {
        if (!IsFolder(e) && !files)
            continue;
        // Read-only entries are kept and make the result false, but the remaining entries are
        // still deleted.
        if (IsReadOnly(e)) {
            ok = false;
            continue;
        }
        const std::string path = Join(folder, e.name);
        if (IsFolder(e))
            ok = DeleteFolder(path) && ok;
        else
            ok = ::unlink(path.c_str()) == 0 && ok; // a link goes, not its target
    }
    return ok;
}

// The nearest of the absolute `path` and the folders above it that exists,
// with its status; empty when none can be told.
std::string NearestExisting(const std::string& path, struct stat& st)
{
    CSplitPath split;
    if (split.SetFullPath(path) != 0)
        return {};
    std::string at = split.m_strPath;
    while (::stat(at.c_str(), &st) != 0) {
        if (at == "/")
            return {};
        // Searching from the last but one character skips a trailing slash: "/a/b/" leads to "/a",
        // and then to "/", where the climb ends.
        const size_t slash = at.find_last_of('/', at.size() - 2);
        at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
    }
    return at;
}

} // namespace

bool DeleteFolderContents(const std::string& folder)
{
    return DeleteEntries(folder, true);
}

bool DeleteSubfolders(const std::string& folder)
{
    return DeleteEntries(folder, false);
}

bool DeleteFolder(const std::string& folder)
{
    // rmdir runs only when the contents are gone; a kept read-only entry therefore keeps its
    // folder.
    return DeleteFolderContents(folder) && ::rmdir(folder.c_str()) == 0;
}

// Creates the folders up to the last slash: both "/a/b/c.txt" and "/a/b/" make "/a" and "/a/b".
// The result does not tell whether they exist afterwards.
bool CreateFolderPath(std::string path)
{
    CSplitPath split;
    if (split.SetFullPath(path) != 0)
        return true;
    std::string prefix;
    size_t pos = 0;
    const std::string& dir = split.m_strDir;
    while (pos < dir.size()) {
        size_t end = dir.find('/', pos);
        if (end == std::string::npos)
            end = dir.size();
        // Empty pieces, such as the one before the leading slash, are skipped.
        if (end > pos) {
            prefix += "/" + dir.substr(pos, end - pos);
            ::mkdir(prefix.c_str(), 0777); // one that exists, or fails, is passed over
        }
        pos = end + 1;
    }
    return true;
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link whose target is gone does not exist here.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool FolderHasEntry(const std::string& folder, const std::string& mask)
{
    bool failed = false;
    auto entries = List(folder, failed);
    if (!entries)
        return false;
    for (const Entry& e : *entries)
        if (MatchMask(e.name, mask))
            return true;
    return false;
}

int64_t GetFileLength(const std::string& path)
{
    struct stat st {};
    // 0 stands for an empty file as well as for one that cannot be examined.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int FindFiles(const std::string& folder, std::vector<std::string>& list, const std::string& mask,
              bool recurse)
{
    bool failed = false;
    auto entries = List(folder, failed);
    if (!entries)
        return 0;
    for (const Entry& e : *entries) {
        // With `recurse` the mask also selects the folders to enter: "*.dat" goes into "x.dat" but
        // not into "x".
        if (!MatchMask(e.name, mask))
            continue;
        const std::string path = Join(folder, e.name);
        if (recurse && IsFolder(e)) {
            if (FindFiles(path, list, mask, recurse) == -1)
                return -1;
        } else {
            list.push_back(path);
        }
    }
    return failed ? -1 : 0;
}

int FindSubfolders(const std::string& folder, std::vector<std::string>& list, std::string mask)
{
    bool failed = false;
    auto entries = List(folder, failed);
    if (!entries)
        return 0;
    // Adds bare names, whereas FindFiles adds joined paths.
    for (const Entry& e : *entries)
        if (IsFolder(e) && MatchMask(e.name, mask))
            list.push_back(e.name);
    return failed ? -1 : 0;
}

int MovePath(const std::string& source, const std::string& target)
{
    struct stat st {};
    // rename would silently replace an existing target, so one is refused first; lstat makes even
    // a dangling link count as existing.
    if (::lstat(source.c_str(), &st) != 0 || ::lstat(target.c_str(), &st) == 0)
        return -1;
    CreateFolderPath(target);
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : -1;
}

int RenamePath(const std::string& source, const std::string& target)
{
    return MovePath(source, target);
}

int RemoveFile(const std::string& path)
{
    // A file that is already gone counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

int RemoveFiles(const std::string& folder, const std::string& mask)
{
    std::vector<std::string> files;
    FindFiles(folder, files, mask, false);
    int rc = 0;
    for (const auto& f : files)
        if (::unlink(f.c_str()) != 0)
            rc = -1;
    return rc;
}

bool ChangeFileAttributes(bool set, const std::string& path, uint32_t attributes)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        return true; // the other bits have no counterpart here
    mode_t mode = st.st_mode & 07777;
    // Setting takes the write bit from everyone, clearing gives it back to the owner alone: 0664
    // becomes 0444 and then 0644.
    mode = set ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0;
}

namespace {

std::mutex g_probeMutex;
std::function<uint64_t(const std::string&)> g_diskSpaceProbe;

} // namespace

uint64_t GetAvailableDiskSpace(const std::string& path)
{
    {
        // Held while the probe runs, so a probe must not call this function or
        // SetAvailableDiskSpaceProbe: the mutex is not recursive.
        const std::lock_guard<std::mutex> lock(g_probeMutex);
        if (g_diskSpaceProbe)
            return g_diskSpaceProbe(path);
    }
    if (path.empty() || path[0] != '/')
        return 0;
    struct stat st {};
    const std::string at = NearestExisting(path, st);
    struct statvfs vfs {};
    if (at.empty() || ::statvfs(at.c_str(), &vfs) != 0)
        return 0;
    // Widened before multiplying: 1048576 blocks of 4096 bytes are 4294967296 bytes, one more than
    // 32 bits can hold.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// An empty function switches back to asking the file system.
void SetAvailableDiskSpaceProbe(std::function<uint64_t(const std::string&)> probe)
{
    const std::lock_guard<std::mutex> lock(g_probeMutex);
    g_diskSpaceProbe = std::move(probe);
}

std::string GetUNCPath(std::string path)
{
    return path;
}

uint32_t GetVolumeSerialNumber(std::string path)
{
    if (path.empty() || path[0] != '/')
        return 0;
    struct stat st {};
    if (NearestExisting(path, st).empty())
        return 0;
    const uint64_t dev = st.st_dev;
    const uint32_t serial = static_cast<uint32_t>(dev ^ (dev >> 32));
    // 0 is kept for "no answer", so a device number whose halves cancel out, such as 0x100000001,
    // gives 1.
    return serial != 0 ? serial : 1;
}
