#pragma once
// What the benchmarks share: a wall-clock timer, and the plain peer's end of
// a pty set raw for write/read beside the library's jobs.
#include <chrono>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace benchkit {

template <class Fn> double Seconds(Fn fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tty at `path` opened raw; -1 when it cannot be.
inline int OpenRawTty(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::cfmakeraw(&t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace benchkit
