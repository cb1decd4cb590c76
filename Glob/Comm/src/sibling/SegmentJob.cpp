/*
 * Sends a request as numbered segments through a window of overlapped slots, then puts the reply
 * segments together in order; limits and timeouts that differ between protocols come from m_Rules.
 * StartWindow prepares the window, and the job moves from SendingRequest through RequestSent to
 * ReceivingReply. The window is the run of m_NrOutstanding slots starting at m_OldestIdx: TakeACK
 * only marks slots, and RetireSlots frees them from the oldest on. The methods that take jobLock
 * release it while they wait, so state, line and cancel requests have to be checked again
 * afterwards.
 */
#include "sibling/SegmentJob.h"

#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace comm;

CSlWSegmentJob::CSlWSegmentJob(const Rules& rules, bool fileIsTemporary) : CSlWJob(fileIsTemporary), m_Rules(rules)
{
}

uint32_t CSlWSegmentJob::Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                               uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    uint32_t rc = CSlWJob::Setup(data, length, fileName, record, replyTimeoutMs, wndMsg, address, portParam);
    // A job whose setup failed does not keep its temporary file; after a successful setup
    // FinishReply removes it.
    if (rc != 0 && m_FileIsTemporary && fileName && *fileName)
        std::remove(fileName);
    return rc;
}

uint32_t CSlWSegmentJob::CancelIt()
{
    // Stored before the base class acts on the cancel, because ResumeAfterCancel needs the state
    // in which the job was interrupted.
    m_InterruptedState.store(GetState());
    return CSlWJob::CancelIt();
}

// ---- Starting and sending -------------------------------------------------

uint32_t CSlWSegmentJob::PduDeadline() const { return m_pPort->MaxIdleTime() + m_Rules.pduDeadlineMs; }

bool CSlWSegmentJob::StartWindow()
{
    if (!m_pPort || !m_pPort->IsOpen()) {
        TerminateJob(kErrPortNotOpen);
        return false;
    }
    if (EndIfLineBroken())
        return false;
    // The ring must have at least as many slots as the window, or the send loop could run out of
    // them.
    if (!TakeProtocol() || !m_pRing || m_pRing->GetSize() < m_Rules.window) {
        TerminateJob(kErrInternal);
        return false;
    }
    m_pPort->FlushSendBuf(-1);
    m_pPort->FlushRcvBuf(-1);
    const uint32_t segment = SegmentSize();
    // Rounds up: 250 bytes in segments of 100 make (250 + 99) / 100 = 3. An empty request still
    // counts as one segment, which also keeps the division in RetireSlots away from zero.
    m_NrSegments = std::max<uint32_t>(1, (m_Request.GetSize() + segment - 1) / segment);
    m_NextSegment = m_Rules.firstSegment;
    m_LastSent = false;
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_RcvBuf.SetSize(0);
    m_TimedSend = {};
    SetState(SendingRequest);
    return true;
}

void CSlWSegmentJob::TimeOldestSend()
{
    if (m_NrOutstanding == 0)
        return;
    const CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx);
    // The deadline restarts only when the oldest slot, its segment, its retry count or its wish
    // for an ACK has changed. Calling this on every pass therefore does not keep pushing the
    // timeout out.
    const SendMark mark{m_OldestIdx, slot->m_SeqNr, slot->m_RetriesLeft, slot->m_AckWanted};
    if (mark == m_TimedSend)
        return;
    m_TimedSend = mark;
    SetTimeout(PduDeadline());
}

void CSlWSegmentJob::RetireSlots()
{
    const bool sending = GetState() == SendingRequest;
    bool retired = false;
    while (m_NrOutstanding > 0) {
        CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx);
        uint32_t bytes = 0;
        // Stops at the first slot still in use, even if later ones are done, so that the window
        // remains one unbroken run.
        if (slot->GetResult(bytes, 0) == kStatusPending)
            break;
        // While the request is being sent, a segment that wants an ACK stays until it has one, as
        // it may have to be sent again. In other states a completed send is enough.
        const bool acked = !slot->m_AckWanted || slot->m_Acknowledged || NoAcks() || !sending;
        if (!acked)
            break;
        if (slot->m_AckWanted) {
            // Progress in thousandths: with first segment 1, retiring segment 2 of 3 gives done =
            // 2 and 2000 / 3 = 666.
            const uint32_t done = slot->m_SeqNr + 1u - m_Rules.firstSegment;
            m_SendProgress = static_cast<uint16_t>(std::min<uint32_t>(1000, done * 1000 / m_NrSegments));
            retired = true;
        }
        slot->Recycle(true);
        --m_NrOutstanding;
        m_OldestIdx = (m_OldestIdx + 1) % m_pRing->GetSize();
    }
    m_pOldest = m_NrOutstanding > 0 ? m_pRing->GetSlot(m_OldestIdx) : nullptr;
    if (retired)
        SendPercentMsg(0);
}

void CSlWSegmentJob::Do_SendingRequest(CStackCS& jobLock)
{
    const std::string fatalLog =
        std::string(m_Rules.name) + "::Do_SendingRequest - fatal overlapped error in the I/O subsystem!";
    for (;;) {
        // Fills the window before waiting. The deadline starts with the first segment put into an
        // empty window.
        while (!m_LastSent && m_NrOutstanding < m_Rules.window) {
            if (m_NrOutstanding == 0) {
                m_OldestIdx = 0;
                SetTimeout(PduDeadline());
            }
            if (uint32_t rc = SendNextSegment()) {
                TerminateJob(rc);
                return;
            }
        }
        if (m_NrOutstanding > 0 && !WaitForOldestSend(jobLock, fatalLog.c_str()))
            return;
        TimeOldestSend();
        if (!NoAcks()) {
            // Only an unacknowledged segment is worth waiting for.
            CSlWOverlapped* oldest = m_NrOutstanding > 0 ? m_pRing->GetSlot(m_OldestIdx) : nullptr;
            const bool waitForAck = oldest && oldest->m_AckWanted && !oldest->m_Acknowledged;
            // Without a segment to wait for, the input is still polled with a wait of 0, so that
            // early ACKs are taken in.
            if (!ReceiveAndProcess(jobLock, waitForAck ? GetRemainingTime() : 0))
                return;
            // Processing the input may have ended the job or moved it to another state; the window
            // must not be touched then.
            if (GetState() != SendingRequest || CancelRequested())
                return;
        }
        RetireSlots();
        if (m_LastSent && m_NrOutstanding == 0) {
            m_SendProgress = 1000;
            SetState(RequestSent);
            return;
        }
        // Where the protocol has no ACKs, the timeout counts only once the last segment has gone
        // out.
        if ((!NoAcks() || m_LastSent) && IsTimedOut() && !ResendUnacknowledged(m_Rules.incompleteCode, PduDeadline()))
            return;
        if (CancelRequested())
            return;
    }
}

void CSlWSegmentJob::Do_RequestSent(CStackCS& jobLock)
{
    // The request can be released here, as nothing is sent again from this state on.
    m_Request.SetSize(0);
    WaitForOutstandingSends(jobLock, kAckWaitMs);
    m_pRing->RecycleAll(true);
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_pOldest = nullptr;
    // Without ACKs the time allowed for a PDU is added to the reply timeout.
    SetTimeout(m_pPort->MaxIdleTime() + (NoAcks() ? m_Rules.pduDeadlineMs : 0) + m_ReplyTimeout);
    SetState(ReceivingReply);
}

// This state is not part of the segment sequence; reaching it is treated as an internal error.
void CSlWSegmentJob::Do_WaitingForRetry(CStackCS&) { TerminateJob(kErrInternal); }

// ---- Receiving --------------------------------------------------------------

bool CSlWSegmentJob::ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs)
{
    std::vector<unsigned char> chunk(kRcvChunkBytes);
    // The first pass waits for waitMs, later ones for what is left of the current deadline.
    // Reading goes on until a pass brings nothing, KickCheck returns true or the time is up.
    for (uint32_t wait = waitMs;; wait = GetRemainingTime()) {
        jobLock.Unlock();
        m_pPort->WaitForPortEv(wait);
        jobLock.Lock();
        // The lock was free during the wait, so the line may have broken or a cancel may have come
        // in.
        if (EndIfLineBroken() || CancelRequested())
            return false;
        uint32_t got = 0;
        const uint32_t rc = m_pPort->Rcv(chunk.data(), kRcvChunkBytes, got, m_PortParam);
        got = std::min(got, kRcvChunkBytes);
        if (got > 0 && !m_RcvBuf.AddTail(chunk.data(), got)) {
            TerminateJob(kErrNoMemory);
            return false;
        }
        // After a serial line error the bytes collected so far are dropped. Other errors are only
        // noted, and what has arrived is still processed.
        if (rc == kErrSerialLineError)
            m_RcvBuf.SetSize(0);
        else if (rc != 0)
            m_LastError = rc;
        if (got == 0 || KickCheck() || IsTimedOut())
            break;
    }
    ProcessBuffer(jobLock);
    return true;
}

void CSlWSegmentJob::TakeACK(uint16_t ackedSegment, uint16_t segment)
{
    if (GetState() == ReceivingReply)
        return;
    for (int i = 0; i < m_NrOutstanding; ++i) {
        CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx + i);
        // Marks the named segment and all those below the second number: with ackedSegment 5 and
        // segment 4, segments 5, 3 and lower are acknowledged while 4 stays open.
        if (slot->m_AckWanted && (slot->m_SeqNr == ackedSegment || slot->m_SeqNr < segment))
            slot->m_Acknowledged = 1;
    }
}

void CSlWSegmentJob::AckAllOutstanding()
{
    for (int i = 0; i < m_NrOutstanding; ++i)
        m_pRing->GetSlot(m_OldestIdx + i)->m_Acknowledged = 1;
}

bool CSlWSegmentJob::SegmentWanted(uint16_t segment) const
{
    // Refuses duplicates: those already appended to the reply and those still waiting for a gap to
    // close.
    if (segment < m_InOrder + m_Rules.firstSegment || m_Waiting.count(segment))
        return false;
    // A peer may not make the job hold more than the reply can need.
    return segment <= m_InOrder + kMaxSegmentsAhead;
}

bool CSlWSegmentJob::QueueSegment(uint16_t segment, const unsigned char* data, uint32_t length)
{
    auto mem = std::make_unique<CGlbMem>();
    if (length > 0 && !mem->AddTail(data, length)) {
        LogMsgLn("%s::ProcessRcvdPDU - Failed to convert UserData to GlbMem.", m_Rules.name);
        TerminateJob(kErrNoMemory);
        return false;
    }
    // Expects a segment that SegmentWanted has accepted, since emplace keeps an existing entry.
    // Segments without data are queued too, as they still take a number.
    m_Waiting.emplace(segment, std::move(mem));
    const auto next = [this] { return static_cast<uint16_t>(m_InOrder + m_Rules.firstSegment); };
    // Appends as long as the next number is present. With first segment 1 and one segment in
    // order, the arrival of 2 while 3 is waiting appends both and raises m_InOrder to 3.
    for (auto it = m_Waiting.find(next()); it != m_Waiting.end(); it = m_Waiting.find(next())) {
        if (uint32_t rc = AppendToReply(*it->second)) {
            TerminateJob(rc);
            return false;
        }
        m_Waiting.erase(it);
        ++m_InOrder;
    }
    return true;
}

void CSlWSegmentJob::ReportProgress(bool done, bool haveTotal, uint64_t have, uint64_t total)
{
    if (done)
        m_RcvProgress = 1000;
    else if (haveTotal && total > 0)
        m_RcvProgress = static_cast<uint16_t>(std::min<uint64_t>(1000, (have * 1000 + total / 2) / total));
    else
        m_RcvProgress = static_cast<uint16_t>(0x8000 + m_InOrder);
    SendPercentMsg(0);
}

void CSlWSegmentJob::SendAckInWindow(CStackCS& jobLock, std::unique_ptr<CGlbMem> pdu, int waitAt)
{
    // Data segments in flight wait for their ACKs, not just their sends.
    if (m_NrOutstanding >= waitAt && GetState() != SendingRequest)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
    else
        RetireSlots();
    if (m_NrOutstanding >= m_pRing->GetSize()) {
        LogMsgLn("%s::CreateAndSendACK - overlapped AckSendOp failed\r\n", m_Rules.name);
        TerminateJob(kErrOvWriteFailed);
        return;
    }
    if (m_NrOutstanding == 0)
        m_OldestIdx = 0;
    // The first free slot behind the window, worked out before the send adds to the window.
    const int index = (m_OldestIdx + m_NrOutstanding) % m_pRing->GetSize();
    if (uint32_t rc = SendInWindow(0, std::move(pdu), 0, 0)) {
        LogMsgLn("%s::CreateAndSendACK - overlapped AckSendOp failed\r\n", m_Rules.name);
        TerminateJob(rc == kStatusPending ? kErrOvWriteFailed : rc);
        return;
    }
    // An ACK is not acknowledged itself; marked like this, its slot can be retired as soon as the
    // send completes.
    m_pRing->GetSlot(index)->m_Acknowledged = 1;
    SetTimeout(PduDeadline());
}

void CSlWSegmentJob::EndReplyStep(bool done, bool started)
{
    if (GetState() != ReceivingReply || CancelRequested())
        return;
    // ACKs already sent go out while the reply keeps coming.
    RetireSlots();
    // A complete reply ends the job with success even if the deadline has passed. Otherwise a
    // timeout is told apart by whether any of the reply had begun to arrive.
    if (done)
        TerminateJob(0);
    else if (IsTimedOut())
        TerminateJob(started ? m_Rules.incompleteCode : kErrReplyTimeout);
}

// ---- Cancelling -------------------------------------------------------------

bool CSlWSegmentJob::SendCancelPDU(CStackCS& jobLock, const CGlbMem& pdu)
{
    SetTimeout(kCancelSendMs);
    COverlapped* ov = m_pPort->GetOv(true);
    uint32_t written = 0;
    uint32_t rc = ov->Send(pdu.GetPtr(), pdu.GetSize(), written, m_PortParam);
    while (rc == kStatusPending) {
        jobLock.Unlock();
        const uint32_t wait = m_pPort->WaitForPortEv(GetRemainingTime(), ov);
        jobLock.Lock();
        // The result is looked at before the wait code and the clock, so a send that completed at
        // the last moment still counts as finished.
        rc = ov->GetResult(written, 0);
        if (rc != kStatusPending)
            break;
        if (wait == sys::kWaitFailed) {
            TerminateJob(kErrPortDestroyed);
            return false;
        }
        if (IsTimedOut()) {
            LogMsgLn("%s::Do_Cancelling - SendCancelPDU failed.", m_Rules.name);
            TerminateJob(kErrInternal);
            return false;
        }
    }
    // True means that the send is no longer pending; its result code is not passed on.
    return true;
}

void CSlWSegmentJob::ResumeAfterCancel()
{
    const int interrupted = m_InterruptedState.load();
    // The job can go on only if the whole request was sent, the line is up and it was interrupted
    // between SendingRequest and ReceivingReply. The range test relies on the order of the state
    // values.
    if (!m_LastSent || LineBrokenCode() != 0 || interrupted < SendingRequest || interrupted > ReceivingReply) {
        TerminateJob(kErrCancelled);
        return;
    }
    SetTimeout(PduDeadline());
    SetState(interrupted == RequestSent ? ReceivingReply : interrupted);
}

// ---- Finishing --------------------------------------------------------------

void CSlWSegmentJob::FinishReply()
{
    // Removed whatever the outcome; post-processing below runs only for a successful job, and its
    // code becomes the job's result.
    if (m_FileIsTemporary && !m_FileName.empty())
        std::remove(m_FileName.c_str());
    if (m_EndRes == 0 && m_pReply)
        m_EndRes = PostProcessReply();
}

void CSlWSegmentJob::EndFinishing()
{
    // A failed job leaves no partial reply behind. The pointer is then dropped without freeing the
    // memory here.
    if (m_EndRes != 0 && m_pReply)
        m_pReply->SetSize(0);
    m_Telegram.SetSize(0);
    m_pReply = nullptr;
    m_ReplyTimeout = 0;
    m_RetriesLeft = 0;
    // The last ACKs may still wait in the line's output: flushing the send
    // side would take them back.
    if (m_pPort && LineBrokenCode() == 0)
        m_pPort->FlushRcvBuf(m_PortParam);
    // Comes last, when the fields above have their final values.
    SetState(Finished);
}
