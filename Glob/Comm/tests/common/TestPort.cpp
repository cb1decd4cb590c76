#include "common/TestPort.h"

#include "Comm/CommResults.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

namespace commtest {

TestPort::TestPort()
{
    line_.SetOnArrival([this] { TriggerPortEv(0); });
}

TestPort::~TestPort()
{
    Destroy();
    line_.SetOnArrival(nullptr);
}

void TestPort::BreakLine(uint32_t code)
{
    SetLineBrokenCode(code);
    TriggerPortEv(0);
}

uint32_t TestPort::StartOpenJob(CommResTp& record, const char* address)
{
    uint32_t rc = CPort::StartOpenJob(record, address);
    if (rc != 0)
        return rc;
    SetState(Opening);
    SetJobStatus(kJobStatusOpening);
    TriggerPortEv(kEvOpenStarted);
    return 0;
}

uint32_t TestPort::StartCloseJob(CommResTp& record)
{
    bool wasOpen = IsOpen();
    uint32_t rc = CPort::StartCloseJob(record);
    if (rc != 0 || !wasOpen)
        return rc;
    SetState(Closing);
    SetJobStatus(kJobStatusClosing);
    TriggerPortEv(kEvCloseStarted);
    return 0;
}

bool TestPort::Pause(uint32_t ms, uint32_t cancelMask)
{
    uint32_t start = sys::TickCount();
    for (;;) {
        if (GetEventFlags() & (kEvTerminate | cancelMask))
            return false;
        uint32_t passed = sys::TickCount() - start;
        if (passed >= ms)
            return true;
        WaitForPortEv(ms - passed);
    }
}

void TestPort::Do_Opening()
{
    if (!Pause(openDelay_.load(), kEvCancelOpen)) {
        if (GetEventFlags() & kEvTerminate)
            return;
        SetState(Closed);
        SetJobEndRes(comm::kErrCancelled);
        return;
    }
    uint32_t code = openResult_.load();
    SetState(code == 0 ? PortState::Open : Closed);
    SetJobEndRes(code);
}

void TestPort::Do_Closing()
{
    if (!Pause(closeDelay_.load(), 0))
        return;
    SetState(Closed);
    SetLineBrokenCode(0);
    SetJobEndRes(0);
}

uint32_t TestPort::Send(const void* data, uint32_t length, uint32_t& written, COverlapped*, int)
{
    if (!IsOpen())
        return comm::kErrPortNotOpen;
    line_.Write(data, length);
    written = length;
    return 0;
}

uint32_t TestPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = line_.Read(buffer, size);
    return 0;
}

uint32_t TestPort::Flush(bool, bool rcvSide, int)
{
    ++flushes_;
    if (rcvSide)
        line_.Flush();
    return 0;
}

void TestJob::Do_SendingRequest(CStackCS&)
{
    uint32_t broken = LineBrokenCode();
    if (broken != 0) {
        TerminateJob(broken);
        return;
    }
    uint32_t written = 0;
    uint32_t rc = m_pPort->Send(m_Telegram.GetPtr(), m_Telegram.GetSize(), written, nullptr, m_PortParam);
    if (rc != 0) {
        TerminateJob(rc);
        return;
    }
    m_SendProgress = 1000;
    SendPercentMsg(0);
    SetState(RequestSent);
}

void TestJob::Do_ReceivingReply(CStackCS& jobLock)
{
    for (;;) {
        unsigned char buffer[4096];
        uint32_t got = 0;
        m_pPort->Rcv(buffer, sizeof buffer, got, m_PortParam);
        if (got > 0) {
            if (m_pReply)
                m_pReply->AddTail(buffer, got);
            TerminateJob(0);
            return;
        }
        if (IsTimedOut()) {
            TerminateJob(comm::kErrReplyTimeout);
            return;
        }
        jobLock.Unlock();
        m_pPort->WaitForPortEv(GetRemainingTime());
        jobLock.Lock();
        uint32_t broken = LineBrokenCode();
        if (broken != 0) {
            TerminateJob(broken);
            return;
        }
        if (CancelRequested())
            return;
    }
}

bool TestConnection::CanBeDestroyed(uint32_t& code)
{
    if (refuse.load()) {
        code = comm::kErrPortJobPending;
        return false;
    }
    code = 0;
    return true;
}

} // namespace commtest
