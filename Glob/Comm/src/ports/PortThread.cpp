// The port's worker thread: the port states, and while open, the dispatch
// of the connections' jobs and automatic-mode requests.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/PortStateMachine.h"
#include "Comm/SerialPort.h"
#include "Comm/TAPIPort.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <string>
#include <thread>

using namespace comm;

namespace {

// Runs `step`; 0 when it returned, else the code of the exception that left
// it (out of memory 0x101, any other 0x10006) and its text in `what`.
template <class Step> uint32_t RunGuarded(Step step, std::string& what)
{
    try {
        step();
        return 0;
    } catch (const std::bad_alloc&) {
        what = "out of memory";
        return kErrNoMemory;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    return kErrInternal;
}

// RunGuarded for a hook of the connection work; an exception is logged once
// under `where`.
template <class Hook> uint32_t RunHook(const char* where, Hook hook)
{
    std::string what;
    uint32_t code = RunGuarded(hook, what);
    if (code != 0)
        LogMsgLn("%s ended by an exception (0x%X): %s", where, code, what.c_str());
    return code;
}

// Sent by a calling redirector on a serial or modem line before its first
// frame, so that the called side knows who calls.
constexpr char kRedirAnnouncement[] = "\r\nREDIRECTOR\r\n";

bool AnnouncesRedirector(CPort& port, const std::string& openAddress)
{
    if (openAddress.empty())
        return false;
    if (!dynamic_cast<CSerialPort*>(&port) && !dynamic_cast<CTAPIPort*>(&port))
        return false;
    std::string type = port.GetConfig()["DeviceType"];
    for (char& c : type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return type == "REDIRECTOR";
}

} // namespace

void CPort::MFctPortThread(sys::Event& stop)
{
    m_pStopEvent.store(&stop);
    m_WorkerId.store(std::this_thread::get_id());
    std::string what;
    while (!(m_EvFlags.load() & kEvTerminate)) {
        // An exception of a port class's step or hook is this port's failure,
        // not the process's.
        uint32_t code = RunGuarded([this] { RunStateStep(); }, what);
        if (code != 0)
            EndStepByException(code, what.c_str());
    }
    uint32_t code = RunGuarded([this] { TellConnectionsPortEnds(); }, what);
    if (code != 0)
        LogMsgLn("CPort::MFctPortThread - telling the connections ended by an exception (0x%X): %s", code,
                 what.c_str());
    code = RunGuarded([this] { Do_DestroyPort(); }, what);
    if (code != 0)
        LogMsgLn("CPort::MFctPortThread - Do_DestroyPort ended by an exception (0x%X): %s", code, what.c_str());
    m_pStopEvent.store(nullptr);
}

void CPort::TellConnectionsPortEnds()
{
    // The open step tells them when it sees the request to end, but the
    // request can come between two steps or while the port is not open:
    // no step takes their queued work any more, so it ends here with the
    // port's code. Telling twice finds nothing left the second time.
    CStackCS lock(m_CS);
    uint32_t code = kErrPortDestroyed;
    LineBroken(code);
    for (CConnection* connection : m_Connections)
        connection->NotifyLineBroken(code);
}

void CPort::RunStateStep()
{
    switch (m_State.load()) {
    case Opening: Do_Opening(); break;
    case WaitingForCall: Do_WaitingForCall(); break;
    case Closing: {
        uint32_t gen = 0;
        {
            CStackCS lock(m_CS);
            gen = m_ScriptGen;
        }
        Do_Closing();
        if (m_State.load() == Closed) {
            CStackCS lock(m_CS);
            // Unless an open with a new script came in meanwhile.
            if (gen == m_ScriptGen)
                DropScript();
        }
        break;
    }
    case PortState::Open: Do_OpenWithScript(); return;
    default: WaitForPortEv(m_NotOpenWaitMs); break;
    }
    m_NotOpenWaitMs = WatchWhileNotOpen();
}

uint32_t CPort::WatchWhileNotOpen()
{
    CStackCS lock(m_CS);
    uint32_t ms = kIdleWaitMs;
    for (CConnection* connection : m_Connections)
        ms = std::min(ms, connection->WatchWhilePortNotOpen());
    return ms;
}

uint32_t CPort::EndLateQueuedJobs()
{
    std::vector<CJob*> late;
    uint32_t ms = UINT32_MAX;
    {
        CStackCS lock(m_CS);
        for (CConnection* connection : m_Connections)
            ms = std::min(ms, connection->TakeLateQueuedJobs(late));
    }
    // Their callers learn of it without the port's lock held.
    CConnection::EndUnsent(late);
    return ms;
}

void CPort::EndStepByException(uint32_t code, const char* what)
{
    PortState state = m_State.load();
    LogMsgLn("CPort::MFctPortThread - step in state %d ended by an exception (0x%X): %s",
             static_cast<int>(state), code, what);
    if (state == Opening || state == WaitingForCall || state == Closing)
        m_State.store(Closed);
    SetJobEndRes(code);
    // An open port goes on serving; a step that throws again is not run in a
    // tight loop.
    if (state == PortState::Open)
        WaitForPortEv(kIdleWaitMs);
}

void CPort::DropScript()
{
    // Under the port lock.
    m_ScriptAttached.store(false);
    m_pScript.reset();
    m_ScriptMacros.clear();
    m_ScriptFlags.store(0);
    m_ClosedByPeerTexts.clear();
    m_ClosedByPeerIdleTime = 0;
    std::lock_guard io(m_IoBufMutex);
    m_ClosedByPeerBuf.reset();
}

void CPort::Do_OpenWithScript()
{
    bool script = m_ScriptAttached.load();
    if (script && !(m_ScriptFlags.load() & kScriptRanOK)) {
        uint32_t flags = 0;
        uint32_t rc = LinkProtOpen(flags);
        if (m_EvFlags.load() & kEvTerminate)
            return;
        if (m_EvFlags.load() & kEvCancelOpen) {
            m_State.store(Closing);
            m_ScriptFlags.fetch_or(kScriptOpenCancelled);
            SetJobStatus(kJobStatusClosing);
        } else {
            // A close that came in while a repeated run went on is not
            // this run's to complete.
            bool openPending = false;
            {
                CStackCS lock(m_CS);
                openPending = m_pPortJobRes && m_PortJobHndl.JobType() == JT_PortOpen;
            }
            if (openPending)
                SetJobEndRes(rc);
            // The script runs again on a later turn until the port is
            // closed; not at once, so a script that fails at once does not
            // spin.
            if (rc != 0)
                WaitForPortEv(kIdleWaitMs);
        }
    }
    if (!script || (m_ScriptFlags.load() & kScriptRanOK))
        Do_Open();
    if (m_State.load() != PortState::Open && script &&
        (m_ScriptFlags.load() & (kScriptRanOK | kScriptOpenCancelled)))
        LinkProtClose();
}

uint32_t CPort::LinkProtOpen(uint32_t& flags)
{
    flags = 0;
    m_ScriptFlags.fetch_or(kScriptRuns);
    // The script is replaced only while the port is closed: no lock needed
    // while it runs.
    CPortStateMachine* script = m_pScript.get();
    uint32_t rc = script ? script->Exec(m_ScriptMacros, kScriptRunMask) : kErrInternal;
    flags = m_EvFlags.load() & kScriptRunMask;
    if (rc == 0) {
        uint32_t idle = 0;
        uint32_t size = 0;
        std::vector<std::string> texts;
        script->GetClosedByPeerSettings(idle, size, texts);
        CStackCS lock(m_CS);
        m_ClosedByPeerTexts = std::move(texts);
        if (idle != 0) {
            m_LastClosedByPeerCheck = sys::TickCount();
            m_ClosedByPeerIdleTime = idle;
            auto buffer = std::make_unique<CRoundRobinBuffer>();
            if (buffer->Init(size) != 0) {
                LogMsgLn("CPort::LinkProtOpen - failed to create m_ClosedByPeerBuf.");
            } else {
                std::lock_guard io(m_IoBufMutex);
                m_ClosedByPeerBuf = std::move(buffer);
            }
        }
    }
    m_ScriptFlags.fetch_and(~kScriptRuns);
    if (rc == 0)
        m_ScriptFlags.fetch_or(kScriptRanOK);
    return rc;
}

void CPort::LinkProtClose()
{
    CPortStateMachine* script = m_pScript.get();
    if (script && script->FindState("SendDisconnectCmd")) {
        // Only the terminate request ends it, and it is bounded in time.
        uint32_t rc = script->Exec("Start = SendDisconnectCmd", kEvTerminate,
                                   CPortStateMachine::kDisconnectRunLimitMs);
        if (rc != 0)
            TrcMsg("CPort::LinkProtClose - failed with ErrCode %s.\r\n", GetErrText(rc).c_str());
    }
    m_ScriptFlags.fetch_and(~kScriptRanOK);
    std::lock_guard io(m_IoBufMutex);
    m_ClosedByPeerBuf.reset();
}

void CPort::Do_Open_IdleProcessing()
{
    LinkProtCheckIfClosedByPeer();
    uint32_t code = 0;
    if (LineBroken(code))
        SendLineClosedNotification(code);
}

void CPort::LinkProtCheckIfClosedByPeer()
{
    // Under the port lock, on the worker thread.
    uint32_t code = 0;
    if (m_State.load() != PortState::Open || !m_ScriptAttached.load() || m_ClosedByPeerIdleTime == 0 ||
        LineBroken(code))
        return;
    {
        std::lock_guard io(m_IoBufMutex);
        if (!m_ClosedByPeerBuf)
            return;
    }
    uint32_t now = sys::TickCount();
    if (now - m_LastClosedByPeerCheck < m_ClosedByPeerIdleTime)
        return;
    m_LastClosedByPeerCheck = now;
    constexpr uint32_t kChunk = 4096;
    std::vector<unsigned char> chunk(kChunk);
    for (;;) {
        uint32_t got = 0;
        {
            std::lock_guard io(m_IoBufMutex);
            m_InClosedByPeerCheck = true;
        }
        uint32_t rc = RcvRaw(chunk.data(), kChunk, got, -1);
        {
            std::lock_guard io(m_IoBufMutex);
            m_InClosedByPeerCheck = false;
            if (got > 0 && m_ClosedByPeerBuf)
                m_ClosedByPeerBuf->Add(chunk.data(), got);
        }
        if (got > 0)
            AddHeldBackBytes(chunk.data(), got);
        if (rc != 0 || got < kChunk)
            break;
    }
    bool found = false;
    {
        std::lock_guard io(m_IoBufMutex);
        for (const std::string& text : m_ClosedByPeerTexts)
            if (m_ClosedByPeerBuf && m_ClosedByPeerBuf->Contains(text))
                found = true;
    }
    if (found)
        SetLineBrokenCode(kErrLineBroken);
}

void CPort::Do_Open()
{
    CStackCS lock(m_CS);
    bool told = false;
    bool worked = false; // a job or request ran since the last idle wait
    m_NextConn = 0;
    if (AnnouncesRedirector(*this, m_OpenAddress)) {
        if (uint32_t rc = SendRaw(kRedirAnnouncement, sizeof kRedirAnnouncement - 1, -1, kRawSendTimeoutMs))
            LogMsgLn("CPort::Do_Open - redirector announcement not sent (0x%X).", rc);
    }
    while (m_State.load() == PortState::Open) {
        uint32_t code = 0;
        if (!told && LineBroken(code)) {
            told = true;
            for (CConnection* connection : m_Connections)
                connection->NotifyLineBroken(code);
        }
        if (m_pSyncConn) {
            WaitForSyncEnd(lock);
            continue;
        }
        if (m_EvFlags.load() & kEvAutoModeChanged)
            Do_InitOptAutoMode();
        bool timed = false;
        uint32_t delay = 0;
        uint32_t noted = 0;
        if (m_PropFlags.load() & kPropOptAutoMode) {
            Do_OptAutoMode(lock, delay);
            noted = sys::TickCount();
            timed = true;
        }
        if (m_EvFlags.load() & kEvTerminate)
            break;
        if (m_Connections.empty()) {
            lock.Unlock();
            WaitForPortEv(kIdleWaitMs);
            lock.Lock();
            if (!m_pSyncConn)
                Do_Open_IdleProcessing();
            continue;
        }
        CConnection* connection = nullptr;
        CConnection::JobEntryTp entry;
        CAutoMode* mode = nullptr;
        CCommObjRegistry::Pin modePin;
        CGlbMem* request = nullptr;
        CommResTp* record = nullptr;
        if (FindWork(lock, connection, entry, mode, modePin, request, record)) {
            CJob* job = entry.m_pJob;
            if (job) {
                m_ActJobHndl = entry.m_Hndl;
                m_pActJobRes = job->GetCommRes();
                mode = nullptr;
            } else {
                m_ActJobHndl = JobHndlTp();
                m_pActJobRes = record;
                RunHook("CPort::Do_Open - CreateJob", [&] { job = connection->CreateJob(false); });
            }
            m_ActJob = job;
            m_pActConn = connection;
            RunWork(lock, connection, job, request, mode);
            worked = true;
            continue;
        }
        if (timed) {
            lock.Unlock();
            uint32_t passed = sys::TickCount() - noted;
            if (passed < delay)
                WaitForPortEv(delay - passed);
            else
                sched_yield();
            lock.Lock();
            continue;
        }
        lock.Unlock();
        // After a job the caller's next one usually follows at once.
        if (worked)
            SpinForPortEv(kIdleWaitMs);
        worked = false;
        WaitForPortEv(kIdleWaitMs);
        lock.Lock();
        // Not while a synchronisation reads the line.
        if (!m_pSyncConn)
            Do_Open_IdleProcessing();
    }
    // The port closes: not under a synchronisation that still uses the line.
    WaitForSyncEnd(lock);
    for (CConnection* connection : m_Connections)
        connection->CancelAllJobs();
}

bool CPort::FindWork(CStackCS& lock, CConnection*& connection, CConnection::JobEntryTp& entry, CAutoMode*& mode,
                     CCommObjRegistry::Pin& modePin, CGlbMem*& request, CommResTp*& record)
{
    if (m_NextConn >= m_Connections.size())
        m_NextConn = 0;
    // The list may change while a mode is asked: it is looked at afresh.
    for (size_t i = 0; i < m_Connections.size() && m_State.load() == PortState::Open; ++i) {
        size_t index = (m_NextConn + i) % m_Connections.size();
        CConnection* candidate = m_Connections[index];
        bool takeQueued = true;
        if (uint32_t modeId = candidate->GetAutoModeId()) {
            CCommObjRegistry::Pin pin = CCommObjRegistry::Instance().Resolve(modeId, kObjAutoMode);
            if (pin) {
                CAutoMode* candidateMode = PinnedAs<CAutoMode>(pin);
                int enabled = 0;
                CGlbMem* modeRequest = nullptr;
                CommResTp* modeRecord = nullptr;
                bool stays = AskMode(lock, candidate, *candidateMode, enabled, modeRequest, modeRecord);
                if (stays && modeRequest) {
                    connection = candidate;
                    mode = candidateMode;
                    modePin = std::move(pin);
                    request = modeRequest;
                    record = modeRecord;
                    m_NextConn = index + 1;
                    return true;
                }
                m_pActConn = nullptr;
                WorkEnded();
                if (!stays)
                    continue;
                takeQueued = enabled == 0;
            }
        }
        if (takeQueued && candidate->GetFirstJobEntry(entry)) {
            connection = candidate;
            m_NextConn = index + 1;
            return true;
        }
    }
    return false;
}

bool CPort::AskMode(CStackCS& lock, CConnection* candidate, CAutoMode& mode, int& enabled, CGlbMem*& request,
                    CommResTp*& record)
{
    // The mode's code runs without the port lock; the thread counts as
    // working for the connection meanwhile, so it stays in the port.
    m_pActConn = candidate;
    lock.Unlock();
    uint32_t code = RunHook("CPort::FindWork - GetNextRequestToSend",
                            [&] { mode.GetNextRequestToSend(enabled, request, record); });
    lock.Lock();
    if (code != 0)
        request = nullptr;
    bool stays = std::find(m_Connections.begin(), m_Connections.end(), candidate) != m_Connections.end();
    return stays && m_State.load() == PortState::Open;
}

void CPort::RunWork(CStackCS& lock, CConnection* connection, CJob* job, CGlbMem* request, CAutoMode* mode)
{
    // Called under the port lock with the active job, record and connection
    // set; the job and the mode's hook run without it.
    uint32_t result = 0;
    if (!job) {
        result = kErrNoMemory;
    } else if (mode) {
        int address = -1;
        int portParam = -1;
        connection->GetInfo(address, portParam);
        uint32_t code = RunHook("CPort::RunWork - Setup", [&] {
            result = job->Setup(request->GetPtr(), request->GetSize(), nullptr, m_pActJobRes, 0, nullptr,
                                address, portParam);
        });
        if (code != 0)
            result = code;
    }
    if (job && result == 0) {
        lock.Unlock();
        result = RunJob(job, connection);
        lock.Lock();
    }
    CommResTp* record = m_pActJobRes;
    m_pActJobRes = nullptr;
    m_ActJobHndl = JobHndlTp();
    if (record)
        record->SetEndResult(result);
    delete job;
    m_ActJob = nullptr;
    if (mode) {
        lock.Unlock();
        RunHook("CPort::RunWork - RequestProcessed", [mode] { mode->RequestProcessed(); });
        lock.Lock();
    }
    m_pActConn = nullptr;
    WorkEnded();
}

uint32_t CPort::RunJob(CJob* job, CConnection* connection)
{
    // An exception of a protocol or port hook ends this job only.
    uint32_t result = 0;
    uint32_t code = RunHook("CPort::RunJob - job", [&] { result = job->Run(connection); });
    if (code == 0)
        return result;
    if (CommResTp* record = job->GetCommRes()) {
        record->m_Data.SetSize(0);
        record->m_Text.clear();
    }
    return code;
}
