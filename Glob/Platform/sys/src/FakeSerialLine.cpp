/*
 * Plays a serial line over a local socket pair: the code under test uses one end through the
 * line's methods, and a test reads and writes the other through PeerFd. Successful operations that
 * change the line add an entry to a trace, which lasts across Close and Open until ClearTrace. One
 * mutex guards the descriptors, settings, counters and trace. Breaks and frame errors are
 * simulated by a raised counter and a zero byte.
 */
#include "platform/sys/FakeSerialLine.h"

#include "Termios.h"
#include "platform/sys/FdIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys {

FakeSerialLine::~FakeSerialLine()
{
    // Close locks the mutex itself, so it has to run before the lock here.
    Close();
    std::lock_guard lock(mutex_);
    if (peer_ >= 0)
        ::close(peer_);
}

// The caller holds the mutex.
void FakeSerialLine::Note(std::string entry) { trace_.push_back(std::move(entry)); }

int FakeSerialLine::Open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        return EALREADY;
    // Stays in force for every later Open until SetOpenError is given 0.
    if (openError_ != 0)
        return openError_;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return errno;
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    // The peer of the previous connection outlives Close, so a test can still read what was sent;
    // it goes only once a new pair exists.
    if (peer_ >= 0)
        ::close(peer_);
    fd_ = sv[0];
    peer_ = sv[1];
    counters_ = {};
    breakOn_ = false;
    Note("open " + path);
    return 0;
}

int FakeSerialLine::Configure(const SerialSettings& settings)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    termios t{};
    // Used only to check the settings: nothing is applied to the socket, and refused settings
    // leave the last good ones in place.
    int rc = MakeTermios(settings, t);
    if (rc != 0)
        return rc;
    settings_ = settings;
    Note("config");
    return 0;
}

bool FakeSerialLine::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

int FakeSerialLine::Fd() const
{
    std::lock_guard lock(mutex_);
    return fd_;
}

int FakeSerialLine::Read(void* buffer, size_t size, size_t& got)
{
    got = 0;
    std::lock_guard lock(mutex_);
    // Counts calls on a closed line as well.
    ++reads_;
    if (fd_ < 0)
        return EBADF;
    return ReadNow(fd_, buffer, size, got);
}

int FakeSerialLine::Write(const void* data, size_t length, size_t& written)
{
    written = 0;
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
    // A full socket buffer is no error: the result is 0 with nothing written.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    written = static_cast<size_t>(n);
    std::string entry = "tx";
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Only the bytes the socket took are traced: 0x01 and 0xAB give "tx 01 AB". Each takes three
    // characters and the terminator, which fills `hex`.
    for (size_t i = 0; i < written; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        entry += hex;
    }
    Note(std::move(entry));
    return 0;
}

// The first flag has no effect, as written bytes are already on their way to the peer.
int FakeSerialLine::Purge(bool, bool rx)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    if (rx) {
        char buf[256];
        // Ends when the non-blocking socket is empty or the peer has closed.
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
    }
    Note("purge");
    return 0;
}

int FakeSerialLine::SetBreak(bool on)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    breakOn_ = on;
    Note(on ? "break on" : "break off");
    return 0;
}

int FakeSerialLine::GetCounters(SerialCounters& counters)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    counters = counters_;
    return 0;
}

int FakeSerialLine::DropModemLines()
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return EBADF;
    Note("drop");
    return 0;
}

bool FakeSerialLine::HungUp() const
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // The zero timeout makes this a look without waiting; closing the peer's end raises the
    // hang-up.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

void FakeSerialLine::Close()
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    Note("close");
}

void FakeSerialLine::SetOpenError(int error)
{
    std::lock_guard lock(mutex_);
    openError_ = error;
}

// The descriptor still belongs to this object; it is -1 before the first Open and after HangUp.
int FakeSerialLine::PeerFd() const
{
    std::lock_guard lock(mutex_);
    return peer_;
}

// Leaves the line's own end open, so the code under test meets the loss through HungUp or its next
// read or write.
void FakeSerialLine::HangUp()
{
    std::lock_guard lock(mutex_);
    if (peer_ >= 0)
        ::close(peer_);
    peer_ = -1;
}

// The caller holds the mutex. Without a peer nothing is sent, though the callers have already
// raised their counter.
void FakeSerialLine::InjectZero()
{
    if (peer_ >= 0) {
        const char zero = 0;
        (void)!::send(peer_, &zero, 1, MSG_NOSIGNAL);
    }
}

void FakeSerialLine::InjectBreak()
{
    std::lock_guard lock(mutex_);
    ++counters_.breaks;
    InjectZero();
}

void FakeSerialLine::InjectFrameError()
{
    std::lock_guard lock(mutex_);
    ++counters_.frame;
    InjectZero();
}

std::vector<std::string> FakeSerialLine::Trace() const
{
    std::lock_guard lock(mutex_);
    return trace_;
}

uint64_t FakeSerialLine::Reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

void FakeSerialLine::ClearTrace()
{
    std::lock_guard lock(mutex_);
    trace_.clear();
}

SerialSettings FakeSerialLine::LastSettings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

} // namespace sys
