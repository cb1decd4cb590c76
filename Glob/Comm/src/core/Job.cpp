/*
 * Carries one request to a device and collects its reply, as a state machine that Run steps
 * through until Finished. Starting builds the telegram; sending, receiving and waiting for a retry
 * then alternate until TerminateJob sets the result and leads to Finishing. The job lock is given
 * up while the thread waits on the port, and a cancel is acted on after such a wait. Where answers
 * do not name their request, the job uses an account of owed answers obtained from the port, so
 * that a late answer to an earlier request is not taken for its own.
 */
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

// The low ten bits hold the progress, capped at 1000; bits 10 to 14 pass through and the top bit
// is cleared. 0x7FF becomes 0x7E8: the value 1023 is cut to 1000 and bit 10 stays.
uint16_t ProgressSendWord(uint16_t sendProgress)
{
    return static_cast<uint16_t>(std::min<uint16_t>(sendProgress & 0x3FF, 1000) | (sendProgress & 0x7C00));
}

// With the top bit set the word passes unchanged, even above 1000. Without it 0x3FF becomes 1000.
uint16_t ProgressRcvWord(uint16_t rcvProgress)
{
    if ((rcvProgress & 0x3FF) > 1000 && !(rcvProgress & 0x8000))
        return static_cast<uint16_t>((rcvProgress & 0x7C00) | 1000);
    return rcvProgress;
}

CJob::CJob(bool fileIsTemporary) : m_FileIsTemporary(fileIsTemporary) {}

CJob::~CJob() = default;

// Copies the request and the message data but keeps only a pointer to the record, which therefore
// has to outlive the job. An address or port parameter of -1 stays until Run replaces it with the
// connection's value.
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
    // InStepTimeLeft counts from here, so time spent in the queue uses up part of the job's
    // time-out.
    m_QueuedAt = sys::TickCount();
    // Without a record the job collects into buffers of its own.
    m_pUserValue = record ? &record->m_UserValue : &m_OwnUserValue;
    m_pReply = record ? &record->m_Data : &m_OwnReply;
    return 0;
}

// Runs the whole exchange on the calling thread and returns its end code, 0 for success. The job
// is not deleted here.
uint32_t CJob::Run(CConnection* connection)
{
    CStackCS lock(m_CS);
    m_pConn = connection;
    int address = -1;
    int portParam = -1;
    // This takes the connection lock inside the job lock. Setup, SetForwardInfo and TerminateJob,
    // which the connection calls under its own lock, must therefore not take the job lock, or two
    // threads could block each other.
    connection->GetInfo(m_pPort, m_pProtocol, address, portParam);
    if (m_Address == -1)
        m_Address = address;
    if (m_PortParam == -1)
        m_PortParam = portParam;
    m_PacketPort = m_pPort && (m_pPort->GetPropertyFlags() & CPort::kPropPacketPort) != 0;
    // Do_Finishing clears the pointer, so a job run again collects into its own buffers.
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
    m_pOwed = OwedOnLine();
    m_Unanswered = 0;
    m_RequestContext = 0;
    m_BytesHanded = false;
    m_LineBytes.SetSize(0);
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
        // The range tests here, in CancelIt and in TerminateJob depend on the order of the states:
        // Starting to WaitingForRetry, then Cancelling, with Finishing and Finished outside the
        // range.
        if (m_Cancel.load() && state >= Starting && state <= WaitingForRetry)
            m_State.store(Cancelling);
    }
    // A failed job leaves no partial reply in the record.
    if (m_EndRes != 0 && m_pCommRes) {
        m_pCommRes->m_Data.SetSize(0);
        m_pCommRes->m_Text.clear();
    }
    // The code is only returned. TerminateJob writes it into the record just for a job that never
    // started, so the caller has to pass it on.
    return m_EndRes;
}

// Takes no job lock, as the running job may hold it. A return of 0 means that the wish is noted;
// if the reply completes first, the job still ends with its own result.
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

// Ends a job that has not started at once, record included. A running job gets its code and goes
// on to Finishing, where Run cleans up. In later states the call does nothing, so the first code
// stands.
void CJob::TerminateJob(uint32_t code)
{
    int state = m_State.load();
    if (state == NotStarted) {
        if (m_pCommRes)
            m_pCommRes->SetEndResult(code);
        m_EndRes = code;
        m_State.store(Finished);
    } else if (state >= Starting && state <= Cancelling) {
        // Progress is reported as complete on failure too, so that a progress display does not
        // stop halfway.
        m_SendProgress = 1000;
        m_RcvProgress = 1000;
        SendPercentMsg(0);
        m_EndRes = code;
        m_State.store(Finishing);
    }
}

// Start and length are stored instead of an end time, because the unsigned difference stays right
// across a wrap: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
void CJob::SetTimeout(uint32_t ms)
{
    m_DeadlineStart = sys::TickCount();
    m_DeadlineLen = ms;
}

// True only beyond the limit: with a length of 100 it is false after 100 ms and true after 101,
// while GetRemainingTime is already 0 at 100. Loops that use both may go round once more.
bool CJob::IsTimedOut() const { return sys::TickCount() - m_DeadlineStart > m_DeadlineLen; }

uint32_t CJob::GetRemainingTime() const
{
    uint32_t passed = sys::TickCount() - m_DeadlineStart;
    return passed >= m_DeadlineLen ? 0 : m_DeadlineLen - passed;
}

// Reports progress to the window message if one is set, otherwise to the remote client on whose
// behalf the job runs. Without a record nothing is sent.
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
        // The first report and the complete one go out at once; those between are thinned out to
        // spare the connection to the client.
        if (m_Notified && now - m_LastNotification < kNotifyIntervalMs && !complete)
            return;
        m_Notified = true;
        m_LastNotification = now;
        auto pin = CCommObjRegistry::Instance().Resolve(m_OnBehalfOfId, kObjRedirConnection);
        // Only the redirector's id is kept, and the redirector may have gone while the job ran.
        if (!pin)
            return;
        // Request number in bits 0 to 15, receive word in 16 to 31, send word in 32 to 47. Request
        // 5 with both at 1000 gives 0x03E803E80005.
        const uint64_t data = m_RequestNr | uint64_t{rcvWord} << 16 | uint64_t{sendWord} << 32;
        static_cast<CRedirConnection*>(PinnedAs<CConnection>(pin))
            ->SendNotification(kNotifyProgress, m_pConn ? m_pConn->GetObjId() : 0, data);
        return;
    }
    uint16_t serial = m_pCommRes->GetHandle().Serial();
    uintptr_t wParam = (static_cast<uintptr_t>(kind) << 16) | rcvWord;
    // The handle's serial in the upper half tells the receiver which job the message belongs to.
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

// True means that the job has been terminated, and the caller has to leave its step at once.
bool CJob::EndIfLineBroken()
{
    uint32_t broken = LineBrokenCode();
    if (broken == 0)
        return false;
    TerminateJob(broken);
    return true;
}

// Checks the line, waits until earlier answers are out of the way, and only then builds the
// telegram and clears the port. Any failure ends the job before its request is sent.
void CJob::Do_Starting(CStackCS& jobLock)
{
    if (EndIfLineBroken())
        return;
    if (!m_pPort || !m_pProtocol) {
        TerminateJob(kErrInternal);
        return;
    }
    // Worked out now because the request is emptied once the telegram is built; the mask is still
    // needed to judge answers.
    m_RequestKinds = m_pConn->AnswerKindsOf(m_Request.GetPtr(), m_Request.GetSize());
    if (!GetInStep(jobLock))
        return;
    // The request is not out yet, so whatever the port still holds cannot be its answer.
    m_pPort->Flush(true, true, m_PortParam);
    // An upper limit for the buffer; CreateTg returns the true length, and the telegram is cut to
    // it below.
    uint32_t size = m_pProtocol->NrOfFramingBytes() + m_pProtocol->OutputDataSize(m_Request.GetSize());
    if (!m_Telegram.SetSize(size)) {
        TerminateJob(kErrNoMemory);
        return;
    }
    uint32_t tgLength = 0;
    uint32_t rc = m_pProtocol->CreateTg(m_Address, m_Request.GetPtr(), m_Request.GetSize(),
                                        m_Telegram.GetPtr(), size, tgLength, m_pUserValue);
    // Retries send the finished telegram again, so the raw request is no longer needed.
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
    // Its answer is judged with the option word the request was made with.
    m_RequestContext = *m_pUserValue;
    m_RetriesLeft = m_pProtocol->MaxNrRetries();
    m_State.store(SendingRequest);
}

void CJob::SetForwardInfo(CRedirConnection* onBehalfOf, uint16_t requestNr)
{
    // The id is kept, not the pointer, since the job may outlive the redirector.
    m_OnBehalfOfId = onBehalfOf ? onBehalfOf->GetObjId() : 0;
    m_RequestNr = requestNr;
    m_Notified = false;
}

// Sends the whole telegram, on a retry as on the first try, and counts one more answer to expect.
void CJob::Do_SendingRequest(CStackCS& jobLock)
{
    if (StepInterrupted())
        return;
    const bool sent = SendBytes(jobLock, m_Telegram.GetPtr(), m_Telegram.GetSize(), kSendDeadlineMs);
    // Owed from its first byte handed to the port, whatever ends the job:
    // the device may read it all the same.
    if (m_BytesHanded)
        ++m_Unanswered;
    // SendBytes has either ended the job or seen a cancel, which Run acts on next.
    if (!sent)
        return;
    m_SendProgress = 1000;
    SendPercentMsg(0);
    SetState(RequestSent);
}

// Sends the data in as many writes as the port needs: if 60 of 100 bytes are taken, the next write
// offers the other 40. False means the job was ended or is to be cancelled.
bool CJob::SendBytes(CStackCS& jobLock, const unsigned char* data, uint32_t size, uint32_t deadlineMs)
{
    COverlapped* ov = m_pPort->GetOv(true);
    uint32_t sent = 0;
    int withoutProgress = 0;
    m_BytesHanded = false;
    SetTimeout(deadlineMs);
    while (sent < size) {
        ov->Recycle();
        uint32_t written = 0;
        uint32_t rc = ov->Send(data + sent, size - sent, written, m_PortParam);
        // A pending write counts as handed over too, because its bytes may go out even if the wait
        // for it fails. The owed account is told once per call.
        if (!m_BytesHanded && (rc == kStatusPending || (rc == 0 && written > 0))) {
            m_BytesHanded = true;
            if (m_pOwed)
                m_pOwed->Sent(m_Address);
        }
        if (rc == kStatusPending && !WaitForPendingSend(jobLock, ov, rc, written))
            return false;
        if (rc == 0) {
            // The limit keeps sent from passing size, where the unsigned difference would wrap.
            sent += std::min(written, size - sent);
            if (written > 0)
                continue;
            // Progress does not set the counter back, so it bounds the fruitless writes of the
            // whole call.
            if (++withoutProgress >= kMaxWritesWithoutProgress) {
                LogMsgLn("CJob::Do_SendingRequest - Write \"succeeded\" with 0 Bytes sent.");
                TerminateJob(kErrWriteFailed);
                return false;
            }
            continue;
        }
        if (EndIfLineBroken())
            return false;
        // A write that fails at once is tried again, but not without end.
        if (++withoutProgress >= kMaxWritesWithoutProgress) {
            LogMsgLn("CJob::Do_SendingRequest - Write failed %d times (0x%X).", withoutProgress, rc);
            TerminateJob(kErrWriteFailed);
            return false;
        }
    }
    return true;
}

// Waits until the write is no longer pending and returns true with its result in rc. False means a
// time-out, a cancel or a broken line.
bool CJob::WaitForPendingSend(CStackCS& jobLock, COverlapped* ov, uint32_t& rc, uint32_t& written)
{
    // The port's event taken here may announce the reply: it is given back
    // for the reply's wait once the send is done.
    bool portEvTaken = false;
    while (rc == kStatusPending) {
        jobLock.Unlock();
        // The wait stands left of the ||, so it takes place in each round even when an event was
        // taken before.
        portEvTaken = m_pPort->WaitForPortEv(GetRemainingTime(), ov) == 0 || portEvTaken;
        jobLock.Lock();
        // Asked before the time-out is tested, so a write that finished just at the deadline still
        // counts.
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
            // A cancel gets no code here: Run moves on to Do_Cancelling, which chooses it.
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
    // With a time-out of 2000 and an idle time of 50 the try has 2100 ms.
    SetTimeout(m_ReplyTimeout + 2 * (m_pPort ? m_pPort->MaxIdleTime() : 0));
    // Kept apart because ReadReply replaces the deadline once bytes arrive;
    // DroppedAnotherRequestsAnswer brings this one back.
    m_TryStart = m_DeadlineStart;
    m_TryLen = m_DeadlineLen;
    SetState(ReceivingReply);
}

// May return well before the time given, so callers check their state and deadline and wait again
// if needed. The lock is open meanwhile, so values read before the call may have changed.
void CJob::WaitOnPort(CStackCS& jobLock, uint32_t ms)
{
    jobLock.Unlock();
    // Jobs queued behind this one end when their time to start has passed.
    m_pPort->WaitForPortEv(std::min(ms, m_pPort->EndLateQueuedJobs()));
    jobLock.Lock();
}

// Collects bytes until a check is worthwhile or the time is up. True means that the caller should
// judge the buffer, which may still be empty; false means that the step is over.
bool CJob::ReadReply(CStackCS& jobLock)
{
    int chunks = 0;
    for (;;) {
        WaitOnPort(jobLock, GetRemainingTime());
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
            // From the first bytes on, the deadline is the longest gap allowed inside a reply, not
            // the time-out for its start.
            SetTimeout(m_pPort->MaxIdleTime());
            ++chunks;
        }
        // A line error spoils the frame being collected, so the buffer is emptied, the chunk just
        // added included.
        if (rc == kErrSerialLineError)
            m_pReply->SetSize(0);
        // With nothing received the caller has to look at the time-out. The limit on chunks makes
        // sure that a steady stream of bytes is still checked now and then.
        if (m_PacketPort || got == 0 || chunks >= kMaxChunksPerCheck)
            return true;
        if (m_pProtocol->KickCheckBuffer(m_pReply->GetPtr(), m_pReply->GetSize(), *m_pUserValue))
            return true;
    }
}

// One buffer may hold several frames, so the protocol is asked again after each piece removed.
// Bytes of an unfinished frame stay for the next read.
void CJob::CheckReply(RetryTp& retry)
{
    bool stop = false;
    while (!stop && m_pReply->GetSize() > 0) {
        TgOrder order;
        uint32_t rc = m_pProtocol->CheckBuffer(m_pReply->GetPtr(), m_pReply->GetSize(), order, m_pUserValue);
        if (rc != 0)
            LogMsgLn("CJob::Do_ReceivingReply - CheckBuffer() != NoError!");
        stop = ActOnVerdict(order, retry);
    }
}

// Asks the protocol once more about bytes left when the time is up. An order of 0 is no verdict,
// and the time-out then takes its course.
void CJob::CheckIdleReply(RetryTp& retry)
{
    if (m_pReply->GetSize() == 0)
        return;
    TgOrder order;
    m_pProtocol->CheckIdleBuffer(m_pReply->GetPtr(), m_pReply->GetSize(), order, m_pUserValue);
    if (order.m_Order != 0)
        ActOnVerdict(order, retry);
}

// Removes the answer at the head of the buffer if it belongs to another request, and returns true
// so that the check goes on with what follows. Without an owed account nothing is dropped.
bool CJob::DroppedAnotherRequestsAnswer(const TgOrder& order)
{
    if (!m_pOwed || !m_pProtocol->IsAnswer(order))
        return false;
    const int from = m_pProtocol->AnswerAddress(order, *m_pUserValue);
    const int owner = m_pOwed->Owner(from, m_Address);
    const int kind = KindOfAnswer(*m_pReply, order);
    if (owner == m_Address) {
        // The answer of the resync that ended an earlier program's debts,
        // where the answer taken for it was that program's, or more of that
        // program's of that kind: all come before this job's own.
        const uint32_t bit = kind >= 0 && kind < 32 ? 1u << kind : 0;
        // A kind of 3 gives bit 8: the answer goes only if a late one of that kind may come and
        // this request cannot cause one. An unknown kind gives 0 and is accepted as the job's own.
        if ((m_pOwed->MayStillAnswer(m_Address) & bit) == 0 || (m_RequestKinds & bit) != 0)
            return false;
    } else {
        m_pOwed->Answered(owner, kind);
    }
    const uint32_t end = order.m_Order == TgOrder::Telegram ? order.m_TgLen : order.m_Len;
    // At least one byte goes, so that the loop in CheckReply moves on, and never more than the
    // buffer holds.
    m_pReply->DeleteHead(std::min<uint32_t>(std::max<uint32_t>(end, 1), m_pReply->GetSize()));
    LogMsgLn("CJob - an answer of another request dropped (address %d, kind %d)", from, kind);
    // The job's own answer may still come within its try's time.
    if (m_pReply->GetSize() == 0) {
        // The dropped bytes had cut the deadline to the idle time, so the one set after sending
        // comes back.
        m_DeadlineStart = m_TryStart;
        m_DeadlineLen = m_TryLen;
    }
    return true;
}

// In a telegram verdict m_Code is the offset of the payload and m_Len its length. Other verdicts,
// and a payload that reaches past the buffer, give -1.
int CJob::KindOfAnswer(const CGlbMem& bytes, const TgOrder& order)
{
    if (order.m_Order != TgOrder::Telegram)
        return -1;
    const uint32_t offset = static_cast<uint32_t>(std::max(order.m_Code, 0));
    // Compared by subtraction, because offset plus length could overflow.
    if (offset > bytes.GetSize() || order.m_Len > bytes.GetSize() - offset)
        return -1;
    return m_pConn->AnswerKind(bytes.GetPtr() + offset, order.m_Len);
}

// Carries out the protocol's verdict on the head of the buffer. True stops the check loop, because
// the job has ended, a retry is due or more bytes are needed.
bool CJob::ActOnVerdict(const TgOrder& order, RetryTp& retry)
{
    if (DroppedAnotherRequestsAnswer(order))
        return false;
    if (m_pProtocol->IsAnswer(order) && m_Unanswered > 0)
        --m_Unanswered;
    switch (order.m_Order) {
    case TgOrder::Telegram: {
        // Whatever came before this job's answer has come.
        if (m_pOwed)
            m_pOwed->NoMoreToCome(m_Address);
        uint32_t offset = static_cast<uint32_t>(std::max(order.m_Code, 0));
        // Saved before the buffer is cut. With offset 4, payload 10, telegram 16 and 20 bytes
        // received, the last 4 go to m_AfterReply and the 10 payload bytes remain as the reply.
        if (order.m_TgLen < m_pReply->GetSize())
            m_AfterReply.AddTail(m_pReply->GetPtr() + order.m_TgLen, m_pReply->GetSize() - order.m_TgLen);
        m_pReply->DeleteHead(offset);
        if (order.m_Len < m_pReply->GetSize())
            m_pReply->SetSize(order.m_Len);
        TerminateJob(0);
        return true;
    }
    case TgOrder::Discard:
        m_pReply->DeleteHead(order.m_Len);
        // A discard of length 0 has to stop the loop, which would otherwise get the same verdict
        // without end.
        return order.m_Len == 0;
    case TgOrder::Retry: {
        m_pReply->DeleteHead(order.m_Len);
        // The low byte of m_TgLen tells whether the try counts as failed. A retry that does not
        // count costs none of those left; with none left, the job goes on waiting for its
        // time-out.
        bool failed = (order.m_TgLen & 0xFF) != 0;
        if (failed && m_RetriesLeft == 0) {
            TerminateJob(static_cast<uint32_t>(order.m_Code));
        } else if (m_RetriesLeft > 0) {
            retry.due = true;
            retry.failedTry = failed;
            retry.delayMs = order.m_Delay;
        }
        return true;
    }
    case TgOrder::End:
        m_pReply->DeleteHead(order.m_Len);
        TerminateJob(static_cast<uint32_t>(order.m_Code));
        return true;
    default:
        // A verdict the job does not know: wait for more bytes.
        return true;
    }
}

// Null switches the accounting off, and the other methods test for it. It is not needed where
// answers name their request, and not possible where the protocol cannot frame them.
std::shared_ptr<COwedAnswers> CJob::OwedOnLine()
{
    if (!m_pPort || !m_pProtocol || m_pProtocol->AnswersNameTheirRequest() || !m_pProtocol->FramesAnswers())
        return nullptr;
    return m_pPort->OwedAnswersOf(m_PortParam);
}

// How long answers to this job may still be expected after it: with 2 retries, a time-out of 1000
// and an idle time of 50 it is 3 times 1100, or 3300 ms.
uint32_t CJob::SilenceWindow() const
{
    const uint32_t tries = (m_pProtocol ? m_pProtocol->MaxNrRetries() : 0) + 1u;
    return tries * (m_ReplyTimeout + 2 * (m_pPort ? m_pPort->MaxIdleTime() : 0));
}

// Counts from the time of queueing: with a time-out of 3000 and 2500 ms gone, 500 are left.
// Without a time-out, twice the port's idle time is allowed. Needs a port.
uint32_t CJob::InStepTimeLeft() const
{
    const uint32_t budget = m_ReplyTimeout != 0 ? m_ReplyTimeout : 2 * m_pPort->MaxIdleTime();
    const uint32_t passed = sys::TickCount() - m_QueuedAt;
    return passed >= budget ? 0 : budget - passed;
}

// Holds the request back until no earlier answer is owed that could be mistaken for its own. It
// gets there by dropping late answers, by a resynchronising request or, where the device has none,
// by waiting for silence. False means that the job has ended or is interrupted.
bool CJob::GetInStep(CStackCS& jobLock)
{
    if (!m_pOwed)
        return true;
    const bool canResync = m_pConn->ResyncKinds() > 0;
    // A program knows nothing of what the one before it left owed.
    if (m_pOwed->FirstUse(m_Address) && canResync)
        m_pOwed->OweUnknown(m_Address);
    // Bytes that an earlier job left behind in LeaveOwedAnswers come before anything read now.
    m_pOwed->TakePending(m_LineBytes);
    DropOwedAnswers(m_LineBytes);
    int resyncs = 0;
    bool resyncAnswered = false;
    while (!m_pOwed->InStep(m_Address)) {
        // The largest value means no silence limit, so the wait below is bounded by the job's own
        // time alone.
        uint32_t silenceLeft = 0xFFFFFFFF;
        if (!canResync) {
            // Answers that stay away this long will not come.
            silenceLeft = m_pOwed->GiveUpAfterSilence(m_Address);
            if (silenceLeft == 0)
                break;
        } else if (resyncs == 0 || (resyncAnswered && resyncs < kMaxResyncs)) {
            // The extra exchange: one request whose answer ends whatever is
            // owed. Where its answer may still be that of an earlier one that
            // went unanswered, one more of another kind tells them apart.
            if (!SendResync(jobLock))
                return false;
            // A further resync is sent only after an answer of a known kind has settled a debt
            // since this one, and kMaxResyncs bounds their number.
            ++resyncs;
            resyncAnswered = false;
        }
        const uint32_t left = InStepTimeLeft();
        if (left == 0) {
            LogMsgLn("CJob - address %d still owes %zu answers at the job's time-out; its request is not sent",
                     m_Address, m_pOwed->Outstanding(m_Address));
            TerminateJob(kErrReplyTimeout);
            return false;
        }
        WaitOnPort(jobLock, std::min(left, silenceLeft));
        if (StepInterrupted())
            return false;
        // Empties the port before judging, as one read returns at most kRcvChunk bytes.
        for (;;) {
            unsigned char buffer[kRcvChunk];
            uint32_t got = 0;
            m_pPort->Rcv(buffer, sizeof buffer, got, m_PortParam);
            got = std::min<uint32_t>(got, sizeof buffer);
            if (got == 0)
                break;
            if (!m_LineBytes.AddTail(buffer, got)) {
                TerminateJob(kErrNoMemory);
                return false;
            }
        }
        // The call stands first, so it runs even if the flag is already set.
        resyncAnswered = DropOwedAnswers(m_LineBytes) || resyncAnswered;
    }
    // What is left is no answer to anything sent: the request is not out yet.
    m_LineBytes.SetSize(0);
    return true;
}

// Sends an extra request whose answer marks the end of the owed ones. The choice of its kind takes
// in the kinds that this job's answer and late answers may have.
bool CJob::SendResync(CStackCS& jobLock)
{
    const int kind =
        m_pOwed->ResyncKind(m_Address, m_pConn->ResyncKinds(), m_RequestKinds | m_pOwed->MayStillAnswer(m_Address));
    CGlbMem request;
    CGlbMem telegram;
    uint32_t length = 0;
    // A copy, so that CreateTg cannot change the option word of the job itself.
    uint64_t context = *m_pUserValue;
    // The order matters: the request has to exist before its size can set the telegram's buffer,
    // and the buffer before the telegram is built.
    if (!m_pConn->ResyncRequest(kind, request) ||
        !telegram.SetSize(m_pProtocol->NrOfFramingBytes() + m_pProtocol->OutputDataSize(request.GetSize())) ||
        m_pProtocol->CreateTg(m_Address, request.GetPtr(), request.GetSize(), telegram.GetPtr(), telegram.GetSize(),
                              length, &context) != 0 ||
        length == 0) {
        LogMsgLn("CJob - the resynchronising request of kind %d could not be made", kind);
        TerminateJob(kErrInternal);
        return false;
    }
    LogMsgLn("CJob - address %d owes %zu answers: resynchronising with a request of kind %d", m_Address,
             m_pOwed->Outstanding(m_Address), kind);
    // Owed from its first byte on: a request cut short may still be read.
    // Its answer is a plain one, whatever form the job's own answer has.
    m_pOwed->OweResync(m_Address, kind, 0, SilenceWindow());
    // Within the job's own time-out, as the rest of the wait for the line.
    return SendBytes(jobLock, telegram.GetPtr(), length, std::max<uint32_t>(InStepTimeLeft(), 1));
}

// Removes owed answers and spoilt frames from the head of the buffer until the line is in step or
// the rest gives no verdict. Returns true if an answer of a known kind from this job's address
// settled a debt.
bool CJob::DropOwedAnswers(CGlbMem& bytes)
{
    bool ofAKind = false;
    while (bytes.GetSize() > 0 && !m_pOwed->LineInStep()) {
        TgOrder order;
        // Judged as the request that owes it was: its option word tells the
        // frame's form.
        uint64_t context = m_pOwed->OldestContext(m_Address);
        m_pProtocol->CheckBuffer(bytes.GetPtr(), bytes.GetSize(), order, &context);
        if (m_pProtocol->IsAnswer(order)) {
            const int kind = KindOfAnswer(bytes, order);
            const int owner = m_pOwed->Owner(m_pProtocol->AnswerAddress(order, context), m_Address);
            uint32_t end = order.m_Order == TgOrder::Telegram ? order.m_TgLen : order.m_Len;
            // A refused or spoilt answer goes, but never the answers behind it.
            if (order.m_Order == TgOrder::Retry)
                end = std::min(end, m_pProtocol->NextFrameStart(bytes.GetPtr(), bytes.GetSize()));
            // At least one byte goes, so the loop ends even if the verdict gives a length of 0.
            bytes.DeleteHead(std::min<uint32_t>(std::max<uint32_t>(end, 1), bytes.GetSize()));
            const bool ended = m_pOwed->Answered(owner, kind);
            // One that ended nothing tells nothing of where the resync is.
            ofAKind = ofAKind || (ended && kind >= 0 && owner == m_Address);
            LogMsgLn("CJob - an answer owed to an earlier request dropped (address %d)", owner);
        } else if (order.m_Len > 0 && order.m_Order != TgOrder::Telegram) {
            // A frame that fails its check goes, but never what follows it.
            const uint32_t size = static_cast<uint32_t>(bytes.GetSize());
            const uint32_t next = m_pProtocol->NextFrameStart(bytes.GetPtr(), size);
            bytes.DeleteHead(std::max<uint32_t>(1, std::min<uint32_t>({order.m_Len, next, size})));
        } else {
            // These bytes stay: GetInStep adds what it reads later behind them and judges them
            // again.
            break;
        }
    }
    return ofAKind;
}

// Passes on what this job leaves open: tries without an answer go into the account, unread bytes
// to the next job on the line. Two sends without an answer leave m_Unanswered at 2.
void CJob::LeaveOwedAnswers()
{
    if (!m_pOwed)
        return;
    if (OwesUnansweredTries() && m_Unanswered > 0)
        m_pOwed->Owe(m_Address, m_RequestKinds, m_RequestContext, m_Unanswered, SilenceWindow());
    m_Unanswered = 0;
    if (!m_pOwed->LineInStep()) {
        // These bytes came before the reply, so they are stored first to keep the order of the
        // line.
        m_pOwed->AddPending(m_LineBytes);
        // After success only what followed the telegram is left over; after a failure it is the
        // whole receive buffer.
        m_pOwed->AddPending(m_EndRes == 0 ? m_AfterReply : *m_pReply);
    }
    m_LineBytes.SetSize(0);
    m_AfterReply.SetSize(0);
}

// Makes one round of reading and judging. If neither an end nor a retry results, the state stays
// and Run calls this again. With 2 retries and a silent device the request is sent 3 times before
// the job ends with the time-out code.
void CJob::Do_ReceivingReply(CStackCS& jobLock)
{
    if (!ReadReply(jobLock))
        return;
    RetryTp retry;
    CheckReply(retry);
    // The check may have ended the job; going on would turn a finished exchange into a retry.
    if (GetState() != ReceivingReply)
        return;
    // Judged once: the idle check and the time-out must agree.
    const bool timedOut = !retry.due && IsTimedOut();
    if (timedOut) {
        // A frame begun before the line fell idle is judged once more: one
        // that cannot complete is not kept for the next try.
        CheckIdleReply(retry);
        if (GetState() != ReceivingReply)
            return;
    }
    if (timedOut && !retry.due) {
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
    // Only a failed try uses up a retry; one the protocol asks for without a failure is free.
    if (retry.failedTry && m_RetriesLeft > 0)
        --m_RetriesLeft;
    SetState(WaitingForRetry);
}

// Waits out the delay, staying open to a cancel or a broken line, and then clears the port for the
// next try.
void CJob::Do_WaitingForRetry(CStackCS& jobLock)
{
    while (!IsTimedOut()) {
        WaitOnPort(jobLock, GetRemainingTime());
        if (StepInterrupted())
            return;
    }
    // Answers to earlier tries may be on their way: they answer this request.
    const bool keepReceived = m_Unanswered > 0;
    m_pPort->Flush(true, !keepReceived, m_PortParam);
    // With no answer outstanding, old bytes could only disturb the check of the next reply.
    if (!keepReceived)
        m_pReply->SetSize(0);
    SetState(SendingRequest);
}

void CJob::Do_Cancelling(CStackCS&)
{
    // Cleared because the cancel is being carried out now; a later run must not find it set.
    m_Cancel.store(false);
    // Cancelled because the port is being destroyed: say so.
    uint32_t broken = LineBrokenCode();
    TerminateJob(broken == kErrPortDestroyed ? broken : kErrCancelled);
}

void CJob::Do_Finishing(CStackCS&)
{
    bool keepReceived = false;
    if (m_pReply) {
        // Has to come before the reply is emptied below, because after a failure its bytes are
        // handed on to the next job.
        LeaveOwedAnswers();
        keepReceived = m_pOwed && !m_pOwed->LineInStep();
    }
    if (m_EndRes != 0 && m_pReply)
        m_pReply->SetSize(0);
    m_Telegram.SetSize(0);
    // The buffer may belong to the caller's record, which the job must not touch once it has
    // finished.
    m_pReply = nullptr;
    m_ReplyTimeout = 0;
    m_RetriesLeft = 0;
    // Received bytes are kept if answers are still owed, since the next job needs them to get in
    // step. A broken line is left alone.
    if (m_pPort && LineBrokenCode() == 0)
        m_pPort->Flush(true, !keepReceived, m_PortParam);
    m_State.store(Finished);
}
