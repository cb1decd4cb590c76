// The termios serial line and the mapping of COM names to device paths.
#include "platform/sys/SerialLine.h"

#include "Termios.h"
#include "platform/sys/NodeInstance.h"
#include "platform/sys/Settings.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

struct SpeedTp {
    uint32_t baud;
    speed_t speed;
};

// The termios speed constants are codes, not rates, so each rate needs its own entry.
constexpr SpeedTp kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The methods return 0 for success, so a failure with errno 0 must still give a non-zero code.
int Errno() { return errno != 0 ? errno : EIO; }

} // namespace

speed_t BaudToSpeed(uint32_t baud)
{
    for (const SpeedTp& s : kSpeeds)
        if (s.baud == baud)
            return s.speed;
    // B0 stands for "no such rate" here; as a real termios speed it would mean hanging up.
    return B0;
}

// Changes only the flags it names and leaves the rest of `t` as the caller read it. Bad settings
// are refused before the first change, so on EINVAL `t` is untouched.
int MakeTermios(const SerialSettings& settings, termios& t)
{
    speed_t speed = BaudToSpeed(settings.baud);
    if (speed == B0 || settings.dataBits < 5 || settings.dataBits > 8 ||
        (settings.stopBits != 1 && settings.stopBits != 2))
        return EINVAL;
    // Raw bytes both ways; a break reads as a 0 byte (no IGNBRK, BRKINT or
    // PARMRK), so that it wakes a reader; bytes with a parity error read as 0.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                   IGNPAR | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3: 7 data bits pick kSizes[2], CS7. CREAD
    // turns the receiver on, and CLOCAL makes the line work without a carrier signal.
    t.c_cflag |= kSizes[settings.dataBits - 5] | CREAD | CLOCAL;
    if (settings.stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (settings.parity != SerialParity::None) {
        t.c_cflag |= PARENB;
        if (settings.parity == SerialParity::Odd)
            t.c_cflag |= PARODD;
        // Without INPCK the input parity is not checked, and bad bytes would arrive as if they
        // were good.
        t.c_iflag |= INPCK;
    }
    switch (settings.handshake) {
    case SerialHandshake::Software:
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        break;
    case SerialHandshake::Hardware: t.c_cflag |= CRTSCTS; break;
    case SerialHandshake::None: break;
    }
    // With both at 0 a read returns at once with what is there, even nothing. Read depends on this
    // when it interprets a count of 0.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return 0;
}

// Takes the codes the methods here return. EPIPE is the one Read gives for a hang-up it found by
// poll.
bool SerialHungUp(int error) { return error == EPIPE || error == EIO || error == ENXIO || error == ENODEV; }

// Starts from the line's present settings, because MakeTermios only edits the flags it is given.
int ApplySerialSettings(int fd, const SerialSettings& settings)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return Errno();
    int rc = MakeTermios(settings, t);
    if (rc != 0)
        return rc;
    return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : Errno();
}

// Empty if the path can't be examined. A group without an entry gives its number as text, such as
// "985".
std::string DeviceGroupName(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    std::vector<char> buf(4096);
    group g{};
    group* found = nullptr;
    // ERANGE means the buffer is too small for the group's member list. It doubles from 4096 bytes
    // and stops growing at 1 MiB.
    while (::getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found && found->gr_name ? std::string(found->gr_name) : std::to_string(st.st_gid);
}

struct TermiosLine::Saved {
    termios t{};
};

TermiosLine::TermiosLine() = default;

TermiosLine::~TermiosLine() { Close(); }

// The members are set only after every step has worked, so a failed Open leaves the object closed
// and ready for another try.
int TermiosLine::Open(const std::string& path)
{
    if (fd_ >= 0)
        return EALREADY;
    // O_NONBLOCK keeps the open from waiting for a carrier and later reads and writes from
    // blocking. O_NOCTTY keeps the line from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Errno();
    // Exclusive: the lock holds against every program that locks too, also
    // for root; TIOCEXCL refuses further opens of other users' programs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close, which may change errno.
        int error = errno == EWOULDBLOCK ? EBUSY : Errno();
        ::close(fd);
        return error;
    }
    // The settings found here are the ones Close puts back, so they must be read before the first
    // Configure.
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(fd, &saved->t) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        int error = Errno();
        ::close(fd);
        return error;
    }
    identity_ = NodeInstanceKey(fd);
    saved_ = std::move(saved);
    fd_ = fd;
    hasCounters_ = true;
    return 0;
}

int TermiosLine::Configure(const SerialSettings& settings)
{
    if (fd_ < 0)
        return EBADF;
    return ApplySerialSettings(fd_, settings);
}

// Returns 0 with `got` 0 when nothing is there, so callers must look at both. Bytes that came
// before a hang-up are delivered first, and EPIPE follows once they are used up.
int TermiosLine::Read(void* buffer, size_t size, size_t& got)
{
    got = 0;
    if (fd_ < 0)
        return EBADF;
    if (size == 0)
        return 0;
    // Asked first: a raw tty (VMIN 0) reads 0 bytes both when nothing is
    // there and at a hang-up, and nothing there is the common case.
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0)
        return errno == EINTR ? 0 : Errno();
    if (ready == 0)
        return 0;
    if (p.revents & POLLNVAL)
        return EBADF;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        // A count of 0 alone is ambiguous; the poll flags decide between a hang-up and an empty
        // line.
        if (n == 0)
            return (p.revents & (POLLHUP | POLLERR)) ? EPIPE : 0;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Errno();
    }
}

// Saves the poll when the caller expects data. If the read brings nothing or fails, Read does the
// whole check again and gives the answer.
int TermiosLine::ReadReady(void* buffer, size_t size, size_t& got)
{
    got = 0;
    if (fd_ < 0)
        return EBADF;
    if (size == 0)
        return 0;
    ssize_t n = 0;
    do
        n = ::read(fd_, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return 0;
    }
    // Nothing there or a hang-up: the poll tells which.
    return Read(buffer, size, got);
}

// May take only part of the data. A full output queue gives 0 with `written` 0, so the caller must
// keep the rest and try again.
int TermiosLine::Write(const void* data, size_t length, size_t& written)
{
    written = 0;
    if (fd_ < 0)
        return EBADF;
    for (;;) {
        ssize_t n = ::write(fd_, data, length);
        if (n >= 0) {
            written = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Errno();
    }
}

int TermiosLine::Purge(bool tx, bool rx)
{
    if (fd_ < 0)
        return EBADF;
    if (!tx && !rx)
        return 0;
    int which = tx && rx ? TCIOFLUSH : (tx ? TCOFLUSH : TCIFLUSH);
    return ::tcflush(fd_, which) == 0 ? 0 : Errno();
}

int TermiosLine::SetBreak(bool on)
{
    if (fd_ < 0)
        return EBADF;
    return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : Errno();
}

// Once the driver has said it has no counters, hasCounters_ stays false until the next Open, and
// further calls return ENOTTY without an ioctl.
int TermiosLine::GetCounters(SerialCounters& counters)
{
    if (fd_ < 0)
        return EBADF;
    if (!hasCounters_)
        return ENOTTY;
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) {
        int error = Errno();
        if (error == ENOTTY || error == EINVAL)
            hasCounters_ = false;
        return error;
    }
    counters.breaks = static_cast<uint32_t>(ic.brk);
    counters.frame = static_cast<uint32_t>(ic.frame);
    counters.overrun = static_cast<uint32_t>(ic.overrun);
    counters.parity = static_cast<uint32_t>(ic.parity);
    counters.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    return 0;
}

// Clears DTR and RTS by separate calls, so that a failure on one does not keep the other up. The
// first error is the one returned.
int TermiosLine::DropModemLines()
{
    if (fd_ < 0)
        return EBADF;
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    int rc = ::ioctl(fd_, TIOCMBIC, &dtr) == 0 ? 0 : Errno();
    if (::ioctl(fd_, TIOCMBIC, &rts) != 0 && rc == 0)
        rc = Errno();
    return rc;
}

// Asks without reading, so waiting input stays in place. A closed object counts as not hung up.
bool TermiosLine::HungUp() const
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The settings go back and the exclusive mark is cleared while the descriptor is still open.
// Closing it also ends the lock taken in Open. A second call does nothing, so the destructor may
// follow an explicit Close.
void TermiosLine::Close()
{
    if (fd_ < 0)
        return;
    if (saved_)
        ::tcsetattr(fd_, TCSANOW, &saved_->t);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    saved_.reset();
}

// "com3:" becomes COM3; its path comes from the machine settings, or else is /dev/ttyS2, since COM
// numbers start at 1 and ttyS at 0. Names of another form, and COM0, come back unchanged.
std::string SerialDevicePath(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!upper.empty() && upper.back() == ':')
        upper.pop_back();
    if (upper.size() < 4 || upper.compare(0, 3, "COM") != 0)
        return std::string(name);
    unsigned long n = 0;
    for (size_t i = 3; i < upper.size(); ++i) {
        // The limit is tested before the multiplication, so n never passes 1000009 and can't
        // overflow.
        if (!std::isdigit(static_cast<unsigned char>(upper[i])) || n > 100000)
            return std::string(name);
        n = n * 10 + static_cast<unsigned long>(upper[i] - '0');
    }
    if (n == 0)
        return std::string(name);
    if (auto key = SettingsKey::Open(SettingsRoot::LocalMachine, kSerialPortsKey)) {
        // The name is rebuilt from the number, so "COM03" finds the value stored as COM3.
        if (auto path = key->GetString("COM" + std::to_string(n)); path && !path->empty())
            return *path;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

} // namespace sys
