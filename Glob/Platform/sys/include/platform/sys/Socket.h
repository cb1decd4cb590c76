#pragma once
// An IPv4 or IPv6 socket of the operating system: the BSD socket calls that the
// communication library needs, each giving 0 or an errno value. Sends never
// raise SIGPIPE; descriptors are close-on-exec.
//
// A Socket owns its descriptor. Code that uses the descriptor while another
// thread may close the socket holds a std::shared_ptr<Socket>: the number
// stays ours until the last holder lets go, and Shutdown wakes and ends the
// holders' I/O at once.
//
// Host names are looked up by a Resolver (platform/sys/Resolver.h).
#include "platform/sys/IpAddress.h"

#include <cstddef>
#include <cstdint>

namespace sys {

// An IPv4 address and port, both in host byte order; with `v6` the IPv6
// address in `v6Bytes` (network order) in place of `address`.
struct SocketAddress {
    uint32_t address = 0;
    uint16_t port = 0;
    bool v6 = false;
    std::array<uint8_t, 16> v6Bytes{};

    static SocketAddress Of(const IpAddress& ip, uint16_t port);
    IpAddress Ip() const;
};

enum class SocketType : uint8_t { Stream, Datagram };

// Readiness bits of Poll (the poll() values).
inline constexpr short kSockReadable = 0x001;
inline constexpr short kSockWritable = 0x004;
inline constexpr short kSockError = 0x008;
inline constexpr short kSockHangUp = 0x010;
inline constexpr short kSockPeerClosed = 0x2000;

// Levels and options of GetOption and SetOption (the Linux values).
inline constexpr int kSolSocket = 1;
inline constexpr int kSoReuseAddr = 2;
inline constexpr int kSoError = 4;
inline constexpr int kSoSndBuf = 7;
inline constexpr int kSoRcvBuf = 8;
inline constexpr int kSoLinger = 13;

// The address in network byte order of a dotted IPv4 text; false when the
// text is none.
bool ParseDottedAddress(const char* text, uint32_t& networkOrder);
uint32_t HostToNetwork32(uint32_t value);
uint32_t NetworkToHost32(uint32_t value);

class Socket {
public:
    Socket() = default;
    // Closes the descriptor.
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new socket; one held already is closed first.
    int Open(SocketType type, bool v6 = false);
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    int Bind(const SocketAddress& local);
    int Listen(int backlog);
    // A waiting connection into `target` (which closes what it held).
    int Accept(Socket& target, SocketAddress* peer = nullptr);
    // EINPROGRESS on a non-blocking socket while the connect goes on.
    int Connect(const SocketAddress& remote);
    // One send call; `dontWait` makes this one call non-blocking.
    int Send(const void* data, size_t length, size_t& sent, bool dontWait = false);
    int SendTo(const void* data, size_t length, const SocketAddress& remote);
    // One receive call; 0 bytes at the end of the stream.
    int Recv(void* buffer, size_t size, size_t& received);
    // One datagram and its sender; `received` is the datagram's full
    // length, also when it was longer than `size` (the rest is dropped).
    int RecvFrom(void* buffer, size_t size, size_t& received, SocketAddress& from);
    // Ends sending and receiving; I/O of other holders fails or wakes.
    int Shutdown();

    int SetNonBlocking();
    // Linger on with 0 seconds: the close resets the connection.
    int SetAbortiveClose();
    int GetOption(int level, int option, void* value, int& length);
    int SetOption(int level, int option, const void* value, int length);
    // The error of a connect that has ended (SO_ERROR).
    int PendingError(int& error);
    int BytesToRead(int& count);
    int LocalAddress(SocketAddress& local);
    // The readiness of `events` within `timeoutMs` (0: now; -1: no limit);
    // `ready` 0 when the time ran out. Interrupted polls are repeated.
    int Poll(short events, short& ready, int timeoutMs);

    // Whatever close() reports; the descriptor is gone in any case.
    int Close();

private:
    int fd_ = -1;
};

} // namespace sys
