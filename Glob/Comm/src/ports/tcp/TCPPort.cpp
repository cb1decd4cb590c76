// The TCP port: opening as a client or a server, the connection's network
// events, sending, receiving and closing.
#include "Comm/TCPPort.h"

#include "Comm/CommResults.h"
#include "Comm/DialUp.h"
#include "Comm/Overlapped.h"
#include "Comm/PeerAllowList.h"
#include "Comm/RedirConnection.h"
#include "Comm/SrvSocket.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/IpAddress.h"
#include "platform/sys/Resolver.h"
#include "platform/sys/Spin.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <strings.h>
#include <typeinfo>
#include <utility>

using namespace comm;

namespace {

// Upper limit for one Send, shared by every TCP port in the process. It starts at the largest
// positive int, so the cast of the length to int in Send can't go negative, and it shrinks when a
// send fails with kEMSGSIZE.
std::atomic<uint32_t> g_MaxSendSize{0x7FFFFFFF};

// Selected once a connection is open, in place of the FD_CONNECT mask that applies while the port
// is opening.
constexpr long kConnEvents = FD_READ | FD_WRITE | FD_CLOSE;
constexpr unsigned short kAlwaysResetPort = 2010;

// Separates errors that end the connection from those that fail only one call. IoError and
// ProgressPendingSend mark the line as broken only for the codes listed here.
bool LineBreaking(int error)
{
    switch (error) {
    case wsa::kENETDOWN:
    case wsa::kENETRESET:
    case wsa::kECONNABORTED:
    case wsa::kECONNRESET:
    case wsa::kETIMEDOUT: return true;
    default: return false;
    }
}

// Takes look-up errors as well as errors from connect itself; whatever isn't a name-server result
// falls through to the general connect mapping.
uint32_t NameError(int error)
{
    switch (error) {
    case wsa::kHOST_NOT_FOUND:
    case wsa::kNO_DATA: return kErrTcpHostNotFound;
    case wsa::kTRY_AGAIN:
    case wsa::kNO_RECOVERY:
        LogSocketError("gethostbyname", error, "failed, probably name server problems");
        return kErrTcpFailed;
    default: return CDLSocket::ConnectECToEC(error);
    }
}

// Sends all of `data` within `timeoutMs`, waiting for room as it goes.
uint32_t SendAll(sys::Socket& socket, const void* data, uint32_t length, uint32_t timeoutMs)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t done = 0;
    // The unsigned subtraction below stays right when the tick counter wraps: a start of
    // 0xFFFFFFF0 and a present count of 0x10 give 0x20, so 32 ms have passed.
    uint32_t start = sys::TickCount();
    while (done < length) {
        size_t n = 0;
        int error = socket.Send(bytes + done, length - done, n, true);
        if (error == 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        // A signal interrupted the call before it sent anything, so it is simply tried again,
        // without looking at the clock.
        if (error == EINTR)
            continue;
        if (error != EAGAIN) {
            LogMsgLn("CTCPPort::SendRaw - failed with SysErrCode %i.", error);
            return kErrWriteFailed;
        }
        // The time limit covers the whole transfer and is checked only when the socket has no
        // room. Progress doesn't restart it, and a timeout of 0 fails on the first full socket.
        uint32_t passed = sys::TickCount() - start;
        if (passed >= timeoutMs)
            return kErrWriteFailed;
        short ready = 0;
        // Poll takes an int, so a larger remainder is capped to keep it from turning negative. Its
        // result isn't needed: the next Send shows whether there is room.
        socket.Poll(sys::kSockWritable, ready, static_cast<int>(std::min<uint32_t>(timeoutMs - passed, INT_MAX)));
    }
    return 0;
}

} // namespace

CTCPPort::CTCPPort() : m_Resolver(sys::DefaultResolver()) {}

// A null resolver brings back the default one, so m_Resolver is never left empty by this call.
// Only look-ups started afterwards use the new resolver.
void CTCPPort::SetResolver(std::shared_ptr<sys::Resolver> resolver)
{
    CStackCS lock(m_CS);
    m_Resolver = resolver ? std::move(resolver) : sys::DefaultResolver();
}

CTCPPort::~CTCPPort()
{
    Destroy();
    {
        // The port lock comes before the socket lock here and wherever both are taken; the reverse
        // order in one place could deadlock with the port's thread.
        CStackCS lock(m_CS);
        CStackCS sock(m_SockCS);
        CloseSockHandle();
        ReleaseListener();
    }
    // CloseSockHandle only queues the results of cancelled sends. They are delivered here, after
    // both locks are gone.
    FlushCompletions();
}

uint32_t CTCPPort::RegisterClass() { return RegisterPortClass("CTCPPORT", &CTCPPort::Create); }

uint32_t CTCPPort::MaxSendSize() { return g_MaxSendSize.load(); }

// Keeps a socket that is already valid, so calling it again is harmless and returns 0.
uint32_t CTCPPort::MakeSocket()
{
    CStackCS lock(m_SockCS);
    if (m_Socket.Valid())
        return 0;
    uint32_t rc = m_Socket.Init(CDLSocket::kStream);
    if (rc == 0)
        SetPropertyFlags(kPropTcpLink, 0);
    return rc;
}

// The settings are stored before CPort::Init runs, and the port lock is released before that call.
uint32_t CTCPPort::InitBase(unsigned short port, const sys::IpAddress& localAddress, bool closeOnLastRelease)
{
    {
        CStackCS lock(m_CS);
        m_PortNr = port;
        m_LocalAddr = localAddress;
        m_CloseOnLastRelease = closeOnLastRelease;
    }
    return CPort::Init(nullptr);
}

std::string CTCPPort::LineName()
{
    unsigned short portNr = 0;
    {
        CStackCS lock(m_CS);
        portNr = m_PortNr;
    }
    return std::string(typeid(*this).name()) + "|" + GetOpenAddress() + ":" + std::to_string(portNr);
}

intptr_t CTCPPort::ConvertToHndl()
{
    CStackCS lock(m_SockCS);
    return m_Socket.Valid() ? m_Socket.Handle() : -1;
}

std::string CTCPPort::GetAddrOfPeer()
{
    CStackCS lock(m_CS);
    // An accepted call was opened with an empty address, so there is no peer address to report and
    // the result is empty, as it is for a port that isn't open.
    if (GetState() != PortState::Open || m_AcceptedCall)
        return {};
    return GetOpenAddress();
}

// Repeats NextReconnectStep until it gives a final result or the time is up. For a broken line the
// steps are: start a close, see it end and start an open, then return the open's result. With ms
// of 0 a single step is taken before the timeout.
uint32_t CTCPPort::Reconnect(uint32_t ms)
{
    {
        // Only one caller at a time may drive the steps, since m_ReconnectJob and m_ReconnectRec
        // are used without a lock of their own. A second caller is turned away rather than made to
        // wait.
        std::lock_guard lock(m_ReconnectLock);
        if (m_Reconnecting)
            return kErrPortJobPending;
        m_Reconnecting = true;
    }
    const uint32_t start = sys::TickCount();
    uint32_t rc = kStatusRunning;
    for (;;) {
        // Reset before the look: a job that ends after it sets it again.
        m_ReconnectEvent.Reset();
        rc = NextReconnectStep();
        const uint32_t passed = sys::TickCount() - start;
        if (rc != kStatusRunning)
            break;
        if (passed >= ms) {
            // The job that was started isn't cancelled. m_ReconnectJob still names it, so the next
            // Reconnect picks it up instead of starting another.
            rc = kErrServerTimeout;
            break;
        }
        m_ReconnectEvent.Wait(ms - passed);
    }
    std::lock_guard lock(m_ReconnectLock);
    m_Reconnecting = false;
    return rc;
}

uint32_t CTCPPort::NextReconnectStep()
{
    if (m_ReconnectJob != 0) {
        const uint32_t end = m_ReconnectRec.GetEndResult();
        if (end == kStatusRunning)
            return kStatusRunning;
        // The job is cleared whatever its result. An open's result is final, good or bad; a close
        // that failed is final too, while a close that succeeded falls through so that the open
        // can start.
        if (std::exchange(m_ReconnectJob, 0) == JT_PortOpen || end != 0)
            return end;
    }
    std::string address;
    {
        CStackCS lock(m_CS);
        // For an accepted call the address stays empty, which later ends the attempt: the port has
        // no host that it could call back.
        if (!m_AcceptedCall)
            address = GetOpenAddress();
    }
    uint32_t code = 0;
    const bool broken = LineBroken(code);
    const PortState state = GetState();
    if (state == PortState::Open && !broken)
        return 0;
    // Only a connection to a host, not a dial-up line.
    if (address.empty() || address.find('@') != std::string::npos)
        return broken ? code : kErrPortNotOpen;
    uint32_t rc = 0;
    if (state == PortState::Open) {
        // Closing and opening again is tried only for a broken line. Another code, such as the
        // network being down, goes straight to the caller.
        if (code != kErrLineBroken)
            return code;
        m_ReconnectJob = JT_PortClose;
        rc = StartCloseJob(m_ReconnectRec);
    } else if (state == Closed || state == ClosedByLineBreak) {
        m_ReconnectJob = JT_PortOpen;
        rc = StartOpenJob(m_ReconnectRec, address.c_str());
    } else {
        // Another open or close of the port is under way.
        return kErrPortInUse;
    }
    if (rc != 0) {
        // No job is running after a failed start. Left set, the next step would take the record's
        // result for that of a job.
        m_ReconnectJob = 0;
        return rc;
    }
    return kStatusRunning;
}

bool CTCPPort::SyncDevicesRemote(uint32_t mask, std::string& host)
{
    // Applies only when one of the two lowest mask bits is set and the port's connection is a
    // CRedirConnection. An accepted call still returns true, but with an empty host.
    if (!(mask & 3) || !dynamic_cast<CRedirConnection*>(GetConnection()))
        return false;
    host = m_AcceptedCall ? std::string() : GetOpenAddress();
    // "host@entry": the host behind a dial-up entry.
    host = host.substr(0, host.find('@'));
    return true;
}

// Clearing m_ConnectIssued matters for the next dial-up: ConnectReady issues the connect after the
// dial only while this flag is false.
void CTCPPort::ResetRASParams()
{
    m_RASEntry.clear();
    m_RASHost.clear();
    m_pRAS = nullptr;
    m_ConnectIssued = false;
}

void CTCPPort::ReleaseListener()
{
    // The accept event doubles as the mark that this port has a listener to give back. Cancelling,
    // closing and destroying may each call this, and only the first call reaches ReleaseSS.
    if (!m_pAcceptEvent)
        return;
    m_pAcceptEvent.reset();
    // Let go first, so that the last release closes the socket at once.
    m_Listener.reset();
    CSrvSocketMap::Get().ReleaseSS(m_PortNr);
}

// Call with the port lock and the socket lock held. The records of unfinished sends are only
// queued as cancelled, so FlushCompletions has to run once the locks are released.
int CTCPPort::CloseSockHandle()
{
    // Must come before ResetRASParams, which clears the pointer needed to take this port off the
    // dial-up's list.
    if (m_pRAS)
        m_pRAS->RemovePort(this);
    ResetRASParams();
    // A look-up still running is given up; its thread owns what it uses.
    m_Lookup.reset();
    EndPendingSend(ECANCELED);
    // Otherwise the next connection would start with the old one's closed-by-peer mark, and its
    // first Send would report a broken line.
    m_LinkFlags = 0;
    return m_Socket.close(m_PortNr != kAlwaysResetPort);
}

void CTCPPort::EndPortJob(uint32_t code)
{
    m_PortJobType = 0;
    SetJobEndRes(code);
}

// ---- open and close jobs -------------------------------------------------

uint32_t CTCPPort::StartOpenJob(CommResTp& record, const char* address)
{
    // Read before the port lock is taken: a port that waits for a call
    // serves the callers that the setting allows now.
    std::optional<std::string> allowed;
    if (!address || !*address)
        allowed = AllowList();
    CStackCS lock(m_CS);
    // If the base class refuses the job, nothing has been touched yet, and a connection or job
    // already under way goes on undisturbed.
    uint32_t rc = CPort::StartOpenJob(record, address);
    if (rc != 0)
        return rc;
    CStackCS sock(m_SockCS);
    m_PortJobType = JT_PortOpen;
    m_AcceptedCall = false;
    std::string text = address ? address : "";
    bool endedAtOnce = false;
    // Lets the thread's first opening step run without waiting; WaitToOpen clears it when it reads
    // it.
    m_CheckNow = true;
    if (text.empty()) {
        m_AllowedPeers = std::move(allowed);
        rc = StartWaiting();
    } else {
        ResetRASParams();
        rc = StartConnect(text, endedAtOnce);
    }
    if (rc != 0 && GetState() != WaitingForCall) {
        CloseSockHandle();
        SetState(Closed);
    }
    // A job that failed or connected at once is ended here. Otherwise it stays pending, the thread
    // is woken, and Do_Opening or Do_WaitingForCall ends it later.
    if (endedAtOnce || rc != 0) {
        EndPortJob(rc);
    } else {
        TriggerPortEv(kEvOpenStarted);
    }
    return rc;
}

uint32_t CTCPPort::StartWaiting()
{
    m_pAcceptEvent.reset();
    m_Listener.reset();
    std::shared_ptr<sys::Socket> listener;
    std::shared_ptr<sys::Event> acceptEvent;
    uint32_t rc = CSrvSocketMap::Get().CreateSS(m_PortNr, m_LocalAddr, m_CloseOnLastRelease, listener, acceptEvent);
    if (rc != 0)
        return rc;
    m_pAcceptEvent = std::move(acceptEvent);
    m_Listener = std::move(listener);
    // A waiting port has no connection of its own; Accept fills m_Socket when a call comes. The
    // old socket is closed only after the listener was obtained.
    CloseSockHandle();
    SetJobStatus(kJobStatusWaitingForCall);
    SetState(WaitingForCall);
    if (!m_AllowedPeers)
        LogMsgLn("CTCPPort::StartOpenJob - port %u takes any caller: %s of %s is not set.",
                 static_cast<unsigned>(m_PortNr), kAllowedPeersValue, kTcpPortKey);
    return 0;
}

uint32_t CTCPPort::StartConnect(const std::string& address, bool& endedAtOnce)
{
    endedAtOnce = false;
    uint32_t rc = MakeSocket();
    if (rc != 0)
        return rc;
    // The connect event is selected before the connect is issued, so a quick result is still
    // recorded for Do_Opening to read.
    rc = SelectEvents(FD_CONNECT);
    if (rc != 0)
        return rc;
    // "server@isp" dials entry "isp" and then connects to "server". With nothing before or after
    // the '@', the whole text is treated as a host.
    size_t at = address.find('@');
    if (at != std::string::npos && at > 0 && at + 1 < address.size()) {
        rc = StartDialUp(address.substr(0, at), address.substr(at + 1));
    } else if (IssueConnect(address, rc) && rc == 0) {
        LogMsgLn("CTCPPort::StartOpenJob - connect succeeded!?");
        endedAtOnce = true;
        return OnConnectionEstablished();
    }
    if (rc == 0) {
        SetJobStatus(kJobStatusOpening);
        SetState(Opening);
    }
    return rc;
}

uint32_t CTCPPort::StartDialUp(const std::string& host, const std::string& entry)
{
    CRASAPI* ras = nullptr;
    uint32_t rc = CRASAPI::GetInstance(ras);
    if (rc != 0)
        return rc;
    if (!ras->EntryExists(entry.c_str()))
        return kErrRasNoEntry;
    std::string current;
    int state = 0;
    uint32_t error = 0;
    ras->GetState(current, state, error);
    // A dial-up in use for another entry is left alone. Entry names are compared without regard to
    // case, so "ISP" and "isp" count as the same.
    if (!current.empty() && ::strcasecmp(current.c_str(), entry.c_str()) != 0 && state != CRASAPI::Idle)
        return kErrRasOtherEntry;
    if (state != CRASAPI::Idle && state != CRASAPI::DialRequested && state != CRASAPI::Dialling &&
        state != CRASAPI::Connected)
        return kErrTcpUnreachable;
    // The port waits before the dial starts, so that it is told however
    // fast the dial ends.
    ras->AddPort(this);
    // If the same entry is already dialling or connected, this port just joins it without a second
    // dial.
    if (state == CRASAPI::Idle)
        rc = ras->Dial(entry.c_str());
    if (rc != 0) {
        ras->RemovePort(this);
        return rc;
    }
    // Set only on success, so that after a failure CloseSockHandle finds no dial-up to leave.
    // ConnectReady issues the connect to m_RASHost once the dial-up stands.
    m_pRAS = ras;
    m_RASEntry = entry;
    m_RASHost = host;
    return 0;
}

// Returns true when the outcome is known and stands in code, and false while it is pending. A
// literal address is connected at once; a name only starts a look-up here, and ConnectReady
// connects when that ends.
bool CTCPPort::IssueConnect(const std::string& host, uint32_t& code)
{
    code = 0;
    m_ConnectIssued = true;
    sys::IpAddress address;
    if (sys::ParseIpAddress(host, address))
        return ConnectTo(address, code);
    // A name: looked up without the port's locks, so that the port answers
    // and can be cancelled while a name server hangs.
    m_Lookup = sys::HostLookup::Start(m_Resolver, host);
    return false;
}

bool CTCPPort::ConnectTo(const sys::IpAddress& address, uint32_t& code)
{
    int error = m_Socket.connect(m_PortNr, address);
    // The usual answer of a socket that doesn't block: the connect is under way and its result
    // comes later as FD_CONNECT.
    if (error == wsa::kEWOULDBLOCK)
        return false;
    code = error == 0 ? 0 : NameError(error);
    return true;
}

// False means keep waiting. True with code 0 means the connect event may now be read, and true
// with another code ends the open. For "server@isp" it returns false while dialling, starts the
// look-up once connected, connects when the name is found, and returns true on the following pass.
bool CTCPPort::ConnectReady(uint32_t& code)
{
    code = 0;
    if (m_Lookup) {
        int error = 0;
        sys::IpAddress address;
        if (!m_Lookup->Result(error, address))
            return false;
        // Dropped before connecting, so that the next pass skips this branch and goes on to the
        // connect event.
        m_Lookup.reset();
        if (error != 0) {
            code = NameError(WsaFromLookup(error));
            return true;
        }
        return ConnectTo(address, code);
    }
    // Either no dial-up is involved or the connect was already issued after it; in both cases only
    // the socket's event is left to look at.
    if (!m_pRAS || m_ConnectIssued)
        return true;
    std::string entry;
    int state = 0;
    uint32_t error = 0;
    m_pRAS->GetState(entry, state, error);
    switch (state) {
    case CRASAPI::DialRequested:
    case CRASAPI::Dialling: return false;
    case CRASAPI::Connected: return IssueConnect(m_RASHost, code);
    default:
        // A dial-up that ended without a connection never opens the port.
        code = error != 0 ? error : kErrTcpUnreachable;
        return true;
    }
}

// The state becomes Open only after the new event mask is in place. On failure it is left as it
// was, and the callers close the socket.
uint32_t CTCPPort::OnConnectionEstablished()
{
    m_LinkFlags = 0;
    uint32_t rc = SelectEvents(kConnEvents);
    if (rc == 0)
        SetState(PortState::Open);
    return rc;
}

// Ties the socket to the port event with this mask, replacing the earlier one. That is how the
// port moves from waiting for the connect to watching for data, room and close.
uint32_t CTCPPort::SelectEvents(long mask)
{
    int error = m_Socket.EventSelect(&GetPortEvent(), mask);
    if (error == 0)
        return 0;
    if (error == wsa::kENETDOWN)
        return kErrTcpNetDown;
    LogSocketError("WSAEventSelect", error);
    return kErrTcpFailed;
}

void CTCPPort::Do_Opening()
{
    // A copy taken under the lock keeps the look-up and its Done event alive during the wait, even
    // if a cancel resets m_Lookup meanwhile.
    std::shared_ptr<sys::HostLookup> lookup;
    {
        CStackCS lock(m_CS);
        lookup = m_Lookup;
    }
    if (!WaitToOpen(lookup ? &lookup->Done() : nullptr, nullptr))
        return;
    CStackCS lock(m_CS);
    CStackCS sock(m_SockCS);
    // No lock was held while waiting, so a cancel or another change of state may have come in
    // between and has to be checked again.
    if (OpenCancelled() || GetState() != Opening)
        return;
    uint32_t code = 0;
    if (!ConnectReady(code))
        return;
    if (code == 0) {
        NetworkEventsTp events;
        int error = m_Socket.EnumNetworkEvents(events);
        if (error != 0) {
            if (error != wsa::kENETDOWN)
                LogSocketError("WSAEnumNetworkEvents", error);
            code = error == wsa::kENETDOWN ? kErrTcpNetDown : kErrTcpFailed;
        } else if (!(events.networkEvents & FD_CONNECT)) {
            return;
        } else if (events.errorCode[FD_CONNECT_BIT] == wsa::kEWOULDBLOCK) {
            return;
        } else {
            code = CDLSocket::ConnectECToEC(events.errorCode[FD_CONNECT_BIT]);
        }
    }
    EndOpen(code);
}

void CTCPPort::Do_WaitingForCall()
{
    std::shared_ptr<sys::Event> acceptEvent;
    std::shared_ptr<sys::Socket> listener;
    {
        CStackCS lock(m_CS);
        acceptEvent = m_pAcceptEvent;
        listener = m_Listener;
    }
    if (!WaitToOpen(acceptEvent.get(), listener))
        return;
    CStackCS lock(m_CS);
    CStackCS sock(m_SockCS);
    if (OpenCancelled() || GetState() != WaitingForCall)
        return;
    uint32_t code = 0;
    sys::SocketAddress peer;
    // Here -1 stands for having no listener. On success m_Socket is the new connection and peer
    // tells who called.
    int error = m_pAcceptEvent ? CSrvSocketMap::Get().Accept(m_PortNr, m_Socket, &peer) : -1;
    if (error == -1) {
        LogMsgLn("CTCPPort::Do_WaitingForCall - m_SSM->GetSS() => NULL");
        code = kErrTcpInternal;
    } else if (error == wsa::kEWOULDBLOCK) {
        // The wake-up brought no call, so the port stays in WaitingForCall with its job still
        // pending.
        return;
    } else if (error == wsa::kENETDOWN) {
        code = kErrTcpNetDown;
    } else if (error == wsa::kENOBUFS || error == wsa::kEMFILE) {
        code = kErrTcpNoBuffers;
    } else if (error != 0) {
        LogSocketError("accept", error);
        code = kErrTcpFailed;
    }
    // A refused caller loses only its own connection. The listener and the open job stay, and the
    // port goes on waiting for the next call.
    if (code == 0 && !CallerAllowed(peer)) {
        m_Socket.close(false);
        return;
    }
    // One open serves one call: whether it succeeded or failed, this port gives up its share of
    // the listener before the job ends.
    ReleaseListener();
    m_AcceptedCall = code == 0;
    EndOpen(code);
}

std::optional<std::string> CTCPPort::AllowList() { return ReadAllowedPeers(kTcpPortKey); }

bool CTCPPort::CallerAllowed(const sys::SocketAddress& peer)
{
    // No list means that the setting is absent and every caller is taken. The list is the one read
    // when the open job started, so a later change counts from the next open.
    if (!m_AllowedPeers)
        return true;
    sys::IpAddress address = peer.Ip();
    if (PeerAllowed(*m_AllowedPeers, address))
        return true;
    LogMsgLn("CTCPPort::CallerAllowed - call from %s refused on port %u: not in %s.", sys::IpText(address).c_str(),
             static_cast<unsigned>(m_PortNr), kAllowedPeersValue);
    return false;
}

// Returns false only when the port is terminating. How the wait ended isn't passed on, so both
// callers check their own condition again under the locks.
bool CTCPPort::WaitToOpen(sys::Event* extra, const std::shared_ptr<sys::Socket>& listener)
{
    // The first step after the open job started, and a cancel, are looked
    // at without waiting: their wake-up may have been taken by the wait of
    // the closed state.
    if (!m_CheckNow.exchange(false) && !(GetEventFlags() & kEvCancelOpen))
        WaitSock(NotOpenWaitMs(), nullptr, extra, listener);
    return !(GetEventFlags() & kEvTerminate);
}

// Moves the port to Closing but leaves the job type at JT_PortOpen. Do_Closing sees that, closes
// the socket and ends the open job with kErrCancelled.
bool CTCPPort::OpenCancelled()
{
    if (!(GetEventFlags() & kEvCancelOpen))
        return false;
    ReleaseListener();
    SetState(Closing);
    SetJobStatus(kJobStatusClosing);
    return true;
}

// Needs both locks. The state is settled before the job ends, so whoever waits for the job finds
// the port already Open or Closed.
void CTCPPort::EndOpen(uint32_t code)
{
    if (code == 0)
        code = OnConnectionEstablished();
    if (code != 0) {
        CloseSockHandle();
        SetState(Closed);
    }
    EndPortJob(code);
}

uint32_t CTCPPort::StartCloseJob(CommResTp& record)
{
    // The thread's closing step reads the job type under the port lock,
    // which is held until it is set.
    CStackCS lock(m_CS);
    uint32_t rc = 0;
    // The job type is recorded only when the thread is to do the closing; otherwise rc alone is
    // the answer.
    if (StartCloseByThread(record, rc))
        m_PortJobType = JT_PortClose;
    return rc;
}

void CTCPPort::Do_Closing()
{
    {
        CStackCS lock(m_CS);
        CStackCS sock(m_SockCS);
        ReleaseListener();
        int error = CloseSockHandle();
        if (error != 0)
            LogSocketError("closesocket", error, "CTCPPort::Do_Closing - close-operation failed");
        uint32_t code = 0;
        switch (m_PortJobType) {
        // An open job still recorded at this point was overtaken by the close, so it ends as
        // cancelled.
        case JT_PortOpen: code = kErrCancelled; break;
        case JT_PortClose: code = 0; break;
        case 0: break; // closed without a job (the network went down)
        default:
            LogMsgLn("CTCPPort::Do_Closing - invalid job type.");
            code = kErrTcpInternal;
            break;
        }
        SetState(Closed);
        if (m_PortJobType != 0)
            EndPortJob(code);
    }
    // Delivers the sends that CloseSockHandle cancelled, now that both locks are released.
    FlushCompletions();
}

void CTCPPort::Do_DestroyPort()
{
    CStackCS lock(m_CS);
    ReleaseListener();
}

// ---- waiting and network events ------------------------------------------

uint32_t CTCPPort::WaitSock(uint32_t ms, COverlapped* ov, sys::Event* extra,
                            const std::shared_ptr<sys::Socket>& listener)
{
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    // The port event has index 0, and a record's event, if given, has index 1. Callers rely on
    // these positions in the result.
    sys::Event* events[3] = {&GetPortEvent(), nullptr, nullptr};
    size_t count = 1;
    if (ov)
        events[count++] = &ov->GetEvent();
    if (extra)
        events[count++] = extra;
    sys::WaitFd fds[2];
    size_t fdCount = 0;
    // Held while waiting: a close meanwhile wakes the wait, and the
    // descriptor's number is not reused under it.
    std::shared_ptr<sys::Socket> socket;
    {
        CStackCS lock(m_SockCS);
        // A result of 0 means there is nothing to watch for on the socket, and the wait then goes
        // by the events alone.
        short wanted = m_Socket.PollEvents();
        if (wanted != 0) {
            socket = m_Socket.Hold();
            fds[fdCount++] = sys::WaitFd{socket->Fd(), wanted};
        }
    }
    if (listener)
        fds[fdCount++] = sys::WaitFd{listener->Fd(), sys::kFdReadable};
    // Ready descriptors are numbered after the events. With a record and no extra event count is
    // 2, so a result of 2 or more means a socket and is turned into 0, the port event's index.
    uint32_t rc = sys::WaitAny(std::span<sys::Event* const>(events, count),
                               std::span<const sys::WaitFd>(fds, fdCount), ms);
    if (rc == sys::kWaitTimeout || rc == sys::kWaitFailed)
        return rc;
    // A socket that is ready stands for the port event.
    return rc < count ? rc : 0;
}

uint32_t CTCPPort::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* dataArrived)
{
    if (dataArrived)
        *dataArrived = false;
    uint32_t rc = WaitSock(ms, ov, nullptr);
    // Values from 64 up can't be event positions and go back unchanged, without touching the
    // socket.
    if (rc >= 64)
        return rc;
    {
        CStackCS lock(m_SockCS);
        ProgressPendingSend();
        uint32_t error = TakeNetworkEvents();
        if (error != 0)
            rc = error;
        // The mark is reported once and then cleared. If the caller passes no dataArrived, it
        // stays set for a later call that does.
        if (dataArrived && (m_LinkFlags & kLinkDataArrived)) {
            *dataArrived = true;
            m_LinkFlags &= ~kLinkDataArrived;
        }
    }
    FlushCompletions();
    return rc;
}

uint32_t CTCPPort::TakeNetworkEvents()
{
    // Only an open connection's events are taken here; the opening steps
    // read the connect event themselves.
    if (GetState() != PortState::Open || !m_Socket.Valid() || m_Socket.PollEvents() == 0)
        return 0;
    NetworkEventsTp events;
    int error = m_Socket.EnumNetworkEvents(events);
    // This is the socket's own error number, not one of the kErr codes, and WaitForPortEv returns
    // it in place of the event index.
    if (error != 0)
        return static_cast<uint32_t>(error);
    if (events.networkEvents & FD_READ)
        m_LinkFlags |= kLinkDataArrived;
    if (events.networkEvents & FD_WRITE)
        ProgressPendingSend();
    if (events.networkEvents & FD_CLOSE) {
        int closeError = events.errorCode[FD_CLOSE_BIT];
        if (closeError == 0) {
            // With bytes still unread, an orderly close doesn't break the line yet; Rcv reports it
            // after they have been read. The closed-by-peer mark is set either way and already
            // stops Send.
            if (!(m_LinkFlags & kLinkClosedByPeer) && m_Socket.BytesWaiting() == 0)
                SetLineBrokenCode(kErrLineBroken);
            m_LinkFlags |= kLinkClosedByPeer;
        } else if (closeError == wsa::kECONNABORTED || closeError == wsa::kECONNRESET) {
            SetLineBrokenCode(kErrLineBroken);
        } else if (closeError == wsa::kENETDOWN) {
            SetLineBrokenCode(kErrTcpNetDown);
            // The network going down closes the port without any job, the case of job type 0 in
            // Do_Closing.
            SetState(Closing);
        }
    }
    return 0;
}

// ---- sending ---------------------------------------------------------------

uint32_t CTCPPort::IoError(const char* function, int error)
{
    // A broken line is recorded for the whole port and not logged. Other errors are logged and
    // fail only this call.
    if (LineBreaking(error)) {
        SetLineBrokenCode(kErrLineBroken);
        return kErrLineBroken;
    }
    LogSocketError(function, error);
    return error == wsa::kENETUNREACH || error == wsa::kEHOSTUNREACH ? kErrTcpUnreachable : kErrTcpFailed;
}

uint32_t CTCPPort::Send(const void* data, uint32_t length, uint32_t& sent, COverlapped* ov, int)
{
    uint32_t rc = 0;
    if (!StartIo(length, sent, rc))
        return rc;
    // A longer request is cut, not refused, so the caller has to go by the number of bytes
    // reported as sent.
    length = std::min(length, g_MaxSendSize.load());
    {
        CStackCS lock(m_SockCS);
        if (m_LinkFlags & kLinkClosedByPeer) {
            // Nothing sent gets through: the line is broken for every user.
            SetLineBrokenCode(kErrLineBroken);
            return kErrLineBroken;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (ov && !m_Pending.empty()) {
            // Behind a send still under way, so the bytes keep their order.
            m_Pending.push_back(PendingSend{ov, std::vector<unsigned char>(bytes, bytes + length), 0});
            return kStatusPending;
        }
        int n = 0;
        int taken = 0;
        int error = m_Socket.send(data, static_cast<int>(length), n, taken, ov != nullptr);
        // A shortage of buffers is passing, so with a record the send is queued and tried again
        // rather than failed.
        if (error == wsa::kENOBUFS && ov) {
            LogSocketError("send", error);
            error = wsa::kIoPending;
        }
        if (error == 0) {
            sent = static_cast<uint32_t>(n);
        } else if (error == wsa::kIoPending) {
            // What could not go at once goes when the socket has room; the
            // record completes then.
            m_Pending.push_back(PendingSend{ov, std::vector<unsigned char>(bytes, bytes + length),
                                            static_cast<uint32_t>(taken)});
            return kStatusPending;
        } else if (error == wsa::kEMSGSIZE) {
            // Rounds down to a multiple of 256 and takes off another 256, but never goes below
            // 256: a limit of 1000 becomes 768 and then 512. Later sends on all ports are cut to
            // the new size.
            uint32_t size = g_MaxSendSize.load() & ~0xFFu;
            g_MaxSendSize.store(size > 256 ? size - 256 : std::max(size, 256u));
        } else if (error == wsa::kEWOULDBLOCK) {
            // Without a record there is nothing to complete later: wait for
            // room within the raw-send time.
            std::shared_ptr<sys::Socket> socket = m_Socket.Hold();
            // SendAll may wait a long time. With the lock released, other threads can still
            // receive or close, while the held socket keeps its descriptor from being reused.
            lock.Unlock();
            if (SendAll(*socket, data, length, kRawSendTimeoutMs) != 0)
                return kErrWriteFailed;
            sent = length;
            return SendPostProc(data, sent, 0);
        } else {
            rc = IoError("send", error);
        }
    }
    return SendPostProc(data, sent, rc);
}

// Needs the socket lock. Sends from the front of the queue until it is empty or the socket is
// full; done remembers the place. If 400 of 1000 bytes were taken, the next try offers the
// remaining 600.
void CTCPPort::ProgressPendingSend()
{
    while (!m_Pending.empty()) {
        PendingSend& front = m_Pending.front();
        uint32_t total = static_cast<uint32_t>(front.data.size());
        int n = 0;
        int taken = 0;
        int error = m_Socket.Valid()
                        ? m_Socket.send(front.data.data() + front.done, static_cast<int>(total - front.done), n,
                                        taken, true)
                        : wsa::kENOTSOCK;
        if (error == 0) {
            front.done += static_cast<uint32_t>(n);
        } else if (error == wsa::kIoPending || error == wsa::kENOBUFS) {
            front.done += static_cast<uint32_t>(taken);
            return;
        } else {
            if (LineBreaking(error))
                SetLineBrokenCode(kErrLineBroken);
            // Every queued send fails, not just the first, since sending the later ones would
            // leave a gap in the byte stream.
            EndPendingSend(EPIPE);
            return;
        }
        if (front.done >= total) {
            m_Completions.push_back(Completion{front.ov, 0, total});
            m_Pending.pop_front();
        }
    }
}

// Needs the socket lock. Each record is reported with 0 bytes, even if part of its data has
// already gone out. Nothing is delivered here; FlushCompletions does that.
void CTCPPort::EndPendingSend(int error)
{
    for (PendingSend& p : m_Pending)
        m_Completions.push_back(Completion{p.ov, error, 0});
    m_Pending.clear();
}

void CTCPPort::FlushCompletions()
{
    std::vector<Completion> done;
    {
        CStackCS lock(m_SockCS);
        // Swapping the list out under the lock means that two threads flushing at once can't
        // complete the same record twice.
        done.swap(m_Completions);
    }
    // Outside the port lock: a record's lock comes before the port's.
    for (const Completion& c : done)
        c.ov->CompleteIo(c.error, c.bytes);
}

void CTCPPort::SpinForPortEvOrInput()
{
    sys::Event& event = GetPortEvent();
    // Read before the IsSet check, so an event set after this point is noticed even if another
    // thread resets it again before the spin looks.
    const uint64_t sets = event.SetCount();
    std::shared_ptr<sys::Socket> socket = HoldSocket();
    if (!socket || event.IsSet())
        return;
    sys::SpinUntil([&] {
        short ready = 0;
        return event.SetCount() != sets || (socket->Poll(sys::kSockReadable, ready, 0) == 0 && ready != 0);
    });
}

// Sharing ownership lets the caller use the socket after the lock is gone. Callers treat a null
// result as a port without a socket.
std::shared_ptr<sys::Socket> CTCPPort::HoldSocket()
{
    CStackCS lock(m_SockCS);
    return m_Socket.Hold();
}

uint32_t CTCPPort::SendRaw(const void* data, uint32_t length, int, uint32_t timeoutMs)
{
    // The socket is held, not just its number: a close from another thread
    // ends this send, and no descriptor opened meanwhile gets the rest.
    std::shared_ptr<sys::Socket> socket = HoldSocket();
    if (!socket)
        return kErrPortNotOpen;
    // Goes straight to the socket: it doesn't queue behind pending sends, and a failure doesn't
    // mark the line as broken.
    return SendAll(*socket, data, length, timeoutMs);
}

// ---- receiving, flushing, cancelling ---------------------------------------

uint32_t CTCPPort::RcvError(int error)
{
    // A port without a socket is not worth a log line.
    if (error == wsa::kENOTSOCK && !m_Socket.Valid())
        return kErrTcpFailed;
    return IoError("recv", error);
}

uint32_t CTCPPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int)
{
    uint32_t rc = 0;
    if (!StartIo(size, received, rc))
        return rc;
    {
        CStackCS lock(m_SockCS);
        auto* bytes = static_cast<unsigned char*>(buffer);
        // Reads until the buffer is full or nothing more is there. If the peer sends 100 bytes and
        // closes, a receive of 400 returns the 100 without error, and the next one finds nothing
        // and reports kErrLineBroken.
        while (received < size) {
            int n = 0;
            int error = m_Socket.recv(bytes + received, static_cast<int>(size - received), n);
            if (error == 0 && n > 0) {
                received += static_cast<uint32_t>(n);
                continue;
            }
            if (error == 0) {
                // The end of the stream: the peer has closed.
                m_LinkFlags |= kLinkClosedByPeer;
            } else if (error != wsa::kEWOULDBLOCK) {
                rc = RcvError(error);
                break;
            }
            // Bytes that came in this call are given first; the close is
            // reported by the next receive that finds nothing.
            if ((m_LinkFlags & kLinkClosedByPeer) && received == 0) {
                SetLineBrokenCode(kErrLineBroken);
                rc = kErrLineBroken;
            }
            break;
        }
    }
    return RcvPostProc(buffer, size, received, rc);
}

uint32_t CTCPPort::RcvRaw(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = 0;
    std::shared_ptr<sys::Socket> socket = HoldSocket();
    if (!socket)
        return kErrPortNotOpen;
    // Reads from the descriptor without updating the link flags, so an end of stream met here
    // isn't recorded for the port.
    return ReadFileNonBlocking(socket->Fd(), buffer, size, received);
}

uint32_t CTCPPort::Flush(bool sendSide, bool rcvSide, int)
{
    {
        CStackCS lock(m_SockCS);
        // Only sends still queued in the port are cancelled; bytes already handed to the socket
        // can't be called back.
        if (sendSide)
            EndPendingSend(ECANCELED);
        if (rcvSide && m_Socket.Valid()) {
            std::vector<unsigned char> sink(kFlushPieceSize);
            // Reads and throws away input until the socket has no more, the stream ends or an
            // error comes.
            for (;;) {
                int n = 0;
                if (m_Socket.recv(sink.data(), static_cast<int>(sink.size()), n) != 0 || n <= 0)
                    break;
            }
        }
    }
    FlushCompletions();
    return FlushPostProc(sendSide, rcvSide, 0);
}

int CTCPPort::CancelIO()
{
    std::shared_ptr<sys::Socket> socket;
    {
        CStackCS lock(m_SockCS);
        if (!m_Socket.Valid())
            return 0;
        EndPendingSend(ECANCELED);
        // Held beyond the lock, so that the descriptor given to CPort::CancelIO still belongs to
        // this socket if another thread closes the port.
        socket = m_Socket.Hold();
    }
    FlushCompletions();
    return CPort::CancelIO(socket->Fd());
}

void CTCPPort::SetBufferSizes(int sendSize, int rcvSize)
{
    CStackCS lock(m_SockCS);
    if (!m_Socket.Valid())
        return;
    auto grow = [this](int option, int wanted) {
        if (wanted <= 0)
            return;
        int current = 0;
        int len = sizeof current;
        if (m_Socket.getsockopt(sys::kSolSocket, option, &current, len) != 0)
            return;
        // Buffers only grow. With 65536 in place, a wish for 8192 changes nothing, and a wish of 0
        // or less was already passed over above.
        int size = std::max({wanted, current, kMinBufferSize});
        if (size != current)
            m_Socket.setsockopt(sys::kSolSocket, option, &size, sizeof size);
        len = sizeof current;
        m_Socket.getsockopt(sys::kSolSocket, option, &current, len);
    };
    grow(sys::kSoSndBuf, sendSize);
    grow(sys::kSoRcvBuf, rcvSize);
}
