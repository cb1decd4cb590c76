#pragma once
// Loopback helpers for the TCP tests: free port numbers, a plain listening
// socket and plain client sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace commtest {

inline constexpr uint32_t kLoopback = 0x7F000001;

namespace detail {

// The lowest port the system gives to outgoing connections.
inline unsigned LowestEphemeralPort()
{
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

// A socket of `family` bound to the loopback address at `port` (0: any
// free port); -1 when that cannot be done.
inline int BoundToLoopback(int family, unsigned short port)
{
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = in6addr_loopback;
        sa->sin6_port = htons(port);
        len = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(kLoopback);
        sa->sin_port = htons(port);
        len = sizeof *sa;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port free on the loopback address of `family` below the range of
// outgoing connections; 0 when none is found. A port from within that range
// may go to a client connection of a test running beside before the server
// it was chosen for binds it.
inline unsigned short PortBelowEphemeral(int family)
{
    constexpr unsigned kFirst = 10000;
    const unsigned low = LowestEphemeralPort();
    if (low < kFirst + 1000)
        return 0;
    std::minstd_rand pick(std::random_device{}());
    for (int tries = 0; tries < 200; ++tries) {
        const auto port = static_cast<unsigned short>(kFirst + pick() % (low - kFirst));
        const int fd = BoundToLoopback(family, port);
        if (fd >= 0) {
            ::close(fd);
            return port;
        }
    }
    return 0;
}

// A free port on the loopback address of `family`, 0 when none.
inline unsigned short FreeLoopbackPort(int family)
{
    if (const unsigned short below = PortBelowEphemeral(family))
        return below;
    int fd = BoundToLoopback(family, 0);
    if (fd < 0)
        return 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    ::close(fd);
    return family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

} // namespace detail

// A port number that was free a moment ago on 127.0.0.1.
inline unsigned short FreeTcpPort() { return detail::FreeLoopbackPort(AF_INET); }

// A blocking client socket connected to `address`:`port` (host byte order),
// from the loopback address `source` when it is not 0; -1 when the connect
// fails.
inline int ConnectTo(unsigned short port, uint32_t address = kLoopback, uint32_t source = 0)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socket bound to ::1 at a free port; -1 when the machine has no IPv6
// loopback.
inline int BoundToIpv6Loopback() { return detail::BoundToLoopback(AF_INET6, 0); }

inline bool HasIpv6Loopback()
{
    int fd = BoundToIpv6Loopback();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A port number that was free a moment ago on ::1 (0 without IPv6).
inline unsigned short FreeTcpPort6() { return HasIpv6Loopback() ? detail::FreeLoopbackPort(AF_INET6) : 0; }

// A blocking client socket connected to [::1]:`port`; -1 when that fails.
inline int ConnectTo6(unsigned short port)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    sa.sin6_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer of `fd` has closed or reset the connection (without
// waiting).
inline bool CallClosed(int fd)
{
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A listening socket on 127.0.0.1.
class RawListener {
public:
    // On `port` (0: a free one).
    explicit RawListener(unsigned short port = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(kLoopback);
        sa.sin_port = htons(port);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 8);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~RawListener() { ::close(fd_); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    unsigned short Port() const { return port_; }
    // The next call within `ms`, or -1.
    int Accept(int ms = 3000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        return ::accept(fd_, nullptr, nullptr);
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// Reads until `count` bytes came or the peer closed or `ms` passed.
inline std::string ReadAll(int fd, size_t count, int ms = 5000)
{
    std::string got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            break;
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

} // namespace commtest
