// Open, close and cancel jobs of a port, and the status of their records.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/PortStateMachine.h"
#include "Util/Log.h"
#include "Util/StackCS.h"

using namespace comm;

bool CPort::PortValid(const CPort* port) { return CCommObjRegistry::Instance().Contains(port, kObjPort); }

// The registry check must come first, as IsOpen follows the pointer.
bool CPort::PortOpen(CPort* port) { return PortValid(port) && port->IsOpen(); }

// A snapshot: a port in the list may be gone by the time the caller uses it.
void CPort::GetAllPorts(std::vector<CPort*>& ports)
{
    ports.clear();
    for (void* object : CCommObjRegistry::Instance().ObjectsOf(kObjPort))
        ports.push_back(static_cast<CPort*>(object));
}

void CPort::ReleaseAPI()
{
    // Nothing is loaded at run time for the port base.
}

// A port has one open or close job at a time. The address of the record is kept, so the record
// must live until SetJobEndRes has ended the job. The caller's lock is taken again in
// SetJobStatus, so m_CS has to be re-entrant.
bool CPort::TakePortJob(CommResTp& record, JobTypeTp type)
{
    // Under the port lock.
    if (m_pPortJobRes)
        return false;
    m_pPortJobRes = &record;
    JobHndlTp handle(m_ObjId, type);
    SetJobStatus(kStatusIdle, &handle);
    return true;
}

// The code goes both to the caller and into the record, so whoever waits on the record sees the
// end as well.
uint32_t CPort::EndJobAtStart(CommResTp& record, uint32_t code)
{
    // The record of a job that is pending already is not this one.
    if (code == kErrPortJobPending)
        record.SetEndResult(code);
    else
        SetJobEndRes(code);
    return code;
}

// A result of 0 means that the job has been accepted, not that the port is open; the record stays
// pending until SetJobEndRes. After a line break the open is refused with the code of that break.
uint32_t CPort::StartOpenJob(CommResTp& record, const char* address)
{
    uint32_t code = kErrPortJobPending;
    {
        CStackCS lock(m_CS);
        if (TakePortJob(record, JT_PortOpen)) {
            code = 0;
            switch (m_State.load()) {
            case NotInitialized: code = kErrPortNotInitialized; break;
            case Closed: break;
            case ClosedByLineBreak:
                code = m_BrokenEC.load();
                if (code == 0) {
                    LogMsgLn("CPort::StartOpenJob - Internal error: line broken without a code.");
                    code = kErrInternal;
                }
                break;
            default: code = kErrPortInUse; break;
            }
            if (code == 0) {
                // Leftovers of the last session must go before the new one starts, or LineBroken
                // would report the old break at once. kEvTerminate is not among the cleared bits,
                // so a port being destroyed stays marked.
                m_EvFlags.fetch_and(~(kEvCloseStarted | kEvCancelOpen));
                m_BrokenEC.store(0);
                m_PretendedEC.store(0);
                m_OpenAddress = address ? address : "";
                ResetCallerIdentification();
                DropHeldBackBytes();
                return 0;
            }
        }
    }
    return EndJobAtStart(record, code);
}

// Splits at the first "<<" and trims both parts: " 12 << dial(5) " gives "12" and "dial(5)".
// Without "<<" the script call is empty.
void CPort::ParseAddrInclPSMInfo(const std::string& address, std::string& ownAddress, std::string& scriptCall)
{
    auto trim = [](const std::string& s) {
        size_t b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos)
            return std::string();
        size_t e = s.find_last_not_of(" \t\r\n");
        return s.substr(b, e - b + 1);
    };
    size_t pos = address.find("<<");
    if (pos == std::string::npos) {
        ownAddress = trim(address);
        scriptCall.clear();
        return;
    }
    ownAddress = trim(address.substr(0, pos));
    scriptCall = trim(address.substr(pos + 2));
}

uint32_t CPort::StartOpenJobEx(CommResTp& record, const char* address, std::string& ownAddress)
{
    ownAddress.clear();
    std::string text = address ? address : "";
    std::string own;
    std::string scriptCall;
    ParseAddrInclPSMInfo(text, own, scriptCall);
    bool hasScript = text.find("<<") != std::string::npos;
    // Without a script the caller gets its text back unchanged, while the base open below receives
    // the trimmed form.
    ownAddress = hasScript ? own : text;
    {
        CStackCS lock(m_CS);
        // A pending job or a port that is not closed keeps its script; the
        // base refuses the open below.
        PortState state = m_State.load();
        bool replaceable = !m_pPortJobRes && (state == Closed || state == ClosedByLineBreak);
        if (replaceable) {
            // Status and other readers look at this flag without the lock, so it goes off before
            // the script is dropped and on again only when the new script, its macros and its
            // flags are in place.
            m_ScriptAttached.store(false);
            m_pScript.reset();
            m_ScriptMacros.clear();
            m_ScriptFlags.store(0);
            ++m_ScriptGen;
        }
        if (replaceable && !scriptCall.empty()) {
            auto script = std::make_unique<CPortStateMachine>();
            script->ResetStartMacros();
            std::string params;
            uint32_t rc = script->Load(this, scriptCall, params);
            if (rc != 0) {
                // The call itself is not logged: it may hold a password.
                record.SetEndResult(rc);
                return rc;
            }
            m_pScript = std::move(script);
            m_ScriptMacros = params;
            m_ScriptAttached.store(true);
        }
    }
    // The base's open, not a port class's override that called this one.
    return CPort::StartOpenJob(record, own.c_str());
}

// True means that the worker thread has to finish the close. False with rc 0 means that the job
// has already ended, as for a port closed by a line break; any other rc is a refusal. The lock
// spans the whole sequence, so the state cannot change under it between the check and Closing.
bool CPort::StartCloseByThread(CommResTp& record, uint32_t& rc)
{
    CStackCS lock(m_CS);
    rc = CPort::StartCloseJob(record);
    if (rc != 0 || GetState() != PortState::Open)
        return false;
    SetState(Closing);
    SetJobStatus(kJobStatusClosing);
    TriggerPortEv(kEvCloseStarted);
    return true;
}

uint32_t CPort::StartCloseJob(CommResTp& record)
{
    uint32_t code = kErrPortJobPending;
    bool completeAtOnce = false;
    {
        CStackCS lock(m_CS);
        if (TakePortJob(record, JT_PortClose)) {
            code = 0;
            bool blocked = false;
            for (CConnection* connection : m_Connections) {
                CAutoMode* mode = nullptr;
                connection->GetAutoModeObject(mode);
                // One automatic mode that cannot be destroyed yet is enough to refuse closing an
                // open port with kErrAutoCycleRuns.
                if (mode && !mode->CanBeDestroyed())
                    blocked = true;
            }
            switch (m_State.load()) {
            case NotInitialized: code = kErrPortNotInitialized; break;
            case ClosedByLineBreak: completeAtOnce = true; break;
            case PortState::Open: code = blocked ? kErrAutoCycleRuns : 0; break;
            default: code = kErrPortNotOpen; break;
            }
            // An open port leaves here with the record still pending; the code that does the
            // closing must end it. After a line break there is nothing to close, so the job ends
            // below with 0.
            if (code == 0 && !completeAtOnce)
                return 0;
        }
    }
    return EndJobAtStart(record, code);
}

uint32_t CPort::WaitSync(CommResTp& record, sys::Event& event, const char* failLine)
{
    // The event is also set at each status change of the job: wait until
    // the job has ended.
    while (record.GetEndResult() == kStatusRunning) {
        if (WaitForEvent(&event, sys::kInfinite) != 0) {
            LogMsgLn("%s", failLine);
            return kErrInternal;
        }
    }
    return record.GetEndResult();
}

// The record and its event live in this stack frame and the port keeps the record's address until
// the job ends, hence the wait without a time limit.
uint32_t CPort::Open(const char* address)
{
    sys::Event event(false, false);
    std::atomic<uint32_t> status{0};
    CommResTp record(&event, &status);
    uint32_t rc = StartOpenJob(record, address);
    if (rc != 0)
        return rc;
    return WaitSync(record, event, "CPort::Open - WFSO failed.");
}

uint32_t CPort::Close()
{
    sys::Event event(false, false);
    std::atomic<uint32_t> status{0};
    CommResTp record(&event, &status);
    uint32_t rc = StartCloseJob(record);
    if (rc != 0)
        return rc;
    return WaitSync(record, event, "CPort::Close - WFSO failed.");
}

// An empty handle means whatever is running, the port job before the connection job, and with
// neither the call succeeds. A handle that matches no current job gets kErrNotCurrentJob.
uint32_t CPort::CancelJob(const JobHndlTp& handle)
{
    CStackCS lock(m_CS);
    JobHndlTp target = handle;
    if (target.IsEmpty()) {
        if (m_pPortJobRes)
            target = m_PortJobHndl;
        else if (m_ActJob)
            target = m_ActJobHndl;
        if (target.IsEmpty())
            return 0;
    }
    if (m_pPortJobRes && target == m_PortJobHndl) {
        switch (target.JobType()) {
        // Only asks for the cancel; the open job ends later through SetJobEndRes.
        case JT_PortOpen: TriggerPortEv(kEvCancelOpen); return 0;
        case JT_PortClose: return kErrCannotCancel;
        default: LogMsgLn("CPort::CancelJob - invalid JobType."); return kErrInternal;
        }
    }
    if (!target.IsEmpty() && target == m_ActJobHndl) {
        if (target.JobType() != JT_ConnJob && target.JobType() != JT_RedirectedConnJob) {
            LogMsgLn("CPort::CancelJob - invalid JobType.");
            return kErrInternal;
        }
        if (!m_ActJob) {
            LogMsgLn("CPort::CancelJob - m_ActJob == NULL");
            return kErrInternal;
        }
        return m_ActJob->CancelIt();
    }
    return kErrNotCurrentJob;
}

// The handle is passed when a job starts and ties the record to it before the first status is set.
// Without a current port job a status is dropped.
void CPort::SetJobStatus(uint32_t status, const JobHndlTp* handle)
{
    CStackCS lock(m_CS);
    if (!m_pPortJobRes)
        return;
    if (handle) {
        m_pPortJobRes->TakeForJob(*handle, 0);
        m_PortJobHndl = *handle;
    }
    m_pPortJobRes->SetStatus(status);
}

// With a script attached, an open reported with 0 has three outcomes: no flag set leaves the job
// pending, kScriptRanOK ends it with 0, and kScriptOpenCancelled turns it into kErrCancelled, even
// if the script ran. Other codes end the job at once.
void CPort::SetJobEndRes(uint32_t code)
{
    CommResTp* record = nullptr;
    {
        CStackCS lock(m_CS);
        if (m_pPortJobRes && m_PortJobHndl.JobType() == JT_PortOpen && m_ScriptAttached.load()) {
            uint32_t flags = m_ScriptFlags.load();
            // The worker thread completes the open after the script.
            if (code == 0 && !(flags & (kScriptRanOK | kScriptOpenCancelled)))
                return;
            // An open cancelled during its script did not succeed.
            if (code == 0 && (flags & kScriptOpenCancelled))
                code = kErrCancelled;
        }
        record = m_pPortJobRes;
        // Cleared under the lock, so of two ends reported for one job only the first reaches the
        // record.
        m_pPortJobRes = nullptr;
        m_PortJobHndl = JobHndlTp();
    }
    // Done outside the lock and as the last step: the end wakes the waiter, whose record may then
    // be gone.
    if (record)
        record->SetEndResult(code);
}
