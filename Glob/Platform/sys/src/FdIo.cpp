#include "platform/sys/FdIo.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

bool NothingThere(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A descriptor that blocks is asked first whether anything is there, so
// that the read returns at once.
bool WouldBlock(int fd)
{
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_NONBLOCK))
        return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// A read of 0 bytes: end of file, except on a raw terminal (VMIN 0),
// which reads 0 bytes when nothing is there; it has ended only when it
// reports a hang-up.
int EmptyRead(int fd)
{
    if (!::isatty(fd))
        return EPIPE;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return 0;
    return (p.revents & (POLLHUP | POLLERR)) ? EPIPE : 0;
}

} // namespace

int ReadNow(int fd, void* buffer, size_t size, size_t& got)
{
    got = 0;
    if (size == 0)
        return 0;
    if (WouldBlock(fd))
        return 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (n == 0)
            return EmptyRead(fd);
        if (errno == EINTR)
            continue;
        return NothingThere(errno) ? 0 : Errno();
    }
}

int WriteNow(int fd, const void* data, size_t length, size_t& written)
{
    written = 0;
    bool socket = true;
    for (;;) {
        ssize_t n = socket ? ::send(fd, data, length, MSG_NOSIGNAL) : ::write(fd, data, length);
        if (n >= 0) {
            written = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        return NothingThere(errno) ? 0 : Errno();
    }
}

bool FdValid(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

} // namespace sys
