#include "platform/sys/LockFile.h"

#include "platform/sys/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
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

} // namespace

LockFile::LockFile(const std::string& path)
{
    UniqueFd fd(OpenLockFile(path));
    if (fd.Get() < 0) {
        error_ = errno;
        return;
    }
    if (Flock(fd.Get(), LOCK_EX) != 0) {
        error_ = errno;
        return;
    }
    fd_ = fd.Release();
}

LockFile::LockFile(const std::string& path, uint32_t waitMs)
{
    UniqueFd fd(OpenLockFile(path));
    if (fd.Get() < 0) {
        error_ = errno;
        return;
    }
    // flock has no time-out: try without blocking until the deadline, a
    // little longer apart each time (a probe, IsHeld, holds it only for a
    // moment; a card's command lock for about a command).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(50);
    while (Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        if (error_ != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
    }
    error_ = 0;
    fd_ = fd.Release();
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

} // namespace sys
