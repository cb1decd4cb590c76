#include "platform/sys/LockFile.h"

#include "platform/sys/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

// flock, again when a signal cut it short.
int Flock(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

constexpr auto kLongestPause = std::chrono::milliseconds(2);

// Read access is enough for flock, so a lock file made by another user
// serves as well; a new one follows the umask.
int OpenLockFile(const std::string& path)
{
    return ::open(LockFile::PathFor(path).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

// Whether the locked descriptor is still the lock file at the path: one
// removed (RemoveUnheld) or replaced meanwhile locks nobody out.
bool StillAtPath(int fd, const std::string& path)
{
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::lstat(LockFile::PathFor(path).c_str(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

LockFile::LockFile(const std::string& path)
{
    for (;;) {
        UniqueFd fd(OpenLockFile(path));
        if (fd.Get() < 0) {
            error_ = errno;
            return;
        }
        if (Flock(fd.Get(), LOCK_EX) != 0) {
            error_ = errno;
            return;
        }
        if (StillAtPath(fd.Get(), path)) {
            fd_ = fd.Release();
            return;
        }
    }
}

LockFile::LockFile(const std::string& path, uint32_t waitMs)
{
    // flock has no time-out: try without blocking until the deadline, a
    // little longer apart each time (a probe, IsHeld, holds it only for a
    // moment; a card's command lock for about a command).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        UniqueFd fd(OpenLockFile(path));
        if (fd.Get() < 0) {
            error_ = errno;
            return;
        }
        while (Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            error_ = errno;
            if (error_ != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
        }
        if (StillAtPath(fd.Get(), path)) {
            error_ = 0;
            fd_ = fd.Release();
            return;
        }
    }
}

LockFile::~LockFile()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

std::string LockFile::PathFor(const std::string& path)
{
    return path + ".lock";
}

bool LockFile::IsHeld(const std::string& path)
{
    UniqueFd fd(::open(PathFor(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return false;
    // A shared lock is refused only while someone holds the exclusive one;
    // when it is granted it goes again with the descriptor.
    return Flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool LockFile::RemoveUnheld(const std::string& path)
{
    const std::string lockPath = PathFor(path);
    UniqueFd fd(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return errno == ENOENT;
    // Removed while held: a waiter that opened it before finds it gone and
    // opens the path anew.
    if (Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !StillAtPath(fd.Get(), path))
        return false;
    return ::unlink(lockPath.c_str()) == 0 || errno == ENOENT;
}

} // namespace sys
