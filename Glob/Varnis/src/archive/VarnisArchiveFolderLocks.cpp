// The read and delete locks of a sub-archive folder.
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "archive/HeldLockFile.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using varnis::HeldLockFile;

namespace {

constexpr const char* kKillCategory = "KillOldLockFiles";

// While `locked()`: `kill()` the stale locks, pause, look again. False once
// more than the time-out has passed (on the monotonic clock).
template <class Locked, class Kill>
bool WaitWhile(Locked locked, Kill kill)
{
    const uint32_t start = sys::TickCount();
    while (locked()) {
        kill();
        sys::SleepMs(CVarnisArchiveFolder::kLockPauseMs);
        if ((sys::TickCount() - start) / 1000 > CVarnisArchiveFolder::kLockTimeoutSeconds)
            return false;
    }
    return true;
}

bool TakeHandle(const std::string& path, void*& handle)
{
    auto lock = HeldLockFile::Create(path);
    if (!lock)
        return false;
    handle = lock.release();
    return true;
}

} // namespace

bool CVarnisArchiveFolder::ReleaseLockHandle(void*& handle)
{
    std::unique_ptr<HeldLockFile> lock(static_cast<HeldLockFile*>(handle));
    handle = nullptr;
    return true; // a lock file that stays is stale and goes with the next waiter
}

std::string CVarnisArchiveFolder::GetReadLockFileName() const
{
    return GetPath() + "/" + GUIDToString(m_guid) + ".Read";
}

bool CVarnisArchiveFolder::IsReadLock() const
{
    return IsReachable() && PathExists(GetReadLockFileName());
}

bool CVarnisArchiveFolder::HasReadLock() const
{
    const std::string path = GetPath();
    return !path.empty() && FolderHasEntry(path, "*.Read");
}

bool CVarnisArchiveFolder::HasDeleteLock() const
{
    const std::string path = GetPath();
    return !path.empty() && PathExists(path + "/" + kDeleteLockName);
}

bool CVarnisArchiveFolder::CreateReadLock(void*& handle)
{
    handle = nullptr;
    if (!IsReachable()) {
        ReportUnreachable();
        return true;
    }
    if (IsReadLock())
        return true; // held through another handle; its release ends it
    const std::string name = GetReadLockFileName();
    CreateFolderPath(name);
    // The read lock is taken before the look for a clearer, as a clearer takes
    // its lock before it looks for readers: of two that start together, one
    // always sees the other.
    bool taken = true;
    const bool free = WaitWhile(
        [&] {
            if (!TakeHandle(name, handle))
                return taken = false;
            if (!HasDeleteLock())
                return false;
            ReleaseLockHandle(handle);
            return true;
        },
        [&] { KillOldDeleteLockFiles(); });
    if (!free)
        CVarnisException::Throw(GetPath(), "CreateReadLock timeout");
    return taken;
}

bool CVarnisArchiveFolder::RemoveReadLock(void*& handle)
{
    return ReleaseLockHandle(handle);
}

bool CVarnisArchiveFolder::CreateDeleteLock(void*& handle)
{
    handle = nullptr;
    if (!IsReachable()) {
        ReportUnreachable();
        return false;
    }
    if (HasDeleteLock())
        return false; // held or left behind by somebody else; the caller waits
    CreateFolderPath(GetPath());
    if (!TakeHandle(GetPath() + "/" + kDeleteLockName, handle))
        return false;
    if (!WaitWhile([&] { return HasReadLock(); }, [&] { KillOldReadLockFiles(); })) {
        RemoveDeleteLock(handle);
        CVarnisException::Throw(GetPath(), "CreateDeleteLock timeout");
    }
    return true;
}

bool CVarnisArchiveFolder::RemoveDeleteLock(void*& handle)
{
    return ReleaseLockHandle(handle);
}

void CVarnisArchiveFolder::KillOldLockFiles(std::string name) const
{
    CFileStatus status;
    if (!CVarnisFile::GetStatus(name, status))
        return;
    const time_t newest = std::max({status.m_ctime, status.m_atime, status.m_mtime});
    const time_t now = std::chrono::system_clock::to_time_t(sys::GetClock().Now());
    const uint32_t age = static_cast<uint32_t>(now - newest); // a time ahead of now is very old
    switch (HeldLockFile::RemoveIfStale(name)) {
    case HeldLockFile::Probe::Removed:
        WriteErrorLog(kKillCategory, "KillOldLockFiles suceeded for '" + name + "'");
        break;
    case HeldLockFile::Probe::Alive:
    case HeldLockFile::Probe::NotRemoved:
        if (age > kLockTimeoutSeconds)
            WriteErrorLog(kKillCategory, "KillOldLockFiles failed for '" + name + "'");
        break;
    case HeldLockFile::Probe::Missing:
        break;
    }
}

void CVarnisArchiveFolder::KillOldDeleteLockFiles() const
{
    const std::string path = GetPath();
    if (!path.empty())
        KillOldLockFiles(path + "/" + kDeleteLockName);
}

void CVarnisArchiveFolder::KillOldReadLockFiles() const
{
    const std::string path = GetPath();
    if (path.empty())
        return;
    std::vector<std::string> names;
    FindFiles(path, names, "*.Read", false);
    for (const auto& name : names)
        KillOldLockFiles(name);
}
