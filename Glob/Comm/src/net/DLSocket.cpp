// The socket class: BSD socket calls with their errors as WinSock numbers,
// name and service look-ups, and WinSock-style network events.
#include "Comm/DLSocket.h"

#include "Comm/CommResults.h"
#include "Util/Log.h"
#include "platform/sys/Resolver.h"

#include <cerrno>

using namespace comm;

// Several errno values can share one number, so the mapping cannot be turned back. Callers compare
// the result with the wsa constants, not with errno.
int WsaFromErrno(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    // EWOULDBLOCK has no case of its own because on Linux it is the same value as EAGAIN, and a
    // duplicate case would not compile.
    case EAGAIN: return 10035;
    // A connect under way on a non-blocking socket is WinSock's "would block".
    case EINPROGRESS: return 10035;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // Writing to a connection the peer has reset.
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // Outside WinSock's range, so that no number takes another's meaning.
    default: return 30000 + error;
    }
}

namespace {

struct WsaText {
    int number;
    const char* text;
};

// Holds more numbers than WsaFromErrno produces: 10036, 10067 and the start-up errors from 10091
// on have a text here but no errno mapped to them.
constexpr WsaText kTexts[] = {
    {10004, "EINTR - Interrupted system call"},
    {10009, "EBADF - Bad file number"},
    {10013, "EACCES - Permission denied"},
    {10014, "EFAULT - Bad address"},
    {10022, "EINVAL - Invalid argument"},
    {10024, "EMFILE - Too many open files"},
    {10035, "EWOULDBLOCK - Operation would block"},
    {10036, "EINPROGRESS - Operation now in progress"},
    {10037, "EALREADY - Operation already in progress"},
    {10038, "ENOTSOCK - Socket operation on non-socket"},
    {10039, "EDESTADDRREQ - Destination address required"},
    {10040, "EMSGSIZE - Message too long"},
    {10041, "EPROTOTYPE - Protocol wrong type for socket"},
    {10042, "ENOPROTOOPT - Bad protocol option"},
    {10043, "EPROTONOSUPPORT - Protocol not supported"},
    {10044, "ESOCKTNOSUPPORT - Socket type not supported"},
    {10045, "EOPNOTSUPP - Operation not supported on socket"},
    {10046, "EPFNOSUPPORT - Protocol family not supported"},
    {10047, "EAFNOSUPPORT - Address family not supported by protocol family"},
    {10048, "EADDRINUSE - Address already in use"},
    {10049, "EADDRNOTAVAIL - Can't assign requested address"},
    {10050, "ENETDOWN - Network is down"},
    {10051, "ENETUNREACH - Network is unreachable"},
    {10052, "ENETRESET - Net dropped connection or reset"},
    {10053, "ECONNABORTED - Software caused connection abort"},
    {10054, "ECONNRESET - Connection reset by peer"},
    {10055, "ENOBUFS - No buffer space available"},
    {10056, "EISCONN - Socket is already connected"},
    {10057, "ENOTCONN - Socket is not connected"},
    {10058, "ESHUTDOWN - Can't send after socket shutdown"},
    {10059, "ETOOMANYREFS - Too many references, can't splice"},
    {10060, "ETIMEDOUT - Connection timed out"},
    {10061, "ECONNREFUSED - Connection refused"},
    {10062, "ELOOP - Too many levels of symbolic links"},
    {10063, "ENAMETOOLONG - File name too long"},
    {10064, "EHOSTDOWN - Host is down"},
    {10065, "EHOSTUNREACH - No Route to Host"},
    {10066, "ENOTEMPTY - Directory not empty"},
    {10067, "EPROCLIM - Too many processes"},
    {10068, "EUSERS - Too many users"},
    {10069, "EDQUOT - Disc Quota Exceeded"},
    {10070, "ESTALE - Stale NFS file handle"},
    {10071, "EREMOTE - Too many levels of remote in path"},
    {10091, "SYSNOTREADY - Network SubSystem is unavailable"},
    {10092, "VERNOTSUPPORTED - WINSOCK DLL Version out of range"},
    {10093, "NOTINITIALISED - Successful WSASTARTUP not yet performed"},
    {10101, "EDISCON - ?"},
    {11001, "HOST_NOT_FOUND - Host not found"},
    {11002, "TRY_AGAIN - Non-Authoritative Host not found"},
    {11003, "NO_RECOVERY - Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "NO_DATA - Valid name, no data record of requested"},
};

} // namespace

int WsaFromLookup(int error)
{
    switch (error) {
    case sys::kLookupNotFound: return wsa::kHOST_NOT_FOUND;
    case sys::kLookupTryAgain: return wsa::kTRY_AGAIN;
    case sys::kLookupNoRecovery: return wsa::kNO_RECOVERY;
    case sys::kLookupNoData: return wsa::kNO_DATA;
    // Whatever is not one of the four look-up codes is taken as an errno value.
    default: return WsaFromErrno(error);
    }
}

std::string WsaErrorText(int wsaError)
{
    if (wsaError == 0)
        return "OK";
    for (const WsaText& t : kTexts)
        if (t.number == wsaError)
            return t.text;
    // Numbers without a text stay readable: 30095 becomes "ErrCode_30095".
    return "ErrCode_" + std::to_string(wsaError);
}

void LogSocketError(const char* function, int wsaError, const char* remark)
{
    // Success is ignored, so a caller may pass on a result without testing it first.
    if (wsaError == 0)
        return;
    std::string text = WsaErrorText(wsaError);
    if (remark)
        LogMsgLn("Error in TCP/IP: %s() => %s.\r\n - %s.", function, text.c_str(), remark);
    else
        LogMsgLn("Error in TCP/IP: %s() => %s.", function, text.c_str());
}

CDLSocket::~CDLSocket()
{
    if (Valid())
        close(true);
}

uint32_t CDLSocket::Init(int type, bool v6)
{
    // Checked before the old socket is closed, so a wrong type leaves the object as it was.
    if (type != kStream && type != kDatagram)
        return kErrParam;
    if (Valid())
        close(true);
    auto socket = std::make_shared<sys::Socket>();
    int error = socket->Open(type == kStream ? sys::SocketType::Stream : sys::SocketType::Datagram, v6);
    if (error != 0) {
        LogSocketError("socket", WsaFromErrno(error));
        // Init answers with a code of the comm library, whereas bind, connect, send and the like
        // return WinSock numbers. The WinSock number goes to the log.
        return kErrTcpSocket;
    }
    Take(std::move(socket));
    m_V6 = v6;
    m_Type = type;
    return 0;
}

// Takes over an open socket and closes the one held so far. That close also clears the event
// selection, so a caller who wants to keep it must save it first, as connect does.
void CDLSocket::Take(std::shared_ptr<sys::Socket> socket)
{
    if (Valid())
        close(true);
    m_Sock = std::move(socket);
}

// The address family and type are kept; the socket and everything to do with events go back to the
// unset state.
void CDLSocket::Forget()
{
    m_Sock.reset();
    m_pEvent = nullptr;
    m_Mask = 0;
    m_Armed = 0;
}

int CDLSocket::close(bool graceful)
{
    if (!Valid())
        return 0;
    // The local reference keeps the socket alive past Forget, which makes the object invalid
    // before the closing starts. With no other user the count is then exactly 1.
    std::shared_ptr<sys::Socket> socket = m_Sock;
    Forget();
    // Has to be set before the shutdown or close below, as it decides how that one ends the
    // connection.
    if (!graceful)
        socket->SetAbortiveClose();
    if (socket.use_count() > 1) {
        // Another thread still uses it: its I/O ends now, and the
        // descriptor is closed when it lets go, never reused under it.
        socket->Shutdown();
        return 0;
    }
    return WsaFromErrno(socket->Close());
}

int CDLSocket::bind(unsigned short port, uint32_t address)
{
    return m_Sock ? WsaFromErrno(m_Sock->Bind(sys::SocketAddress{address, port})) : wsa::kENOTSOCK;
}

int CDLSocket::bind(unsigned short port, const sys::IpAddress& address)
{
    return m_Sock ? WsaFromErrno(m_Sock->Bind(sys::SocketAddress::Of(address, port))) : wsa::kENOTSOCK;
}

int CDLSocket::bind(const char* service, const char* protocol, uint32_t address)
{
    unsigned short port = 0;
    // A failed service look-up returns -1 and not the look-up's WinSock number.
    if (getservbyname(service, protocol, port) != 0)
        return -1;
    return bind(port, address);
}

int CDLSocket::listen(int backlog)
{
    return m_Sock ? WsaFromErrno(m_Sock->Listen(backlog)) : wsa::kENOTSOCK;
}

int CDLSocket::accept(CDLSocket& target, sys::SocketAddress* peer)
{
    if (!m_Sock)
        return wsa::kENOTSOCK;
    auto accepted = std::make_shared<sys::Socket>();
    int error = m_Sock->Accept(*accepted, peer);
    // Done whether or not the accept worked, so that the next waiting connection is reported
    // again, as WinSock does after accept.
    Arm(FD_ACCEPT);
    if (error != 0)
        return WsaFromErrno(error);
    // Whatever socket the target held is closed first. The new one does not inherit this socket's
    // event selection; the target needs an EventSelect of its own.
    target.Take(std::move(accepted));
    target.m_V6 = m_V6;
    target.m_Type = m_Type;
    return 0;
}

int CDLSocket::connect(unsigned short port, uint32_t address)
{
    // The 32-bit address comes in network byte order, while FromV4 takes host order.
    return connect(port, sys::IpAddress::FromV4(sys::NetworkToHost32(address)));
}

int CDLSocket::connect(unsigned short port, const sys::IpAddress& address)
{
    if (!m_Sock)
        return wsa::kENOTSOCK;
    // A socket works for one address family, so an address of the other kind needs a new socket.
    // Options set on the old one, or a bind, do not carry over.
    if (address.v6 != m_V6) {
        auto socket = std::make_shared<sys::Socket>();
        int error = socket->Open(m_Type == kStream ? sys::SocketType::Stream : sys::SocketType::Datagram, address.v6);
        // The old socket is still in place here, so a failed open changes nothing.
        if (error != 0)
            return WsaFromErrno(error);
        // Saved now because Take closes the old socket and thereby clears both.
        sys::Event* event = m_pEvent;
        long mask = m_Mask;
        Take(std::move(socket));
        m_V6 = address.v6;
        // EventSelect also makes the new socket non-blocking, as the old one was. Without this the
        // connect below would block and its event would not be recorded.
        if (mask != 0 && (error = EventSelect(event, mask)) != 0)
            return error;
    }
    // Armed before the call, so that a connect that finishes at once is still reported.
    Arm(FD_CONNECT);
    return WsaFromErrno(m_Sock->Connect(sys::SocketAddress::Of(address, port)));
}

int CDLSocket::connect(unsigned short port, const char* host)
{
    sys::IpAddress address;
    int rc = ResolveHost(host, address);
    return rc != 0 ? rc : connect(port, address);
}

// Sends what the socket accepts now. Of 1000 bytes with room for 600, a plain call returns 0 with
// sent = 600. An overlapped call returns kIoPending with taken = 600 and sent = 0, and the caller
// has to send the other 400 after the write event. With no room at all, the plain call returns
// kEWOULDBLOCK and the overlapped one kIoPending with taken = 0.
int CDLSocket::send(const void* data, int length, int& sent, int& taken, bool overlapped)
{
    sent = 0;
    taken = 0;
    // Nothing to send is a success, even without a socket.
    if (length <= 0)
        return 0;
    if (!m_Sock)
        return wsa::kENOTSOCK;
    size_t n = 0;
    int rc = WsaFromErrno(m_Sock->Send(data, static_cast<size_t>(length), n));
    if (rc != 0) {
        if (rc == wsa::kEWOULDBLOCK) {
            // The write event is recorded again only after the socket has run full; otherwise a
            // writable socket would signal all the time.
            Arm(FD_WRITE);
            if (overlapped)
                return wsa::kIoPending;
        }
        return rc;
    }
    if (n < static_cast<size_t>(length) && overlapped) {
        Arm(FD_WRITE);
        taken = static_cast<int>(n);
        return wsa::kIoPending;
    }
    sent = static_cast<int>(n);
    return 0;
}

int CDLSocket::sendto(const void* data, int length, unsigned short port, const char* host)
{
    // Tested before the host is resolved, so an empty datagram or a missing socket costs no
    // look-up.
    if (length <= 0)
        return 0;
    if (!m_Sock)
        return wsa::kENOTSOCK;
    sys::IpAddress address;
    int rc = ResolveHost(host, address);
    if (rc != 0)
        return rc;
    return sendto(data, length, port, address);
}

int CDLSocket::sendto(const void* data, int length, unsigned short port, uint32_t address)
{
    return sendto(data, length, port, sys::IpAddress::FromV4(sys::NetworkToHost32(address)));
}

int CDLSocket::sendto(const void* data, int length, unsigned short port, const sys::IpAddress& address)
{
    if (length <= 0)
        return 0;
    if (!m_Sock)
        return wsa::kENOTSOCK;
    return WsaFromErrno(m_Sock->SendTo(data, static_cast<size_t>(length), sys::SocketAddress::Of(address, port)));
}

int CDLSocket::recvfrom(void* buffer, int length, int& received, sys::SocketAddress& from)
{
    received = 0;
    if (!m_Sock)
        return wsa::kENOTSOCK;
    // Reading arms the read event again, whatever the result, so data left over after a short read
    // is reported once more.
    Arm(FD_READ);
    size_t n = 0;
    // A negative length counts as 0; cast directly to size_t it would become a huge buffer size.
    int rc = WsaFromErrno(m_Sock->RecvFrom(buffer, static_cast<size_t>(length < 0 ? 0 : length), n, from));
    received = static_cast<int>(n);
    return rc;
}

int CDLSocket::recv(void* buffer, int length, int& received)
{
    received = 0;
    if (!m_Sock)
        return wsa::kENOTSOCK;
    // As in recvfrom, this must run for each read: EnumNetworkEvents disarms a reported read
    // event, and without the new arming no further data would be signalled.
    Arm(FD_READ);
    size_t n = 0;
    int rc = WsaFromErrno(m_Sock->Recv(buffer, static_cast<size_t>(length < 0 ? 0 : length), n));
    received = static_cast<int>(n);
    return rc;
}

// Bits outside the selected mask are dropped, so events that were not asked for cannot become
// armed. The atomic OR keeps bits that another thread sets or clears at the same time.
void CDLSocket::Arm(long bits) { m_Armed.fetch_or(bits & m_Mask); }

int CDLSocket::EventSelect(sys::Event* event, long mask)
{
    if (!Valid())
        return wsa::kENOTSOCK;
    // The socket stays non-blocking from here on, also when the mask is 0 and the selection is
    // being taken back.
    int error = m_Sock->SetNonBlocking();
    if (error != 0)
        return WsaFromErrno(error);
    m_pEvent = mask != 0 ? event : nullptr;
    m_Mask = mask;
    // The connect event waits for a connect.
    m_Armed = mask & ~FD_CONNECT;
    return 0;
}

// Turns the armed events into poll flags for whoever waits on the descriptor. Events already
// reported and not armed again are missing from it, so a wait does not wake up for them over and
// over. FD_READ with FD_CLOSE, for example, gives readable and peer closed.
short CDLSocket::PollEvents() const
{
    if (!Valid() || !m_pEvent)
        return 0;
    long armed = m_Armed.load();
    short events = 0;
    if (armed & (FD_READ | FD_ACCEPT))
        events |= sys::kSockReadable;
    if (armed & FD_CLOSE)
        events |= sys::kSockReadable | sys::kSockPeerClosed;
    if (armed & (FD_WRITE | FD_CONNECT))
        events |= sys::kSockWritable;
    return events;
}

// Errors come back negated, so a result below 0 is an error and 0 means that nothing is waiting:
// no socket gives -10038.
int CDLSocket::BytesWaiting() const
{
    if (!m_Sock)
        return -wsa::kENOTSOCK;
    int count = 0;
    int error = m_Sock->BytesToRead(count);
    return error != 0 ? -WsaFromErrno(error) : count;
}

// Reports what has happened since the last call, without waiting. Each reported event is disarmed
// and stays silent until the matching call arms it: recv for reading, accept for accepting, a send
// that finds no room for writing, connect for connecting.
int CDLSocket::EnumNetworkEvents(NetworkEventsTp& events)
{
    events = NetworkEventsTp();
    if (!m_pEvent) {
        errno = EINVAL;
        return wsa::kEINVAL;
    }
    short wanted = PollEvents();
    // Nothing is armed, so nothing can be reported; the cleared structure is the answer.
    if (wanted == 0)
        return 0;
    short ready = 0;
    int error = m_Sock->Poll(wanted, ready, 0);
    if (error != 0)
        return WsaFromErrno(error);
    if (ready == 0)
        return 0;
    long armed = m_Armed.load();
    long got = 0;
    int soError = 0;
    // Fetching the pending error also clears it in the socket, so it is kept in soError for the
    // event that reports it below.
    if (ready & (sys::kSockError | sys::kSockHangUp))
        m_Sock->PendingError(soError);
    // While a connect is open no other event is looked at: the socket turns writable both when it
    // succeeds and when it fails, and the error code tells which.
    if ((armed & FD_CONNECT) && (ready & (sys::kSockWritable | sys::kSockError | sys::kSockHangUp))) {
        // A failed connect may show up as writable alone, in which case the error has not been
        // fetched yet.
        if (soError == 0)
            m_Sock->PendingError(soError);
        got |= FD_CONNECT;
        events.errorCode[FD_CONNECT_BIT] = WsaFromErrno(soError);
    } else if (armed & FD_ACCEPT) {
        if (ready & sys::kSockReadable)
            got |= FD_ACCEPT;
    } else {
        // Readable with no bytes waiting is how the end of the stream shows, so the count
        // separates data from the end. A failed count is negative and stands for neither.
        int waiting = (ready & sys::kSockReadable) ? BytesWaiting() : 0;
        bool eof = (ready & (sys::kSockPeerClosed | sys::kSockHangUp | sys::kSockError)) ||
                   ((ready & sys::kSockReadable) && waiting == 0);
        if ((armed & FD_READ) && waiting > 0)
            got |= FD_READ;
        if ((armed & FD_WRITE) && (ready & sys::kSockWritable))
            got |= FD_WRITE;
        // Data and the end can be reported together: if the peer sends 10 bytes and closes, both
        // the read and the close event are set, and the reader still has to fetch the 10 bytes.
        if (eof && (armed & FD_CLOSE)) {
            got |= FD_CLOSE;
            events.errorCode[FD_CLOSE_BIT] = WsaFromErrno(soError);
        }
        // Nothing more to read once the peer is gone: the read event is not
        // recorded again for the end of the stream alone.
        if (eof && waiting <= 0)
            m_Armed.fetch_and(~FD_READ);
    }
    // Clears just the reported bits, so an event armed by another thread in the meantime is kept.
    m_Armed.fetch_and(~got);
    events.networkEvents = got;
    return 0;
}

int CDLSocket::setsockopt(int level, int option, const void* value, int length)
{
    return m_Sock ? WsaFromErrno(m_Sock->SetOption(level, option, value, length)) : wsa::kENOTSOCK;
}

int CDLSocket::getsockopt(int level, int option, void* value, int& length)
{
    return m_Sock ? WsaFromErrno(m_Sock->GetOption(level, option, value, length)) : wsa::kENOTSOCK;
}

uint32_t CDLSocket::inet_addr(const char* text)
{
    uint32_t address = 0;
    return sys::ParseDottedAddress(text, address) ? address : 0xFFFFFFFF;
}

int CDLSocket::ResolveHost(const char* host, uint32_t& address)
{
    address = 0;
    uint32_t found = 0;
    int error = WsaFromLookup(sys::DefaultResolver()->HostAddress(host ? host : "", found));
    // The resolver works in host order and the caller gets network order. On an error address
    // stays 0.
    if (error == 0)
        address = sys::HostToNetwork32(found);
    return error;
}

int CDLSocket::ResolveHost(const char* host, sys::IpAddress& address)
{
    return WsaFromLookup(sys::DefaultResolver()->HostIp(host ? host : "", address));
}

int CDLSocket::getservbyname(const char* name, const char* protocol, unsigned short& port)
{
    port = 0;
    // Null names are passed on as empty strings, and port is 0 if the look-up fails before setting
    // it.
    return WsaFromLookup(sys::DefaultResolver()->ServicePort(name ? name : "", protocol ? protocol : "", port));
}

// Turns the WinSock number of a finished connect into a code of the comm library. A network that
// is down, a time-out and a refusal are returned without a log line; the other failures are
// logged.
uint32_t CDLSocket::ConnectECToEC(int wsaError)
{
    switch (wsaError) {
    case 0: return 0;
    // A connect still under way has no final result. Callers have to wait for the connect event
    // and pass its error code instead.
    case wsa::kEWOULDBLOCK:
        LogMsgLn("TCP::ConnectECToEC - WSAEC == EWouldBlock!");
        return kErrParam;
    case wsa::kENETDOWN: return kErrTcpNetDown;
    case wsa::kENETUNREACH:
    case wsa::kEHOSTUNREACH:
        LogSocketError("connect", wsaError);
        return kErrTcpUnreachable;
    case wsa::kENOBUFS:
        LogSocketError("connect", wsaError);
        return kErrTcpNoBuffers;
    case wsa::kETIMEDOUT: return kErrTcpTimedOut;
    case wsa::kECONNREFUSED: return kErrTcpRefused;
    default:
        LogSocketError("connect", wsaError);
        return kErrTcpFailed;
    }
}
