/*
 * Takes jobs for one device and sends each along the connection's route: into its own queue for a
 * port, through a redirector connection, or through a concentrator connection. Queued jobs wait in
 * m_Jobs until GetFirstJobEntry hands them out, with remote clients served in turn and jobs whose
 * start time has passed ended unsent. The connection lock guards the route, the queue and the
 * automatic mode; m_PortUse makes DetachFromPort wait for calls made under it. Redirector and
 * concentrator are held by registry id and pinned during a call. An Init method has to set up a
 * route before StartJob accepts a job.
 */
#include "Comm/Connection.h"

#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/HUBRAConnection.h"
#include "Comm/Job.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/Protocol.h"
#include "Comm/RedirConnTable.h"
#include "Comm/RedirConnection.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Spin.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

using namespace comm;

namespace {

// How long a port that detaches this connection waits for a call into the
// port to return before each log line.
constexpr uint32_t kPortUseWaitMs = 5000;
// Longest wait to start that a remote client's time-out gives its job (tick
// counts are compared as signed differences).
constexpr uint32_t kMaxStartWaitMs = 0x3FFFFFFF;
// Remote clients' jobs ended unsent are logged at most this often.
constexpr uint32_t kLateLogIntervalMs = 10000;

// One creation function and the number of LinkSemantic calls that share it. UnlinkSemantic drops
// the entry when the count is back at zero.
struct LinkedSemantic {
    int useCount = 0;
    CConnection::CreateConnFct create = nullptr;
};

// The functions that read or change the map take the mutex first, since it is shared by the whole
// process.
struct LinkedSemantics {
    std::mutex mutex;
    std::map<int, LinkedSemantic> map;
};

// A job that ends as it is started: its record gets the code at once.
uint32_t EndAtStart(CommResTp& record, uint32_t code)
{
    record.SetEndResult(code);
    return code;
}

LinkedSemantics& Linked()
{
    // Allocated once and never deleted, so it can still be used while static objects are destroyed
    // at program end.
    static LinkedSemantics* linked = new LinkedSemantics;
    return *linked;
}

} // namespace

CConnection::CConnection()
{
    // The id got here is the owner in the handles of this connection's jobs; CancelJob refuses a
    // handle that carries another one.
    m_ObjId = CCommObjRegistry::Instance().Register(this, kObjConnection);
}

CConnection::~CConnection()
{
    // Returns at once if Destroy has already run it. For an object deleted directly, this is where
    // it leaves its port.
    PreDestruct();
    CCommObjRegistry::Instance().Unregister(m_ObjId);
    // Catches jobs queued after PreDestruct had emptied the queue.
    CancelAllJobs();
    // Only a mode handed over with ownership is deleted; a borrowed one is just forgotten.
    if (m_OwnsAutoMode && m_pAutoMode) {
        m_pAutoMode->Retire();
        delete m_pAutoMode;
    }
    m_pAutoMode = nullptr;
    DevConnsSharedGlb().RemoveConnection(m_ObjId);
    // The redirector is found by its id, so one that has gone in the meantime gives no pin and is
    // skipped.
    if (uint32_t redirId = m_SharedThroughId.load()) {
        auto pin = CCommObjRegistry::Instance().Resolve(redirId, kObjRedirConnection);
        if (pin)
            static_cast<CRedirConnection*>(PinnedAs<CConnection>(pin))->UnregisterSharedDevice(this);
    }
}

CRedirConnTable& CConnection::DevConnsSharedGlb()
{
    // Never deleted, because the destructor of a connection that lives until program end still
    // takes itself out of this table.
    static CRedirConnTable* table = new CRedirConnTable;
    return *table;
}

// Links the device to a redirector and, if asked, enters it in the shared table. A null redir
// stores id 0, so the destructor then has no redirector to sign off from.
uint32_t CConnection::ShareDevice(int deviceId, CRedirConnection* redir, bool enterInTable)
{
    m_SharedThroughId.store(redir ? redir->GetObjId() : 0);
    if (redir)
        redir->RegisterSharedDevice(this, deviceId);
    // The old entry goes first, so that a repeated call replaces it. With enterInTable false the
    // call only takes the connection out.
    DevConnsSharedGlb().RemoveConnection(m_ObjId);
    if (enterInTable) {
        int protocolId = -1;
        // The int overload gives the protocol's id, or the remote id for a connection without a
        // protocol object.
        GetInfo(protocolId);
        DevConnsSharedGlb().AddEntry(protocolId, deviceId, this);
    }
    return 0;
}

// Runs its steps once, however often it is called: ends the queued jobs, then leaves the port.
void CConnection::PreDestruct()
{
    if (m_PreDestructed)
        return;
    m_PreDestructed = true;
    CancelAllJobs();
    // DetachFromPort needs this lock exclusively, so the port read next stays attached until the
    // function returns.
    std::shared_lock use(m_PortUse);
    CPort* port = CurrentPort();
    if (!port)
        return;
    // Out of the port's list, so the thread takes no further work of this
    // connection; the work it runs now is cancelled and waited for, since
    // the job uses this connection and its protocol until it ends.
    port->RemoveConn(this);
}

// The lock covers only the reading of the pointer. Callers that go on to use the port hold
// m_PortUse around both steps.
CPort* CConnection::CurrentPort()
{
    CStackCS lock(m_CS);
    return m_pPort;
}

// Takes over the protocol object. With a null port it returns before that, and the protocol stays
// with the caller.
uint32_t CConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    if (!port)
        return kErrState;
    {
        CStackCS lock(m_CS);
        m_pPort = port;
        // Resetting a smart pointer to the object it already holds would delete that object and
        // leave the pointer dangling.
        if (m_pProtocol.get() != protocol)
            m_pProtocol.reset(protocol);
        m_Address = address;
        m_PortParam = portParam;
    }
    port->SetBufferSizes(4200, 4200);
    return 0;
}

// Builds the protocol from its id and passes it on to the Init above. If that fails, the
// connection keeps the state it had.
uint32_t CConnection::Init(CPort* port, unsigned long protocolId, int address, int portParam)
{
    if (!port)
        return kErrState;
    CProtocol* protocol = nullptr;
    uint32_t rc = CProtocol::ConstructProtocol(static_cast<int>(protocolId), port, protocol);
    if (rc != 0)
        return rc;
    return Init(port, protocol, address, portParam);
}

uint32_t CConnection::Init(CRedirConnection* redir, unsigned long remoteId, int address, int portParam)
{
    // Both numbers have to fit 16 bits and must not be 0: 1 and 0xFFFF pass, 0 and 0x10000 are
    // refused.
    if (!redir || remoteId < 1 || remoteId > 0xFFFF || address < 1 || address > 0xFFFF) {
        LogMsgLn("CConnection::Init - Invalid parameter to init redirected conn.");
        return kErrParam;
    }
    if (!redir->DataTransferStarted()) {
        LogMsgLn("CConnection::Init - Transfer not started on RedirConn");
        return kErrState;
    }
    CStackCS lock(m_CS);
    // Without a protocol object GetInfo reports m_RemoteID as the protocol id.
    m_pPort = nullptr;
    m_pProtocol.reset();
    m_Address = address;
    m_PortParam = portParam;
    m_RedirId = redir->GetObjId();
    // StartJob tests the redirector id before the concentrator id, so each of these two routes
    // clears the other's id.
    m_HbId = 0;
    m_RemoteID = static_cast<int>(remoteId);
    return 0;
}

uint32_t CConnection::InitHb16(CHUBRAConnection* hubra, unsigned long deviceType, int address)
{
    // Address 0 is allowed here, unlike on the redirected route.
    if (!hubra || deviceType < 1 || deviceType > 0xFFFF || address < 0 || address > 0xFFFF) {
        LogMsgLn("CConnection::Init - Invalid parameter to init redirected conn.");
        return kErrParam;
    }
    CStackCS lock(m_CS);
    m_pPort = nullptr;
    m_pProtocol.reset();
    m_Address = address;
    m_PortParam = 0;
    m_RedirId = 0;
    m_HbId = hubra->GetObjId();
    // m_RemoteID serves both indirect routes: here it holds the device type, on the redirected
    // route the remote id.
    m_RemoteID = static_cast<int>(deviceType);
    return 0;
}

// The four values are read under one lock, so they fit together even if Init runs at the same
// time. The pointers are not pinned; the lock no longer covers them after the return.
void CConnection::GetInfo(CPort*& port, CProtocol*& protocol, int& address, int& portParam)
{
    CStackCS lock(m_CS);
    port = m_pPort;
    protocol = m_pProtocol.get();
    address = m_Address;
    portParam = m_PortParam;
}

void CConnection::GetInfo(CPort*& port)
{
    CStackCS lock(m_CS);
    port = m_pPort;
}

void CConnection::GetInfo(CProtocol*& protocol)
{
    CStackCS lock(m_CS);
    protocol = m_pProtocol.get();
}

void CConnection::GetInfo(int& protocolId)
{
    CStackCS lock(m_CS);
    if (m_pProtocol)
        m_pProtocol->GetInfo(protocolId);
    else
        protocolId = m_RemoteID;
}

void CConnection::GetInfo(int& address, int& portParam)
{
    CStackCS lock(m_CS);
    address = m_Address;
    portParam = m_PortParam;
}

uint32_t CConnection::StartJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                               uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    // No redirector is named here, so StartPortJob sets no latest start time for the job.
    return StartJob(data, length, fileName, record, timeoutMs, wndMsg, address, portParam, false, nullptr, 0);
}

// Picks the route: redirector first, then concentrator, then port. The temporary-file flag and the
// data of the remote client are used on the port route only. On that route 0 means the job is
// queued, and its result comes later through the record.
uint32_t CConnection::StartJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                               uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam,
                               bool fileIsTemporary, CRedirConnection* onBehalfOf, uint16_t requestNr)
{
    CStackCS lock(m_CS);
    // An optimising automatic mode that cannot be destroyed yet counts as a running cycle, and
    // single jobs are refused until it is over.
    if (m_pAutoMode && m_pAutoMode->GetOptimizationMethod() != CAutoMode::OptNone &&
        !m_pAutoMode->CanBeDestroyed())
        return EndAtStart(record, kErrAutoCycleRuns);
    if (m_RedirId != 0) {
        // The lock is given up so that it is not held while the other connection works.
        // StartRedirectedJob therefore reads the route again under the lock.
        lock.Unlock();
        return StartRedirectedJob(data, length, fileName, record, timeoutMs, wndMsg, address, portParam);
    }
    if (m_HbId != 0) {
        lock.Unlock();
        return StartConcentratorJob(data, length, fileName, record, timeoutMs, wndMsg, address);
    }
    if (m_pPort)
        return StartPortJob(data, length, fileName, record, timeoutMs, wndMsg, address, portParam,
                            fileIsTemporary, onBehalfOf, requestNr);
    LogMsgLn("CConnection::StartJob - Connection not initialized");
    return EndAtStart(record, kErrState);
}

// Hands the job to the redirector. An address or port parameter of -1 stands for the value stored
// by Init.
uint32_t CConnection::StartRedirectedJob(const void* data, uint32_t length, const char* fileName,
                                         CommResTp& record, uint32_t timeoutMs, const WndMsgTp* wndMsg,
                                         int address, int portParam)
{
    int remoteId = 0;
    uint32_t redirId = 0;
    {
        CStackCS lock(m_CS);
        remoteId = m_RemoteID;
        redirId = m_RedirId;
        if (address == -1)
            address = m_Address;
        if (portParam == -1)
            portParam = m_PortParam;
    }
    // The pin keeps the redirector connection alive during the call.
    auto pin = CCommObjRegistry::Instance().Resolve(redirId, kObjRedirConnection);
    if (!pin) {
        LogMsgLn("CConnection::StartJob - RedirConnection not valid!");
        return EndAtStart(record, kErrParam);
    }
    // Tested after -1 has been replaced, so it covers the stored address too: 0xFFFF passes,
    // 0x10000 is refused.
    if (address > 0xFFFF) {
        LogMsgLn("CConnection::StartJob - sizeof(DevAddr) > 16 Bit!");
        return EndAtStart(record, kErrParam);
    }
    auto* redir = static_cast<CRedirConnection*>(static_cast<CConnection*>(pin.Get()));
    // The handle keeps this connection as owner and marks the job as redirected; CancelJob needs
    // both to find the remote call again.
    const JobHndlTp handle(m_ObjId, JT_RedirectedConnJob);
    return redir->StartPTDevJob(data, length, fileName, record, timeoutMs, wndMsg, remoteId, address, portParam,
                                &handle);
}

uint32_t CConnection::StartConcentratorJob(const void* data, uint32_t length, const char* fileName,
                                           CommResTp& record, uint32_t timeoutMs, const WndMsgTp* wndMsg,
                                           int address)
{
    int deviceType = 0;
    uint32_t hbId = 0;
    {
        CStackCS lock(m_CS);
        deviceType = m_RemoteID;
        hbId = m_HbId;
        if (address == -1)
            address = m_Address;
    }
    // The pin keeps the concentrator connection alive during the call.
    auto pin = CCommObjRegistry::Instance().Resolve(hbId, kObjConnection);
    // The id was registered as a plain connection, so only the dynamic cast tells whether a
    // concentrator stands behind it. A gone object and one of another type are refused alike.
    auto* hubra = pin ? dynamic_cast<CHUBRAConnection*>(static_cast<CConnection*>(pin.Get())) : nullptr;
    if (!hubra) {
        LogMsgLn("CConnection::StartJob - HUBRAConnection not valid!");
        return EndAtStart(record, kErrParam);
    }
    if (address > 0xFFFF) {
        LogMsgLn("CConnection::StartJob - sizeof(DevAddr) > 16 Bit!");
        return EndAtStart(record, kErrParam);
    }
    return hubra->StartPTDevJob(data, length, fileName, record, timeoutMs, wndMsg, deviceType, address);
}

// Makes a job and queues it for the port. Until it is queued the job belongs to the local smart
// pointer, so a failure on the way deletes it and ends the record with the code.
uint32_t CConnection::StartPortJob(const void* data, uint32_t length, const char* fileName,
                                   CommResTp& record, uint32_t timeoutMs, const WndMsgTp* wndMsg,
                                   int address, int portParam, bool fileIsTemporary,
                                   CRedirConnection* onBehalfOf, uint16_t requestNr)
{
    // Called under the connection lock.
    uint32_t code = 0;
    if (!m_pPort->IsOpen())
        code = kErrPortNotOpen;
    else
        m_pPort->LineBroken(code);
    if (code != 0)
        return EndAtStart(record, code);
    JobHndlTp handle(m_ObjId, JT_ConnJob);
    // The record says "running" before the job can be taken from the queue. Done later, this could
    // overwrite the result of a quick job.
    record.TakeForJob(handle, kStatusRunning);
    std::unique_ptr<CJob> job(CreateJob(fileIsTemporary));
    if (!job)
        code = kErrNoMemory;
    else
        code = job->Setup(data, length, fileName, &record, timeoutMs, wndMsg, address, portParam);
    JobEntryTp entry{handle, job.get()};
    if (code == 0 && onBehalfOf) {
        job->SetForwardInfo(onBehalfOf, requestNr);
        // The redirector's id groups the jobs of one remote client, which is how NextInTurn shares
        // the line between clients.
        entry.m_Link = onBehalfOf->GetObjId();
        entry.m_Expires = timeoutMs != 0;
        // With a tick count of 1000 and a time-out of 3000 the job has to start by 4000. A
        // time-out of 0 leaves m_Expires false, and the job may wait without limit.
        entry.m_StartBy = sys::TickCount() + std::min(timeoutMs, kMaxStartWaitMs);
    }
    if (code == 0) {
        try {
            QueueEntry(entry);
            // Released only after queueing has succeeded: if QueueEntry throws, the smart pointer
            // still has to delete the job.
            job.release();
        } catch (const std::bad_alloc&) {
            code = kErrNoMemory;
        }
    }
    if (code != 0)
        return EndAtStart(record, code);
    // The port is woken when the queue goes from empty to one entry; a job that joins others gives
    // no further trigger.
    if (m_Jobs.size() == 1)
        m_pPort->TriggerPortEv(0);
    return 0;
}

// Starts a job and blocks until it has ended. The time-out goes to the job alone; the wait here
// has no limit of its own and relies on the record getting an end result.
uint32_t CConnection::DoJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                            uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    BorrowedRecordEvent event(record);
    // Reset before the start: a short job may end before StartJob returns, and a later reset would
    // wipe out its signal.
    event.Get().Reset();
    uint32_t rc = StartJob(data, length, fileName, record, timeoutMs, wndMsg, address, portParam);
    if (rc == 0) {
        // A worker on another CPU usually ends a short job before a blocked
        // caller would even be woken.
        if (!sys::SpinUntil([&record] { return record.GetEndResult() != kStatusRunning; }))
            WaitForRecordEnd(record, event.Get());
        rc = record.GetEndResult();
    }
    return rc;
}

CJob* CConnection::CreateJob(bool fileIsTemporary) { return new CJob(fileIsTemporary); }

// Looks for the job where its handle says it can be: a redirected job at the redirector, another
// one first in the queue and then at the port.
uint32_t CConnection::CancelJob(const JobHndlTp& handle)
{
    if (handle.Owner() != m_ObjId ||
        (handle.JobType() != JT_ConnJob && handle.JobType() != JT_RedirectedConnJob))
        return kErrParam;
    if (handle.JobType() == JT_RedirectedConnJob) {
        uint32_t redirId = 0;
        {
            CStackCS lock(m_CS);
            redirId = m_RedirId;
        }
        auto pin = CCommObjRegistry::Instance().Resolve(redirId, kObjRedirConnection);
        if (!pin)
            return kErrCannotCancel;
        // The remote call that stands for the job carries its serial.
        return static_cast<CConnection*>(pin.Get())
            ->CancelRPC(JobHndlTp::WithSerial(redirId, JT_RemoteCall, handle.Serial()));
    }
    // Held from the search of the queue to the port's CancelJob, so that the port cannot be
    // detached between the two.
    std::shared_lock use(m_PortUse);
    CPort* port = nullptr;
    {
        CStackCS lock(m_CS);
        for (auto it = m_Jobs.begin(); it != m_Jobs.end(); ++it) {
            if (it->m_Hndl == handle) {
                CJob* job = it->m_pJob;
                m_Jobs.erase(it);
                JobsChanged();
                // A job that has not started ends at once here, and its record gets the code;
                // after that nothing refers to it and it can be deleted.
                job->TerminateJob(kErrCancelled);
                delete job;
                return 0;
            }
        }
        port = m_pPort;
    }
    // Not queued: perhaps the port runs it now.
    return port ? port->CancelJob(handle) : kErrNotCurrentJob;
}

uint32_t CConnection::CancelRPC(const JobHndlTp&) { return kErrCannotCancel; }

// Ends the jobs waiting at this moment; one already handed out is no longer in the queue and is
// not touched. The queue is swapped out whole, so the jobs are ended without the lock.
void CConnection::CancelAllJobs()
{
    std::deque<JobEntryTp> jobs;
    {
        CStackCS lock(m_CS);
        jobs.swap(m_Jobs);
        JobsChanged();
    }
    for (auto& entry : jobs) {
        entry.m_pJob->TerminateJob(kErrCancelled);
        delete entry.m_pJob;
    }
}

// On true the queue owns the job; on false, for lack of memory, it stays with the caller. The port
// is not woken here.
bool CConnection::AddJobEntry(const JobHndlTp& handle, CJob* job)
{
    CStackCS lock(m_CS);
    try {
        QueueEntry(JobEntryTp{handle, job});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Takes the entry out without ending or deleting the job, which is then the caller's again.
bool CConnection::RemoveJobEntry(const CJob* job)
{
    CStackCS lock(m_CS);
    for (auto it = m_Jobs.begin(); it != m_Jobs.end(); ++it) {
        if (it->m_pJob == job) {
            m_Jobs.erase(it);
            JobsChanged();
            return true;
        }
    }
    return false;
}

// Reads the atomic copy of the queue length without the lock, so the number may be out of date as
// soon as it is returned.
int CConnection::NrOfJobsWaiting() { return m_NrJobs.load(); }

// Needs the connection lock. If the second push throws, a link without a job stays in m_Turns;
// NextInTurn drops such links.
void CConnection::QueueEntry(const JobEntryTp& entry)
{
    if (std::find(m_Turns.begin(), m_Turns.end(), entry.m_Link) == m_Turns.end())
        m_Turns.push_back(entry.m_Link);
    m_Jobs.push_back(entry);
    JobsChanged();
}

// Picks the oldest job of the client whose turn it is; the caller holds the lock and removes the
// entry. With A1, A2, A3, B1 queued, the order is A1, B1, A2, A3, so a client with many jobs does
// not hold up the others.
std::deque<CConnection::JobEntryTp>::iterator CConnection::NextInTurn()
{
    while (!m_Turns.empty()) {
        if (m_NextTurn >= m_Turns.size())
            m_NextTurn = 0;
        const uint32_t link = m_Turns[m_NextTurn];
        auto it = std::find_if(m_Jobs.begin(), m_Jobs.end(), [link](const JobEntryTp& e) { return e.m_Link == link; });
        if (it != m_Jobs.end()) {
            ++m_NextTurn;
            return it;
        }
        // Its jobs have gone meanwhile.
        m_Turns.erase(m_Turns.begin() + static_cast<std::ptrdiff_t>(m_NextTurn));
    }
    return m_Jobs.begin();
}

// To be called under the lock after each change of m_Jobs. It keeps the count that is read without
// the lock, and starts the turns afresh once the queue is empty.
void CConnection::JobsChanged()
{
    m_NrJobs.store(static_cast<int>(m_Jobs.size()));
    if (m_Jobs.empty()) {
        m_Turns.clear();
        m_NextTurn = 0;
    }
}

// Hands out the next job that may still start, and with it the ownership. Jobs found late on the
// way are ended, and false means that none is left.
bool CConnection::GetFirstJobEntry(JobEntryTp& entry)
{
    entry = JobEntryTp{};
    // A quick test without the lock, so asking an idle connection costs little. A job queued just
    // now is found by the next call.
    if (m_NrJobs.load() == 0)
        return false;
    std::vector<CJob*> late;
    bool found = false;
    {
        CStackCS lock(m_CS);
        const uint32_t now = sys::TickCount();
        while (!found && !m_Jobs.empty()) {
            auto it = NextInTurn();
            uint32_t left = 0;
            if (StartTimePassed(*it, now, left)) {
                late.push_back(it->m_pJob);
            } else {
                entry = *it;
                found = true;
            }
            m_Jobs.erase(it);
        }
        JobsChanged();
    }
    // Ended after the lock is released, so that work on the records does not hold up other users
    // of the queue.
    EndUnsent(late);
    LogLateJobs(late.size());
    return found;
}

// Moves late jobs to the caller's list, and the caller has to end them. Returns the milliseconds
// until the next job becomes late: with 200 and 1500 left it is 200, and UINT32_MAX if no job has
// a limit.
uint32_t CConnection::TakeLateQueuedJobs(std::vector<CJob*>& late)
{
    if (m_NrJobs.load() == 0)
        return UINT32_MAX;
    // The list may already hold jobs from elsewhere; only those added here count for the log.
    const size_t before = late.size();
    uint32_t next = UINT32_MAX;
    {
        CStackCS lock(m_CS);
        const uint32_t now = sys::TickCount();
        for (auto it = m_Jobs.begin(); it != m_Jobs.end();) {
            uint32_t left = 0;
            if (!StartTimePassed(*it, now, left)) {
                next = std::min(next, left);
                ++it;
                continue;
            }
            late.push_back(it->m_pJob);
            it = m_Jobs.erase(it);
        }
        JobsChanged();
    }
    LogLateJobs(late.size() - before);
    return next;
}

bool CConnection::StartTimePassed(const JobEntryTp& entry, uint32_t now, uint32_t& left)
{
    // The signed difference stays right when the tick count wraps: a start time of 0x10 seen at
    // 0xFFFFFFF0 gives 32 ms left. A difference of 0 already counts as passed.
    const int32_t toStart = static_cast<int32_t>(entry.m_StartBy - now);
    left = !entry.m_Expires ? UINT32_MAX : toStart > 0 ? static_cast<uint32_t>(toStart) : 0;
    return entry.m_Expires && toStart <= 0;
}

void CConnection::EndUnsent(const std::vector<CJob*>& late)
{
    for (CJob* job : late) {
        // Never sent: its caller has given up on it.
        job->TerminateJob(kErrReplyTimeout);
        delete job;
    }
}

// Adds up the jobs and logs the sum. If 3 end now they are logged; 5 more within the interval are
// only counted, and one more after it logs 6.
void CConnection::LogLateJobs(size_t ended)
{
    if (ended == 0)
        return;
    uint32_t count = 0;
    {
        CStackCS lock(m_CS);
        m_LateSinceLog += static_cast<uint32_t>(ended);
        const uint32_t now = sys::TickCount();
        // m_LateLogged lets the first message out at once, as m_LateLoggedAt holds no real time
        // before it.
        if (m_LateLogged && now - m_LateLoggedAt < kLateLogIntervalMs)
            return;
        count = m_LateSinceLog;
        m_LateSinceLog = 0;
        m_LateLoggedAt = now;
        m_LateLogged = true;
    }
    LogMsgLn("CConnection::GetFirstJobEntry - %u jobs of remote clients not started within their time-out, ended "
             "unsent (0x%X).",
             count, kErrReplyTimeout);
}

// Ends the queued jobs one at a time in order of arrival, giving up the lock for each. Jobs queued
// during the loop are ended too, as it runs until the queue is empty.
void CConnection::NotifyLineBroken(uint32_t code)
{
    for (;;) {
        JobEntryTp entry;
        {
            CStackCS lock(m_CS);
            if (m_Jobs.empty())
                return;
            entry = m_Jobs.front();
            m_Jobs.pop_front();
            JobsChanged();
        }
        entry.m_pJob->TerminateJob(code);
        delete entry.m_pJob;
    }
}

// Sets a flag for exclusive use; a second caller is refused, not kept waiting. No owner is noted,
// so whoever calls Unlock clears it.
uint32_t CConnection::Lock()
{
    CStackCS lock(m_CS);
    if (m_Locked)
        return kErrConnLocked;
    m_Locked = true;
    return 0;
}

void CConnection::Unlock()
{
    CStackCS lock(m_CS);
    m_Locked = false;
}

bool CConnection::Locked()
{
    CStackCS lock(m_CS);
    return m_Locked;
}

// Looks at the queue only: a job already handed out for running does not count. An automatic mode
// counts as idle in state -1.
bool CConnection::ConnIdle()
{
    CStackCS lock(m_CS);
    return !m_Locked && m_Jobs.empty() && (!m_pAutoMode || m_pAutoMode->GetState() == -1);
}

void CConnection::SetActiveInformation(bool active, CGlbMem* information)
{
    CStackCS lock(m_CS);
    m_Active = active;
    // Only the pointer is kept, so the memory has to live for as long as IsActive may hand it out.
    m_pActiveInfo = information;
}

bool CConnection::IsActive(CGlbMem** information)
{
    CStackCS lock(m_CS);
    if (information)
        *information = m_pActiveInfo;
    return m_Active;
}

bool CConnection::CanBeDestroyed(uint32_t& code)
{
    code = 0;
    return true;
}

// After a return of 0 the object no longer exists. On another code it lives on unchanged. It must
// have been created with new.
uint32_t CConnection::Destroy()
{
    uint32_t code = 0;
    if (!CanBeDestroyed(code))
        return code;
    // Out of the port while the whole object lives: the port thread calls
    // its virtual functions until then.
    PreDestruct();
    delete this;
    return 0;
}

// Attaches the mode only to a connection that has none, is not locked and has no queued jobs. On
// an error the mode stays with the caller even if owns is true.
uint32_t CConnection::ActivateAutoMode(CAutoMode* mode, bool owns)
{
    if (!mode)
        return kErrParam;
    CStackCS lock(m_CS);
    if (m_pAutoMode)
        return kErrState;
    if (m_Locked)
        return kErrConnLocked;
    if (!m_Jobs.empty())
        return kErrJobsQueued;
    m_pAutoMode = mode;
    m_OwnsAutoMode = owns;
    return 0;
}

uint32_t CConnection::DeactivateAutoMode(bool destroy)
{
    CAutoMode* mode = nullptr;
    {
        CStackCS lock(m_CS);
        mode = m_pAutoMode;
    }
    if (!mode)
        return 0;
    uint32_t code = 0;
    if (!mode->CanBeDestroyed(code))
        return code;
    {
        CStackCS lock(m_CS);
        // The lock was open while the mode was asked, so another thread may have removed or
        // replaced it. Then there is nothing left to do here.
        if (m_pAutoMode != mode)
            return 0;
        m_pAutoMode = nullptr;
        m_OwnsAutoMode = false;
    }
    if (destroy)
        mode->Destroy();
    // The port as it is now: it may have let go of this connection meanwhile.
    std::shared_lock use(m_PortUse);
    if (CPort* port = CurrentPort())
        port->TriggerPortEv(CPort::kEvAutoModeChanged);
    return 0;
}

void CConnection::GetAutoModeObject(CAutoMode*& mode)
{
    CStackCS lock(m_CS);
    mode = m_pAutoMode;
}

uint32_t CConnection::GetAutoModeId()
{
    CStackCS lock(m_CS);
    return m_pAutoMode ? m_pAutoMode->GetObjId() : 0;
}

uint32_t CConnection::SetCallbackInfo(const WndMsgTp* wndMsg, std::atomic<uint32_t>* status)
{
    CStackCS lock(m_CS);
    // The message data is copied, so the caller's structure may go after the call; null clears an
    // earlier setting.
    m_CallbackWnd = wndMsg ? *wndMsg : WndMsgTp{};
    m_SyncRes.SetStatusWord(status);
    return 0;
}

uint32_t CConnection::SendSystemTime() { return kErrNotSupported; }

// Without a protocol the answer is 0, and CJob::GetInStep then waits for silence instead of
// sending a resynchronising request.
int CConnection::ResyncKinds()
{
    CProtocol* protocol = nullptr;
    GetInfo(protocol);
    return protocol ? protocol->ResyncKinds() : 0;
}

bool CConnection::ResyncRequest(int kind, CGlbMem& request)
{
    CProtocol* protocol = nullptr;
    GetInfo(protocol);
    return protocol && protocol->ResyncRequest(kind, request);
}

// The result is a mask in which bit n stands for answer kind n; 0 means that no kind is known.
uint32_t CConnection::AnswerKindsOf(const unsigned char* request, uint32_t length)
{
    CProtocol* protocol = nullptr;
    GetInfo(protocol);
    return protocol ? protocol->AnswerKindsOf(request, length) : 0;
}

int CConnection::AnswerKind(const unsigned char* payload, uint32_t length)
{
    CProtocol* protocol = nullptr;
    GetInfo(protocol);
    return protocol ? protocol->AnswerKind(payload, length) : -1;
}

uint32_t CConnection::RecycleSyncJob()
{
    // A record still in use by a running job must not be reused: the job would write its result
    // into the next one's.
    if (m_SyncRes.GetEndResult() == kStatusRunning)
        return kErrState;
    m_SyncRes.Recycle(0);
    return 0;
}

uint32_t CConnection::CancelSyncJob()
{
    JobHndlTp handle = m_SyncRes.GetHandle();
    // The job may still end after this test. CancelJob then does not find it in the queue and
    // leaves the answer to the port.
    if (handle.IsEmpty() || m_SyncRes.GetEndResult() != kStatusRunning)
        return kErrNoSyncJob;
    return CancelJob(handle);
}

// Waits without limit until the calls made under m_PortUse have returned, with a log line after
// each 5 seconds. A thread that holds m_PortUse itself must not call this, as it would wait for
// itself.
void CConnection::DetachFromPort()
{
    // A call into the port that runs now ends before the port may go.
    std::unique_lock use(m_PortUse, std::defer_lock);
    while (!use.try_lock_for(std::chrono::milliseconds(kPortUseWaitMs)))
        LogMsgLn("CConnection::DetachFromPort - a call into the port did not return; waiting on.");
    // StartPortJob uses the port under the connection lock alone, so that lock is needed here as
    // well.
    CStackCS lock(m_CS);
    m_pPort = nullptr;
}

// Linking the same function again only raises the count; a different function for a semantic
// already linked is refused and the first one stays.
uint32_t CConnection::LinkSemantic(int semantic, CreateConnFct create)
{
    LinkedSemantics& linked = Linked();
    std::lock_guard lock(linked.mutex);
    auto it = linked.map.find(semantic);
    if (it != linked.map.end()) {
        if (it->second.create != create)
            return kErrState;
        ++it->second.useCount;
        return 0;
    }
    linked.map[semantic] = LinkedSemantic{1, create};
    return 0;
}

// An unknown semantic is ignored, so a surplus call changes nothing.
void CConnection::UnlinkSemantic(int semantic)
{
    LinkedSemantics& linked = Linked();
    std::lock_guard lock(linked.mutex);
    auto it = linked.map.find(semantic);
    if (it != linked.map.end() && --it->second.useCount <= 0)
        linked.map.erase(it);
}

CConnection::CreateConnFct CConnection::GetCreateConnFct(int semantic)
{
    LinkedSemantics& linked = Linked();
    std::lock_guard lock(linked.mutex);
    auto it = linked.map.find(semantic);
    return it == linked.map.end() ? nullptr : it->second.create;
}

// Drops the entries whatever their counts; an UnlinkSemantic that comes later finds nothing and
// does no harm.
void CConnection::DestroyLSMap()
{
    LinkedSemantics& linked = Linked();
    std::lock_guard lock(linked.mutex);
    linked.map.clear();
}

bool CConnection::ConnValid(const CConnection* connection)
{
    return CCommObjRegistry::Instance().Contains(connection, kObjConnection);
}
