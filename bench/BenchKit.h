#pragma once
// What the benchmarks share: a wall-clock timer, the library's serial port
// on a simulator's pty, and the plain peer's end of a pty set raw for
// write/read beside the library's jobs.
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"

#include <chrono>
#include <memory>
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

// The serial port on the tty at `path` at 115200 baud, opened; false when
// it cannot be made or opened.
inline bool OpenSerialPort(const std::string& path, std::unique_ptr<CPort>& port)
{
    CSysSerialPort::RegisterClass();
    CPort* made = nullptr;
    const std::string cfg = "PortID=" + path + ", Baudrate=115200";
    if (CPort::CreateAndInitPort("Serial", cfg.c_str(), made) != 0)
        return false;
    port.reset(made);
    return port->Open("") == 0;
}

} // namespace benchkit
