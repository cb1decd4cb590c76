#pragma once
// The library's thin socket class over BSD sockets (IPv4 and IPv6). Every operation
// gives 0 or a WinSock error number (errno values are mapped), so the
// callers' tables of WinSock numbers apply as they are.
//
// Network events work as with WinSock's event selection: EventSelect ties a
// mask of events to the socket and an event; an event is recorded once and
// then not again until the operation that re-enables it (recv for read,
// accept for accept, a send that would block for write). The owner waits on
// the event together with the descriptor's PollEvents and reads the
// recorded events with EnumNetworkEvents.
//
// The system calls go through platform/sys/Socket.h, name look-ups through
// platform/sys/Resolver.h.
#include "platform/sys/Socket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sys {
class Event;
}
class COverlapped;

// Network event bits and their index in NetworkEventsTp::errorCode.
inline constexpr long FD_READ = 1;
inline constexpr long FD_WRITE = 2;
inline constexpr long FD_ACCEPT = 8;
inline constexpr long FD_CONNECT = 16;
inline constexpr long FD_CLOSE = 32;
inline constexpr int FD_READ_BIT = 0;
inline constexpr int FD_WRITE_BIT = 1;
inline constexpr int FD_ACCEPT_BIT = 3;
inline constexpr int FD_CONNECT_BIT = 4;
inline constexpr int FD_CLOSE_BIT = 5;

struct NetworkEventsTp {
    long networkEvents = 0;
    int errorCode[10] = {};
};

// WinSock error numbers used by the port code.
namespace wsa {
inline constexpr int kIoPending = 997;
inline constexpr int kEINTR = 10004;
inline constexpr int kEBADF = 10009;
inline constexpr int kEINVAL = 10022;
inline constexpr int kEMFILE = 10024;
inline constexpr int kEWOULDBLOCK = 10035;
inline constexpr int kENOTSOCK = 10038;
inline constexpr int kEMSGSIZE = 10040;
inline constexpr int kEADDRINUSE = 10048;
inline constexpr int kENETDOWN = 10050;
inline constexpr int kENETUNREACH = 10051;
inline constexpr int kENETRESET = 10052;
inline constexpr int kECONNABORTED = 10053;
inline constexpr int kECONNRESET = 10054;
inline constexpr int kENOBUFS = 10055;
inline constexpr int kETIMEDOUT = 10060;
inline constexpr int kECONNREFUSED = 10061;
inline constexpr int kEHOSTUNREACH = 10065;
inline constexpr int kHOST_NOT_FOUND = 11001;
inline constexpr int kTRY_AGAIN = 11002;
inline constexpr int kNO_RECOVERY = 11003;
inline constexpr int kNO_DATA = 11004;
} // namespace wsa

// Result codes of component 11 (CommTCP).
namespace comm {
inline constexpr uint32_t SocketEC(uint32_t n) { return 0xB0000 + (n & 0xFFFF); }
inline constexpr uint32_t kErrTcpLib = 0xB0001;
inline constexpr uint32_t kErrTcpSocket = 0xB0002;
inline constexpr uint32_t kErrTcpFailed = 0xB000A;
inline constexpr uint32_t kErrTcpInternal = 0xB000B;
inline constexpr uint32_t kErrTcpNetDown = 0xB0014;
inline constexpr uint32_t kErrTcpNoBuffers = 0xB0015;
inline constexpr uint32_t kErrTcpNoService = 0xB0016;
inline constexpr uint32_t kErrTcpUnknownService = 0xB0017;
inline constexpr uint32_t kErrTcpHostNotFound = 0xB0018;
inline constexpr uint32_t kErrTcpRefused = 0xB0019;
inline constexpr uint32_t kErrTcpTimedOut = 0xB001A;
inline constexpr uint32_t kErrTcpUnreachable = 0xB001B;
} // namespace comm

// The WinSock number of an errno value of a socket call.
int WsaFromErrno(int error);
// The WinSock number of a look-up's result (sys::kLookupNotFound ... or an
// errno value).
int WsaFromLookup(int error);
// "EINTR - Interrupted system call" ..., "OK" for 0, else "ErrCode_<n>".
std::string WsaErrorText(int wsaError);
// Logs "Error in TCP/IP: <function>() => <text>." (with "\r\n - <remark>."
// when a remark is given); nothing for 0.
void LogSocketError(const char* function, int wsaError, const char* remark = nullptr);

class CDLSocket {
public:
    static constexpr int kStream = 1;
    static constexpr int kDatagram = 2;

    CDLSocket() = default;
    ~CDLSocket();
    CDLSocket(const CDLSocket&) = delete;
    CDLSocket& operator=(const CDLSocket&) = delete;

    // A new IPv4 (or IPv6) socket of type 1 (stream) or 2 (datagram); a
    // socket held already is closed first. 2 for another type, 0xB0002 when
    // it fails.
    uint32_t Init(int type, bool v6 = false);
    bool Valid() const { return m_Sock != nullptr; }
    // The descriptor number, valid only while the socket is held.
    int Handle() const { return m_Sock ? m_Sock->Fd() : -1; }
    // The socket for I/O outside the owner's lock: its descriptor stays
    // open while held, and a close meanwhile ends the holder's I/O at once
    // (null without a socket).
    std::shared_ptr<sys::Socket> Hold() const { return m_Sock; }

    // Graceful: a normal close; else linger 0 first, so the connection is
    // reset. While another thread holds the socket (Hold), it is shut down
    // and the last holder closes it.
    int close(bool graceful);
    int bind(unsigned short port, uint32_t address);
    int bind(unsigned short port, const sys::IpAddress& address);
    // -1 when the service is unknown.
    int bind(const char* service, const char* protocol, uint32_t address);
    int listen(int backlog);
    // The accepted connection into `target` (whatever it held is closed).
    int accept(CDLSocket& target, sys::SocketAddress* peer = nullptr);
    // `address` in network byte order.
    int connect(unsigned short port, uint32_t address);
    // A socket of the other family is replaced by one of the address's
    // family first, with the same event selection.
    int connect(unsigned short port, const sys::IpAddress& address);
    // A dotted address or a host name (looked up here, which may block:
    // never under a lock).
    int connect(unsigned short port, const char* host);
    // Without a record: one send call. With one: what cannot go at once is
    // reported as 997 with `sent` 0 and the bytes sent so far in `taken`;
    // the caller completes the record.
    int send(const void* data, int length, int& sent, int& taken, bool overlapped);
    int sendto(const void* data, int length, unsigned short port, const char* host);
    int recv(void* buffer, int length, int& received);
    // `address` in network byte order.
    int sendto(const void* data, int length, unsigned short port, uint32_t address);
    // To an address of the socket's family.
    int sendto(const void* data, int length, unsigned short port, const sys::IpAddress& address);
    // One datagram and its sender; `received` is its full length, also when
    // it did not fit.
    int recvfrom(void* buffer, int length, int& received, sys::SocketAddress& from);

    int EventSelect(sys::Event* event, long mask);
    // Reads and resets the recorded events; 10022 without a selected event.
    int EnumNetworkEvents(NetworkEventsTp& events);
    // The poll events to wait for now (0: nothing to wait for).
    short PollEvents() const;
    // Bytes waiting to be read, or a WinSock error (negative).
    int BytesWaiting() const;

    int setsockopt(int level, int option, const void* value, int length);
    int getsockopt(int level, int option, void* value, int& length);

    // Look-ups by the system's resolver: 0 or a WinSock number (11001 not
    // found ...). `address` in network byte order.
    static int ResolveHost(const char* host, uint32_t& address);
    // An IPv4 address of the host, else an IPv6 one.
    static int ResolveHost(const char* host, sys::IpAddress& address);
    // The service's port (host byte order) for `protocol` (null: any).
    static int getservbyname(const char* name, const char* protocol, unsigned short& port);
    // Network byte order; all bits set when the text is no dotted address.
    static uint32_t inet_addr(const char* text);
    // The result code of a connect's WinSock error.
    static uint32_t ConnectECToEC(int wsaError);

private:
    void Take(std::shared_ptr<sys::Socket> socket);
    void Forget();
    void Arm(long bits);

    std::shared_ptr<sys::Socket> m_Sock;
    bool m_V6 = false;
    int m_Type = kStream;
    sys::Event* m_pEvent = nullptr;
    long m_Mask = 0;
    // Events that are recorded when they happen (disarmed once reported).
    std::atomic<long> m_Armed{0};
};
