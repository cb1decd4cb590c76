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

} // namespace

LockFile::LockFile(const std::string& path)
{
    // Read access is enough for flock, so a lock file made by another user
    // serves as well; a new one follows the umask.
    const std::string lockPath = PathFor(path);
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    if (Flock(fd, LOCK_EX) != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

LockFile::LockFile(const std::string& path, uint32_t timeoutMs)
{
    const std::string lockPath = PathFor(path);
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // flock has no time-out: try without blocking until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            error_ = errno;
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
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

} // namespace sys
