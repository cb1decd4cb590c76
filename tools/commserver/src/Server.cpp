#include "commserver/Server.h"

#include "commserver/Commands.h"
#include "commserver/LineOutput.h"
#include "commserver/LocalProgram.h"

#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/PeerAllowList.h"
#include "Comm/Port.h"
#include "Comm/RPCPacket.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "Comm/TCPPort.h"
#include "Util/Log.h"
#include "Util/PropertyMap.h"
#include "platform/sys/Clock.h"
#include "platform/sys/IpAddress.h"
#include "platform/sys/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

using namespace comm;

namespace commserver {

// A client library takes this notification as the word that the link closes.
static_assert(CommServer::kNotifyRefused == CRedirConnection::kNotifyClosing &&
              CommServer::kErrRefused == CRedirConnection::kClosingValue);

namespace {

std::string Hex(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// A line in the log and on the error output (the server's own log when a
// client started it); an output that is full drops it.
void WriteNote(const std::string& text)
{
    LogMsgLn("CommServer - %s", text.c_str());
    LineOutput::Err().Write("commserver: " + text);
}

std::string Formatted(const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

__attribute__((format(printf, 1, 2))) void Note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    WriteNote(text);
}

// The caller's address of a TCP link.
std::optional<sys::IpAddress> PeerOf(CPort& port)
{
    const intptr_t fd = (port.GetPropertyFlags() & CPort::kPropTcpLink) ? port.ConvertToHndl() : -1;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return std::nullopt;
    if (peer.ss_family == AF_INET)
        return sys::IpAddress::FromV4(ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr));
    // A caller of an IPv4 address on an IPv6 socket is given as IPv4.
    if (peer.ss_family == AF_INET6)
        return sys::IpAddress::FromV6(reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr.s6_addr);
    return std::nullopt;
}

std::string TextOf(const std::optional<sys::IpAddress>& address) { return address ? sys::IpText(*address) : "?"; }

bool Before(uint32_t now, uint32_t tick) { return static_cast<int32_t>(now - tick) < 0; }

// A caller on the loopback interface is a program of this machine, whatever
// its address: the address does not tell such callers apart.
bool IsLoopback(const sys::IpAddress& address)
{
    if (!address.v6)
        return address.bytes[0] == 127;
    return std::all_of(address.bytes.begin(), address.bytes.end() - 1, [](uint8_t b) { return b == 0; }) &&
           address.bytes.back() == 1;
}

// The peer a caller counts for: its address, the loopback interface as one.
std::string PeerKey(const std::optional<sys::IpAddress>& address)
{
    return address && IsLoopback(*address) ? std::string("loopback") : TextOf(address);
}

// What the count lines of the kinds of CommServer::EventKind count.
std::vector<std::string> CountedEvents()
{
    return {"callers refused for the links of their address",
            "callers refused with no link to make way",
            "links closed to make way for a caller",
            "callers closed without a packet within the handshake time",
            "links closed after the idle time-out",
            "waits for a call refused beyond their link's share",
            "waits for a call ended without a call",
            "links closed for what their unfinished requests hold"};
}

// How long a link started at `started` has neither sent nor received a packet.
uint32_t SilentFor(const CRedirConnection& conn, uint32_t started, uint32_t now)
{
    uint32_t silent = now - started;
    for (uint32_t last : {conn.GetTCLastPacketRcvd(), conn.GetTCLastPacketSent()})
        if (last != 0)
            silent = std::min(silent, now - last);
    return silent;
}

} // namespace

// A device of the configuration on its own port, and the record of the
// port's open or close job.
struct CommServer::Device {
    enum class Job { None, Open, Close };

    DeviceCfg cfg;
    CConnection* conn = nullptr; // the port's
    // Its port failed (with this code): closed until an open succeeds.
    bool down = false;
    uint32_t failCode = 0;
    uint32_t retryAt = 0; // tick count
    uint32_t backoffMs = 0;
    Job job = Job::None; // started, until its end has been looked at
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    CommResTp record{&event, &status};
    // Goes first: its thread uses the record.
    std::unique_ptr<CPort> port;
};

// A port that waits for a call, and the record of its open job.
struct CommServer::Waiting {
    uint32_t handle = 0; // of command 1; 0: the server's own port
    uint32_t asker = 0;  // the object id of the link that asked for it
    std::string program; // ProgramOf that link
    uint32_t endsAt = 0; // tick count at which it ends without a call
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    CommResTp record{&event, &status};
    // Goes first: its thread uses the record.
    std::unique_ptr<CPort> port;
};

CommServer::CommServer(ServerCfg cfg) : m_Cfg(std::move(cfg)), m_Events(CountedEvents(), WriteNote)
{
    m_Cfg.listeners = std::clamp(m_Cfg.listeners, 1, std::min(m_Cfg.maxLinks, kMaxListeners));
}

CommServer::~CommServer() { Stop(); }

bool CommServer::Start(std::string& error)
{
    if (m_Started) {
        error = "already started";
        return false;
    }
    if (!sys::ParseIpAddress(m_Cfg.address, m_LocalAddr)) {
        error = "address " + m_Cfg.address + " is no IP address";
        return false;
    }
    if (!TakeLock(error))
        return false;
    m_Started = true;
    CRedirConnection::SetUnfinishedBound(UnfinishedBound());
    if (!m_Cfg.korqDevices.empty())
        m_pSWDev = std::make_unique<SWDevice>(m_Cfg.korqDevices,
                                              [this](SWDevice::Done& done) { AnswerSWDevJob(done); });
    if (!OpenDevices(error) || (m_pSWDev && !m_pSWDev->Start(error)) || !OpenListener(error)) {
        Stop();
        return false;
    }
    TopUpListeners();
    if (!m_Thread.Start([this](sys::Event& stop) { Run(stop); })) {
        error = "no thread";
        Stop();
        return false;
    }
    return true;
}

bool CommServer::TakeLock(std::string& error)
{
    m_LockPath = m_Cfg.lockPath;
    if (m_LockPath.empty()) {
        if (int rc = CRedirPort::ServerLockPath(m_LockPath)) {
            error = std::string("no runtime directory: ") + std::strerror(rc);
            return false;
        }
    }
    const std::string lockFile = sys::LockFile::PathFor(m_LockPath);
    // A server that runs holds it for good: no need to wait for it.
    if (sys::LockFile::IsHeld(m_LockPath)) {
        error = "another server holds the lock " + lockFile;
        return false;
    }
    m_Lock.emplace(m_LockPath, kLockWaitMs);
    if (!m_Lock->Held()) {
        int rc = m_Lock->Error();
        m_Lock.reset();
        error = rc == EWOULDBLOCK ? "another server holds the lock " + lockFile
                                  : "cannot take the lock " + lockFile + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool CommServer::OpenDevices(std::string& error)
{
    // The ports open side by side; an open still running when Start fails
    // is cancelled by Stop.
    for (const DeviceCfg& cfg : m_Cfg.devices) {
        auto dev = std::make_unique<Device>();
        dev->cfg = cfg;
        CPort* made = nullptr;
        uint32_t rc = CPort::CreateAndInitPort(cfg.portClass.c_str(), cfg.portConfig.c_str(), made);
        dev->port.reset(made);
        if (rc == 0 && (rc = StartDeviceJob(*dev, true)) != 0)
            dev->job = Device::Job::None;
        if (rc != 0) {
            error = "device " + cfg.name + ": " + Hex(rc);
            return false;
        }
        m_Devices.push_back(std::move(dev));
    }
    const uint32_t deadline = sys::TickCount() + kOpenAtStartMs;
    for (auto& dev : m_Devices) {
        const DeviceCfg& cfg = dev->cfg;
        uint32_t rc = kStatusRunning;
        for (;;) {
            // Reset before the look: an end after it sets the event again.
            dev->event.Reset();
            rc = dev->record.GetEndResult();
            const uint32_t now = sys::TickCount();
            if (rc != kStatusRunning || !Before(now, deadline))
                break;
            dev->event.Wait(deadline - now);
        }
        if (rc == kStatusRunning) {
            error = "device " + cfg.name + ": port not open after " + std::to_string(kOpenAtStartMs) + " ms";
            return false;
        }
        dev->job = Device::Job::None;
        if (rc == 0)
            rc = dev->port->CreateConn(cfg.protocolId, cfg.address, 0, dev->conn);
        // Served for requests over every link.
        if (rc == 0)
            rc = dev->conn->ShareDevice(cfg.key != 0 ? cfg.key : cfg.address, nullptr, true);
        if (rc != 0) {
            error = "device " + cfg.name + ": " + Hex(rc);
            return false;
        }
    }
    return true;
}

bool CommServer::OpenListener(std::string& error)
{
    uint32_t rc = 0;
    m_Port = m_Cfg.port;
    if (m_Port == 0) {
        // The redirector's service port, as a client finds it.
        CRedirPort probe;
        rc = probe.Init("UseRemoteRedirSrv=1");
        if (rc != 0) {
            error = "no service port: " + Hex(rc);
            return false;
        }
        m_Port = probe.GetPortNumber();
    }
    std::unique_ptr<Waiting> first = NewListener(rc);
    if (!first) {
        error = "cannot listen on " + m_Cfg.address + ":" + std::to_string(m_Port) + ": " + Hex(rc);
        return false;
    }
    m_Waiting.push_back(std::move(first));
    return true;
}

std::unique_ptr<CommServer::Waiting> CommServer::NewListener(uint32_t& code)
{
    auto waiting = std::make_unique<Waiting>();
    auto port = std::make_unique<CRedirPort>();
    // The listener stays while no port waits (until the library's end), so
    // a call that comes meanwhile waits in its backlog, not refused.
    code = port->InitTCP(m_Port, m_LocalAddr, false);
    if (code == 0)
        code = port->StartOpenJob(waiting->record, "");
    if (code != 0)
        return nullptr;
    waiting->port = std::move(port);
    return waiting;
}

void CommServer::TopUpListeners()
{
    auto listeners = [this] {
        return std::count_if(m_Waiting.begin(), m_Waiting.end(), [](const auto& w) { return w->handle == 0; });
    };
    // A full server still takes calls while links could make way for them.
    auto wanted = [&] {
        if (LinksInUse() < static_cast<size_t>(m_Cfg.maxLinks))
            return listeners() < m_Cfg.listeners;
        const auto idle = std::count_if(m_Links.begin(), m_Links.end(),
                                        [this](const LinkTp& l) {
                                            return CanMakeWay(l) || (!l.refused && l.conn->GetRequestsInHand() > 1);
                                        }) +
                          std::count_if(m_Waiting.begin(), m_Waiting.end(), [](const auto& w) { return w->handle != 0; });
        return listeners() < std::min<std::ptrdiff_t>(m_Cfg.listeners, idle);
    };
    while (wanted()) {
        uint32_t rc = 0;
        std::unique_ptr<Waiting> waiting = NewListener(rc);
        if (!waiting) {
            LogMsgLn("CommServer::TopUpListeners - no port waiting for a call (0x%X).", rc);
            return;
        }
        m_Waiting.push_back(std::move(waiting));
    }
}

void CommServer::Stop()
{
    m_Thread.StopAndWait(sys::kInfinite);
    // Its running job ends before the links go.
    if (m_pSWDev)
        m_pSWDev->Stop();
    while (!m_Links.empty())
        EndLink(m_Links.back().conn);
    m_Waiting.clear();
    // An open that is still running (a host that does not answer) ends now.
    for (auto& dev : m_Devices) {
        const JobHndlTp handle = dev->record.GetHandle();
        if (dev->job == Device::Job::Open && !handle.IsEmpty())
            dev->port->CancelJob(handle);
    }
    m_Devices.clear();
    m_pSWDev.reset();
    m_Lock.reset();
    m_Started = false;
}

void CommServer::Run(sys::Event& stop)
{
    std::vector<sys::Event*> events;
    while (!stop.IsSet()) {
        events.assign({&stop, &m_AppEvent});
        for (auto& waiting : m_Waiting)
            events.push_back(&waiting->event);
        for (auto& dev : m_Devices)
            events.push_back(&dev->event);
        sys::WaitAny(events, {}, kPollMs);
        if (stop.IsSet())
            break;
        CheckWaiting();
        ServeLinks();
        MakeRoomForUnfinished();
        EndQuietLinks();
        ExpireWaits();
        CheckDevices();
        TopUpListeners();
        m_Events.Flush(sys::TickCount());
    }
}

void CommServer::CheckWaiting()
{
    for (size_t i = 0; i < m_Waiting.size();) {
        Waiting& waiting = *m_Waiting[i];
        // Reset before the look: a change after it sets the event again.
        waiting.event.Reset();
        const uint32_t result = waiting.record.GetEndResult();
        if (result == kStatusRunning) {
            ++i;
            continue;
        }
        std::unique_ptr<Waiting> taken = std::move(m_Waiting[i]);
        m_Waiting.erase(m_Waiting.begin() + static_cast<std::ptrdiff_t>(i));
        if (result == 0)
            StartLink(std::move(taken));
        else
            LogMsgLn("CommServer::CheckWaiting - waiting for a call ended with 0x%X.", result);
    }
}

void CommServer::StartLink(std::unique_ptr<Waiting> waiting)
{
    std::unique_ptr<CPort> port = std::move(waiting->port);
    const std::optional<sys::IpAddress> peer = PeerOf(*port);
    const uint32_t limit = RefusalLimit(peer);
    const bool refused = limit != 0;
    CRedirConnection* conn = nullptr;
    uint32_t rc = port->CreateRedirConn(conn, 0, 0, 0);
    if (refused) {
        // Told why, then closed; nothing on it is served meanwhile.
        if (rc == 0) {
            conn->DisableIncomingDTGReq();
            rc = conn->StartDataTransfer(0);
        }
        if (rc == 0)
            rc = conn->SendNotification(kNotifyRefused, kErrRefused, limit);
    } else {
        // Shared before the link runs: a request that comes at once finds it.
        if (rc == 0)
            rc = conn->ShareApp(CRedirConnection::kServerId, 0, &m_AppEvent);
        // The software device's jobs go to its queue from the link's thread.
        if (rc == 0 && m_pSWDev)
            rc = conn->ServeAppAlso(SWDevice::kId, [dev = m_pSWDev.get()](CRedirConnection& link, uint16_t number,
                                                                          std::unique_ptr<CGlbMem> data) {
                dev->Post(link.GetObjId(), number,
                          data ? std::string(reinterpret_cast<const char*>(data->GetPtr()), data->GetSize())
                               : std::string());
            });
        if (rc == 0)
            conn->SetRegistrationsTrusted(PeerTrusted(peer));
        if (rc == 0)
            rc = conn->StartDataTransfer(0);
    }
    if (rc != 0) {
        LogMsgLn("CommServer::StartLink - link not started (0x%X).", rc);
        if (conn)
            conn->StopDataTransfer();
        return;
    }
    LinkTp link{conn, waiting->handle, waiting->asker, waiting->program, peer, sys::TickCount(), refused};
    link.fd = (port->GetPropertyFlags() & CPort::kPropTcpLink) ? static_cast<int>(port->ConvertToHndl()) : -1;
    // The array destroys the port with the link.
    m_Array.AddConn(conn);
    port.release();
    {
        std::lock_guard lock(m_LinksLock);
        m_Links.push_back(std::move(link));
    }
    m_NrOfLinks.store(m_Links.size());
}

uint32_t CommServer::RefusalLimit(const std::optional<sys::IpAddress>& peer)
{
    const std::string caller = TextOf(peer);
    if (peer && !IsLoopback(*peer) && LinksFrom(*peer) >= static_cast<size_t>(m_Cfg.maxLinksPerPeer)) {
        NoteEvent(kEvRefusedPeer, "link from %s refused: %d links from that address already.", caller.c_str(),
                  m_Cfg.maxLinksPerPeer);
        return static_cast<uint32_t>(m_Cfg.maxLinksPerPeer);
    }
    if (LinksInUse() < static_cast<size_t>(m_Cfg.maxLinks) || MakeWay("a call from " + caller))
        return 0;
    NoteEvent(kEvRefusedFull, "link from %s refused: %d links, none idle.", caller.c_str(), m_Cfg.maxLinks);
    return static_cast<uint32_t>(m_Cfg.maxLinks);
}

bool CommServer::MakeWay(const std::string& forWhat)
{
    bool unserved = false;
    LinkTp* gone = LinkToReplace(&unserved);
    const bool sharer = gone && Sharers().count(gone->conn->GetObjId()) > 0;
    // Waits go before the clients that the server serves.
    if (!gone || !unserved) {
        auto wait = WaitToEnd();
        if (wait != m_Waiting.end()) {
            const LinkTp* asker = LinkOfId((*wait)->asker);
            NoteEvent(kEvReplaced, "wait %u for a call of the link from %s ended for %s.", (*wait)->handle,
                      TextOf(asker ? asker->peer : std::nullopt).c_str(), forWhat.c_str());
            m_Waiting.erase(wait);
            return true;
        }
    }
    if (!gone || sharer) {
        // A link that keeps many requests waiting goes before a sharer (a
        // program that only serves would lose its share for good) and
        // before a caller is refused; one with a single request stays.
        LinkTp* busiest = nullptr;
        for (LinkTp& link : m_Links)
            if (!link.refused && link.conn->GetRequestsInHand() > 1 &&
                (!busiest || link.conn->GetRequestsInHand() > busiest->conn->GetRequestsInHand()))
                busiest = &link;
        if (busiest) {
            NoteEvent(kEvReplaced, "link from %s with %zu requests waiting closed for %s.",
                      TextOf(busiest->peer).c_str(), busiest->conn->GetRequestsInHand(), forWhat.c_str());
            Refuse(*busiest, static_cast<uint32_t>(m_Cfg.maxLinks));
            return true;
        }
        if (!gone)
            return false;
    }
    NoteEvent(kEvReplaced, "link from %s idle for %u s (%u requests answered), closed for %s.",
              TextOf(gone->peer).c_str(), SilentFor(*gone->conn, gone->started, sys::TickCount()) / 1000,
              gone->conn->GetRepliesQueued(), forWhat.c_str());
    Refuse(*gone, static_cast<uint32_t>(m_Cfg.maxLinks), true);
    return true;
}

size_t CommServer::LinksInUse() const
{
    const auto served = std::count_if(m_Links.begin(), m_Links.end(), [](const LinkTp& l) { return !l.refused; });
    return m_Waiting.size() + static_cast<size_t>(served);
}

std::set<uint32_t> CommServer::Sharers() const
{
    std::set<uint32_t> ids;
    for (const RedirEntryTp& entry : CRedirConnection::RedirConnsGlb().Entries())
        ids.insert(entry.m_ConnId);
    return ids;
}

std::vector<std::unique_ptr<CommServer::Waiting>>::iterator CommServer::WaitToEnd()
{
    auto chosen = m_Waiting.end();
    std::pair<size_t, int32_t> first{};
    const uint32_t now = sys::TickCount();
    for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
        const Waiting& waiting = **it;
        // A call taken meanwhile is the next round's to serve.
        if (waiting.handle == 0 || waiting.record.GetEndResult() != kStatusRunning)
            continue;
        // The program holding most, then the wait that ends first.
        const auto rank = std::make_pair(WaitsOf(waiting.program), -static_cast<int32_t>(waiting.endsAt - now));
        if (chosen == m_Waiting.end() || rank > first) {
            chosen = it;
            first = rank;
        }
    }
    return chosen;
}

const CommServer::LinkTp* CommServer::LinkOfId(uint32_t id) const
{
    auto it = std::find_if(m_Links.begin(), m_Links.end(), [id](const LinkTp& l) { return l.conn->GetObjId() == id; });
    return it != m_Links.end() ? &*it : nullptr;
}

CommServer::LinkTp* CommServer::LinkToReplace(bool* unserved)
{
    std::map<std::string, size_t> linksOfPeer;
    for (const LinkTp& link : m_Links)
        if (!link.refused)
            ++linksOfPeer[PeerKey(link.peer)];
    const std::set<uint32_t> sharers = Sharers();
    const uint32_t now = sys::TickCount();
    const uint32_t handshakeMs = static_cast<uint32_t>(m_Cfg.handshakeSec) * 1000;
    // A link that shares a program or device goes last, a new one still in
    // its handshake time before any other.
    auto standing = [&](const LinkTp& link) {
        if (sharers.count(link.conn->GetObjId()))
            return 0;
        const bool newcomer = link.conn->GetTCLastPacketRcvd() == 0 && now - link.started < handshakeMs;
        return newcomer ? 1 : 2;
    };
    LinkTp* chosen = nullptr;
    std::tuple<int, bool, size_t, uint32_t> first{};
    for (LinkTp& link : m_Links) {
        if (!CanMakeWay(link))
            continue;
        const auto rank = std::make_tuple(standing(link), link.conn->GetRepliesQueued() == 0,
                                          linksOfPeer[PeerKey(link.peer)], SilentFor(*link.conn, link.started, now));
        if (!chosen || rank > first) {
            chosen = &link;
            first = rank;
        }
    }
    if (unserved)
        *unserved = chosen && std::get<0>(first) == 2 && std::get<1>(first);
    return chosen;
}

bool CommServer::CanMakeWay(const LinkTp& link) const
{
    uint32_t code = 0;
    return !link.refused && link.conn->CanBeDestroyed(code);
}

CommServer::LinkTp* CommServer::LinkOf(const CRedirConnection* conn)
{
    auto it = std::find_if(m_Links.begin(), m_Links.end(), [conn](const LinkTp& l) { return l.conn == conn; });
    return it != m_Links.end() ? &*it : nullptr;
}

size_t CommServer::WaitShare() const
{
    return static_cast<size_t>(std::max(1, m_Cfg.maxLinks / kWaitShareDivisor));
}

const std::string& CommServer::ProgramOf(LinkTp& link)
{
    if (!link.program.empty())
        return link.program;
    std::optional<pid_t> pid;
    if (link.fd >= 0 && link.peer && IsLoopback(*link.peer)) {
        // The programs found already first: a program's next link is found
        // among its own files.
        std::vector<pid_t> likely;
        for (const LinkTp& other : m_Links)
            if (other.program.starts_with("pid "))
                likely.push_back(static_cast<pid_t>(std::stol(other.program.substr(4))));
        std::sort(likely.begin(), likely.end());
        likely.erase(std::unique(likely.begin(), likely.end()), likely.end());
        pid = LocalProgramOf(link.fd, likely, kProgramScanBudget);
    }
    link.program = pid ? "pid " + std::to_string(*pid) : "link " + std::to_string(link.conn->GetObjId());
    return link.program;
}

size_t CommServer::WaitsOf(const std::string& program) const
{
    const auto waiting = std::count_if(m_Waiting.begin(), m_Waiting.end(),
                                       [&](const auto& w) { return w->handle != 0 && w->program == program; });
    const auto linked = std::count_if(m_Links.begin(), m_Links.end(), [&](const LinkTp& l) {
        return !l.refused && l.handle != 0 && l.askerProgram == program;
    });
    return static_cast<size_t>(waiting + linked);
}

void CommServer::ExpireWaits()
{
    const uint32_t now = sys::TickCount();
    for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
        const Waiting& waiting = **it;
        // A call taken meanwhile is the next round's to serve.
        if (waiting.handle == 0 || Before(now, waiting.endsAt) || waiting.record.GetEndResult() != kStatusRunning) {
            ++it;
            continue;
        }
        NoteEvent(kEvWaitExpired, "wait %u for a call ended: no call within %d s.", waiting.handle,
                  m_Cfg.waitLifeSec);
        it = m_Waiting.erase(it);
    }
}

void CommServer::NoteEvent(EventKind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Formatted(format, args);
    va_end(args);
    m_Events.Add(kind, sys::TickCount(), text);
}

void CommServer::Refuse(LinkTp& link, uint32_t limit, bool served)
{
    // Only the poll thread reads these.
    link.refused = true;
    link.served = served;
    link.started = sys::TickCount();
    link.sentBefore = link.conn->GetTCLastPacketSent();
    if (!served)
        link.conn->DisableIncomingDTGReq();
    link.conn->SendNotification(kNotifyRefused, kErrRefused, limit);
}

bool CommServer::PeerTrusted(const std::optional<sys::IpAddress>& peer) const
{
    // Only a TCP link has a peer address.
    return !m_Cfg.trustedPeers.empty() && peer && comm::PeerAllowed(m_Cfg.trustedPeers, *peer);
}

size_t CommServer::LinksFrom(const sys::IpAddress& peer) const
{
    return static_cast<size_t>(std::count_if(m_Links.begin(), m_Links.end(), [&peer](const LinkTp& l) {
        return !l.refused && l.peer == peer;
    }));
}

void CommServer::EndQuietLinks()
{
    const uint32_t now = sys::TickCount();
    const uint32_t idleMs = static_cast<uint32_t>(m_Cfg.idleTimeoutSec) * 1000;
    const uint32_t handshakeMs = static_cast<uint32_t>(m_Cfg.handshakeSec) * 1000;
    std::vector<CRedirConnection*> ending;
    // A program or device shared is served however long nobody asks for it.
    const std::set<uint32_t> sharers = Sharers();
    for (LinkTp& link : m_Links) {
        uint32_t code = 0;
        const bool quiet = link.conn->CanBeDestroyed(code);
        if (link.refused) {
            const bool told = quiet && link.conn->GetTCLastPacketSent() != link.sentBefore;
            // A link the server closes (not a caller refused at once) is
            // served until it has been silent a while: a job its client
            // sent as it was told is not lost.
            const bool done = !link.served ? told || now - link.started >= kRefusedLingerMs
                                           : (told && SilentFor(*link.conn, link.started, now) >= kMakeWayQuietMs) ||
                                                 now - link.started >= kMakeWayLingerMs;
            if (done)
                ending.push_back(link.conn);
            continue;
        }
        // A caller that sends nothing only holds a link that others need,
        // also one that came in on a wait.
        if (link.conn->GetTCLastPacketRcvd() == 0 && now - link.started >= handshakeMs) {
            NoteEvent(kEvNoPacket, "link from %s sent no packet within %d s, closed.", TextOf(link.peer).c_str(),
                      m_Cfg.handshakeSec);
            Refuse(link, static_cast<uint32_t>(m_Cfg.handshakeSec), true);
            continue;
        }
        if (idleMs == 0 || !quiet || sharers.count(link.conn->GetObjId()))
            continue;
        const uint32_t silent = SilentFor(*link.conn, link.started, now);
        if (silent >= idleMs) {
            NoteEvent(kEvIdle, "link from %s silent for %u s, closed.", TextOf(link.peer).c_str(), silent / 1000);
            Refuse(link, static_cast<uint32_t>(m_Cfg.idleTimeoutSec), true);
        }
    }
    for (CRedirConnection* conn : ending)
        EndLink(conn);
}

uint64_t CommServer::UnfinishedBound() const { return static_cast<uint64_t>(m_Cfg.unfinishedMB) << 20; }

void CommServer::MakeRoomForUnfinished()
{
    // Links told already hold theirs until they end: they count no more.
    for (;;) {
        uint64_t held = 0;
        LinkTp* most = nullptr;
        for (LinkTp& link : m_Links) {
            if (link.refused)
                continue;
            const uint64_t bytes = link.conn->GetUnfinished();
            held += bytes;
            if (bytes > 0 && (!most || bytes > most->conn->GetUnfinished()))
                most = &link;
        }
        if (!most || held < UnfinishedBound())
            return;
        NoteEvent(kEvUnfinished, "link from %s holds %llu bytes of an unfinished request, closed (%d MiB in all).",
                  TextOf(most->peer).c_str(), static_cast<unsigned long long>(most->conn->GetUnfinished()),
                  m_Cfg.unfinishedMB);
        Refuse(*most, static_cast<uint32_t>(m_Cfg.unfinishedMB));
    }
}

void CommServer::CheckDevices()
{
    const uint32_t now = sys::TickCount();
    for (auto& dev : m_Devices) {
        // Reset before the look: an end after it sets the event again.
        dev->event.Reset();
        if (dev->job != Device::Job::None) {
            const uint32_t result = dev->record.GetEndResult();
            if (result == kStatusRunning)
                continue;
            DeviceJobEnded(*dev, result);
        }
        if (!dev->down) {
            uint32_t code = 0;
            if (!dev->port->LineBroken(code) && dev->port->IsOpen())
                continue;
            dev->down = true;
            dev->failCode = code != 0 ? code : kErrPortNotOpen;
            // Told once closed: requests for it are answered at once then.
            if (const uint32_t rc = StartDeviceJob(*dev, false))
                DeviceJobEnded(*dev, rc);
            continue;
        }
        if (Before(now, dev->retryAt))
            continue;
        if (const uint32_t rc = StartDeviceJob(*dev, true))
            DeviceJobEnded(*dev, rc);
    }
}

uint32_t CommServer::StartDeviceJob(Device& device, bool open)
{
    device.job = open ? Device::Job::Open : Device::Job::Close;
    return open ? device.port->StartOpenJob(device.record, device.cfg.openAddress.c_str())
                : device.port->StartCloseJob(device.record);
}

void CommServer::DeviceJobEnded(Device& device, uint32_t result)
{
    const char* name = device.cfg.name.c_str();
    if (std::exchange(device.job, Device::Job::None) == Device::Job::Close) {
        // A port that had closed already refuses; it reopens all the same.
        if (result != 0 && result != kErrPortNotOpen)
            LogMsgLn("CommServer - device %s: port closed with 0x%X.", name, result);
        device.backoffMs = kReopenFirstMs;
        device.retryAt = sys::TickCount() + device.backoffMs;
        Note("device %s: port failed (0x%X), reopened in %u ms.", name, device.failCode, device.backoffMs);
        NotifyDeviceState(device, device.failCode);
        return;
    }
    if (result == 0) {
        device.down = false;
        Note("device %s: port reopened.", name);
        NotifyDeviceState(device, 0);
        return;
    }
    device.backoffMs = std::min(device.backoffMs * 2, kReopenMaxMs);
    device.retryAt = sys::TickCount() + device.backoffMs;
    Note("device %s: port not reopened (0x%X), next try in %u ms.", name, result, device.backoffMs);
}

void CommServer::NotifyDeviceState(const Device& device, uint32_t code)
{
    const uint32_t key = static_cast<uint32_t>(device.cfg.key != 0 ? device.cfg.key : device.cfg.address);
    const uint32_t value = (static_cast<uint32_t>(device.cfg.protocolId) << 16) | key;
    for (const LinkTp& link : m_Links)
        if (!link.refused)
            link.conn->SendNotification(kNotifyDeviceState, value, code);
}

void CommServer::ServeLinks()
{
    // Reset before the round: a request after it sets the event again.
    m_AppEvent.Reset();
    CRedirConnection* link = nullptr;
    uint32_t result = 0;
    uint16_t number = 0;
    std::unique_ptr<CGlbMem> data;
    while (m_Array.GetNextActiveConn(link, result, number, data)) {
        if (result != 0) {
            LogMsgLn("CommServer::ServeLinks - link closed (0x%X).", result);
            EndLink(link);
            continue;
        }
        CGlbMem answer;
        const uint32_t code = Execute(data.get(), link, answer);
        std::unique_ptr<CGlbMem> reply;
        if (answer.GetSize() > 0) {
            reply = std::make_unique<CGlbMem>();
            reply->Move(answer);
        }
        link->SendReply(number, code, reply);
    }
}

void CommServer::AnswerSWDevJob(SWDevice::Done& done)
{
    std::unique_ptr<CGlbMem> reply;
    if (!done.reply.empty()) {
        reply = std::make_unique<CGlbMem>();
        reply->AddTail(static_cast<unsigned long>(done.reply.size()), done.reply.data());
    }
    // Under the lock the link cannot end meanwhile; the reply is only queued.
    std::lock_guard lock(m_LinksLock);
    auto it = std::find_if(m_Links.begin(), m_Links.end(),
                           [&done](const LinkTp& l) { return l.conn->GetObjId() == done.linkId; });
    if (it != m_Links.end())
        it->conn->SendReply(done.number, done.result, reply);
}

void CommServer::EndLink(CRedirConnection* conn)
{
    {
        // Out of the list first: no answer reaches it while it ends.
        std::lock_guard lock(m_LinksLock);
        m_Links.erase(std::remove_if(m_Links.begin(), m_Links.end(),
                                     [conn](const LinkTp& l) { return l.conn == conn; }),
                      m_Links.end());
    }
    m_Array.DestroyConnAndPort(conn);
    m_NrOfLinks.store(m_Links.size());
}

uint32_t CommServer::Execute(const CGlbMem* request, CRedirConnection* origin, CGlbMem& answer)
{
    CommandTp cmd;
    if (!request || !ParseCommand(request->GetPtr(), request->GetSize(), cmd))
        return kErrParam;
    switch (cmd.command) {
    case kCmdReportAlive:
        return 0;
    case kCmdWaitForCall: {
        std::string portClass, configuration;
        if (!ParseWaitForCall(cmd, portClass, configuration))
            return kErrParam;
        uint32_t handle = 0;
        uint32_t rc = WaitOnPort(portClass, configuration, *origin, handle);
        if (rc != 0)
            return rc;
        unsigned char params[4];
        rpc::PutU32(params, handle);
        return MakeAnswer(kAnsWaitForCall, params, sizeof params, answer) ? 0 : kErrNoMemory;
    }
    case kCmdRevokeWait: {
        uint32_t handle = 0;
        uint8_t flag = 0;
        if (!ParseRevokeWait(cmd, handle, flag))
            return kErrParam;
        return RevokeWait(handle, origin);
    }
    default:
        return kErrNotSupported;
    }
}

uint32_t CommServer::WaitOnPort(const std::string& portClass, const std::string& configuration,
                               const CRedirConnection& asker, uint32_t& handle)
{
    const uint32_t askerId = asker.GetObjId();
    LinkTp* link = LinkOf(&asker);
    if (!link)
        return kErrState;
    const std::string program = ProgramOf(*link);
    if (WaitsOf(program) >= WaitShare()) {
        NoteEvent(kEvWaitRefused, "link from %s (%s) asked for more than %zu waits for a call, refused.",
                  TextOf(link->peer).c_str(), program.c_str(), WaitShare());
        return kErrRefused;
    }
    // A wait within its share is taken as a caller is: a link makes way.
    if (LinksInUse() >= static_cast<size_t>(m_Cfg.maxLinks) && !MakeWay("a wait for a call"))
        return kErrState;
    auto waiting = std::make_unique<Waiting>();
    uint32_t rc = 0;
    std::string upper = portClass;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.find("TCP") != std::string::npos || upper.find("REDIR") != std::string::npos) {
        // A TCP port waits on the server's own address and serves only the
        // callers of the allow-list, as the server's port does.
        CPropertyMap cfg;
        cfg.Init(configuration.c_str());
        unsigned short number = 0;
        uint32_t kind = 0;
        rc = CTCPPort::ResolveService(cfg, number, kind);
        auto port = std::make_unique<CRedirPort>();
        if (rc == 0)
            rc = port->InitTCP(number, m_LocalAddr, true);
        waiting->port = std::move(port);
    } else {
        CPort* made = nullptr;
        rc = CPort::CreateAndInitPort(portClass.c_str(), configuration.c_str(), made);
        waiting->port.reset(made);
    }
    if (rc == 0)
        rc = waiting->port->StartOpenJob(waiting->record, "");
    if (rc != 0)
        return rc;
    if (++m_LastHandle == 0)
        ++m_LastHandle;
    handle = waiting->handle = m_LastHandle;
    waiting->asker = askerId;
    waiting->program = program;
    waiting->endsAt = sys::TickCount() + static_cast<uint32_t>(m_Cfg.waitLifeSec) * 1000;
    m_Waiting.push_back(std::move(waiting));
    return 0;
}

uint32_t CommServer::RevokeWait(uint32_t handle, CRedirConnection* origin)
{
    if (handle == 0)
        return kErrParam;
    for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
        if ((*it)->handle == handle) {
            m_Waiting.erase(it);
            return 0;
        }
    }
    for (const LinkTp& link : m_Links) {
        if (link.handle != handle)
            continue;
        // The link that asks is answered on; it cannot end itself so.
        if (link.conn == origin)
            return kErrState;
        EndLink(link.conn);
        return 0;
    }
    return kErrParam;
}

} // namespace commserver
