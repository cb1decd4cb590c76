// BSD socket calls with errno results.
#include "platform/sys/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys {

// Poll and the option calls hand the caller's values to the system unconverted, so the header's
// constants must equal the system's; a mismatch stops the build.
static_assert(kSockReadable == POLLIN && kSockWritable == POLLOUT && kSockError == POLLERR &&
              kSockHangUp == POLLHUP && kSockPeerClosed == POLLRDHUP);
static_assert(kSolSocket == SOL_SOCKET && kSoReuseAddr == SO_REUSEADDR && kSoError == SO_ERROR &&
              kSoSndBuf == SO_SNDBUF && kSoRcvBuf == SO_RCVBUF && kSoLinger == SO_LINGER);

namespace {

// Wrap the system call directly in this: errno is read just after it, and another call in between
// could overwrite it.
int Result(int rc) { return rc == 0 ? 0 : errno; }

// The system's form of an address and its length.
struct RawAddress {
    sockaddr_storage storage{};
    // Starts as the full room because accept4, recvfrom and getsockname read it as the capacity,
    // then write back the address's real length.
    socklen_t length = sizeof storage;

    sockaddr* Ptr() { return reinterpret_cast<sockaddr*>(&storage); }
};

RawAddress ToSockaddr(const SocketAddress& a)
{
    RawAddress raw;
    if (a.v6) {
        auto& sa = reinterpret_cast<sockaddr_in6&>(raw.storage);
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(a.port);
        std::memcpy(sa.sin6_addr.s6_addr, a.v6Bytes.data(), 16);
        raw.length = sizeof sa;
    } else {
        auto& sa = reinterpret_cast<sockaddr_in&>(raw.storage);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(a.port);
        sa.sin_addr.s_addr = htonl(a.address);
        raw.length = sizeof sa;
    }
    return raw;
}

// An IPv4-mapped IPv6 address is given as the IPv4 one.
SocketAddress FromSockaddr(const RawAddress& raw)
{
    // The storage starts zeroed, so when the system fills in no address neither family matches and
    // the default SocketAddress is returned.
    if (raw.storage.ss_family == AF_INET && raw.length >= sizeof(sockaddr_in)) {
        const auto& sa = reinterpret_cast<const sockaddr_in&>(raw.storage);
        return SocketAddress{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    }
    if (raw.storage.ss_family == AF_INET6 && raw.length >= sizeof(sockaddr_in6)) {
        const auto& sa = reinterpret_cast<const sockaddr_in6&>(raw.storage);
        return SocketAddress::Of(IpAddress::FromV6(sa.sin6_addr.s6_addr), ntohs(sa.sin6_port));
    }
    return SocketAddress{};
}

} // namespace

SocketAddress SocketAddress::Of(const IpAddress& ip, uint16_t port)
{
    SocketAddress a;
    a.port = port;
    a.v6 = ip.v6;
    if (ip.v6)
        a.v6Bytes = ip.bytes;
    else
        a.address = ip.V4();
    return a;
}

IpAddress SocketAddress::Ip() const
{
    if (!v6)
        return IpAddress::FromV4(address);
    IpAddress ip;
    ip.v6 = true;
    ip.bytes = v6Bytes;
    return ip;
}

// The result is in network order, unlike SocketAddress::address, so it needs NetworkToHost32
// before it goes there. It is left untouched on failure; inet_pton wants all four decimal parts,
// so "10.1" is refused.
bool ParseDottedAddress(const char* text, uint32_t& networkOrder)
{
    in_addr a{};
    if (!text || ::inet_pton(AF_INET, text, &a) != 1)
        return false;
    networkOrder = a.s_addr;
    return true;
}

uint32_t HostToNetwork32(uint32_t value) { return htonl(value); }
uint32_t NetworkToHost32(uint32_t value) { return ntohl(value); }

Socket::~Socket() { Close(); }

// The old descriptor is closed first, so after a failed Open the object is closed rather than
// still on its former socket.
int Socket::Open(SocketType type, bool v6)
{
    Close();
    const int kind = type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, kind | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    fd_ = fd;
    return 0;
}

int Socket::Bind(const SocketAddress& local)
{
    RawAddress sa = ToSockaddr(local);
    return Result(::bind(fd_, sa.Ptr(), sa.length));
}

int Socket::Listen(int backlog) { return Result(::listen(fd_, backlog)); }

// On failure neither `target` nor `peer` changes; the socket `target` held is closed only once a
// new one has arrived. The accepted socket starts out blocking even when the listener is not,
// since accept4 is not given SOCK_NONBLOCK.
int Socket::Accept(Socket& target, SocketAddress* peer)
{
    RawAddress sa;
    int fd = ::accept4(fd_, sa.Ptr(), &sa.length, SOCK_CLOEXEC);
    if (fd < 0)
        return errno;
    if (peer)
        *peer = FromSockaddr(sa);
    target.Close();
    target.fd_ = fd;
    return 0;
}

// On a non-blocking stream socket EINPROGRESS means the attempt has begun: Poll for kSockWritable,
// then PendingError tells how it ended.
int Socket::Connect(const SocketAddress& remote)
{
    RawAddress sa = ToSockaddr(remote);
    return Result(::connect(fd_, sa.Ptr(), sa.length));
}

// Success may cover only part of the data, so the caller goes on from `sent`. MSG_NOSIGNAL turns a
// broken connection into EPIPE instead of a SIGPIPE that would end the process; `dontWait` gives
// EAGAIN when the buffer is full, for this call only.
int Socket::Send(const void* data, size_t length, size_t& sent, bool dontWait)
{
    sent = 0;
    ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
    if (n < 0)
        return errno;
    sent = static_cast<size_t>(n);
    return 0;
}

int Socket::SendTo(const void* data, size_t length, const SocketAddress& remote)
{
    RawAddress sa = ToSockaddr(remote);
    ssize_t n = ::sendto(fd_, data, length, MSG_NOSIGNAL, sa.Ptr(), sa.length);
    return n < 0 ? errno : 0;
}

// On a stream, success with 0 bytes received into a non-empty buffer means the peer has finished
// sending.
int Socket::Recv(void* buffer, size_t size, size_t& received)
{
    received = 0;
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0)
        return errno;
    received = static_cast<size_t>(n);
    return 0;
}

int Socket::RecvFrom(void* buffer, size_t size, size_t& received, SocketAddress& from)
{
    received = 0;
    from = SocketAddress{};
    RawAddress sa;
    // MSG_TRUNC makes the result the datagram's full length, so a cut one can be noticed: 1500
    // bytes sent to a 512-byte buffer give `received` 1500 with 512 stored. Compare it with `size`
    // before reading the buffer.
    ssize_t n = ::recvfrom(fd_, buffer, size, MSG_TRUNC, sa.Ptr(), &sa.length);
    if (n < 0)
        return errno;
    received = static_cast<size_t>(n);
    from = FromSockaddr(sa);
    return 0;
}

// The descriptor stays open, so its number cannot be reused while another thread still works with
// it; Close releases it.
int Socket::Shutdown() { return Result(::shutdown(fd_, SHUT_RDWR)); }

int Socket::SetNonBlocking()
{
    int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0)
        return errno;
    // F_SETFL replaces the whole set of status flags, so the ones read above are kept and added
    // to.
    return Result(::fcntl(fd_, F_SETFL, fl | O_NONBLOCK));
}

int Socket::SetAbortiveClose()
{
    // Lingering on with a time of 0 makes a later Close of a TCP connection drop unsent data and
    // reset it.
    linger l{1, 0};
    return Result(::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l));
}

// `length` is the room in `value` on entry and the size written on return; a failure leaves it
// alone.
int Socket::GetOption(int level, int option, void* value, int& length)
{
    socklen_t len = static_cast<socklen_t>(length);
    if (::getsockopt(fd_, level, option, value, &len) != 0)
        return errno;
    length = static_cast<int>(len);
    return 0;
}

int Socket::SetOption(int level, int option, const void* value, int length)
{
    return Result(::setsockopt(fd_, level, option, value, static_cast<socklen_t>(length)));
}

// The return value tells whether the query worked, `error` what befell the socket. Reading
// SO_ERROR also clears it, so a second call does not repeat the error.
int Socket::PendingError(int& error)
{
    error = 0;
    int len = sizeof error;
    return GetOption(SOL_SOCKET, SO_ERROR, &error, len);
}

int Socket::BytesToRead(int& count)
{
    count = 0;
    return Result(::ioctl(fd_, FIONREAD, &count));
}

// After a Bind to port 0 this gives the port the system chose.
int Socket::LocalAddress(SocketAddress& local)
{
    RawAddress sa;
    if (::getsockname(fd_, sa.Ptr(), &sa.length) != 0)
        return errno;
    local = FromSockaddr(sa);
    return 0;
}

// A negative timeout waits without limit and 0 looks once. Running out of time also returns 0,
// with `ready` 0, so callers must test `ready`; it can hold error or hang-up bits that were not
// asked for.
int Socket::Poll(short events, short& ready, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    ready = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p{fd_, events, 0};
        int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0) {
            ready = n > 0 ? p.revents : 0;
            return 0;
        }
        if (errno != EINTR)
            return errno;
        // After a signal only the rest is waited for: 1000 ms interrupted after 300 goes on with
        // about 700. A negative timeout stays as it is.
        if (timeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

int Socket::Close()
{
    // A closed object holds -1, which lets Open, Accept and the destructor call this whether or
    // not a socket is open.
    if (fd_ < 0)
        return 0;
    // The descriptor is gone after close whatever it reports, so it is
    // never closed a second time.
    int rc = Result(::close(fd_));
    fd_ = -1;
    return rc == EINTR ? 0 : rc;
}

} // namespace sys
