#pragma once
// File-system helpers of the archive: deleting, creating, listing and moving
// folders and files, existence and size tests, attributes, and where a path
// really lies. They keep no state and never throw (except std::bad_alloc).
//
// Paths use "/"; there are no drive letters or UNC names. Masks take the
// wildcards "*" and "?" and compare without regard to case ("*.*" matches
// every name); names come back as they are spelled on disk. Symbolic links
// are never followed into: deleting removes the link, listing does not enter it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Boolean results: true for success.
bool DeleteFolder(const std::string& folder);
bool DeleteFolderContents(const std::string& folder);
bool DeleteSubfolders(const std::string& folder);
// Creates every missing folder of the path's folder part (the last component
// counts as a file name: pass a trailing "/" to create a folder itself).
// Always true.
bool CreateFolderPath(std::string path);
bool PathExists(const std::string& path);
bool FolderHasEntry(const std::string& folder, const std::string& mask);
// The size in bytes, or 0 when the path does not exist.
int64_t GetFileLength(const std::string& path);

// 0 or -1 results.
// Appends the full paths of the entries that match; with `recurse`, a
// matching folder is entered instead of listed.
int FindFiles(const std::string& folder, std::vector<std::string>& list, const std::string& mask,
              bool recurse);
// Appends the names of the subfolders that match.
int FindSubfolders(const std::string& folder, std::vector<std::string>& list, std::string mask);
// -1 when the source is missing or the target exists; the target's parent
// folders are created first.
int MovePath(const std::string& source, const std::string& target);
int RenamePath(const std::string& source, const std::string& target);
// A missing file counts as removed.
int RemoveFile(const std::string& path);
// Removes every entry FindFiles lists for `mask` without recursion; -1 when
// any of them stays.
int RemoveFiles(const std::string& folder, const std::string& mask);

// Attribute bits as the archive names them.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01, FILE_ATTRIBUTE_DIRECTORY = 0x10;
// Sets or clears attribute bits; read-only is the absence of write
// permission. True without a change for a missing path.
bool ChangeFileAttributes(bool set, const std::string& path, uint32_t attributes);

// The path under which other computers reach the same place. Without drive
// letters and mapped drives a path comes back unchanged.
std::string GetUNCPath(std::string path);
// A number that is the same for paths on the same file system and differs
// between file systems; 0 for a relative path or when none can be told.
uint32_t GetVolumeSerialNumber(std::string path);

// Bytes free for this user on the file system that holds `path` (on the
// nearest folder above it that exists); 0 when none can be told.
uint64_t GetAvailableDiskSpace(const std::string& path);
// Answers GetAvailableDiskSpace in place of the file system (for tests); an
// empty function restores the file system's answer.
void SetAvailableDiskSpaceProbe(std::function<uint64_t(const std::string&)> probe);

// Takes a path apart into drive (always empty here), folder, file name and
// extension, and puts it together again.
class CSplitPath {
public:
    CSplitPath() = default;
    explicit CSplitPath(const std::string& path) : m_strPath(path) { Split(); }

    // The absolute, normalised form of `path` ("." and ".." resolved against
    // the current folder), split. -1, with nothing changed, when none can be
    // made.
    int SetFullPath(const std::string& path);
    void Split();
    void MakePath();
    int SetFileName(const std::string& name);
    int SetExtension(const std::string& ext);
    int GetDrive(std::string& drive) const;
    int GetDirectory(std::string& dir) const;

    std::string m_strPath;
    std::string m_strDrive;
    std::string m_strDir;   // with its leading and trailing "/"
    std::string m_strFName;
    std::string m_strExt;   // with its leading "."
};
