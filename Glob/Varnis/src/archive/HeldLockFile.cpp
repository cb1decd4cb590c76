#include "archive/HeldLockFile.h"

#include "platform/sys/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnis {

namespace {

// A prober holds a lock for the moment of one look; a creator that meets it
// tries again for this long (real time: the moment is real too).
constexpr auto kProbeGrace = std::chrono::milliseconds(200);
constexpr int kRenamedAttempts = 16;

int TryLock(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Whether `path` names the file open at `fd`.
bool NamesOpenFile(const std::string& path, int fd)
{
    struct stat byName {}, byFd {};
    return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
           byName.st_ino == byFd.st_ino;
}

// Locks `fd`, waiting out a prober's moment but not a living holder.
bool LockAgainstProbes(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + kProbeGrace;
    auto pause = std::chrono::microseconds(50);
    while (TryLock(fd) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

std::unique_ptr<HeldLockFile> HeldLockFile::Create(const std::string& path)
{
    for (int attempt = 0; attempt < kRenamedAttempts; ++attempt) {
        sys::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd.Get() < 0 || !LockAgainstProbes(fd.Get()))
            return nullptr;
        if (!NamesOpenFile(path, fd.Get()))
            continue; // removed as stale between open and lock: make it again
        if (::ftruncate(fd.Get(), 0) != 0)
            return nullptr;
        return std::unique_ptr<HeldLockFile>(new HeldLockFile(path, fd.Release()));
    }
    errno = EAGAIN;
    return nullptr;
}

HeldLockFile::Probe HeldLockFile::RemoveIfStale(const std::string& path)
{
    const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.Get() < 0)
        return errno == ENOENT ? Probe::Missing : Probe::NotRemoved;
    if (TryLock(fd.Get()) != 0)
        return errno == EWOULDBLOCK ? Probe::Alive : Probe::NotRemoved;
    // Ours for the moment: nobody can be holding this file.
    if (!NamesOpenFile(path, fd.Get()))
        return Probe::Missing; // replaced meanwhile; the next look decides
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Probe::Removed : Probe::NotRemoved;
}

HeldLockFile::~HeldLockFile()
{
    if (NamesOpenFile(m_strPath, m_fd))
        ::unlink(m_strPath.c_str()); // a failure leaves a stale file for the next waiter
    ::close(m_fd);
}

} // namespace varnis
