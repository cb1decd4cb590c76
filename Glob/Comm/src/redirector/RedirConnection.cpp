/*
 * Carries remote calls over one port. A call becomes a CRPCRequest in m_SendList; the link job
 * takes it with GetRPCRequestToForward, and NotifyRequestForwarded moves it to m_ReplyList, where
 * a reply, a cancel or a time-out ends it and its CommResTp record. InitRedir and then
 * StartDataTransfer have to run first. m_CS guards the link job, m_LinkLock the request being sent
 * and the stops, m_QueueLock the end code that closes the queue, m_MonitorLock the time-out watch.
 * Replies to requests that came from another link are routed back there through m_RouteMap.
 */
#include "Comm/RedirConnection.h"

#include "Comm/CommResults.h"
#include "Comm/ObjRegistry.h"
#include "Comm/PeerAllowList.h"
#include "Comm/Port.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RPCTempFile.h"
#include "Comm/RedirJob.h"
#include "Comm/RedirProtocol.h"
#include "Comm/RedirResults.h"
#include "Comm/TCPPort.h"
#include "RedirFwdJob.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace comm;

namespace {

// A file named to go with a job that cannot be read.
constexpr uint32_t kErrFileOpen = 0x10A;

// Whether a record's handle is the remote call `call`: the call's own
// handle, or that of a redirected job with the same serial.
bool StandsFor(const JobHndlTp& recordHandle, const JobHndlTp& call)
{
    return recordHandle == call ||
           (recordHandle.JobType() == JT_RedirectedConnJob && recordHandle.Serial() == call.Serial());
}

// Ends the record and returns the same code, so a caller that waits on the record and one that
// reads the return value learn of the failure alike.
uint32_t EndAtStart(CommResTp& record, uint32_t code)
{
    record.SetEndResult(code);
    return code;
}

// The request number that a queued packet carries (request or reply), else 0.
uint16_t NumberInPacket(const CRPCPacket* packet)
{
    if (!packet || packet->GetSize() < rpc::kHeaderSize)
        return 0;
    // The low six bits hold the type, so 0x41 reads as 1. Request and reply have their own header
    // lengths, checked before the number is read.
    const uint8_t type = packet->GetPtr()[0] & 0x3F;
    if (type == RPC_Request && packet->GetSize() >= rpc::kRequestHeaderSize)
        return rpc::GetU16(packet->GetPtr() + rpc::kReqNumber);
    if (type == RPC_Reply && packet->GetSize() >= rpc::kReplyHeaderSize)
        return rpc::GetU16(packet->GetPtr() + rpc::kRepNumber);
    return 0;
}

// The bound of outstanding requests per link from the machine's settings.
uint32_t MaxRequestsSetting()
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kRedirectorKey);
    std::optional<long long> value = key ? key->GetInt(CRedirConnection::kMaxRequestsValue) : std::nullopt;
    // A missing value or one below 1 gives the default. The cap is applied in 64 bits, before the
    // cast could cut a large value.
    if (!value || *value < 1)
        return CRedirConnection::kDefaultMaxRequests;
    return static_cast<uint32_t>(std::min<long long>(*value, CRedirConnection::kMaxMaxRequests));
}

} // namespace

CRedirConnection::CRedirConnection()
{
    CCommObjRegistry::Instance().AddKinds(GetObjId(), kObjRedirConnection);
}

CRedirConnection::~CRedirConnection()
{
    PreDestruct();
    NoteUnfinished(0);
    // Out of the registry while this part still lives: a caller that has
    // resolved the connection (a port's line-closed notification) is
    // waited for here.
    CCommObjRegistry::Instance().Unregister(GetObjId());
    DestroyForwardedJobs();
    for (const RedirEntryTp& entry : m_LocalTable.Entries())
        DevConnsSharedGlb().RemoveConnection(entry.m_ConnId);
    RedirConnsGlb().RemoveConnection(GetObjId());
    EndAllRequests(kErrCancelled);
    CStackCS lock(m_CS);
    m_pRing.reset();
}

// ---- link and set-up --------------------------------------------------------

uint32_t CRedirConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    // The connection makes its own framing.
    delete protocol;
    if (!port)
        return kErrState;
    // The accepted range, -32768 to 0, fits int16_t, so the cast below loses nothing.
    if (address > 0 || address < -32768)
        return kErrParam;
    return InitRedir(port, static_cast<int16_t>(address), 0, portParam);
}

uint32_t CRedirConnection::InitRedir(CPort* port, short id, uint16_t key, int portParam)
{
    if (!port)
        return kErrState;
    // A TCP link runs without a protocol object; others get a CRedirProtocol for framing. The
    // buffer size further down follows the same choice.
    const bool tcp = (port->GetPropertyFlags() & CPort::kPropTcpLink) != 0;
    CRedirProtocol* protocol = tcp ? nullptr : new CRedirProtocol(port);
    uint32_t rc = CConnection::Init(port, protocol, id, portParam);
    if (rc != 0)
        return rc;
    const int size = tcp ? kUnframedBufferSize : kFramedBufferSize;
    port->SetBufferSizes(size, size);
    auto ring = std::make_unique<CRedirOvArray>(port, kRingSize);
    m_MaxRequests.store(MaxRequestsSetting());
    CStackCS lock(m_CS);
    m_pRing = std::move(ring);
    m_OwnId = id;
    m_OwnKey = key;
    return 0;
}

bool CRedirConnection::PortIsTcp()
{
    CPort* port = nullptr;
    GetInfo(port);
    return port && (port->GetPropertyFlags() & CPort::kPropTcpLink) != 0;
}

uint32_t CRedirConnection::PortMaxIdle()
{
    CPort* port = nullptr;
    GetInfo(port);
    return port ? port->MaxIdleTime() : 0;
}

// Starts the single link job and wakes the port to run it. A second call gets kErrRedirLinkRunning
// until StopLink has cleared m_pLinkJob, even if the job has ended by itself.
uint32_t CRedirConnection::StartDataTransfer(uint32_t ms)
{
    CPort* port = nullptr;
    {
        CStackCS lock(m_CS);
        if (m_pLinkJob)
            return kErrRedirLinkRunning;
        GetInfo(port);
        if (!port || !m_pRing)
            return kErrState;
        m_LinkEvent.Reset();
        JobHndlTp handle(GetObjId(), JT_RedirTransfer);
        m_LinkRes.TakeForJob(handle, 0);
        auto job = std::make_unique<CRedirJob>(false);
        uint32_t rc = job->SetupLink(&m_LinkRes);
        if (rc != 0)
            return rc;
        // The unique_ptr still owns the job here, so a failed entry frees it. After release()
        // m_pLinkJob just refers to it; EndLinkJob deletes a job that is still in the table.
        if (!AddJobEntry(handle, job.get())) {
            LogMsgLn("CRedirConnection::StartDataTransfer failed - no memory available!");
            return kErrNoMemory;
        }
        m_pLinkJob = job.release();
        std::lock_guard queue(m_QueueLock);
        // Opens the queue again: ForwardRPCRequest refuses requests while this code is not 0.
        m_LinkEndCode = 0;
    }
    {
        std::lock_guard monitor(m_MonitorLock);
        m_MonitorOn = false;
    }
    port->TriggerPortEv(0);
    if (ms != 0)
        sys::SleepMs(std::clamp(ms, kMinStartWaitMs, kMaxStartWaitMs));
    return 0;
}

// Ends the link job in whichever state it is: still in the job table, already ended, or running in
// the port. Returns 0 once it is over; another code means that the cancel failed and the job may
// still run.
uint32_t CRedirConnection::EndLinkJob(CRedirJob* job)
{
    CPort* port = nullptr;
    GetInfo(port);
    for (;;) {
        // A link job the thread never took leaves the table here.
        if (RemoveJobEntry(job)) {
            job->TerminateJob(kErrCancelled);
            delete job;
            return 0;
        }
        if (m_LinkRes.GetEndResult() != kStatusRunning)
            return 0;
        uint32_t rc = port ? port->CancelActJob(job) : kErrNotCurrentJob;
        if (rc == 0)
            break;
        if (rc != kErrNotCurrentJob && rc != kErrCannotCancel) {
            LogMsgLn("CRedirConnection::CancelDataTransfer - Job->CancelIt() failed! (0x%X)", rc);
            return rc;
        }
        // Taken from the table, not yet running (or ending): look again shortly.
        WaitForEvent(&m_LinkEvent, 1);
    }
    WaitForRecordEnd(m_LinkRes, m_LinkEvent);
    return 0;
}

uint32_t CRedirConnection::StopDataTransfer()
{
    // Cleared so that a link stopped on purpose is not made again by the next job. Relink calls
    // StopLink directly and keeps the flag.
    m_RelinkDue.store(false);
    return StopLink();
}

uint32_t CRedirConnection::StopLink()
{
    CRedirJob* job = nullptr;
    {
        CStackCS lock(m_CS);
        job = m_pLinkJob;
    }
    if (!job)
        return 0;
    // m_pLinkJob stays set until the job has ended, so no second link job can start beside it. If
    // the job cannot be ended, the link still counts as started.
    uint32_t rc = EndLinkJob(job);
    if (rc != 0)
        return rc;
    {
        std::lock_guard monitor(m_MonitorLock);
        m_MonitorOn = false;
    }
    {
        CStackCS lock(m_CS);
        m_pLinkJob = nullptr;
    }
    m_LinkRes.Recycle(0);
    // Nothing carries these any more: their callers would wait for ever.
    m_SendList.EndAll(kErrCancelled);
    m_ReplyList.EndAll(kErrCancelled);
    return 0;
}

bool CRedirConnection::DataTransferStarted()
{
    CStackCS lock(m_CS);
    return m_pLinkJob != nullptr;
}

// Makes a TCP link again that the far end closed. One caller does the work while others wait up to
// ms; they then test again and find nothing to do if it succeeded. If it failed after the old link
// was stopped, m_RelinkDue is still set and the next caller tries for itself.
uint32_t CRedirConnection::RelinkIfClosed(uint32_t ms)
{
    CPort* port = nullptr;
    GetInfo(port);
    auto* tcp = dynamic_cast<CTCPPort*>(port);
    if (!tcp)
        return 0;
    std::unique_lock lock(m_RelinkLock);
    if (!m_RelinkDone.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_Relinking; }))
        return kErrServerTimeout;
    if (!RelinkWanted(*tcp))
        return 0;
    m_Relinking = true;
    // Relink can take the whole time-out. With the lock held, the waiters above could not give up
    // after their own ms.
    lock.unlock();
    const uint32_t rc = Relink(*tcp, ms);
    lock.lock();
    m_Relinking = false;
    lock.unlock();
    m_RelinkDone.notify_all();
    return rc;
}

bool CRedirConnection::RelinkWanted(CTCPPort& port)
{
    // After a failed attempt the link job is gone and the tests below would say no; this flag
    // remembers that a link is owed.
    if (m_RelinkDue.load())
        return true;
    uint32_t code = 0;
    // The server serves the link it closes until it has been quiet a while:
    // what is outstanding ends there, the next job goes on a new link.
    if (m_ServerClosing.load() && DataTransferStarted() && !port.GetAddrOfPeer().empty() && CanBeDestroyed(code))
        port.PretendLineBroken(kErrLineBroken);
    if (!port.LineBroken(code) || code != kErrLineBroken)
        return false;
    // Only a link that runs and that this side made: a call accepted is the
    // far end's to make again.
    return DataTransferStarted() && !port.GetAddrOfPeer().empty();
}

// ms covers stopping and reconnecting together: of 5000, a stop that took 1200 leaves 3800, and an
// overrun leaves 0 rather than a wrapped difference.
uint32_t CRedirConnection::Relink(CTCPPort& port, uint32_t ms)
{
    const uint32_t start = sys::TickCount();
    m_ServerClosing.store(false);
    // The old link job idles on the broken line.
    uint32_t rc = StopLink();
    if (rc == 0) {
        // Set before Reconnect and cleared below once a link job runs, so a failure in between
        // leaves the next job a reason to try again.
        m_RelinkDue.store(true);
        const uint32_t passed = sys::TickCount() - start;
        rc = port.Reconnect(passed < ms ? ms - passed : 0);
    }
    // The owner of the port may have started the link meanwhile.
    if (rc == 0 && (rc = StartDataTransfer(0)) == kErrRedirLinkRunning)
        rc = 0;
    if (rc != 0) {
        LogMsgLn("CRedirConnection::StartJobIntern - the server closed the link; no new link (0x%X).", rc);
        return rc;
    }
    m_RelinkDue.store(false);
    ShareAgain();
    return 0;
}

// ---- requests -----------------------------------------------------------------

uint32_t CRedirConnection::StartJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                                    uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam,
                                    bool fileIsTemporary, CRedirConnection*, uint16_t)
{
    if ((fileName && *fileName) || address > 0 || address < -32768 || fileIsTemporary)
        return EndAtStart(record, kErrParam);
    return StartSWDevJob(data, length, record, timeoutMs, wndMsg, address, 0, portParam);
}

uint32_t CRedirConnection::StartSWDevJob(const void* data, uint32_t length, CommResTp& record, uint32_t timeoutMs,
                                         const WndMsgTp* wndMsg, int32_t destination, int32_t key,
                                         int32_t portParam)
{
    // 0 and -1 both ask for the id given to InitRedir, and if that is 0 as well, the call goes to
    // kServerId. An m_OwnId of -300 turns -1 into -300; an m_OwnId of 0 turns it into kServerId.
    if (destination == 0 || destination == -1)
        destination = m_OwnId;
    if (key == 0)
        key = m_OwnKey;
    if (portParam == -1) {
        int address = 0;
        GetInfo(address, portParam);
    }
    if (destination == 0)
        destination = kServerId;
    return StartJobIntern(data, length, record, timeoutMs, wndMsg, destination, key, portParam);
}

uint32_t CRedirConnection::StartJobIntern(const void* data, uint32_t length, CommResTp& record,
                                          uint32_t timeoutMs, const WndMsgTp* wndMsg, int32_t destination,
                                          int32_t key, int32_t portParam, const JobHndlTp* handle)
{
    if (!data || length == 0)
        return EndAtStart(record, kErrParam);
    // Noted before the request is made, to tell a link that never ran (kErrState) from one stopped
    // meanwhile (kErrCancelled).
    const bool linked = [this] {
        CStackCS lock(m_CS);
        return m_pLinkJob != nullptr;
    }();
    std::unique_ptr<CRPCRequest> request;
    try {
        request = std::make_unique<CRPCRequest>(m_pNumbers);
    } catch (const std::bad_alloc&) {
        LogMsgLn("CRedirConnection::StartJobIntern - no request number free (0x%X)", kErrNoMemory);
        return EndAtStart(record, kErrNoMemory);
    }
    record.TakeForJob(handle ? *handle : JobHndlTp(GetObjId(), JT_RemoteCall), kStatusRunning);
    uint32_t rc = request->CreateRequest(RPC_Request, data, length, &record, timeoutMs, wndMsg, destination, key,
                                         portParam);
    if (rc != 0)
        return EndAtStart(record, rc);
    // After the request is made: a large one takes a while, and the server
    // may have closed the link meanwhile. The reply is waited for the
    // time-out and the grace: so is a new link.
    const uint32_t relinkMs = timeoutMs + std::min(kReplyGraceMs, std::numeric_limits<uint32_t>::max() - timeoutMs);
    // relinkMs cannot wrap: for a timeoutMs of 0xFFFFFFFF the grace added is 0.
    if ((rc = RelinkIfClosed(relinkMs)) != 0) {
        request.reset();
        return EndAtStart(record, rc);
    }
    // Held until the request is queued. StopLink clears m_pLinkJob under the same lock and ends
    // the lists afterwards, so a request is either refused here or queued in time to be ended
    // there.
    CStackCS lock(m_CS);
    if (!m_pLinkJob) {
        // Never started, or stopped while the request was made.
        request.reset();
        return EndAtStart(record, linked ? kErrCancelled : kErrState);
    }
    // Waiting and sent requests count together: with a bound of 4, one to send and three awaiting
    // replies refuse a fifth.
    if (m_SendList.GetSize() + m_ReplyList.GetSize() >= m_MaxRequests.load()) {
        LogMsgLn("CRedirConnection::StartJobIntern - %u requests outstanding on the link (0x%X)",
                 m_MaxRequests.load(), kErrRedirTooManyRequests);
        request.reset();
        return EndAtStart(record, kErrRedirTooManyRequests);
    }
    // A failure has ended the request and with it the record.
    return ForwardRPCRequest(std::move(request));
}

uint32_t CRedirConnection::DoSWDevJob(const void* data, uint32_t length, CommResTp& record, uint32_t timeoutMs,
                                      const WndMsgTp* wndMsg, int32_t destination, int32_t key, int32_t portParam)
{
    BorrowedRecordEvent event(record);
    event.Get().Reset();
    uint32_t rc = StartSWDevJob(data, length, record, timeoutMs, wndMsg, destination, key, portParam);
    if (rc == 0) {
        WaitForRecordEnd(record, event.Get());
        rc = record.GetEndResult();
    }
    return rc;
}

// Packs data and an optional file into one block with MarshalJob and sends it as an ordinary call,
// with protocolId as destination and address as key. ProcessRcvdReply unpacks the reply block of
// such a job.
uint32_t CRedirConnection::StartPTDevJob(const void* data, uint32_t length, const char* fileName,
                                         CommResTp& record, uint32_t timeoutMs, const WndMsgTp* wndMsg,
                                         int32_t protocolId, int32_t address, int32_t portParam,
                                         const JobHndlTp* handle)
{
    if (protocolId <= 0) {
        LogMsgLn("CRedirConnection::StartPTDevJob - DevProtocolID invalid.");
        return EndAtStart(record, kErrParam);
    }
    rpc::JobBlock job;
    job.m_UserValue = record.m_UserValue;
    job.m_Timeout = timeoutMs;
    job.m_Data = rpc::ByteSpan{static_cast<const unsigned char*>(data), data ? length : 0};
    std::vector<unsigned char> file;
    if (fileName && *fileName) {
        // The file's length is cast to 32 bits below, so a larger file is refused instead of being
        // cut.
        if (!rpc::ReadWholeFile(fileName, file) || file.size() > std::numeric_limits<uint32_t>::max()) {
            LogMsgLn("CRedirConnection::StartPTDevJob - file cannot be read (0x%X)", kErrFileOpen);
            return EndAtStart(record, kErrFileOpen);
        }
        job.m_File = rpc::ByteSpan{file.data(), static_cast<uint32_t>(file.size())};
        job.m_FileName = fileName;
    }
    CGlbMem block;
    uint32_t rc = rpc::MarshalJob(job, block);
    if (rc != 0)
        return EndAtStart(record, rc);
    if (block.GetSize() == 0) {
        LogMsgLn("CRedirConnection::StartPTDevJob - MarshalledData invalid.");
        return EndAtStart(record, kErrRedirInvalidData);
    }
    // The block carries the caller's time-out, while the request around it waits
    // kPassThroughExtraMs longer, which leaves time for the far side to report its own time-out.
    return StartJobIntern(block.GetPtr(), block.GetSize(), record, timeoutMs + kPassThroughExtraMs, wndMsg,
                          protocolId, address, portParam, handle);
}

// What happens depends on how far the request has come. A queued one ends at once, the one being
// sent is only marked, a sent one gets a cancel packet, and one whose reply is arriving ends here
// while a stop is left for the link job to send. So 0 does not always mean that the record has
// ended.
uint32_t CRedirConnection::CancelRPC(const JobHndlTp& handle)
{
    auto carries = [&handle](const CRPCRequest* r) {
        return r && r->GetCommRes() && StandsFor(r->GetCommRes()->GetHandle(), handle);
    };
    const bool linked = DataTransferStarted();
    CPort* port = nullptr;
    GetInfo(port);
    std::unique_ptr<CRPCRequest> taken;
    {
        // GetRPCRequestToForward moves a request from the send list to m_CurReqNr under this lock,
        // so the search cannot miss one on its way between the two.
        std::lock_guard link(m_LinkLock);
        if (uint16_t number = FindByHandle(m_SendList, carries)) {
            CRPCRequest::Terminate(m_SendList.Find(number, true), kErrCancelled);
            return 0;
        }
        if (!linked)
            return kErrCannotCancel;
        if (m_CurReqNr != 0 && StandsFor(m_CurHndl, handle)) {
            m_CancelCurNr = m_CurReqNr;
        } else {
            taken = m_ReplyList.Find(FindByHandle(m_ReplyList, carries), true);
            if (!taken)
                return kErrCannotCancel;
            if (taken->IsMarshalled()) {
                // Once sent, a device job runs to its end on the far side.
                m_ReplyList.Add(std::move(taken));
                return kErrCannotCancel;
            }
            if (taken->GetReqNr() == m_RcvReplyNr) {
                m_StopNrToSend = m_RcvReplyNr;
                // The record ends now; taken is empty afterwards, which leads to the branch below
                // that wakes the port.
                CRPCRequest::Terminate(std::move(taken), kErrCancelled);
            }
        }
    }
    if (!taken) {
        // The link job stops sending it, or sends the stop.
        if (port)
            port->TriggerPortEv(0);
        return 0;
    }
    // Sent without m_LinkLock. The request goes back to the list even if queuing fails, so the
    // answer to the cancel, a reply or the time-out can still end it.
    uint32_t rc = SendCancelRPC(*taken, true, 0);
    m_ReplyList.Add(std::move(taken));
    return rc;
}

template <class Pred> uint16_t CRedirConnection::FindByHandle(CRPCRefArray& list, Pred carries)
{
    uint16_t found = 0;
    list.ForEach([&](const CRPCRequest& request) {
        if (found == 0 && carries(&request))
            found = request.GetReqNr();
    });
    return found;
}

uint32_t CRedirConnection::QueuePacket(uint8_t type, const void* payload, uint32_t length)
{
    auto request = std::make_unique<CRPCRequest>(CRPCRequest::kNoNumber);
    uint32_t rc = request->CreatePacket(type, payload, length);
    if (rc != 0)
        return rc;
    return ForwardRPCRequest(std::move(request));
}

uint32_t CRedirConnection::SendCancelRPC(CRPCRequest& request, bool replyWanted, uint32_t code)
{
    uint32_t rc = 0;
    // A cancel goes out once for a request. The mark is set only after queuing succeeded, so a
    // failed attempt may be repeated.
    if (!request.m_CancelSent) {
        unsigned char payload[RPCTp_CancelRequest::kSize];
        RPCTp_CancelRequest cancel;
        cancel.m_ReqNr = request.GetReqNr();
        cancel.m_ReplyWanted = replyWanted;
        cancel.Write(payload);
        rc = QueuePacket(RPC_CancelRequest, payload, sizeof payload);
        if (rc == 0)
            request.m_CancelSent = true;
    }
    // A request given up without a reply ends here, also when its cancel
    // went out before (the caller drops it).
    if (!replyWanted && code != 0 && request.GetCommRes())
        request.GetCommRes()->SetEndResult(code);
    return rc;
}

uint32_t CRedirConnection::SendNotification(uint16_t kind, uint32_t value, uint64_t data)
{
    // Two bytes kind, four value, eight data with the low half first: data 0x0000000200000001 puts
    // 1 at offset 6 and 2 at offset 10.
    unsigned char payload[14];
    rpc::PutU16(payload, kind);
    rpc::PutU32(payload + 2, value);
    rpc::PutU32(payload + 6, static_cast<uint32_t>(data));
    rpc::PutU32(payload + 10, static_cast<uint32_t>(data >> 32));
    return QueuePacket(RPC_Notification, payload, sizeof payload);
}

// ---- communication-server commands ----------------------------------------------

namespace {

// The command block around `data`; false when it cannot be made.
bool MakeCommandBlock(uint16_t command, const void* data, uint32_t length, CGlbMem& block)
{
    // An eight-byte head comes before the data: a 16-bit zero, the command and the length. Three
    // data bytes make an 11-byte block with 3 at offset 4.
    if (!block.SetSize(8 + static_cast<unsigned long>(length)))
        return false;
    rpc::PutU16(block.GetPtr(), 0);
    rpc::PutU16(block.GetPtr() + 2, command);
    rpc::PutU32(block.GetPtr() + 4, length);
    // With length 0, data may be null, which memcpy does not allow.
    if (length > 0)
        std::memcpy(block.GetPtr() + 8, data, length);
    return true;
}

} // namespace

uint32_t CRedirConnection::RedirSrv_StartJob(uint16_t command, const void* data, uint32_t length,
                                             CommResTp& record, uint32_t timeoutMs, const WndMsgTp* wndMsg)
{
    CGlbMem block;
    if (!MakeCommandBlock(command, data, length, block))
        return EndAtStart(record, kErrNoMemory);
    return StartSWDevJob(block.GetPtr(), block.GetSize(), record, timeoutMs, wndMsg, kServerId, 0, -1);
}

uint32_t CRedirConnection::RunServerCommand(uint16_t command, const void* data, uint32_t length, CommResTp& record)
{
    CGlbMem block;
    if (!MakeCommandBlock(command, data, length, block))
        return kErrNoMemory;
    return DoSWDevJob(block.GetPtr(), block.GetSize(), record, kServerCmdTimeoutMs, nullptr, kServerId, 0, -1);
}

uint32_t CRedirConnection::RedirSrv_WaitForCall(const char* portName, const char* configuration, uint32_t& handle)
{
    std::string text;
    CPort::MergePortAndConfig(portName, configuration, text);
    if (text.empty())
        return kErrParam;
    // The text, its zero byte and one more.
    text.push_back('\0');
    text.push_back('\0');
    CommResTp record;
    uint32_t rc = RunServerCommand(kCmdWaitForCall, text.data(), static_cast<uint32_t>(text.size()), record);
    if (rc != 0)
        return rc;
    // params will point into record.m_Data, so the handle is read out before record goes out of
    // scope.
    const unsigned char* params = nullptr;
    rc = ParseRedirSrvResult(kAnsWaitForCall, record, params);
    if (rc != 0)
        return rc;
    // ParseRedirSrvResult only proves that the length field fits the data; a handle needs four
    // bytes of it.
    if (rpc::GetU32(record.m_Data.GetPtr() + 4) < 4) {
        LogMsgLn("CRedirConnection::ParseRedirSrvResult - invalid structure.");
        return kErrRedirInvalidData;
    }
    handle = rpc::GetU32(params);
    return 0;
}

uint32_t CRedirConnection::RedirSrv_RevokeWait(uint32_t handle, uint8_t flag)
{
    unsigned char params[5];
    rpc::PutU32(params, handle);
    params[4] = flag;
    CommResTp record;
    return RunServerCommand(kCmdRevokeWait, params, sizeof params, record);
}

uint32_t CRedirConnection::RedirSrv_ReportAliveState()
{
    const unsigned char zero = 0;
    CommResTp record;
    return RunServerCommand(kCmdReportAlive, &zero, 1, record);
}

uint32_t CRedirConnection::RedirSrv_ReportAliveStateAsync(CommResTp& record)
{
    const unsigned char zero = 0;
    return RedirSrv_StartJob(kCmdReportAlive, &zero, 1, record, kServerCmdTimeoutMs, nullptr);
}

uint32_t CRedirConnection::ParseRedirSrvResult(uint16_t answerId, const CommResTp& record,
                                               const unsigned char*& params)
{
    params = nullptr;
    const CGlbMem& data = record.m_Data;
    // The size test comes first so that the length at offset 4 can be read. The sum is made in 64
    // bits: in 32 bits a length of 0xFFFFFFFF would wrap to 7.
    if (data.GetSize() < 8 || data.GetSize() != 8ull + rpc::GetU32(data.GetPtr() + 4)) {
        LogMsgLn("CRedirConnection::ParseRedirSrvResult - invalid structure.");
        return kErrRedirInvalidData;
    }
    if (rpc::GetU16(data.GetPtr() + 2) != answerId) {
        LogMsgLn("CRedirConnection::ParseRedirSrvResult - invalid result ID.");
        return kErrRedirInvalidData;
    }
    params = data.GetPtr() + 8;
    return 0;
}

// ---- state ----------------------------------------------------------------------

bool CRedirConnection::CanBeDestroyed(uint32_t& code)
{
    // Without a link job the answer is yes, and the lists are not looked at.
    if (!DataTransferStarted())
        return true;
    if (!m_SendList.IsEmpty() || !m_ReplyList.IsEmpty() || !m_AppList.IsEmpty() || !m_RouteMap.IsEmpty() ||
        !m_NextHopMap.IsEmpty()) {
        code = kErrPortJobPending;
        return false;
    }
    return true;
}

CJob* CRedirConnection::CreateJob(bool fileIsTemporary) { return new CRedirJob(fileIsTemporary); }

void CRedirConnection::EndAllRequests(uint32_t code)
{
    m_SendList.EndAll(code);
    m_ReplyList.EndAll(code);
    m_AppList.EndAll(code);
}

// Closes the queue first, then ends what is in the lists. ForwardRPCRequest tests the code and
// adds under the same m_QueueLock, so a request is either refused or already in the list when
// EndAllRequests runs.
void CRedirConnection::NotifyLineBroken(uint32_t code)
{
    {
        // Nothing is queued after the lists have been ended.
        std::lock_guard queue(m_QueueLock);
        // The first cause is kept here, whereas LinkJobEnded overwrites it.
        if (m_LinkEndCode == 0)
            m_LinkEndCode = code;
    }
    CConnection::NotifyLineBroken(code);
    EndAllRequests(code);
    AnswerForwarded(code);
    SetAppEvent();
    CPort* port = nullptr;
    GetInfo(port);
    if (port)
        port->SendLineClosedNotification(code);
}

void CRedirConnection::LinkJobEnded(uint32_t code)
{
    {
        std::lock_guard queue(m_QueueLock);
        m_LinkEndCode = code;
    }
    // Nothing sends these any more, nor watches their time-outs.
    EndAllRequests(code);
    AnswerForwarded(code);
    SetAppEvent();
}

// ---- for the link job -------------------------------------------------------------

uint32_t CRedirConnection::ForwardRPCRequest(std::unique_ptr<CRPCRequest> request)
{
    CPort* port = nullptr;
    GetInfo(port);
    uint32_t code = port ? 0 : kErrState;
    bool wasEmpty = false;
    {
        std::lock_guard queue(m_QueueLock);
        if (port)
            port->LineBroken(code);
        if (code == 0)
            code = m_LinkEndCode;
        if (code == 0) {
            // The port is woken only when the list was empty; otherwise the request that found it
            // empty has done so.
            wasEmpty = m_SendList.IsEmpty();
            request->m_TCQueued = sys::TickCount();
            m_SendList.Add(std::move(request));
        }
    }
    if (code != 0) {
        CRPCRequest::Terminate(std::move(request), code);
        return code;
    }
    if (wasEmpty)
        port->TriggerPortEv(0);
    return 0;
}

// Hands the first queued request to the link job and notes it as the current one in the same step.
// CancelRPC and PeerStops recognise it by that note. The marks left from the request before are
// cleared so that they cannot stop this one.
std::unique_ptr<CRPCRequest> CRedirConnection::GetRPCRequestToForward()
{
    std::lock_guard link(m_LinkLock);
    std::unique_ptr<CRPCRequest> request = m_SendList.GetAt(0, true);
    if (request) {
        // Read from the packet rather than the request, because a queued reply carries a number
        // too; other packets, such as a cancel, give 0.
        m_CurReqNr = NumberInPacket(request->GetPacket());
        m_CurHndl = request->GetCommRes() ? request->GetCommRes()->GetHandle() : JobHndlTp();
        m_CancelCurNr = 0;
        m_PeerStopNr = 0;
    }
    return request;
}

void CRedirConnection::ClearCurrent()
{
    std::lock_guard link(m_LinkLock);
    m_CurReqNr = 0;
    m_CurHndl = JobHndlTp();
    m_CancelCurNr = 0;
    m_PeerStopNr = 0;
}

CRedirConnection::StopTp CRedirConnection::TakeStopOfCurrent(uint16_t number)
{
    std::lock_guard link(m_LinkLock);
    // 0 is what the cleared marks hold, so it must not reach the comparisons.
    if (number == 0)
        return StopTp::None;
    if (number == m_CancelCurNr) {
        // A stop is handed out once. If both sides asked, this side's comes first and the next
        // call yields the peer's.
        m_CancelCurNr = 0;
        return StopTp::ByThisSide;
    }
    if (number == m_PeerStopNr) {
        m_PeerStopNr = 0;
        return StopTp::ByPeer;
    }
    return StopTp::None;
}

bool CRedirConnection::PeerStops(uint16_t number, bool)
{
    // A cancel of a request this side does not send is the server side's.
    std::lock_guard link(m_LinkLock);
    if (number == 0 || number != m_CurReqNr)
        return false;
    m_PeerStopNr = number;
    return true;
}

uint16_t CRedirConnection::StopNrToSend()
{
    std::lock_guard link(m_LinkLock);
    return m_StopNrToSend;
}

void CRedirConnection::StopSent(uint16_t number)
{
    std::lock_guard link(m_LinkLock);
    // CancelRPC may have set another number since this one was read; that one has to stay.
    if (m_StopNrToSend == number)
        m_StopNrToSend = 0;
}

void CRedirConnection::SetReplyArriving(uint16_t number)
{
    std::lock_guard link(m_LinkLock);
    // CancelRPC compares with this to choose between a stop of the arriving reply and a cancel
    // packet.
    m_RcvReplyNr = number;
}

// Starts the wait for the reply. The clock runs from the last fragment sent, not from queuing, and
// the time-outs are computed after the request has joined the list, so the watch covers it.
void CRedirConnection::NotifyRequestForwarded(std::unique_ptr<CRPCRequest> request, uint16_t rcvReplyNr,
                                              uint32_t rcvReplyTime)
{
    request->ReleasePacket();
    request->m_TCLastFragSent = sys::TickCount();
    m_ReplyList.Add(std::move(request));
    RecalculateTimeouts(rcvReplyNr, rcvReplyTime);
}

void CRedirConnection::NotifyRequestCancelled(uint16_t number, uint32_t code)
{
    std::unique_ptr<CRPCRequest> request = m_ReplyList.Find(number, true);
    if (!request) {
        // A request passed on from another link: its origin gets 0x10018.
        RPCLinkInfoTp route;
        if (!m_RouteMap.Take(number, route, true))
            return;
        m_NextHopMap.Remove(number);
        auto pin = CCommObjRegistry::Instance().Resolve(route.m_LinkId, kObjRedirConnection);
        std::unique_ptr<CRPCPacket> packet = BareReply(code);
        if (!pin || !packet)
            return;
        static_cast<CRedirConnection*>(PinnedAs<CConnection>(pin))->ForwardRPCReply(packet, route.m_OtherNr);
        return;
    }
    if (CommResTp* record = request->GetCommRes())
        record->m_Data.SetSize(0);
    CRPCRequest::Terminate(std::move(request), code);
}

// The number is looked for in the route map first, then among this side's own requests. A request
// leaves the list before its record is filled, so a cancel or time-out that searches the list
// later cannot end it a second time.
void CRedirConnection::ProcessRcvdReply(std::unique_ptr<CRPCPacket> packet)
{
    if (packet->GetSize() < rpc::kReplyHeaderSize)
        return;
    const uint16_t number = rpc::GetU16(packet->GetPtr() + rpc::kRepNumber);
    RPCLinkInfoTp route;
    if (m_RouteMap.Take(number, route, true)) {
        // The reply to a request passed on from another link goes back there.
        m_NextHopMap.Remove(number);
        auto pin = CCommObjRegistry::Instance().Resolve(route.m_LinkId, kObjRedirConnection);
        uint32_t rc = pin ? static_cast<CRedirConnection*>(PinnedAs<CConnection>(pin))
                                ->ForwardRPCReply(packet, route.m_OtherNr)
                          : kErrRedirInvalidData;
        if (rc != 0)
            LogMsgLn("CRedirConnection::ProcessRcvdReply - Forwarding failed! (0x%X)", rc);
        return;
    }
    std::unique_ptr<CRPCRequest> request = m_ReplyList.Find(number, true);
    CommResTp* record = request ? request->GetCommRes() : nullptr;
    if (!record)
        return;
    request->PostProgress(1000, 1000, 0);
    uint32_t result = rpc::GetU32(packet->GetPtr() + rpc::kRepResult);
    packet->DeleteHead(rpc::kReplyHeaderSize);
    // A marshalled job has two results: the header's for the call and m_EndResult for the job.
    // With 0 in the header and 0x20 in the block, the record ends with 0x20.
    if (result == 0 && request->IsMarshalled()) {
        rpc::ReplyBlock reply;
        result = rpc::UnmarshalReply(packet->GetPtr(), packet->GetSize(), reply);
        if (result == 0) {
            record->m_Word1 = reply.m_Word1;
            record->m_Word2 = reply.m_Word2;
            record->m_UserValue = reply.m_UserValue;
            record->m_Data.SetSize(0);
            record->m_Text.clear();
            // A file that comes with the reply goes to a temporary file whose path lands in
            // m_Text; it is not written when storing the data has already failed.
            if (reply.m_Data.n > 0 && !record->m_Data.AddTail(reply.m_Data.p, reply.m_Data.n))
                result = kErrNoMemory;
            else if (!reply.m_FileName.empty())
                result = rpc::WriteTempFile(reply.m_File.p, reply.m_File.n, record->m_Text);
            if (result == 0)
                result = reply.m_EndResult;
        }
    } else if (result == 0) {
        record->m_Data.Move(*packet);
    }
    // Last of all: a waiting caller may read or free the record as soon as it has ended.
    record->SetEndResult(result);
}

// Skips the pass through the list while the shortest remaining time has not run out. The lock is
// given up first because RecalculateTimeouts takes it too.
void CRedirConnection::MonitorTimeouts(uint16_t rcvReplyNr, uint32_t rcvReplyTime)
{
    {
        std::lock_guard monitor(m_MonitorLock);
        if (!m_MonitorOn || sys::TickCount() - m_MonitorArmed < m_MonitorPeriod)
            return;
    }
    RecalculateTimeouts(rcvReplyNr, rcvReplyTime);
}

// Ends calls whose reply is overdue and sets the watch to the shortest time left. rcvReplyNr and
// rcvReplyTime describe the reply now arriving, which may exceed its normal limit as long as
// rcvReplyTime is recent.
void CRedirConnection::RecalculateTimeouts(uint16_t rcvReplyNr, uint32_t rcvReplyTime)
{
    const uint32_t now = sys::TickCount();
    const uint32_t idle = PortMaxIdle();
    // With an idle time of 1000, a TCP port allows 1000 plus the extra, others 3000 plus three
    // times the extra.
    const uint32_t replyIdleLimit = PortIsTcp() ? idle + kReplyIdleExtraMs : 3 * idle + 3 * kReplyIdleExtraMs;
    uint32_t smallest = std::numeric_limits<uint32_t>::max();
    bool waiting = false;
    std::vector<uint16_t> timedOut;
    // Cancels take requests out of the list under the link lock.
    std::unique_lock link(m_LinkLock);
    m_ReplyList.ForEach([&](const CRPCRequest& request) {
        const uint32_t passed = now - request.m_TCLastFragSent;
        const uint32_t limit = request.GetTimeout() + kReplyGraceMs;
        if (passed < limit) {
            waiting = true;
            smallest = std::min(smallest, limit - passed);
        } else if (request.GetReqNr() == rcvReplyNr && now - rcvReplyTime < replyIdleLimit) {
            waiting = true;
            smallest = std::min(smallest, replyIdleLimit - (now - rcvReplyTime));
        } else {
            // Collected first and removed below, not while ForEach walks the list.
            timedOut.push_back(request.GetReqNr());
        }
    });
    for (uint16_t number : timedOut) {
        std::unique_ptr<CRPCRequest> request = m_ReplyList.Find(number, true);
        // No reply to this cancel is wanted, so it ends the record at once. It takes m_QueueLock
        // inside m_LinkLock; code that holds m_QueueLock must not ask for m_LinkLock.
        if (request && request->GetCommRes())
            SendCancelRPC(*request, false, kErrServerTimeout);
        RemoveLinkEntries(number);
    }
    link.unlock();
    m_RouteMap.DropOlderThan(now, kLinkEntryMaxAgeMs);
    m_NextHopMap.DropOlderThan(now, kLinkEntryMaxAgeMs);
    std::lock_guard monitor(m_MonitorLock);
    m_MonitorOn = waiting;
    m_MonitorArmed = now;
    m_MonitorPeriod = smallest;
}

// Does for unsent requests what RecalculateTimeouts does for sent ones, counting from m_TCQueued.
// Returns the milliseconds to the next time-out, or the largest value when none is pending.
uint32_t CRedirConnection::WatchWhilePortNotOpen()
{
    const uint32_t now = sys::TickCount();
    uint32_t next = std::numeric_limits<uint32_t>::max();
    std::vector<uint16_t> timedOut;
    // Cancels take requests out of the list under the link lock.
    std::lock_guard link(m_LinkLock);
    m_SendList.ForEach([&](const CRPCRequest& request) {
        // Packets that expect no answer wait for the link.
        if (!request.GetCommRes())
            return;
        // Callers queue while this runs: one queued after `now` was read has
        // waited no time yet.
        const int32_t since = static_cast<int32_t>(now - request.m_TCQueued);
        const uint32_t passed = since > 0 ? static_cast<uint32_t>(since) : 0;
        const uint32_t limit = request.GetTimeout() + kReplyGraceMs;
        if (passed >= limit)
            timedOut.push_back(request.GetReqNr());
        else
            next = std::min(next, limit - passed);
    });
    for (uint16_t number : timedOut) {
        std::unique_ptr<CRPCRequest> request = m_SendList.Find(number, true);
        if (!request)
            continue;
        LogMsgLn("CRedirConnection::WatchWhilePortNotOpen - request %u not sent within its time-out: the port "
                 "is not open (0x%X)",
                 static_cast<unsigned>(number), kErrServerTimeout);
        CRPCRequest::Terminate(std::move(request), kErrServerTimeout);
    }
    return next;
}

uint32_t CRedirConnection::GetTOPeriod()
{
    if (!m_SendList.IsEmpty())
        return 0;
    std::lock_guard monitor(m_MonitorLock);
    if (!m_MonitorOn)
        return std::numeric_limits<uint32_t>::max();
    const uint32_t passed = sys::TickCount() - m_MonitorArmed;
    return passed >= m_MonitorPeriod ? 0 : m_MonitorPeriod - passed;
}

void CRedirConnection::SearchReqAndSendPercentMsgReply(const CRPCPacket& assembly)
{
    if (assembly.GetSize() < rpc::kReplyHeaderSize)
        return;
    const uint32_t announced = rpc::GetU32(assembly.GetPtr() + rpc::kRepDataLen);
    if (announced == 0)
        return;
    // Progress is posted in thousandths: 2500 bytes of an announced 10000 give 250. 64 bits are
    // needed because received * 1000 no longer fits 32 bits above 4294967 bytes.
    const uint64_t received = assembly.GetSize() - rpc::kReplyHeaderSize;
    std::lock_guard link(m_LinkLock);
    m_ReplyList.WithRequest(rpc::GetU16(assembly.GetPtr() + rpc::kRepNumber), [&](CRPCRequest& request) {
        request.PostProgress(1000, static_cast<uint32_t>(received * 1000 / announced), 0);
    });
}
