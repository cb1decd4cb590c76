// The port's worker thread: the port states, and while open, the dispatch
// of the connections' jobs and automatic-mode requests.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/Port.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <sched.h>

using namespace comm;

void CPort::MFctPortThread(sys::Event& stop)
{
    m_pStopEvent.store(&stop);
    while (!(m_EvFlags.load() & kEvTerminate)) {
        switch (m_State.load()) {
        case Opening: Do_Opening(); break;
        case WaitingForCall: Do_WaitingForCall(); break;
        case Closing: Do_Closing(); break;
        case PortState::Open: Do_Open(); break;
        default: WaitForPortEv(kIdleWaitMs); break;
        }
    }
    Do_DestroyPort();
    m_pStopEvent.store(nullptr);
}

void CPort::Do_Open()
{
    CStackCS lock(m_CS);
    bool told = false;
    m_NextConn = 0;
    while (m_State.load() == PortState::Open) {
        uint32_t code = 0;
        if (!told && LineBroken(code)) {
            told = true;
            for (CConnection* connection : m_Connections)
                connection->NotifyLineBroken(code);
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
            Do_Open_IdleProcessing();
            continue;
        }
        CConnection* connection = nullptr;
        CConnection::JobEntryTp entry;
        CAutoMode* mode = nullptr;
        CGlbMem* request = nullptr;
        CommResTp* record = nullptr;
        if (FindWork(connection, entry, mode, request, record)) {
            CJob* job = entry.m_pJob;
            if (job) {
                m_ActJobHndl = entry.m_Hndl;
                m_pActJobRes = job->GetCommRes();
                mode = nullptr;
            } else {
                m_ActJobHndl = JobHndlTp();
                m_pActJobRes = record;
                job = connection->CreateJob(false);
            }
            m_ActJob = job;
            m_pActConn = connection;
            RunWork(lock, connection, job, request, mode);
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
        WaitForPortEv(kIdleWaitMs);
        lock.Lock();
        Do_Open_IdleProcessing();
    }
    for (CConnection* connection : m_Connections)
        connection->CancelAllJobs();
}

bool CPort::FindWork(CConnection*& connection, CConnection::JobEntryTp& entry, CAutoMode*& mode,
                     CGlbMem*& request, CommResTp*& record)
{
    size_t count = m_Connections.size();
    if (m_NextConn >= count)
        m_NextConn = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t index = (m_NextConn + i) % count;
        CConnection* candidate = m_Connections[index];
        CAutoMode* candidateMode = nullptr;
        candidate->GetAutoModeObject(candidateMode);
        bool takeQueued = true;
        if (candidateMode) {
            int enabled = 0;
            CGlbMem* modeRequest = nullptr;
            CommResTp* modeRecord = nullptr;
            candidateMode->GetNextRequestToSend(enabled, modeRequest, modeRecord);
            if (modeRequest) {
                connection = candidate;
                mode = candidateMode;
                request = modeRequest;
                record = modeRecord;
                m_NextConn = index + 1;
                return true;
            }
            takeQueued = enabled == 0;
        }
        if (takeQueued && candidate->GetFirstJobEntry(entry)) {
            connection = candidate;
            m_NextConn = index + 1;
            return true;
        }
    }
    return false;
}

void CPort::RunWork(CStackCS& lock, CConnection* connection, CJob* job, CGlbMem* request, CAutoMode* mode)
{
    // Called under the port lock with the active job, record and connection set.
    uint32_t result = 0;
    if (!job) {
        result = kErrNoMemory;
    } else if (mode) {
        int address = -1;
        int portParam = -1;
        connection->GetInfo(address, portParam);
        result = job->Setup(request->GetPtr(), request->GetSize(), nullptr, m_pActJobRes, 0, nullptr,
                            address, portParam);
    }
    if (job && result == 0) {
        lock.Unlock();
        result = job->Run(connection);
        lock.Lock();
    }
    CommResTp* record = m_pActJobRes;
    m_pActJobRes = nullptr;
    m_ActJobHndl = JobHndlTp();
    if (record)
        record->SetEndResult(result);
    delete job;
    m_ActJob = nullptr;
    if (mode)
        mode->RequestProcessed();
    m_pActConn = nullptr;
}
