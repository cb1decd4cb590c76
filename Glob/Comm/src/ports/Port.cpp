/*
 * Runs the life of a port and of the connections attached to it. Init reads the configuration and
 * starts the worker thread; Destroy signals and joins that thread, after which the destructor
 * destroys the connections still attached. Other threads reach the waiting code through
 * TriggerPortEv, which sets bits in m_EvFlags and then m_PortEvent. m_CS guards the connection
 * list and the current job, while m_WorkEndMutex guards the counters that let a leaving connection
 * wait for its work to end. Where both locks are held, m_CS is taken first.
 */
#include "Comm/Port.h"

#include "Comm/CommResults.h"
#include "Comm/HUBRAConnection.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelqR4x0Connection.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/Connection.h"
#include "Comm/Job.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Overlapped.h"
#include "Comm/PortStateMachine.h"
#include "Comm/Protocol.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Spin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace comm;

namespace {

// How long the destructor keeps asking a connection that refuses to go.
constexpr uint32_t kRefusingConnWaitMs = 2000;
constexpr uint32_t kRefusingConnRetryMs = 50;

} // namespace

CPort::CPort() { m_ObjId = CCommObjRegistry::Instance().Register(this, kObjPort); }

CPort::~CPort()
{
    // A port class should have stopped the thread already; without it the
    // thread must not outlive the base either.
    Destroy();
    // RemoveConn still uses the port's mutex and condition variable after its connection has left
    // the list, so the members must outlast it.
    WaitForLeavingConns();
    std::vector<CConnection*> connections;
    {
        CStackCS lock(m_CS);
        // The list is emptied under the lock, but the connections are destroyed outside it. A
        // RemoveConn for one of them then finds no entry and returns at once.
        connections.swap(m_Connections);
    }
    for (CConnection* connection : connections)
        DestroyAttachedConnection(connection);
}

// Asks again every 50 ms until 2000 ms have passed, so at most about 40 pauses. A connection that
// still refuses is detached and not deleted here.
void CPort::DestroyAttachedConnection(CConnection* connection)
{
    uint32_t start = sys::TickCount();
    for (;;) {
        uint32_t code = connection->Destroy();
        if (code == 0)
            return;
        if (sys::TickCount() - start >= kRefusingConnWaitMs) {
            LogMsgLn("CPort::~CPort - connection refuses to be destroyed (0x%X); detached.", code);
            connection->DetachFromPort();
            return;
        }
        sys::SleepMs(kRefusingConnRetryMs);
    }
}

uint32_t CPort::Init(const char* configuration)
{
    if (m_State.load() != NotInitialized)
        return kErrPortInitialized;
    // A configuration already held in m_Config wins over the argument.
    if (configuration && m_Config.GetCount() == 0) {
        uint32_t rc = static_cast<uint32_t>(m_Config.Init(configuration));
        if (rc != 0)
            return rc;
        m_ConfigText = configuration;
    }
    uint32_t value = 0;
    if (m_Config.ParseDWORD("OutputCopiedToInput", value, 0) == 0 && value != 0)
        m_PropFlags.fetch_or(kPropEcho);
    value = 0;
    if (m_Config.ParseDWORD("ASCIIConversionNeeded", value, 0) == 0 && value != 0)
        m_PropFlags.fetch_or(kPropAsciiConversion);

    CStackCS lock(m_CS);
    m_PortEvent.Reset();
    // Cleared so that the logged error is not left over from an earlier call.
    errno = 0;
    if (!m_Thrd.Start([this](sys::Event& stop) { MFctPortThread(stop); })) {
        int error = errno;
        LogMsgLn("CPort::Init - Failed to create thread (%d: %s)", error, std::strerror(error));
        // The state is still NotInitialized here, so Init can be called again; it then keeps any
        // configuration entries read the first time.
        return kErrThreadStart;
    }
    m_EvFlags.store(0);
    m_State.store(Closed);
    return 0;
}

void CPort::Destroy()
{
    // From here on LineBroken reports that the port is being destroyed; the
    // flag is set before the job's cancel flag, so a job that sees the
    // cancel ends with that code.
    TriggerPortEv(kEvTerminate);
    // Out of the registry before the port class goes: a caller that holds the
    // port pinned ends first (its waits end on the flag above).
    CCommObjRegistry::Instance().Unregister(m_ObjId);
    {
        CStackCS lock(m_CS);
        if (m_ActJob)
            m_ActJob->SetCancelFlag();
    }
    // The thread uses this port until it ends: a hang stays a hang.
    while (!m_Thrd.StopAndWait(m_ThreadEndWaitMs))
        LogMsgLn("CPort::~CPort - failed to terminate port thread.");
}

uint32_t CPort::Status(PortState& state, void*, int)
{
    state = m_State.load();
    // While the script of the open address has not run with result 0 the
    // port is not open yet.
    if (state == PortState::Open && m_ScriptAttached.load() && !(m_ScriptFlags.load() & kScriptRanOK)) {
        CStackCS lock(m_CS);
        // An open without an address waits for a peer to call, so it is reported as such.
        state = m_OpenAddress.empty() ? WaitingForCall : Opening;
    }
    return 0;
}

// False with rc 0 means there is nothing to transfer, false with another rc is an error. Callers
// must look at rc to tell them apart.
bool CPort::StartIo(uint32_t length, uint32_t& count, uint32_t& rc)
{
    count = 0;
    rc = 0;
    if (!IsOpen()) {
        rc = kErrPortNotOpen;
        return false;
    }
    if (LineBroken(rc))
        return false;
    return length != 0;
}

// The order sets the priority: a pretended code hides all others, and kErrPortDestroyed replaces a
// break code stored earlier. When the line is whole, code is set to 0.
bool CPort::LineBroken(uint32_t& code)
{
    uint32_t pretended = m_PretendedEC.load();
    if (pretended != 0) {
        code = pretended;
        return true;
    }
    if (m_EvFlags.load() & kEvTerminate)
        m_BrokenEC.store(kErrPortDestroyed);
    code = m_BrokenEC.load();
    return code != 0;
}

// A code of 0 ends the pretence; an accepted open clears it too.
void CPort::PretendLineBroken(uint32_t code)
{
    CStackCS lock(m_CS);
    m_PretendedEC.store(code);
}

uint32_t CPort::GetPropertyFlags(void*) { return m_PropFlags.load(); }

void CPort::SetPropertyFlags(uint32_t set, uint32_t clear)
{
    // A bit given in both arguments ends up cleared. These are two atomic steps, so a reader in
    // between can see the bit set.
    m_PropFlags.fetch_or(set);
    m_PropFlags.fetch_and(~clear);
}

void CPort::SetCharForRcvdEvent(int c) { m_EvChar.store(c < 0 ? 0 : c); }

uint32_t CPort::IOCtl(uint16_t, void*, void*, int) { return kErrParam; }

void CPort::SetBufferSizes(int, int) {}

void CPort::TriggerPortEv(uint32_t flags)
{
    // The flags must be set before the event, so that a thread woken by it finds them. With flags
    // 0 the call just wakes the waiter.
    m_EvFlags.fetch_or(flags);
    m_PortEvent.Set();
}

// Returns the index of the event that ended the wait: 0 for the port event, 1 for that of ov if
// given. Termination and the thread's stop event both come back as kWaitFailed.
uint32_t CPort::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* flag)
{
    if (flag)
        *flag = false;
    if (m_EvFlags.load() & kEvTerminate)
        return sys::kWaitFailed;
    sys::Event* events[3] = {&m_PortEvent, nullptr, nullptr};
    size_t count = 1;
    if (ov)
        events[count++] = &ov->GetEvent();
    // The worker thread's stop event, while the thread runs.
    sys::Event* stop = m_pStopEvent.load();
    if (stop)
        events[count++] = stop;
    uint32_t rc = sys::WaitAny(std::span<sys::Event* const>(events, count), {}, ms);
    // The stop event sits at index 1 or 2 depending on ov, so it is recognised by its address.
    if (rc != sys::kWaitTimeout && rc < count && events[rc] == stop)
        return sys::kWaitFailed;
    return rc;
}

void CPort::SpinForPortEv(uint32_t ms)
{
    // The count first: a Set after it is seen by the spin, one before it by
    // the look that follows.
    const uint64_t sets = m_PortEvent.SetCount();
    if (ms == 0 || m_PortEvent.IsSet())
        return;
    // Widened to 64 bits before multiplying, since ms above 4294967 would overflow 32 bits. The
    // spin is capped at kSpinMicros however long ms is.
    uint64_t micros = std::min<uint64_t>(static_cast<uint64_t>(ms) * 1000, sys::kSpinMicros);
    sys::SpinUntil([&] { return m_PortEvent.SetCount() != sets; }, static_cast<uint32_t>(micros));
}

void CPort::SpinForPortEvOrInput() { SpinForPortEv(kIdleWaitMs); }

// Returns 0 both when a bit of mask is set and when the time is up; flags is 0 only in the second
// case. The bits are reported, not cleared.
uint32_t CPort::SleepUntilTrg(uint32_t ms, uint32_t mask, uint32_t& flags)
{
    if (m_EvFlags.load() & mask) {
        flags = m_EvFlags.load();
        return 0;
    }
    flags = 0;
    if (ms == 0)
        return 0;
    uint32_t start = sys::TickCount();
    for (;;) {
        // The port event is also set for bits outside mask, so the wait goes on with what is left:
        // woken after 30 of 100 ms, it waits another 70.
        uint32_t passed = sys::TickCount() - start;
        if (passed >= ms)
            return 0;
        uint32_t rc = WaitForPortEv(ms - passed);
        // Looked at before the failure code, so a caller with kEvTerminate in its mask gets the
        // flag and not kWaitFailed.
        if (m_EvFlags.load() & mask) {
            flags = m_EvFlags.load();
            return 0;
        }
        if (rc == sys::kWaitFailed)
            return rc;
    }
}

bool CPort::PortIdle()
{
    CStackCS lock(m_CS);
    if (m_ActJob || m_pActConn || m_pSyncConn || OptAutoModeActive())
        return false;
    for (CConnection* connection : m_Connections)
        if (!connection->ConnIdle())
            return false;
    return true;
}

void CPort::Do_OptAutoMode(CStackCS&, uint32_t& delayMs) { delayMs = 0; }

void CPort::AddConn(CConnection* connection)
{
    CProtocol* protocol = nullptr;
    connection->GetInfo(protocol);
    {
        CStackCS lock(m_CS);
        m_Connections.push_back(connection);
        // There is one event character for the whole port, so the connection added last that has a
        // terminating character decides it.
        if (protocol && protocol->GetPDUTerminatingChar() >= 0)
            SetCharForRcvdEvent(protocol->GetPDUTerminatingChar());
    }
    TriggerPortEv(0);
}

void CPort::RemoveConn(CConnection* connection)
{
    {
        CStackCS lock(m_CS);
        auto it = std::find(m_Connections.begin(), m_Connections.end(), connection);
        if (it == m_Connections.end())
            return;
        m_Connections.erase(it);
        std::lock_guard leaving(m_WorkEndMutex);
        // Counted while m_CS is still held, so there is no moment at which the connection is off
        // the list but not yet counted as leaving.
        ++m_ConnsLeaving;
    }
    TriggerPortEv(0);
    EndWorkOf(connection);
    std::lock_guard leaving(m_WorkEndMutex);
    --m_ConnsLeaving;
    // Under the mutex: once it is released the port may go.
    m_WorkEndCv.notify_all();
}

void CPort::WaitForLeavingConns()
{
    std::unique_lock leaving(m_WorkEndMutex);
    while (!m_WorkEndCv.wait_for(leaving, std::chrono::milliseconds(m_WorkEndWaitMs),
                                 [this] { return m_ConnsLeaving == 0; }))
        LogMsgLn("CPort::~CPort - a connection is still leaving the port; waiting on.");
}

void CPort::EndWorkOf(CConnection* connection)
{
    if (std::this_thread::get_id() == m_WorkerId.load()) {
        // Called from the work itself: there is nothing to wait for.
        LogMsgLn("CPort::EndWorkOf - called on the port thread.");
        return;
    }
    std::unique_lock ends(m_WorkEndMutex);
    for (;;) {
        // The count is read before the check, so an end in between is seen.
        uint64_t seen = m_WorkEnds;
        // Released before m_CS is taken: RemoveConn takes the two locks in the order m_CS,
        // m_WorkEndMutex, and the reverse order here could deadlock.
        ends.unlock();
        {
            CStackCS lock(m_CS);
            // A synchronisation of the connection's devices ends by itself.
            if (m_pActConn != connection && m_pSyncConn != connection)
                return;
            if (m_pActConn == connection && m_ActJob)
                m_ActJob->CancelIt();
        }
        ends.lock();
        // After a timeout the loop checks again and repeats the cancel; it does not return while
        // the connection is still in use.
        if (!m_WorkEndCv.wait_for(ends, std::chrono::milliseconds(m_WorkEndWaitMs),
                                  [&] { return m_WorkEnds != seen; }))
            LogMsgLn("CPort::EndWorkOf - running job did not end; waiting on.");
    }
}

void CPort::WorkEnded()
{
    {
        // Changing the count under the mutex keeps a waiter from missing it between its check and
        // its sleep.
        std::lock_guard ends(m_WorkEndMutex);
        ++m_WorkEnds;
    }
    m_WorkEndCv.notify_all();
}

// A creation function registered for the semantic goes before the built-in classes. The new
// connection joins the list only after its Init succeeded, so a failed one is simply deleted and
// the port never sees it.
uint32_t CPort::CreateConn(int semantic, int address, int portParam, CConnection*& connection)
{
    connection = nullptr;
    if (uint32_t rc = CheckPortParam(portParam))
        return rc;
    CConnection* made = nullptr;
    CConnection::CreateConnFct create = CConnection::GetCreateConnFct(semantic);
    if (create) {
        try {
            made = create(this, semantic);
        } catch (...) {
            // A creation function that throws is treated like one that returned null: the caller
            // gets kErrNoConnection.
            made = nullptr;
        }
    } else {
        switch (semantic) {
        case 0: case 1:
            made = new CHUBRAConnection;
            break;
        case 16: case 17:
            made = new CTelqR410Connection;
            break;
        case 18:
            made = new CTelqR4x0Connection;
            break;
        case 64:
            made = new CKorvalRConnection;
            break;
        // Semantic 8 has no class here.
        case 8:
            made = nullptr;
            break;
        default:
            made = new CConnection;
            break;
        }
    }
    if (!made)
        return kErrNoConnection;
    uint32_t rc = made->Init(this, static_cast<unsigned long>(semantic), address, portParam);
    if (rc != 0) {
        delete made;
        return rc;
    }
    AddConn(made);
    connection = made;
    return 0;
}

// The port owns this single object and hands out the same pointer each time, so a call with
// recycle affects earlier users of it. A handle still at -1 is filled in on whichever call comes
// next.
COverlapped* CPort::GetOv(bool recycle)
{
    CStackCS lock(m_CS);
    if (!m_pOv) {
        m_pOv = std::make_unique<COverlapped>(this);
    } else if (recycle) {
        m_pOv->Recycle();
    }
    if (m_pOv->GetHandle() == -1)
        m_pOv->SetHandle(ConvertToHndl());
    return m_pOv.get();
}

CJob* CPort::GetActJob()
{
    CStackCS lock(m_CS);
    return m_ActJob;
}

uint32_t CPort::CancelActJob(const CJob* job)
{
    CStackCS lock(m_CS);
    // The argument is only compared, not followed, so a job that has ended meanwhile gives
    // kErrNotCurrentJob.
    if (!job || m_ActJob != job)
        return kErrNotCurrentJob;
    return m_ActJob->CancelIt();
}

CConnection* CPort::GetConnection()
{
    CStackCS lock(m_CS);
    // The connection attached longest, as AddConn appends. The lock ends with the return and does
    // not keep the connection alive for the caller.
    return m_Connections.empty() ? nullptr : m_Connections.front();
}

CConnection* CPort::GetActiveConnection()
{
    CStackCS lock(m_CS);
    for (CConnection* connection : m_Connections)
        if (connection->IsActive(nullptr))
            return connection;
    return nullptr;
}

int CPort::NrOfConnections()
{
    CStackCS lock(m_CS);
    return static_cast<int>(m_Connections.size());
}

