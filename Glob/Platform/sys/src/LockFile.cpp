#include "platform/sys/LockFile.h"

#include "platform/sys/UniqueFd.h"

#include <cerrno>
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
