#include "Comm/Job.h"

#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Comm/ObjRegistry.h"
#include "Comm/OwedAnswers.h"
#include "Comm/Protocol.h"
#include "Comm/RedirConnection.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <algorithm>

using namespace comm;

uint16_t ProgressSendWord(uint16_t sendProgress)
{
    return static_cast<uint16_t>(std::min<uint16_t>(sendProgress & 0x3FF, 1000) | (sendProgress & 0x7C00));
}

uint16_t ProgressRcvWord(uint16_t rcvProgress)
{
    if ((rcvProgress & 0x3FF) > 1000 && !(rcvProgress & 0x8000))
        return static_cast<uint16_t>((rcvProgress & 0x7C00) | 1000);
    return rcvProgress;
}

CJob::CJob(bool fileIsTemporary) : m_FileIsTemporary(fileIsTemporary) {}

CJob::~CJob() = default;

uint32_t CJob::Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                     uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    // The job is not shared yet (the connection may hold its own lock).
    m_Request.SetSize(0);
    if (data && length > 0 && !m_Request.AddTail(data, length))
        return kErrNoMemory;
    m_FileName = fileName ? fileName : "";
    m_pCommRes = record;
    m_ReplyTimeout = replyTimeoutMs;
    if (wndMsg) {
        m_WndMsg = *wndMsg;
        m_pWndMsg = &m_WndMsg;
    } else {
        m_pWndMsg = nullptr;
    }
    m_Address = address;
    m_PortParam = portParam;
    // Without a record the job collects into buffers of its own.
    m_pUserValue = record ? &record->m_UserValue : &m_OwnUserValue;
    m_pReply = record ? &record->m_Data : &m_OwnReply;
    return 0;
}

uint32_t CJob::Run(CConnection* connection)
{
    CStackCS lock(m_CS);
    m_pConn = connection;
    int address = -1;
    int portParam = -1;
    connection->GetInfo(m_pPort, m_pProtocol, address, portParam);
    if (m_Address == -1)
        m_Address = address;
    if (m_PortParam == -1)
        m_PortParam = portParam;
    m_PacketPort = m_pPort && (m_pPort->GetPropertyFlags() & CPort::kPropPacketPort) != 0;
    if (!m_pReply) {
        m_pReply = &m_OwnReply;
        m_pUserValue = &m_OwnUserValue;
    }
    if (m_pCommRes) {
        m_pCommRes->SetEndResultValue(kStatusRunning);
        m_pCommRes->m_Data.SetSize(0);
        m_pCommRes->m_Text.clear();
    }
    m_Cancel.store(false);
    m_EndRes = 0;
    m_Unanswered.clear();
    m_AfterReply.SetSize(0);
    // The port pointer is set before the state leaves 0: CancelIt reads it.
    m_State.store(Starting);
    while (m_State.load() != Finished) {
        switch (m_State.load()) {
        case Starting: Do_Starting(lock); break;
        case SendingRequest: Do_SendingRequest(lock); break;
        case RequestSent: Do_RequestSent(lock); break;
        case ReceivingReply: Do_ReceivingReply(lock); break;
        case WaitingForRetry: Do_WaitingForRetry(lock); break;
        case Cancelling: Do_Cancelling(lock); break;
        case Finishing: Do_Finishing(lock); break;
        default: TerminateJob(kErrInternal); m_State.store(Finished); break;
        }
        // A cancel is acted upon only while the exchange runs; a job that is
        // finishing keeps its result.
        int state = m_State.load();
        if (m_Cancel.load() && state >= Starting && state <= WaitingForRetry)
            m_State.store(Cancelling);
    }
    if (m_EndRes != 0 && m_pCommRes) {
        m_pCommRes->m_Data.SetSize(0);
        m_pCommRes->m_Text.clear();
    }
    return m_EndRes;
}

uint32_t CJob::CancelIt()
{
    int state = m_State.load();
    if (state < Starting || state > WaitingForRetry)
        return kErrCannotCancel;
    m_Cancel.store(true);
    if (m_pPort)
        m_pPort->TriggerPortEv(0);
    return 0;
}

void CJob::TerminateJob(uint32_t code)
{
    int state = m_State.load();
    if (state == NotStarted) {
        if (m_pCommRes)
            m_pCommRes->SetEndResult(code);
        m_EndRes = code;
        m_State.store(Finished);
    } else if (state >= Starting && state <= Cancelling) {
        m_SendProgress = 1000;
        m_RcvProgress = 1000;
        SendPercentMsg(0);
        m_EndRes = code;
        m_State.store(Finishing);
    }
}

void CJob::SetTimeout(uint32_t ms)
{
    m_DeadlineStart = sys::TickCount();
    m_DeadlineLen = ms;
}

bool CJob::IsTimedOut() const { return sys::TickCount() - m_DeadlineStart > m_DeadlineLen; }

uint32_t CJob::GetRemainingTime() const
{
    uint32_t passed = sys::TickCount() - m_DeadlineStart;
    return passed >= m_DeadlineLen ? 0 : m_DeadlineLen - passed;
}

void CJob::SendPercentMsg(int kind)
{
    if (!m_pCommRes)
        return;
    uint16_t sendWord = ProgressSendWord(m_SendProgress);
    uint16_t rcvWord = ProgressRcvWord(m_RcvProgress);
    if (!m_pWndMsg || !m_pWndMsg->IsSet()) {
        if (m_OnBehalfOfId == 0 || m_RequestNr == 0)
            return;
        const uint32_t now = sys::TickCount();
        const bool complete = (rcvWord & 0x3FF) >= 1000 && !(rcvWord & 0x8000);
        if (m_Notified && now - m_LastNotification < kNotifyIntervalMs && !complete)
            return;
        m_Notified = true;
        m_LastNotification = now;
        auto pin = CCommObjRegistry::Instance().Resolve(m_OnBehalfOfId, kObjRedirConnection);
        if (!pin)
            return;
        const uint64_t data = m_RequestNr | uint64_t{rcvWord} << 16 | uint64_t{sendWord} << 32;
        static_cast<CRedirConnection*>(PinnedAs<CConnection>(pin))
            ->SendNotification(kNotifyProgress, m_pConn ? m_pConn->GetObjId() : 0, data);
        return;
    }
    uint16_t serial = m_pCommRes->GetHandle().Serial();
    uintptr_t wParam = (static_cast<uintptr_t>(kind) << 16) | rcvWord;
    intptr_t lParam = static_cast<intptr_t>(sendWord | (static_cast<uint32_t>(serial) << 16));
    m_pWndMsg->m_pTarget->post(m_pWndMsg->m_Msg, wParam, lParam);
}

uint32_t CJob::LineBrokenCode() const
{
    uint32_t code = 0;
    if (m_pPort)
        m_pPort->LineBroken(code);
    return code;
}

bool CJob::EndIfLineBroken()
{
    uint32_t broken = LineBrokenCode();
    if (broken == 0)
        return false;
    TerminateJob(broken);
    return true;
}

void CJob::Do_Starting(CStackCS& jobLock)
{
    if (EndIfLineBroken())
        return;
    if (!m_pPort || !m_pProtocol) {
        TerminateJob(kErrInternal);
        return;
    }
    if (!PassOwedAnswers(jobLock))
        return;
    m_FirstSent = sys::TickCount();
    m_pPort->Flush(true, true, m_PortParam);
    uint32_t size = m_pProtocol->NrOfFramingBytes() + m_pProtocol->OutputDataSize(m_Request.GetSize());
    if (!m_Telegram.SetSize(size)) {
        TerminateJob(kErrNoMemory);
        return;
    }
    uint32_t tgLength = 0;
    uint32_t rc = m_pProtocol->CreateTg(m_Address, m_Request.GetPtr(), m_Request.GetSize(),
                                        m_Telegram.GetPtr(), size, tgLength, m_pUserValue);
    m_Request.SetSize(0);
    if (rc == 1) {
        LogMsgLn("CJob::Do_Starting - Internal Error: Insufficient buffer space!");
        rc = kErrInternal;
    } else if (rc == 0 && tgLength == 0) {
        LogMsgLn("CJob::Do_Starting - Internal Error: No data to send!");
        rc = kErrInternal;
    }
    if (rc != 0) {
        TerminateJob(rc);
        return;
    }
    m_Telegram.SetSize(tgLength);
    m_RetriesLeft = m_pProtocol->MaxNrRetries();
    m_State.store(SendingRequest);
}

void CJob::SetForwardInfo(CRedirConnection* onBehalfOf, uint16_t requestNr)
{
    m_OnBehalfOfId = onBehalfOf ? onBehalfOf->GetObjId() : 0;
    m_RequestNr = requestNr;
    m_Notified = false;
}

void CJob::Do_SendingRequest(CStackCS& jobLock)
{
    if (StepInterrupted())
        return;
    COverlapped* ov = m_pPort->GetOv(true);
    uint32_t size = m_Telegram.GetSize();
    uint32_t sent = 0;
    int withoutProgress = 0;
    SetTimeout(kSendDeadlineMs);
    while (sent < size) {
        ov->Recycle();
        uint32_t written = 0;
        uint32_t rc = ov->Send(m_Telegram.GetPtr() + sent, size - sent, written, m_PortParam);
        if (rc == kStatusPending && !WaitForPendingSend(jobLock, ov, rc, written))
            return;
        if (rc == 0) {
            sent += std::min(written, size - sent);
            if (written > 0)
                continue;
            if (++withoutProgress >= kMaxWritesWithoutProgress) {
                LogMsgLn("CJob::Do_SendingRequest - Write \"succeeded\" with 0 Bytes sent.");
                TerminateJob(kErrWriteFailed);
                return;
            }
            continue;
        }
        if (EndIfLineBroken())
            return;
        // A write that fails at once is tried again, but not without end.
        if (++withoutProgress >= kMaxWritesWithoutProgress) {
            LogMsgLn("CJob::Do_SendingRequest - Write failed %d times (0x%X).", withoutProgress, rc);
            TerminateJob(kErrWriteFailed);
            return;
        }
    }
    m_SendProgress = 1000;
    SendPercentMsg(0);
    SetState(RequestSent);
}

bool CJob::WaitForPendingSend(CStackCS& jobLock, COverlapped* ov, uint32_t& rc, uint32_t& written)
{
    // The port's event taken here may announce the reply: it is given back
    // for the reply's wait once the send is done.
    bool portEvTaken = false;
    while (rc == kStatusPending) {
        jobLock.Unlock();
        portEvTaken = m_pPort->WaitForPortEv(GetRemainingTime(), ov) == 0 || portEvTaken;
        jobLock.Lock();
        rc = ov->GetResult(written, 0);
        if (rc != kStatusPending) {
            if (portEvTaken)
                m_pPort->TriggerPortEv(0);
            return true;
        }
        uint32_t broken = LineBrokenCode();
        if (IsTimedOut() || CancelRequested() || broken != 0) {
            // A port's cancel may wait (a card's lock): not under the job lock.
            jobLock.Unlock();
            if (!m_pPort->CancelIO())
                m_pPort->Flush(true, true, m_PortParam);
            jobLock.Lock();
            if (CancelRequested())
                return false;
            TerminateJob(broken != 0 ? broken : kErrWriteFailed);
            return false;
        }
    }
    return true;
}

void CJob::Do_RequestSent(CStackCS&)
{
    m_Unanswered.push_back(sys::TickCount());
    SetTimeout(m_ReplyTimeout + 2 * (m_pPort ? m_pPort->MaxIdleTime() : 0));
    SetState(ReceivingReply);
}

bool CJob::ReadReply(CStackCS& jobLock)
{
    int chunks = 0;
    for (;;) {
        jobLock.Unlock();
        m_pPort->WaitForPortEv(GetRemainingTime());
        jobLock.Lock();
        if (StepInterrupted())
            return false;
        unsigned char buffer[kRcvChunk];
        uint32_t got = 0;
        uint32_t rc = m_pPort->Rcv(buffer, sizeof buffer, got, m_PortParam);
        got = std::min<uint32_t>(got, sizeof buffer);
        if (got > 0) {
            if (!m_pReply->AddTail(buffer, got)) {
                TerminateJob(kErrNoMemory);
                return false;
            }
            SetTimeout(m_pPort->MaxIdleTime());
            ++chunks;
        }
        if (rc == kErrSerialLineError)
            m_pReply->SetSize(0);
        if (m_PacketPort || got == 0 || chunks >= kMaxChunksPerCheck)
            return true;
        if (m_pProtocol->KickCheckBuffer(m_pReply->GetPtr(), m_pReply->GetSize(), *m_pUserValue))
            return true;
    }
}

void CJob::CheckReply(RetryTp& retry)
{
    bool stop = false;
    while (!stop && m_pReply->GetSize() > 0) {
        TgOrder order;
        uint32_t rc = m_pProtocol->CheckBuffer(m_pReply->GetPtr(), m_pReply->GetSize(), order, m_pUserValue);
        if (rc != 0)
            LogMsgLn("CJob::Do_ReceivingReply - CheckBuffer() != NoError!");
        const bool answer = order.m_Order == TgOrder::Telegram || order.m_Order == TgOrder::Retry ||
                            order.m_Order == TgOrder::End;
        if (answer && !m_Unanswered.empty())
            m_Unanswered.erase(m_Unanswered.begin());
        switch (order.m_Order) {
        case TgOrder::Telegram: {
            uint32_t offset = static_cast<uint32_t>(std::max(order.m_Code, 0));
            if (order.m_TgLen < m_pReply->GetSize())
                m_AfterReply.AddTail(m_pReply->GetPtr() + order.m_TgLen, m_pReply->GetSize() - order.m_TgLen);
            m_pReply->DeleteHead(offset);
            if (order.m_Len < m_pReply->GetSize())
                m_pReply->SetSize(order.m_Len);
            TerminateJob(0);
            stop = true;
            break;
        }
        case TgOrder::Discard:
            m_pReply->DeleteHead(order.m_Len);
            stop = order.m_Len == 0;
            break;
        case TgOrder::Retry: {
            m_pReply->DeleteHead(order.m_Len);
            bool failed = (order.m_TgLen & 0xFF) != 0;
            if (failed && m_RetriesLeft == 0) {
                TerminateJob(static_cast<uint32_t>(order.m_Code));
            } else if (m_RetriesLeft > 0) {
                retry.due = true;
                retry.failedTry = failed;
                retry.delayMs = order.m_Delay;
            }
            stop = true;
            break;
        }
        case TgOrder::End:
            m_pReply->DeleteHead(order.m_Len);
            TerminateJob(static_cast<uint32_t>(order.m_Code));
            stop = true;
            break;
        default:
            // A verdict the job does not know: wait for more bytes.
            stop = true;
            break;
        }
    }
}

COwedAnswers* CJob::OwedOnLine()
{
    if (!m_pPort || !m_pProtocol || m_pProtocol->AnswersNameTheirRequest())
        return nullptr;
    return &m_pPort->OwedAnswersOf(m_PortParam);
}

bool CJob::PassOwedAnswers(CStackCS& jobLock)
{
    COwedAnswers* owed = OwedOnLine();
    if (!owed || owed->Owed(sys::TickCount()) == 0)
        return true;
    CGlbMem& bytes = owed->Pending();
    for (;;) {
        DropOwedAnswers(*owed);
        const uint32_t now = sys::TickCount();
        if (owed->Owed(now) == 0)
            break;
        jobLock.Unlock();
        m_pPort->WaitForPortEv(owed->Remaining(now));
        jobLock.Lock();
        if (StepInterrupted())
            return false;
        unsigned char buffer[kRcvChunk];
        uint32_t got = 0;
        m_pPort->Rcv(buffer, sizeof buffer, got, m_PortParam);
        got = std::min<uint32_t>(got, sizeof buffer);
        if (got > 0 && !bytes.AddTail(buffer, got)) {
            TerminateJob(kErrNoMemory);
            return false;
        }
    }
    // What is left is no answer to this request.
    bytes.SetSize(0);
    return true;
}

void CJob::DropOwedAnswers(COwedAnswers& owed)
{
    CGlbMem& bytes = owed.Pending();
    while (bytes.GetSize() > 0 && owed.Owed(sys::TickCount()) > 0) {
        TgOrder order;
        uint64_t context = 0;
        m_pProtocol->CheckBuffer(bytes.GetPtr(), bytes.GetSize(), order, &context);
        // Any whole telegram answers a request, busy and refused ones too.
        if (order.m_Order == TgOrder::Telegram || order.m_Order == TgOrder::Retry ||
            order.m_Order == TgOrder::End) {
            const uint32_t end = order.m_Order == TgOrder::Telegram ? order.m_TgLen : order.m_Len;
            bytes.DeleteHead(std::min<uint32_t>(std::max<uint32_t>(end, 1), bytes.GetSize()));
            owed.Received(sys::TickCount());
            LogMsgLn("CJob - an answer owed to an earlier request dropped");
        } else if (order.m_Order == TgOrder::Discard && order.m_Len > 0) {
            bytes.DeleteHead(std::min<uint32_t>(order.m_Len, bytes.GetSize()));
        } else {
            break;
        }
    }
}

void CJob::LeaveOwedAnswers()
{
    COwedAnswers* owed = OwedOnLine();
    if (!owed)
        return;
    if (LineBrokenCode() != 0) {
        owed->Clear();
        return;
    }
    // A device that stayed silent this long may stay so as long again.
    const uint32_t now = sys::TickCount();
    owed->Owe(m_Unanswered, now - m_FirstSent + 2 * m_pPort->MaxIdleTime(), now);
    CGlbMem& behind = m_EndRes == 0 ? m_AfterReply : *m_pReply;
    if (owed->Owed(now) > 0 && behind.GetSize() > 0)
        owed->Pending().AddTail(behind.GetPtr(), behind.GetSize());
    m_Unanswered.clear();
    m_AfterReply.SetSize(0);
}

void CJob::Do_ReceivingReply(CStackCS& jobLock)
{
    if (!ReadReply(jobLock))
        return;
    RetryTp retry;
    CheckReply(retry);
    if (GetState() != ReceivingReply)
        return;
    if (!retry.due && IsTimedOut()) {
        if (m_RetriesLeft == 0) {
            TerminateJob(kErrReplyTimeout);
            return;
        }
        retry.due = true;
        retry.failedTry = true;
        retry.delayMs = 0;
    }
    if (!retry.due)
        return;
    SetTimeout(retry.delayMs);
    if (retry.failedTry && m_RetriesLeft > 0)
        --m_RetriesLeft;
    SetState(WaitingForRetry);
}

void CJob::Do_WaitingForRetry(CStackCS& jobLock)
{
    while (!IsTimedOut()) {
        jobLock.Unlock();
        m_pPort->WaitForPortEv(GetRemainingTime());
        jobLock.Lock();
        if (StepInterrupted())
            return;
    }
    // Answers to earlier tries may be on their way: they answer this request.
    const bool keepReceived = !m_Unanswered.empty();
    m_pPort->Flush(true, !keepReceived, m_PortParam);
    if (!keepReceived)
        m_pReply->SetSize(0);
    SetState(SendingRequest);
}

void CJob::Do_Cancelling(CStackCS&)
{
    m_Cancel.store(false);
    // Cancelled because the port is being destroyed: say so.
    uint32_t broken = LineBrokenCode();
    TerminateJob(broken == kErrPortDestroyed ? broken : kErrCancelled);
}

void CJob::Do_Finishing(CStackCS&)
{
    bool keepReceived = false;
    if (m_pReply) {
        LeaveOwedAnswers();
        COwedAnswers* owed = OwedOnLine();
        keepReceived = owed && owed->Owed(sys::TickCount()) > 0;
    }
    if (m_EndRes != 0 && m_pReply)
        m_pReply->SetSize(0);
    m_Telegram.SetSize(0);
    m_pReply = nullptr;
    m_ReplyTimeout = 0;
    m_RetriesLeft = 0;
    if (m_pPort && LineBrokenCode() == 0)
        m_pPort->Flush(true, !keepReceived, m_PortParam);
    m_State.store(Finished);
}
