// Deleting a sub-archive's data and making its stored path relative.
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/GUID.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/archive/VarnisArchiveHost.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return text;
}

// Releases a delete lock on every way out.
class DeleteLockGuard {
public:
    explicit DeleteLockGuard(void* handle) : m_handle(handle) {}
    ~DeleteLockGuard() { CVarnisArchiveFolder::ReleaseLockHandle(m_handle); }
    DeleteLockGuard(const DeleteLockGuard&) = delete;
    DeleteLockGuard& operator=(const DeleteLockGuard&) = delete;

private:
    void* m_handle;
};

// Deletes a measuring point's data files; throws `action` at the first mask
// whose files do not all go.
void RemoveDataFiles(const std::string& folder, const char* action)
{
    for (const char* mask : {"*.inf", "*.sam", "*.dat"})
        if (RemoveFiles(folder, mask) != 0)
            CVarnisException::Throw(folder, action);
}

// True when nothing is left in the folder (at any depth).
bool HoldsNothing(const std::string& folder)
{
    std::vector<std::string> names;
    FindFiles(folder, names, "*.*", true);
    return names.empty();
}

// `stored` with "/" separators lies at or under `dir`: the relative form.
bool MakeRelative(const std::string& stored, const std::string& dir, std::string& relative)
{
    std::string path = stored;
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string lowerPath = Lower(path), lowerDir = Lower(dir);
    if (lowerPath == lowerDir) {
        relative = ".";
        return true;
    }
    if (lowerPath.compare(0, lowerDir.size() + 1, lowerDir + "/") != 0)
        return false;
    relative = "." + path.substr(lowerDir.size());
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return true;
}

} // namespace

void CVarnisArchiveFolder::TryToMakeRelative(const std::string& projectPath)
{
    const size_t slash = projectPath.rfind('/');
    if (slash == std::string::npos || m_strPath.empty() || m_strPath[0] == '.')
        return;
    const std::string dir = projectPath.substr(0, slash);
    std::string relative;
    if (MakeRelative(m_strPath, dir, relative) || MakeRelative(m_strPath, GetUNCPath(dir), relative))
        m_strPath = relative;
}

void CVarnisArchiveFolder::WaitForForeignDeleteLock(uint32_t startTicks, const char* action) const
{
    while (HasDeleteLock()) {
        KillOldDeleteLockFiles();
        if (!HasDeleteLock())
            break;
        sys::SleepMs(kLockPauseMs);
        if ((sys::TickCount() - startTicks) / 1000 > kLockTimeoutSeconds)
            CVarnisException::Throw(GetPath(), action);
    }
}

bool CVarnisArchiveFolder::Clear()
{
    const uint32_t start = sys::TickCount();
    const std::string path = GetPath();
    if (path.empty()) {
        ReportUnreachable();
        return false;
    }
    const char* waitAction = "Clear timeout1";
    void* handle = nullptr;
    // A delete lock that stands is either a clearing process (it deletes the
    // data) or one left by a killed one (nobody does): after the wait the
    // data are cleared here in both cases, so true always means gone.
    while (!CreateDeleteLock(handle)) {
        if (!HasDeleteLock())
            return false;
        if (m_pArchive)
            m_pArchive->RemoveArchiveFolderObjects(path);
        WaitForForeignDeleteLock(start, waitAction);
        waitAction = "Clear timeout2";
    }
    DeleteLockGuard guard(handle);
    if (m_pArchive)
        m_pArchive->RemoveArchiveFolderObjects(path);
    std::vector<std::string> points;
    FindSubfolders(path, points, GUIDTextMask());
    for (const std::string& name : points) {
        const std::string folder = path + "/" + name;
        CVarnisFolderLock batches;
        if (batches.Lock(folder, true) == CVarnisFolderLock::Result::TimedOut)
            CVarnisException::Throw(folder, "Clear timeout2");
        RemoveDataFiles(folder, "Clear remove files failed");
        if (HoldsNothing(folder))
            DeleteFolder(folder);
    }
    return true;
}

EVarnisErrors CVarnisArchiveFolder::RemoveMeasuringPoint(const GUID& guid)
{
    const uint32_t start = sys::TickCount();
    const std::string path = GetPath();
    if (path.empty()) {
        ReportUnreachable();
        return VARNIS_LOCKED;
    }
    void* handle = nullptr;
    while (!CreateDeleteLock(handle)) {
        if (!HasDeleteLock())
            return VARNIS_LOCKED;
        WaitForForeignDeleteLock(start, "RemoveMeasuringPoint timeout");
    }
    DeleteLockGuard guard(handle);
    const std::string folder = path + "/" + GUIDToString(guid);
    // Writers make no files in the folder while it is held: what is left
    // after the data files went is no batch of theirs.
    CVarnisFolderLock batches;
    if (batches.Lock(folder, true) == CVarnisFolderLock::Result::TimedOut)
        CVarnisException::Throw(folder, "RemoveMeasuringPoint timeout");
    RemoveDataFiles(folder, "RemoveMeasuringPoint remove files failed");
    if (HoldsNothing(folder))
        DeleteFolder(folder);
    else
        MovePath(folder, folder + "_DELETED");
    return VARNIS_OK;
}
