// The serving side of a redirector connection: the program and device
// connections offered to the far end, received requests and cancels, device
// jobs run for the far end, and forwarding between links.
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RPCTempFile.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirResults.h"
#include "RedirFwdJob.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

using namespace comm;

namespace {

// A file named in a finished job's record that cannot be read.
constexpr uint32_t kErrFileOpen = 0x10A;
// How much longer than its time-out a forwarded job that is being cancelled
// is waited for, and how often it is looked at.
constexpr uint32_t kFwdJobEndMarginMs = 2000;
constexpr uint32_t kFwdJobPollMs = 2;

int32_t I32(const unsigned char* p) { return static_cast<int32_t>(rpc::GetU32(p)); }

CRedirConnection* RedirOf(const CCommObjRegistry::Pin& pin)
{
    // The cast is unchecked and needs a pin resolved as kObjRedirConnection, as both callers do.
    return static_cast<CRedirConnection*>(PinnedAs<CConnection>(pin));
}

// Whether the connection can take a job now: 0, or the code to answer with.
uint32_t TargetReady(CConnection& target)
{
    CPort* port = nullptr;
    target.GetInfo(port);
    if (!port)
        return 0; // redirected: its own StartJob decides
    if (!port->IsOpen())
        return kErrPortNotOpen;
    // The return value of LineBroken is not used: the code decides, and it stays 0 unless the port
    // sets it.
    uint32_t code = 0;
    port->LineBroken(code);
    return code;
}

// The payload of a register or unregister packet: an id (protocol or
// application) and its key.
struct SharePayload {
    SharePayload(int32_t id, uint32_t key)
    {
        // Id first, key second, four bytes each; TakeRegistration reads them back in this order.
        rpc::PutU32(bytes, static_cast<uint32_t>(id));
        rpc::PutU32(bytes + 4, key);
    }
    unsigned char bytes[8];
};

// The protocol id and key that `connection` is offered under, the key from
// its address where `key` is 0; false when it lacks either.
bool OfferedAs(CConnection& connection, int& protocolId, int& key)
{
    protocolId = -1;
    connection.GetInfo(protocolId);
    if (key == 0) {
        int portParam = 0;
        connection.GetInfo(key, portParam);
    }
    return protocolId != -1 && key != 0;
}

} // namespace

// ---- forwarded device jobs ----------------------------------------------------

namespace {

// Forwarded jobs' parts given up on while their device job still ran; each
// goes once its job has ended.
struct GivenUpFwdJobs {
    std::mutex mutex;
    std::vector<std::shared_ptr<FwdDevJobHeldTp>> held;
};

GivenUpFwdJobs& GivenUp()
{
    // Allocated once and never deleted, so a device job that ends during process shutdown still
    // finds its record.
    static GivenUpFwdJobs* given = new GivenUpFwdJobs;
    return *given;
}

// Takes `held` in (when set) and lets go of the parts whose job has ended.
void KeepUntilEnded(std::shared_ptr<FwdDevJobHeldTp> held)
{
    // Filled under the lock but emptied after it, because destroying a part deletes files and
    // would hold up other threads.
    std::vector<std::shared_ptr<FwdDevJobHeldTp>> ended;
    {
        GivenUpFwdJobs& given = GivenUp();
        std::lock_guard lock(given.mutex);
        auto& all = given.held;
        // Running jobs move to the front in their old order. Running A, ended B, running C becomes
        // A, C, B, and B is then taken out.
        auto done = std::stable_partition(all.begin(), all.end(),
                                          [](const auto& h) { return h->m_Res.GetEndResult() == kStatusRunning; });
        std::move(done, all.end(), std::back_inserter(ended));
        all.erase(done, all.end());
        if (held)
            all.push_back(std::move(held));
    }
    // The files go outside the lock.
    ended.clear();
}

} // namespace

FwdDevJobHeldTp::~FwdDevJobHeldTp()
{
    rpc::DeleteOwnTempFile(m_TempFile);
    // The record's text names a file only when the job made one; it is
    // deleted only when it is one of this library's temporary files.
    rpc::DeleteOwnTempFile(m_Res.m_Text);
}

// m_Res and m_TempFile refer into the shared m_Held, which must therefore be declared before them.
// The device job writes to that record, so the record has to outlive this object whenever the job
// does.
CRedirConnection::FwdDevJobTp::FwdDevJobTp(uint16_t number, sys::Event* event, uint32_t timeoutMs)
    : m_Nr(number), m_TimeoutMs(timeoutMs), m_Held(std::make_shared<FwdDevJobHeldTp>(event)), m_Res(m_Held->m_Res),
      m_TempFile(m_Held->m_TempFile)
{
}

bool CRedirConnection::FwdDevJobTp::Running() const { return m_Res.GetEndResult() == kStatusRunning; }

CRedirConnection::FwdDevJobTp::~FwdDevJobTp()
{
    if (Running()) {
        m_Res.CancelJob();
        uint64_t start = sys::TickCount64();
        // In 64 bits the sum cannot wrap, whatever the time-out. A time-out of 5000 ms allows a
        // wait of 7000 ms, during which the destroying thread is blocked.
        uint64_t bound = uint64_t{m_TimeoutMs} + kFwdJobEndMarginMs;
        while (Running() && sys::TickCount64() - start < bound)
            sys::SleepMs(kFwdJobPollMs);
    }
    if (Running()) {
        LogMsgLn("CRedirConnection::FwdDevJobTp - cancelled device job has not ended; given up on.");
        // Its end must not wake a link that may be gone by then.
        m_Res.SetEvent(nullptr);
        // Comes last: once handed over, the part may be freed by another thread as soon as its job
        // ends, and m_Res would then refer to nothing.
        KeepUntilEnded(std::move(m_Held));
        return;
    }
    // There is nothing to hand over, but the call also frees earlier parts whose jobs have ended
    // since.
    KeepUntilEnded(nullptr);
}

// ---- offering an application --------------------------------------------------

void CRedirConnection::SetAppEvent()
{
    if (sys::Event* event = m_pAppEvent.load())
        event->Set();
}

uint32_t CRedirConnection::ShareApp(int id, int key, sys::Event* event)
{
    std::lock_guard app(m_AppLock);
    // One program at a time: a second is refused until RevokeShare has cleared the flag.
    if (m_AppShared.load())
        return kErrState;
    // Any id but kServerId is announced to the far end, which takes a link that already transfers
    // data.
    if (id != kServerId && !DataTransferStarted())
        return kErrState;
    // Application ids are negative and kept in 16 bits, hence the lower limit.
    if (id >= 0 || id < -32768)
        return kErrParam;
    if (id != kServerId) {
        const SharePayload payload(id, static_cast<uint32_t>(key));
        if (uint32_t rc = QueuePacket(RPC_RegisterSharedDevice, payload.bytes, sizeof payload.bytes))
            return rc;
    }
    m_pAppEvent.store(event);
    m_OwnKey.store(static_cast<uint16_t>(key));
    m_OwnId.store(static_cast<int16_t>(id));
    // Set last, so that a thread which sees the flag finds event, key and id already stored.
    m_AppShared.store(true);
    return 0;
}

namespace {

std::atomic<uint64_t> g_Unfinished{0};
std::atomic<uint64_t> g_UnfinishedBound{0};

} // namespace

void CRedirConnection::NoteUnfinished(uint64_t bytes)
{
    // The exchange returns the old amount, so concurrent calls still count each change once. A
    // drop from 100 to 40 adds 2^64 - 60, which wraps around to subtracting 60.
    const uint64_t before = m_Unfinished.exchange(bytes);
    g_Unfinished.fetch_add(bytes - before);
}

uint64_t CRedirConnection::UnfinishedOfAll() { return g_Unfinished.load(); }

void CRedirConnection::SetUnfinishedBound(uint64_t bytes) { g_UnfinishedBound.store(bytes); }

bool CRedirConnection::MustWaitForRoom()
{
    // A bound of 0 means no limit, and a link with nothing unfinished is not held up by the
    // others. With a bound of 1000, waiting begins at a total of exactly 1000.
    const uint64_t bound = g_UnfinishedBound.load();
    if (bound == 0 || m_Unfinished.load() == 0 || g_Unfinished.load() < bound)
        return false;
    SetAppEvent();
    return true;
}

void CRedirConnection::ShareAgain()
{
    {
        // Repeats the registrations on a new link. kServerId was not announced before and is left
        // out; a failure is logged and the remaining ones are still tried.
        std::lock_guard app(m_AppLock);
        const int id = m_OwnId.load();
        if (m_AppShared.load() && id != kServerId) {
            const SharePayload payload(id, m_OwnKey.load());
            if (uint32_t rc = QueuePacket(RPC_RegisterSharedDevice, payload.bytes, sizeof payload.bytes))
                LogMsgLn("CRedirConnection::ShareAgain - program not shared on the new link (0x%X).", rc);
        }
    }
    // The loop runs over a copy, so m_AppLock is free while these packets are queued.
    for (const auto& [id, key] : AnnouncedDevices()) {
        const SharePayload payload(id, static_cast<uint32_t>(key));
        if (uint32_t rc = QueuePacket(RPC_RegisterSharedDevice, payload.bytes, sizeof payload.bytes))
            LogMsgLn("CRedirConnection::ShareAgain - device not shared on the new link (0x%X).", rc);
    }
}

std::vector<std::pair<int32_t, int32_t>> CRedirConnection::AnnouncedDevices()
{
    std::lock_guard app(m_AppLock);
    return m_Announced;
}

uint32_t CRedirConnection::RevokeShare(CConnection* connection, int key)
{
    if (connection) {
        // With a connection a device is revoked, with null the program itself. Both ways queue the
        // packet first: if that fails, nothing local has changed and the call can be repeated.
        int protocolId = -1;
        if (!OfferedAs(*connection, protocolId, key))
            return kErrParam;
        const SharePayload payload(protocolId, static_cast<uint32_t>(key));
        if (uint32_t rc = QueuePacket(RPC_UnregisterSharedDevice, payload.bytes, sizeof payload.bytes))
            return rc;
        m_LocalTable.RemoveEntry(protocolId, key, connection);
        std::lock_guard app(m_AppLock);
        // ShareDevice does not look for duplicates, so a device shared twice has two entries here,
        // and each call removes one.
        auto it = std::find(m_Announced.begin(), m_Announced.end(), std::make_pair(int32_t{protocolId}, int32_t{key}));
        if (it != m_Announced.end())
            m_Announced.erase(it);
        return 0;
    }
    std::lock_guard app(m_AppLock);
    const int id = m_OwnId.load();
    if (!m_AppShared.load() || id >= 0)
        return kErrState;
    if (id != kServerId) {
        const SharePayload payload(id, m_OwnKey.load());
        if (uint32_t rc = QueuePacket(RPC_UnregisterSharedDevice, payload.bytes, sizeof payload.bytes))
            return rc;
    }
    // The flag is cleared before the values it stands for.
    m_AppShared.store(false);
    m_pAppEvent.store(nullptr);
    m_OwnId.store(0);
    m_OwnKey.store(0);
    return 0;
}

uint32_t CRedirConnection::ServeAppAlso(int id, AppTaker taker)
{
    // An id of 0 is accepted and ends the service for the second id.
    if (id > 0 || id < -32768 || id == kServerId)
        return kErrParam;
    std::lock_guard app(m_AppLock);
    // Stored before the id, so a request matching the new id finds its taker. Without a taker,
    // requests for a nonzero id go to the queue.
    m_pAlsoTaker = taker && id != 0 ? std::make_shared<const AppTaker>(std::move(taker)) : nullptr;
    m_AlsoId.store(static_cast<int16_t>(id));
    return 0;
}

uint32_t CRedirConnection::GetRequestToProcess(uint16_t& number, std::unique_ptr<CGlbMem>& data, bool& more,
                                               int32_t* destination)
{
    number = 0;
    data.reset();
    more = false;
    // A broken link comes before waiting requests, which are not handed out while its code is set.
    if (uint32_t code = LinkBrokenCode())
        return code;
    std::unique_ptr<CRPCRequest> request = m_AppList.GetAt(0, true);
    // Number 0 with result 0 tells the caller that nothing is waiting; the call does not block.
    if (!request)
        return 0;
    const CRPCPacket* packet = request->GetPacket();
    // Lets a program that serves two ids see which was meant. It is read before the request data
    // is taken out.
    if (destination)
        *destination = packet && packet->GetSize() >= rpc::kRequestHeaderSize
                           ? I32(packet->GetPtr() + rpc::kReqDestination)
                           : 0;
    // This is the local number, which SendReply needs to find the way back, not the one the far
    // end uses.
    number = request->GetReqNr();
    data = request->TakeRequestData();
    more = !m_AppList.IsEmpty();
    return 0;
}

uint32_t CRedirConnection::SendReply(uint16_t number, uint32_t result, std::unique_ptr<CGlbMem>& data)
{
    RPCLinkInfoTp route;
    // Take removes the route, so a number can be answered once. A second reply, or one after the
    // route was removed by a cancel, is refused, and the caller keeps its data.
    if (!m_RouteMap.Take(number, route, false))
        return kErrRedirInvalidData;
    m_NextHopMap.Remove(number);
    return QueueReply(result, route.m_OtherNr, std::move(data));
}

uint32_t CRedirConnection::QueueReply(uint32_t result, uint16_t number, std::unique_ptr<CGlbMem> data)
{
    // A reply carries the number of its request, none of its own.
    auto reply = std::make_unique<CRPCRequest>(CRPCRequest::kNoNumber);
    // Refusals come this way too, with an error code and null data.
    uint32_t rc = reply->CreateReply(RPC_Reply, result, number, std::move(data));
    if (rc == 0)
        rc = ForwardRPCRequest(std::move(reply));
    if (rc != 0)
        LogMsgLn("CRedirConnection::QueueReply - reply to request %u not sent (0x%X)", number, rc);
    else
        m_RepliesQueued.fetch_add(1);
    return rc;
}

// ---- offering devices -----------------------------------------------------------

uint32_t CRedirConnection::ShareDevice(CConnection* connection, int key)
{
    int protocolId = -1;
    if (!connection || !OfferedAs(*connection, protocolId, key))
        return kErrParam;
    const SharePayload payload(protocolId, static_cast<uint32_t>(key));
    // Announced first: if the packet cannot be queued, neither the table nor the list names the
    // device.
    if (uint32_t rc = QueuePacket(RPC_RegisterSharedDevice, payload.bytes, sizeof payload.bytes))
        return rc;
    m_LocalTable.AddEntry(protocolId, key, connection);
    std::lock_guard app(m_AppLock);
    // Remembered for ShareAgain, which repeats the announcement.
    m_Announced.emplace_back(protocolId, key);
    return 0;
}

uint32_t CRedirConnection::RegisterSharedDevice(CConnection* connection, int key)
{
    if (!connection || key == 0)
        return kErrParam;
    int protocolId = -1;
    connection->GetInfo(protocolId);
    // Earlier entries of the connection go first, so registering again moves it to the new key.
    // Unlike ShareDevice, this tells the far end nothing.
    m_LocalTable.RemoveConnection(connection->GetObjId());
    m_LocalTable.AddEntry(protocolId, key, connection);
    return 0;
}

void CRedirConnection::UnregisterSharedDevice(CConnection* connection)
{
    if (connection)
        m_LocalTable.RemoveConnection(connection->GetObjId());
}

uint32_t CRedirConnection::RegisterNextHop(CRedirConnection* link, int id, int key)
{
    if (!link)
        return kErrParam;
    // A link is entered just like a device; ProcessRcvdRequest recognises it by its type and
    // passes the request on.
    m_LocalTable.AddEntry(id, key, link);
    return 0;
}

void CRedirConnection::UnregisterNextHop(int id, int key) { m_LocalTable.RemoveEntry(id, key); }

CRedirConnTable& CRedirConnection::RedirConnsGlb()
{
    // One table for the links of the whole process, never destroyed, so that a link which ends
    // late can still use it.
    static CRedirConnTable* table = new CRedirConnTable;
    return *table;
}

bool CRedirConnection::TakeRegistration(const CRPCPacket& packet, const char* what, int32_t& id, int32_t& key)
{
    if (packet.GetSize() < rpc::kHeaderSize + 8)
        return false;
    // Registrations change a table that the whole process shares, so a link needs this flag before
    // its packets count.
    if (!m_Trusted.load()) {
        LogMsgLn("CRedirConnection::%s - packet from an untrusted link ignored.", what);
        return false;
    }
    const unsigned char* p = packet.GetPtr() + rpc::kHeaderSize;
    id = I32(p);
    key = I32(p + 4);
    return true;
}

void CRedirConnection::RegisterSharedDevice(const CRPCPacket& packet)
{
    int32_t id = 0;
    int32_t key = 0;
    if (TakeRegistration(packet, "RegisterSharedDevice", id, key))
        RedirConnsGlb().AddEntry(id, key, this);
}

void CRedirConnection::UnregisterSharedDevice(const CRPCPacket& packet)
{
    int32_t id = 0;
    int32_t key = 0;
    if (TakeRegistration(packet, "UnregisterSharedDevice", id, key))
        RedirConnsGlb().RemoveEntry(id, key, this);
}

// ---- received requests ------------------------------------------------------------

CCommObjRegistry::Pin CRedirConnection::FindTarget(int32_t id, int32_t key)
{
    // Entries made for this link win over both process-wide tables.
    if (auto pin = m_LocalTable.Find(id, key))
        return pin;
    // Local devices before what far ends announced: a peer cannot take over
    // the address of a device of this process.
    if (auto pin = CConnection::DevConnsSharedGlb().Find(id, key))
        return pin;
    auto pin = RedirConnsGlb().Find(id, key);
    // Never back onto the link the request came from.
    if (pin && PinnedAs<CConnection>(pin) == this)
        return {};
    return pin;
}

void CRedirConnection::ProcessRcvdRequest(std::unique_ptr<CRPCPacket> packet)
{
    // Too short to be sure of a request number, so there is nothing to address a reply to.
    if (packet->GetSize() < rpc::kRequestHeaderSize)
        return;
    const unsigned char* p = packet->GetPtr();
    const uint16_t reqNr = rpc::GetU16(p + rpc::kReqNumber);
    const int32_t destination = I32(p + rpc::kReqDestination);
    const int32_t key = I32(p + rpc::kReqKey);
    const int32_t portParam = I32(p + rpc::kReqPortParam);
    const int32_t ownId = m_OwnId.load();
    // 0 means that a handler has taken the request over and the reply follows later; any other
    // code is answered at the end of this method. A handler that returns an error must therefore
    // leave no route behind, or a second reply could follow.
    uint32_t code = 0;
    const int32_t alsoId = m_AlsoId.load();
    // Checked first, so that a refused request takes up no number and no route.
    if (!RoomForRequest(reqNr)) {
        code = kErrRedirTooManyRequests;
    } else if (ownId < 0 && ownId == destination &&
               (key == 0 || key == m_OwnKey.load() || ownId == kServerId)) {
        // The server's commands belong to every client, also to one whose
        // own key (shared under a key) went with them.
        code = ServeForApp(packet, reqNr, false);
    } else if (alsoId < 0 && alsoId == destination && m_AppShared.load()) {
        // The second id is served only while a program is shared as well.
        code = ServeForApp(packet, reqNr, true);
    } else {
        auto pin = FindTarget(destination, key);
        if (!pin) {
            // The sign picks the code: an unknown destination of -5 is a missing application, one
            // of 5 a missing device.
            code = destination < 0 ? kErrRedirNoApplication : kErrRedirNoSharedDevice;
        } else {
            CConnection* target = PinnedAs<CConnection>(pin);
            code = TargetReady(*target);
            if (code == 0) {
                // Another link gets the packet as it is; a device gets the job unpacked from it.
                if (auto* next = dynamic_cast<CRedirConnection*>(target))
                    code = ServeByNextHop(*next, packet, reqNr);
                else
                    code = ServeByDevice(*target, packet, reqNr, key, portParam);
            }
        }
    }
    if (code != 0)
        QueueReply(code, reqNr, nullptr);
}

bool CRedirConnection::RoomForRequest(uint16_t reqNr)
{
    // With a maximum of 100, a request that finds 99 outstanding is accepted and one that finds
    // 100 is refused.
    const size_t outstanding = m_RouteMap.CountUnlinked();
    if (outstanding < m_MaxRequests.load()) {
        m_Refusing.store(false);
        return true;
    }
    // The exchange tells whether refusing had already begun, so a run of refusals is logged once.
    // The next accepted request ends the run.
    if (!m_Refusing.exchange(true))
        LogMsgLn("CRedirConnection::ProcessRcvdRequest - %zu requests of the link outstanding: request %u and "
                 "later ones refused (0x%X)",
                 outstanding, reqNr, kErrRedirTooManyRequests);
    return false;
}

uint32_t CRedirConnection::ServeForApp(std::unique_ptr<CRPCPacket>& packet, uint16_t reqNr, bool also)
{
    std::unique_ptr<CRPCRequest> request;
    try {
        request = std::make_unique<CRPCRequest>(m_pNumbers);
    } catch (const std::bad_alloc&) {
        LogMsgLn("CRedirConnection::ProcessRcvdRequest - Failed to insert RPCRequest into queue.");
        return kErrNoMemory;
    }
    request->TakePacket(packet, 0);
    const uint16_t local = request->GetReqNr();
    // The number stays taken while the program works on the request.
    request->KeepNumber();
    // Set before the request is handed over, because the program may reply at once from another
    // thread and SendReply needs this route to reqNr.
    m_RouteMap.Set(RPCLinkInfoTp{local, reqNr, 0, sys::TickCount()});
    std::shared_ptr<const AppTaker> taker;
    // Copied under the lock and called outside it, so a taker that is replaced meanwhile lives
    // until its call returns and may itself call ServeAppAlso.
    if (also) {
        std::lock_guard app(m_AppLock);
        taker = m_pAlsoTaker;
    }
    if (taker) {
        // Handed over here: no other thread is woken on the way.
        std::unique_ptr<CGlbMem> data = request->TakeRequestData();
        // The request can go, as its number was kept. The taker runs on the calling thread and
        // delays whatever that thread does next.
        request.reset();
        (*taker)(*this, local, std::move(data));
        return 0;
    }
    // Without a taker the request waits here until GetRequestToProcess fetches it.
    m_AppList.Add(std::move(request));
    SetAppEvent();
    return 0;
}

uint32_t CRedirConnection::ServeByNextHop(CRedirConnection& next, std::unique_ptr<CRPCPacket>& packet,
                                          uint16_t reqNr)
{
    uint16_t local = 0;
    try {
        local = m_pNumbers->Reserve();
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    // The way back is known before the request goes on: its reply may come
    // before the call below returns. No lock of this link is held while
    // the next link is called.
    const uint32_t now = sys::TickCount();
    // For example, the far end's request 12 becomes 40 here and 7 on the next link. This route
    // leads from 40 back to 12; the one that the next link sets leads from 7 back to 40.
    m_RouteMap.Set(RPCLinkInfoTp{local, reqNr, 0, now});
    // The other number is 0 until UpdateOther fills it in; ProcessCancelRequest takes 0 as a
    // request still being passed on.
    m_NextHopMap.Set(RPCLinkInfoTp{local, 0, next.GetObjId(), now});
    RPCLinkInfoTp info;
    uint32_t rc = next.ForwardRPCRequest(packet, this, local, info);
    if (rc != 0) {
        LogMsgLn("CRedirConnection::ProcessRcvdRequest - Forwarding failed! (0x%X)", rc);
        RemoveLinkEntries(local);
        return rc;
    }
    m_NextHopMap.UpdateOther(local, info.m_OtherNr);
    return 0;
}

uint32_t CRedirConnection::ServeByDevice(CConnection& target, std::unique_ptr<CRPCPacket>& packet, uint16_t reqNr,
                                         int32_t key, int32_t portParam)
{
    if (m_DevJobsRefused.load())
        return kErrRedirDevJobsRefused;
    rpc::JobBlock block;
    // Unpacked before a number is reserved, so a malformed job needs no clean-up.
    uint32_t rc = rpc::UnmarshalJob(packet->GetPtr() + rpc::kRequestHeaderSize,
                                    packet->GetSize() - rpc::kRequestHeaderSize, block);
    if (rc != 0)
        return rc;
    uint16_t local = 0;
    try {
        local = m_pNumbers->Reserve();
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    CPort* port = nullptr;
    GetInfo(port);
    // The job gets this link's port event to signal, and its time-out also bounds the wait in the
    // destructor.
    auto job = std::make_unique<FwdDevJobTp>(local, port ? &port->GetPortEvent() : nullptr, block.m_Timeout);
    if (!block.m_FileName.empty()) {
        // A file sent along becomes a local temporary file, which is deleted together with the
        // job's held part.
        rc = rpc::WriteTempFile(block.m_File.p, block.m_File.n, job->m_TempFile);
        if (rc != 0) {
            // No route names the number yet, so it is released by hand; once the route is set,
            // removing the route is the clean-up.
            m_pNumbers->Release(local);
            return rc;
        }
    }
    job->m_Res.m_UserValue = block.m_UserValue;
    m_RouteMap.Set(RPCLinkInfoTp{local, reqNr, 0, sys::TickCount()});
    const bool progress = (block.m_Flags & rpc::kJobFlagProgress) != 0;
    // Key 0 matched any address: the job goes to the connection's own. It
    // runs for this link (its turn among the device's links), with progress
    // reports when asked.
    rc = target.StartJob(block.m_Data.p, block.m_Data.n, job->m_TempFile.empty() ? nullptr : job->m_TempFile.c_str(),
                         job->m_Res, block.m_Timeout, nullptr, key == 0 ? -1 : key, portParam, true, this,
                         progress ? reqNr : 0);
    if (rc == 0) {
        // The device job has been started by now. If the list cannot grow, the pointer still owns
        // the job, and the reset below cancels it and waits for its end.
        try {
            std::lock_guard lock(m_FwdJobsLock);
            m_FwdJobs.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            rc = kErrNoMemory;
        }
    }
    if (rc != 0) {
        job.reset();
        m_RouteMap.Remove(local);
    }
    return rc;
}

void CRedirConnection::CheckForwardedDevJobs()
{
    // Ended jobs are taken out under the lock and answered without it, since files are read and
    // replies queued on the way.
    std::vector<std::unique_ptr<FwdDevJobTp>> ended;
    {
        std::lock_guard lock(m_FwdJobsLock);
        for (auto it = m_FwdJobs.begin(); it != m_FwdJobs.end();) {
            if ((*it)->Running()) {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = m_FwdJobs.erase(it);
        }
    }
    for (auto& job : ended) {
        const CommResTp& res = job->m_Res;
        rpc::ReplyBlock reply;
        reply.m_Word1 = res.m_Word1;
        reply.m_Word2 = res.m_Word2;
        reply.m_UserValue = res.m_UserValue;
        // The device job's own result travels inside the data; rc reports only whether that data
        // could be put together.
        reply.m_EndResult = res.GetEndResult();
        // Points into the job's record, so the job must live until the reply has been marshalled.
        reply.m_Data = rpc::ByteSpan{res.m_Data.GetPtr(), static_cast<uint32_t>(res.m_Data.GetSize())};
        std::vector<unsigned char> file;
        uint32_t rc = 0;
        if (!res.m_Text.empty()) {
            if (rpc::ReadWholeFile(res.m_Text.c_str(), file) && file.size() <= UINT32_MAX) {
                reply.m_File = rpc::ByteSpan{file.data(), static_cast<uint32_t>(file.size())};
                reply.m_FileName = res.m_Text;
            } else {
                // If the result file cannot be read, the reply carries this code and no data, so
                // the device's result is not passed on.
                rc = kErrFileOpen;
            }
        }
        auto data = std::make_unique<CGlbMem>();
        if (rc == 0)
            rc = rpc::MarshalReply(reply, *data);
        if (rc != 0)
            data.reset();
        // The outcome is not looked at: if the route has gone, the reply is dropped and the job is
        // freed all the same.
        SendReply(job->m_Nr, rc, data);
        job.reset();
    }
}

void CRedirConnection::DestroyForwardedJobs()
{
    std::vector<std::unique_ptr<FwdDevJobTp>> jobs;
    {
        std::lock_guard lock(m_FwdJobsLock);
        // Swapped out under the lock so that the waiting in the destructors happens with
        // m_FwdJobsLock free. These jobs get no reply from here.
        jobs.swap(m_FwdJobs);
    }
    // All are cancelled first: they end together, not one after another.
    for (auto& job : jobs)
        if (job->Running())
            job->m_Res.CancelJob();
    jobs.clear();
}

// ---- cancels -----------------------------------------------------------------------

void CRedirConnection::ProcessCancelRequest(const CRPCPacket& packet)
{
    if (packet.GetSize() < rpc::kHeaderSize + RPCTp_CancelRequest::kSize)
        return;
    const auto cancel = RPCTp_CancelRequest::Read(packet.GetPtr() + rpc::kHeaderSize);
    uint16_t local = 0;
    // The far end names the request by its own number, and the route gives the local one. Without
    // a route the request has been answered already or was never taken, and the cancel is ignored.
    if (!m_RouteMap.FindByBack(cancel.m_ReqNr, local))
        return;
    // keep leaves the entries in place for a reply still to come; handled means that the request
    // was stopped and the cancelled reply must be sent from here.
    bool keep = false;
    bool handled = false;
    FwdDevJobTp* job = nullptr;
    {
        // Forwarded jobs are destroyed only on this thread (the link job's).
        std::lock_guard lock(m_FwdJobsLock);
        for (auto& j : m_FwdJobs)
            if (j->m_Nr == local && j->Running())
                job = j.get();
    }
    RPCLinkInfoTp hop;
    if (job) {
        // Its reply goes back when it has ended.
        job->m_Res.CancelJob();
        keep = true;
    } else if (m_NextHopMap.Lookup(local, hop, false)) {
        auto pin = CCommObjRegistry::Instance().Resolve(hop.m_LinkId, kObjRedirConnection);
        if (hop.m_OtherNr == 0) {
            keep = true; // still being passed on
        } else if (pin) {
            bool nextHandled = false;
            RedirOf(pin)->ForwardCancelRequest(cancel.m_ReplyWanted, hop.m_OtherNr, nextHandled);
            // If the next link stopped the request in mid-transfer, this link answers for it.
            // Otherwise the entries stay, since a reply may still come back through them.
            handled = nextHandled;
            keep = !nextHandled;
        }
    } else if (m_AppList.Find(local, true)) {
        // The program had not fetched the request yet, so nobody else will answer it.
        handled = true;
    }
    if (cancel.m_ReplyWanted && handled)
        QueueReply(kErrCancelled, cancel.m_ReqNr, nullptr);
    // A request that the program is already working on ends here too: with its route gone, the
    // later SendReply is refused.
    if (!keep)
        RemoveLinkEntries(local);
}

uint32_t CRedirConnection::ForwardCancelRequest(bool replyWanted, uint16_t number, bool& handled)
{
    handled = false;
    {
        // Comparing and marking under one lock keeps the current transfer from changing in
        // between. 0 means no transfer, so it matches nothing.
        std::lock_guard link(m_LinkLock);
        if (m_CurReqNr != 0 && m_CurReqNr == number) {
            m_CancelCurNr = number;
            handled = true;
        } else if (m_RcvReplyNr != 0 && m_RcvReplyNr == number) {
            m_StopNrToSend = number;
            handled = true;
        }
    }
    // The link lock is released by now. The port event is triggered so that the mark gets noticed
    // without waiting for other traffic.
    if (handled) {
        RemoveLinkEntries(number);
        CPort* port = nullptr;
        GetInfo(port);
        if (port)
            port->TriggerPortEv(0);
        return 0;
    }
    unsigned char payload[RPCTp_CancelRequest::kSize];
    RPCTp_CancelRequest cancel;
    cancel.m_ReqNr = number;
    cancel.m_ReplyWanted = replyWanted;
    cancel.Write(payload);
    uint32_t rc = QueuePacket(RPC_CancelRequest, payload, sizeof payload);
    // A wanted reply needs the route to find its way back; otherwise the entries can go at once.
    if (!replyWanted)
        RemoveLinkEntries(number);
    return rc;
}

// ---- forwarding -------------------------------------------------------------------

uint32_t CRedirConnection::ForwardRPCRequest(std::unique_ptr<CRPCPacket>& packet, CRedirConnection* origin,
                                             uint16_t localNr, RPCLinkInfoTp& info)
{
    std::unique_ptr<CRPCRequest> request;
    try {
        request = std::make_unique<CRPCRequest>(m_pNumbers);
    } catch (const std::bad_alloc&) {
        // The packet is given up on this failure too, so a caller must not count on having it
        // after the call.
        packet.reset();
        return kErrNoMemory;
    }
    request->TakePacket(packet, 0);
    const uint16_t number = request->GetReqNr();
    // Kept until the reply has gone back (the route names it).
    request->KeepNumber();
    const uint32_t now = sys::TickCount();
    // Names the origin by object id, with 0 for none, so that no pointer to a link that may go
    // away is kept.
    m_RouteMap.Set(RPCLinkInfoTp{number, localNr, origin ? origin->GetObjId() : 0, now});
    if (uint32_t rc = ForwardRPCRequest(std::move(request))) {
        m_RouteMap.Remove(number);
        return rc;
    }
    // Written from the origin's side: its own number first, then this link's, which ServeByNextHop
    // puts into its next-hop entry.
    info = RPCLinkInfoTp{localNr, number, GetObjId(), now};
    return 0;
}

uint32_t CRedirConnection::ForwardRPCReply(std::unique_ptr<CRPCPacket>& packet, uint16_t localNr)
{
    RPCLinkInfoTp route;
    // localNr is the number under which this link passed the request on. The reply is renumbered
    // to the one its far end used, and as in SendReply a number is answered once.
    if (!m_RouteMap.Take(localNr, route, false))
        return kErrRedirInvalidData;
    m_NextHopMap.Remove(localNr);
    auto reply = std::make_unique<CRPCRequest>(CRPCRequest::kNoNumber);
    reply->TakePacket(packet, route.m_OtherNr);
    const uint32_t rc = ForwardRPCRequest(std::move(reply));
    if (rc == 0)
        m_RepliesQueued.fetch_add(1);
    return rc;
}

std::unique_ptr<CRPCPacket> CRedirConnection::BareReply(uint32_t code)
{
    auto packet = std::make_unique<CRPCPacket>();
    if (!packet->SetSize(rpc::kReplyHeaderSize))
        return nullptr;
    RPCPacketTp header;
    header.m_Type = RPC_Reply;
    // Counts just the bytes that follow the common packet header.
    header.m_Length = rpc::kReplyHeaderSize - rpc::kHeaderSize;
    header.Write(packet->GetPtr());
    rpc::PutU32(packet->GetPtr() + rpc::kRepResult, code);
    // Left at 0, because ForwardRPCReply supplies the number from the route.
    rpc::PutU16(packet->GetPtr() + rpc::kRepNumber, 0);
    rpc::PutU32(packet->GetPtr() + rpc::kRepDataLen, 0);
    return packet;
}

void CRedirConnection::RemoveLinkEntries(uint16_t number)
{
    // Both maps go by the same local number, so an entry left in one could be mistaken for a later
    // request's.
    m_NextHopMap.Remove(number);
    m_RouteMap.Remove(number);
}

void CRedirConnection::AnswerForwarded(uint32_t code)
{
    // The map is emptied first; the origins are called without its lock.
    for (const RPCLinkInfoTp& route : m_RouteMap.TakeAll()) {
        // Link id 0 marks a request that no other link passed on, so there is no origin to answer.
        if (route.m_LinkId == 0)
            continue;
        // The origin may have been destroyed meanwhile; then the lookup finds nothing and the
        // route is simply dropped.
        auto pin = CCommObjRegistry::Instance().Resolve(route.m_LinkId, kObjRedirConnection);
        if (!pin)
            continue;
        if (std::unique_ptr<CRPCPacket> packet = BareReply(code))
            RedirOf(pin)->ForwardRPCReply(packet, route.m_OtherNr);
    }
    m_NextHopMap.TakeAll();
}

uint32_t CRedirConnection::LinkBrokenCode()
{
    CPort* port = nullptr;
    GetInfo(port);
    if (!port)
        return kErrState;
    uint32_t code = 0;
    // The port's own state comes first; with the line intact, the code noted for the link's end
    // decides, and 0 lets GetRequestToProcess go on.
    if (port->LineBroken(code))
        return code;
    std::lock_guard queue(m_QueueLock);
    return m_LinkEndCode;
}
