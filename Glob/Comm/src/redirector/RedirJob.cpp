/*
 * Runs one redirector link as a state machine that moves between sending and receiving until the
 * job is cancelled, the port closes or an error ends it. Going out, a request is taken from the
 * connection, cut into fragments and put into a ring of overlapped sends. Coming in, bytes are
 * collected in m_InOrder, put together in m_Assembly and handed to the connection by packet type.
 * On a TCP link the bytes travel as a plain stream; otherwise frames with sequence numbers,
 * acknowledgements and re-sends go around them. The job lock is released around the waits, so
 * cancellation and port state are tested again afterwards.
 */
#include "Comm/RedirJob.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/RPCRequest.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "Comm/RedirProtocol.h"
#include "Comm/RedirResults.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

using namespace comm;

namespace {

// One STX, 13 text bytes, four CRC digits and one ETX make 19. The text below has exactly 13
// characters, and its terminating NUL is not sent.
constexpr uint32_t kR410Size = 19;
constexpr char kR410Answer[] = "iFFREDIRECTOR";

// A CRC-16 as four upper-case hex digits, least significant nibble first.
void CrcDigits(uint16_t crc, char* out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Writes exactly four characters and no NUL: 0x1A2B becomes "B2A1".
    for (int i = 0; i < 4; ++i)
        out[i] = kHex[(crc >> (4 * i)) & 0xF];
}

// The type is in the low six bits of the first byte, so the upper two are masked off. An empty
// packet gives 0.
uint8_t PacketType(const CGlbMem& packet) { return packet.GetSize() > 0 ? packet.GetPtr()[0] & 0x3F : 0; }

// The request number that a request or reply packet carries, else 0.
uint16_t PacketReqNr(const CGlbMem& packet)
{
    const uint8_t type = PacketType(packet);
    if (type == RPC_Request && packet.GetSize() >= rpc::kRequestHeaderSize)
        return rpc::GetU16(packet.GetPtr() + rpc::kReqNumber);
    if (type == RPC_Reply && packet.GetSize() >= rpc::kReplyHeaderSize)
        return rpc::GetU16(packet.GetPtr() + rpc::kRepNumber);
    return 0;
}

} // namespace

CRedirJob::CRedirJob(bool fileIsTemporary) : CSlWJob(fileIsTemporary) {}

// A request still being sent is ended with a code here, not silently dropped with the job.
CRedirJob::~CRedirJob() { EndCurrentRequest(kErrRedirJobEnded); }

// The general set-up is refused; a link job is set up through SetupLink.
uint32_t CRedirJob::Setup(const void*, uint32_t, const char*, CommResTp*, uint32_t, const WndMsgTp*, int, int)
{
    return kErrNotSupported;
}

uint32_t CRedirJob::SetupLink(CommResTp* record)
{
    // The result is returned only at the end, so the link state below is reset even when the base
    // set-up fails. m_LinkBroken and m_PendingResult are cleared here and not in Do_Starting.
    uint32_t rc = CJob::Setup(nullptr, 0, nullptr, record, kMaxWaitMs, nullptr, -1, -1);
    EndCurrentRequest(kErrRedirJobEnded);
    m_FragIdx = 0;
    m_LastFragSent = false;
    m_InOrder.SetSize(0);
    m_Assembly.SetSize(0);
    m_RcvReplyNr = 0;
    m_SendSeq = -1;
    m_RcvSeq = -1;
    m_PendingResult = 0;
    m_LinkBroken = false;
    return rc;
}

bool CRedirJob::IsRedirPortClass(CPort* port)
{
    return dynamic_cast<CRedirPort*>(port) != nullptr;
}

// ---- window ----------------------------------------------------------------

CRedirOverlapped* CRedirJob::SlotAt(int k) const
{
    auto* ring = static_cast<CRedirOvArray*>(m_pRing);
    // Slots are counted from the oldest and wrap round: in a ring of 4 with the oldest at 3, k = 2
    // is slot 1. With k equal to m_NrOutstanding this is the next free slot, which SendFragment
    // uses.
    return ring->GetRedirSlot((m_OldestIdx + k) % ring->GetSize());
}

// Null when the window is empty, so callers that use the result directly must first know that
// something is outstanding.
CRedirOverlapped* CRedirJob::Oldest() const { return m_NrOutstanding > 0 ? SlotAt(0) : nullptr; }

void CRedirJob::EmptyWindow()
{
    // The ring may be missing when the job could not start; the counters are reset all the same.
    if (m_pRing)
        m_pRing->RecycleAll(true);
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_pOldest = nullptr;
}

void CRedirJob::CancelPortIo()
{
    // Flushing both directions is the fallback when the port reports that it could not cancel its
    // I/O.
    if (!m_pPort->CancelIO())
        m_pPort->Flush(true, true, m_PortParam);
}

bool CRedirJob::EndIfPortCloses()
{
    // A port being destroyed ends its link even when the job did not see
    // the cancel (it came before the job ran): the port's waits no longer
    // block, and a broken link would otherwise go round for ever.
    if (m_pPort->GetEventFlags() & CPort::kEvTerminate) {
        TerminateJob(kErrPortDestroyed);
        return true;
    }
    // Any state but Open ends the job too. True tells the caller to return at once, since the job
    // has been terminated.
    if (m_pPort->GetState() == PortState::Open)
        return false;
    TerminateJob(kErrCancelled);
    return true;
}

// Frees slots strictly from the oldest on and stops at the first that cannot go. False means that
// a send is still pending after limitMs, or that a cancel came; true can still leave an
// unacknowledged frame in the window, so callers look at m_NrOutstanding. A limit of 0 only polls.
bool CRedirJob::RetireSends(CStackCS& jobLock, uint32_t limitMs)
{
    const uint32_t start = sys::TickCount();
    while (m_NrOutstanding > 0) {
        CRedirOverlapped* slot = Oldest();
        uint32_t bytes = 0;
        if (slot->GetResult(bytes, 0) == kStatusPending) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 gives 0x20.
            const uint32_t passed = sys::TickCount() - start;
            if (limitMs == 0 || passed >= limitMs)
                return false;
            // The wait runs without the job lock so that other threads can reach the job; a cancel
            // can arrive meanwhile and is tested once the lock is held again.
            jobLock.Unlock();
            m_pPort->WaitForPortEv(limitMs - passed, slot);
            jobLock.Lock();
            if (CancelRequested())
                return false;
            continue;
        }
        // A framed data frame stays until it is acknowledged.
        if (!m_TcpMode && slot->m_AckWanted && !slot->m_Acknowledged)
            return true;
        slot->Recycle(true);
        --m_NrOutstanding;
        m_OldestIdx = (m_OldestIdx + 1) % m_pRing->GetSize();
        // The timer belongs to the oldest send, so the next one in line gets a full period of its
        // own.
        if (m_NrOutstanding > 0)
            SetTimeout(m_pPort->MaxIdleTime() + kResendExtraMs);
    }
    m_pOldest = Oldest();
    return true;
}

// Takes over the fragment and starts its send in the next free slot. 0 means started; a full
// window gives kErrState. The slot counts as outstanding only when the send reports
// kStatusPending.
uint32_t CRedirJob::SendFragment(std::unique_ptr<CGlbMem> fragment, bool ackWanted, bool dataFrame)
{
    if (m_NrOutstanding >= m_pRing->GetSize())
        return kErrState;
    // An empty window starts again at slot 0, and the timer starts with its first send.
    if (m_NrOutstanding == 0) {
        m_OldestIdx = 0;
        SetTimeout(m_pPort->MaxIdleTime() + kResendExtraMs);
    }
    uint64_t header = 0;
    if (!m_TcpMode) {
        const bool first = fragment->GetSize() > 1 && (fragment->GetPtr()[1] & 0x80) != 0;
        // Only data frames use up a sequence number: the first after -1 is 0, and kSeqCount - 1 is
        // followed by 0. Other frames carry -1. Each framed send also carries m_RcvSeq, so data
        // going out acknowledges data that came in.
        if (dataFrame)
            m_SendSeq = m_SendSeq < 0 ? 0 : (m_SendSeq + 1) % redir::kSeqCount;
        header = redir::MakeLinkHeader(first, dataFrame ? m_SendSeq : -1, m_RcvSeq);
    }
    CRedirOverlapped* slot = SlotAt(m_NrOutstanding);
    uint32_t written = 0;
    // Re-sends exist only for framed sends that want an acknowledgement; on TCP the count is 0.
    const int retries = (!m_TcpMode && ackWanted) ? m_pRedirProt->MaxNrRetries() : 0;
    uint32_t rc = slot->Send(std::move(fragment), written, m_PortParam, m_TcpMode ? nullptr : m_pRedirProt, header,
                             ackWanted ? 1 : 0, retries);
    if (rc != kStatusPending)
        return rc;
    ++m_NrOutstanding;
    m_pOldest = Oldest();
    m_pRedirConn->NoteLastPacketSent(sys::TickCount());
    return 0;
}

void CRedirJob::SendAckFrame(CStackCS& jobLock)
{
    if (m_TcpMode)
        return;
    RetireSends(jobLock);
    // No separate acknowledgement is needed while the current request still has fragments to send,
    // because their headers carry m_RcvSeq. With a full window there is no slot for one.
    if (m_NrOutstanding >= m_pRing->GetSize() || (m_pCurReq && !m_LastFragSent))
        return;
    uint32_t rc = SendFragment(std::make_unique<CGlbMem>(), false, false);
    if (rc != 0)
        m_PendingResult = rc;
}

void CRedirJob::SendStopPacket(uint8_t type, uint16_t number)
{
    // A single packet, not numbered and not fragmented.
    auto packet = std::make_unique<CGlbMem>();
    if (!packet->SetSize(rpc::kHeaderSize + 2)) {
        m_PendingResult = kErrNoMemory;
        return;
    }
    RPCPacketTp h;
    h.m_Type = type;
    h.m_Length = 2;
    h.Write(packet->GetPtr());
    rpc::PutU16(packet->GetPtr() + rpc::kHeaderSize, number);
    // The frame around it does take a sequence number and wants an acknowledgement in framed mode,
    // so it occupies the window like a fragment.
    uint32_t rc = SendFragment(std::move(packet), !m_TcpMode, true);
    if (rc != 0)
        m_PendingResult = rc;
}

// ---- starting and sending ------------------------------------------------

void CRedirJob::Do_Starting(CStackCS&)
{
    // The connection is found first because the ring comes from it, and EndCurrentRequest further
    // down uses it to clear the connection's current request.
    m_pRedirConn = dynamic_cast<CRedirConnection*>(m_pConn);
    m_pRing = m_pRedirConn ? m_pRedirConn->GetRing() : nullptr;
    if (!m_pPort || !m_pRing || m_pRing->GetSize() == 0) {
        TerminateJob(kErrInternal);
        return;
    }
    EmptyWindow();
    // This choice holds for the whole run: framing, acknowledgements, re-sends, receive buffer and
    // fragment size all depend on it.
    m_TcpMode = (m_pPort->GetPropertyFlags() & CPort::kPropTcpLink) != 0;
    m_pRedirProt = dynamic_cast<CRedirProtocol*>(m_pProtocol);
    if (!m_TcpMode && !m_pRedirProt) {
        TerminateJob(kErrInternal);
        return;
    }
    m_FragSize = !m_TcpMode ? kFramedFragmentSize
                            : (IsRedirPortClass(m_pPort) ? kRedirPortFragmentSize : kTcpFragmentSize);
    EndCurrentRequest(kErrRedirJobEnded);
    m_FragIdx = 0;
    m_LastFragSent = false;
    // The same buffer under a second name. It collects raw frames; on TCP the bytes read go
    // straight to m_InOrder.
    m_pRcvBuf = m_pReply;
    m_pRcvBuf->SetSize(0);
    m_InOrder.SetSize(0);
    m_Assembly.SetSize(0);
    if (m_pRedirConn)
        m_pRedirConn->NoteUnfinished(0);
    // -1 means that no frame has been sent or accepted yet; PutIntoReorder then waits for one that
    // starts a packet.
    m_SendSeq = -1;
    m_RcvSeq = -1;
    m_Worked = false;
    for (auto& entry : m_Reorder)
        entry.reset();
    SetState(SendingRequest);
}

// False means that nothing is queued. True does not promise a current request: one without a
// usable header is ended here and m_pCurReq stays null, which Do_SendingRequest tests for.
bool CRedirJob::TakeNextRequest()
{
    std::unique_ptr<CRPCRequest> request = m_pRedirConn->GetRPCRequestToForward();
    if (!request)
        return false;
    CRPCPacket* packet = request->GetPacket();
    if (!packet || packet->GetSize() < rpc::kHeaderSize) {
        m_pRedirConn->ClearCurrent();
        CRPCRequest::Terminate(std::move(request), kErrInternal);
        return true;
    }
    m_LastPacketNr = rpc::NextPacketNr(m_LastPacketNr);
    // The low seven bits take the packet number and the top bit is kept: 0x80 with number 5
    // becomes 0x85.
    packet->GetPtr()[1] = static_cast<unsigned char>((packet->GetPtr()[1] & 0x80) | m_LastPacketNr);
    m_FragIdx = 0;
    m_LastFragSent = false;
    request->PostProgress(0, 0, 0);
    m_pCurReq = std::move(request);
    return true;
}

// Does nothing when no request is held, so the ending paths can call it without testing first.
void CRedirJob::EndCurrentRequest(uint32_t code)
{
    if (!m_pCurReq)
        return;
    if (m_pRedirConn)
        m_pRedirConn->ClearCurrent();
    CRPCRequest::Terminate(std::move(m_pCurReq), code);
}

void CRedirJob::FailLink(uint32_t code)
{
    EndCurrentRequest(code);
    CancelPortIo();
    EmptyWindow();
    m_pPort->PretendLineBroken(code);
    // Everything queued and waiting ends now, not after the next wait.
    m_pRedirConn->NotifyLineBroken(code);
    // From here on Do_ReceivingReply only waits until the port closes or the job is cancelled;
    // nothing is read or sent until SetupLink clears the flag.
    m_LinkBroken = true;
    SetState(ReceivingReply);
}

// Needs a non-empty window. True means that sending may go on; false means that the oldest frame
// was just re-sent or the link has failed, and the state is already set to receiving.
bool CRedirJob::CheckResend()
{
    CRedirOverlapped* oldest = Oldest();
    uint32_t bytes = 0;
    const bool completed = oldest->GetResult(bytes, 0) != kStatusPending;
    if (!IsTimedOut() && !(oldest->m_ResendDue && completed))
        return true;
    // Timed out and not even sent: a re-send could not get through either, so the link is given
    // up.
    if (!completed) {
        LogMsgLn("CRedirJob::Do_SendingRequest - send did not complete (0x%X)", kErrRedirLinkFailure);
        FailLink(kErrRedirLinkFailure);
        return false;
    }
    if (m_TcpMode || !oldest->m_AckWanted || oldest->m_Acknowledged)
        return true;
    if (oldest->m_RetriesLeft <= 0) {
        LogMsgLn("CRedirJob::Do_SendingRequest - frame %d not acknowledged after its re-sends (0x%X)",
                 oldest->m_SeqNr, kErrRedirLinkFailure);
        FailLink(kErrRedirLinkFailure);
        return false;
    }
    // The timer runs from before the frame is on the wire.
    SetTimeout(m_pPort->MaxIdleTime() + kResendExtraMs);
    uint32_t written = 0;
    // The current m_RcvSeq goes along, so that the repeated frame does not carry an outdated
    // acknowledgement.
    uint32_t rc = oldest->ReSend(written, m_PortParam, m_RcvSeq);
    if (rc != kStatusPending) {
        LogMsgLn("CRedirJob::Do_SendingRequest - re-send failed (0x%X)", rc);
        FailLink(kErrRedirLinkFailure);
        return false;
    }
    // The later unacknowledged frames follow in turn as they become the oldest.
    for (int k = 1; k < m_NrOutstanding; ++k) {
        // With frames 5, 6 and 7 outstanding, 5 is re-sent now while 6 and 7 are marked; each goes
        // out without waiting for its own time-out once it is the oldest.
        CRedirOverlapped* slot = SlotAt(k);
        if (slot->m_AckWanted && !slot->m_Acknowledged)
            slot->m_ResendDue = 1;
    }
    SetState(ReceivingReply);
    return false;
}

bool CRedirJob::SendNextFragment()
{
    // A stop is looked for before each fragment, so a long request can be broken off halfway. The
    // far end gets a RPC_RequestCancelled only when it asked for the stop itself.
    const uint16_t number = PacketReqNr(*m_pCurReq->GetPacket());
    const CRedirConnection::StopTp stop = m_pRedirConn->TakeStopOfCurrent(number);
    if (stop != CRedirConnection::StopTp::None) {
        EndCurrentRequest(kErrCancelled);
        if (stop == CRedirConnection::StopTp::ByPeer)
            SendStopPacket(RPC_RequestCancelled, number);
        return false;
    }
    std::unique_ptr<CGlbMem> fragment;
    bool last = false;
    uint32_t rc = m_pCurReq->MakeFragment(m_FragIdx, m_FragSize, fragment, last);
    if (rc != 0) {
        TerminateJob(rc);
        return false;
    }
    const uint64_t total = CRPCPacket::GetHeader(*m_pCurReq->GetPacket())->Size();
    // Progress is in thousandths: of 10000 bytes in fragments of 4000, index 1 gives 8000 and so
    // 800; index 2 would give 12000, is capped at 10000 and gives 1000. The 64-bit type keeps the
    // multiplication from overflowing.
    const uint64_t sent = std::min<uint64_t>(total, uint64_t{m_FragIdx + 1} * m_FragSize);
    m_pCurReq->PostProgress(static_cast<uint32_t>(sent * 1000 / total), 0, 0);
    rc = SendFragment(std::move(fragment), !m_TcpMode, true);
    if (rc != 0) {
        // Nothing later would get through either.
        const uint32_t broken = LineBrokenCode();
        LogMsgLn("CRedirJob::Do_SendingRequest - send failed (0x%X)", rc);
        // The line's own code says more than the failed send, so it is preferred when there is
        // one.
        FailLink(broken != 0 ? broken : rc);
        return false;
    }
    ++m_FragIdx;
    m_LastFragSent = last;
    return true;
}

void CRedirJob::RequestDone(CStackCS& jobLock)
{
    m_pRedirConn->ClearCurrent();
    std::unique_ptr<CRPCRequest> request = std::move(m_pCurReq);
    // A request with a result record moves on to wait for its reply; one without is released when
    // this method returns.
    if (request->GetCommRes())
        m_pRedirConn->NotifyRequestForwarded(std::move(request), m_RcvReplyNr, m_RcvReplyTime);
    // With no new request to carry it, the acknowledgement of data already received needs its own
    // frame. On TCP SendAckFrame returns at once.
    if (!m_pRedirConn->NewRPCRequestAvailable() && m_InOrder.GetSize() > 0)
        SendAckFrame(jobLock);
}

void CRedirJob::Do_SendingRequest(CStackCS& jobLock)
{
    if (CancelRequested() || EndIfPortCloses())
        return;
    // A stop may go between two fragments of the current request. If no slot is free it stays
    // noted, and StayReceiving sends the job back here for it.
    if (uint16_t stop = m_pRedirConn->StopNrToSend()) {
        RetireSends(jobLock);
        if (m_NrOutstanding < m_pRing->GetSize()) {
            SendStopPacket(RPC_StopSending, stop);
            m_pRedirConn->StopSent(stop);
        }
    }
    if (!m_pCurReq && !TakeNextRequest()) {
        RetireSends(jobLock);
        SetState(ReceivingReply);
        return;
    }
    // The request taken was unusable and has been ended; the state is unchanged, so the next pass
    // takes another.
    if (!m_pCurReq)
        return;
    RetireSends(jobLock);
    // With a full window only an acknowledgement or a completed send helps, and acknowledgements
    // are read in the receiving state. A due re-send must go on to CheckResend, though.
    if (m_NrOutstanding >= m_pRing->GetSize() && !IsTimedOut() && !Oldest()->m_ResendDue) {
        SetState(ReceivingReply);
        return;
    }
    if (m_NrOutstanding > 0 && !CheckResend())
        return;
    if (!m_LastFragSent && !SendNextFragment())
        return;
    RetireSends(jobLock);
    if (m_LastFragSent && m_NrOutstanding == 0) {
        RequestDone(jobLock);
        SetState(ReceivingReply);
        return;
    }
    // With fragments left and a slot free the state stays SendingRequest, so the window is filled
    // before the job turns to reading.
    if (m_LastFragSent || m_NrOutstanding >= m_pRing->GetSize())
        SetState(ReceivingReply);
}

// ---- receiving ---------------------------------------------------------------

uint32_t CRedirJob::ReceiveWait(COverlapped*& ov) const
{
    ov = nullptr;
    // Here 0 stands for no period given, not for the shortest one, which is why the cases below
    // replace it instead of taking a minimum with it.
    uint32_t ms = std::min(kMaxWaitMs, m_pRedirConn->GetTOPeriod());
    if (CRedirOverlapped* oldest = Oldest()) {
        uint32_t bytes = 0;
        if (oldest->GetResult(bytes, 0) == kStatusPending) {
            // Woken when the send completes.
            ov = oldest;
            if (ms == 0)
                ms = kMaxWaitMs;
        } else if (!m_TcpMode && oldest->m_AckWanted && !oldest->m_Acknowledged) {
            // The wait must not outlast the re-send timer: with 300 ms left, a period of 100 stays
            // 100 and a period of 0 becomes 300.
            const uint32_t left = GetRemainingTime();
            ms = ms == 0 ? left : std::min(ms, left);
            return ms;
        }
    }
    if (ms == 0 && !m_TcpMode && m_pCurReq)
        ms = kMaxWaitMs;
    return ms;
}

void CRedirJob::AnswerGetAddrR410(CStackCS& jobLock, unsigned char* bytes, uint32_t& count)
{
    // The count is tested first, so bytes 5 and 18 are read only when 19 bytes are there. The
    // query is recognised only at the start of what one read delivered.
    if (count <= kR410Size - 1 || bytes[0] != redir::kSTX || bytes[18] != redir::kETX || bytes[5] != 'i')
        return;
    char digits[4];
    CrcDigits(CRedirProtocol::CalcCRC16(bytes + 1, 13), digits);
    if (std::memcmp(bytes + 14, digits, 4) != 0)
        return;
    // The query is cut out so that it does not reach the link's data: of 25 bytes read, the last 6
    // remain.
    std::memmove(bytes, bytes + kR410Size, count - kR410Size);
    count -= kR410Size;
    unsigned char answer[kR410Size];
    answer[0] = redir::kSTX;
    std::memcpy(answer + 1, kR410Answer, 13);
    CrcDigits(CRedirProtocol::CalcCRC16(answer + 1, 13), reinterpret_cast<char*>(answer + 14));
    answer[18] = redir::kETX;
    // The answer has its own overlapped send outside the ring, so it takes no window slot and no
    // sequence number.
    if (!m_pR410Ov)
        m_pR410Ov = std::make_unique<COverlapped>(m_pPort);
    m_pR410Ov->Recycle();
    uint32_t written = 0;
    uint32_t rc = m_pR410Ov->Send(answer, kR410Size, written, m_PortParam);
    const uint32_t start = sys::TickCount();
    while (rc == kStatusPending && sys::TickCount() - start < kR410AnswerWaitMs) {
        jobLock.Unlock();
        m_pPort->WaitForPortEv(kR410AnswerWaitMs - (sys::TickCount() - start), m_pR410Ov.get());
        jobLock.Lock();
        rc = m_pR410Ov->GetResult(written, 0);
    }
    if (rc == kStatusPending)
        CancelPortIo();
}

bool CRedirJob::HeadPacketComplete() const
{
    // Without a readable header the packet counts as incomplete; bytes of a following packet may
    // already be behind it.
    const auto header = CRPCPacket::GetHeader(m_InOrder);
    return header && m_InOrder.GetSize() >= header->Size();
}

bool CRedirJob::HeadTooLarge() const { return CRPCPacket::AnnouncedSize(m_InOrder) > kMaxRcvFragment; }

// Collects input until there is something to work on, nothing more comes or the read limit is
// reached. False means that the caller must return at once: the job is ending or the line is
// broken.
bool CRedirJob::ReadPass(CStackCS& jobLock)
{
    if (m_ReadBuf.size() < kRcvChunkSize)
        m_ReadBuf.resize(kRcvChunkSize);
    for (int reads = 0; reads < kMaxReadsPerPass;) {
        if (m_TcpMode && m_pRedirConn->MustWaitForRoom()) {
            // Unfinished packets of all links hold what they may: this one
            // reads on once room is made (the server ends a link for it).
            jobLock.Unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(kRoomWaitMs));
            jobLock.Lock();
            return !CancelRequested() && !EndIfPortCloses();
        }
        COverlapped* ov = nullptr;
        const uint32_t ms = ReceiveWait(ov);
        jobLock.Unlock();
        // After a packet from the far end the next hand-off (the caller's
        // next request, the answer to a request) usually comes sooner than
        // a blocked thread is woken.
        if (!ov && ms > 0 && std::exchange(m_Worked, false))
            m_pPort->SpinForPortEvOrInput();
        m_pPort->WaitForPortEv(ms, ov);
        jobLock.Lock();
        if (CancelRequested() || EndIfPortCloses())
            return false;
        uint32_t got = 0;
        uint32_t rc = m_pPort->Rcv(m_ReadBuf.data(), kRcvChunkSize, got, m_PortParam);
        got = std::min(got, kRcvChunkSize);
        AnswerGetAddrR410(jobLock, m_ReadBuf.data(), got);
        uint32_t broken = 0;
        if (m_pPort->LineBroken(broken)) {
            // The request being sent is in no list that the line's end ends.
            EndCurrentRequest(broken);
            m_pRedirConn->NotifyLineBroken(broken);
            m_LinkBroken = true;
            return false;
        }
        // Tested a second time because answering the query may have released the job lock.
        if (CancelRequested())
            return false;
        m_pRedirConn->MonitorTimeouts(m_RcvReplyNr, m_RcvReplyTime);
        m_pRedirConn->CheckForwardedDevJobs();
        // A TCP stream is already in order; framed input first has to pass through WorkOffFrames.
        CGlbMem& target = m_TcpMode ? m_InOrder : *m_pRcvBuf;
        if (got > 0 && !target.AddTail(m_ReadBuf.data(), got)) {
            TerminateJob(kErrNoMemory);
            return false;
        }
        // After a line error the collected bytes cannot be trusted as frames and are dropped,
        // including those just added. Other errors are only noted, and reading goes on.
        if (rc == kErrSerialLineError)
            m_pRcvBuf->SetSize(0);
        else if (rc != 0)
            m_PendingResult = rc;
        if (got == 0)
            break;
        ++reads;
        if (m_TcpMode ? HeadPacketComplete() || HeadTooLarge()
                      : m_pRedirProt->KickCheckBuffer(m_pRcvBuf->GetPtr(), m_pRcvBuf->GetSize(), 0))
            break;
    }
    return true;
}

void CRedirJob::ProcessAck(CStackCS& jobLock, uint64_t header)
{
    const int ack = redir::AckSeq(header);
    if (ack < 0)
        return;
    bool marking = false;
    bool any = false;
    // An acknowledgement covers the frame it names and all older ones, so the walk goes from the
    // newest back. With 5, 6 and 7 outstanding, 6 marks 6 and 5 and leaves 7. A number that is not
    // in the window marks nothing.
    for (int k = m_NrOutstanding - 1; k >= 0; --k) {
        CRedirOverlapped* slot = SlotAt(k);
        if (slot->m_Acknowledged)
            break;
        if (!slot->m_AckWanted)
            continue;
        if (!marking && slot->m_SeqNr == ack)
            marking = true;
        if (marking) {
            slot->m_Acknowledged = 1;
            any = true;
        }
    }
    if (any)
        RetireSends(jobLock);
}

uint32_t CRedirJob::PutIntoReorder(uint64_t header, std::unique_ptr<CGlbMem> data)
{
    const int seq = redir::SendSeq(header);
    if (seq < 0 || seq >= redir::kSeqCount)
        return 0;
    if (m_RcvSeq < 0) {
        // The first frame accepted must start a packet.
        if (!redir::IsFirstFragment(header))
            return 0;
        m_RcvSeq = seq;
        return m_InOrder.AddTail(data.get()) ? 0 : kErrNoMemory;
    }
    // The distance is taken modulo kSeqCount: after kSeqCount - 1, frame 0 is 1 ahead. Duplicates
    // and frames outside the window are dropped with result 0, since they are no error.
    const int ahead = (seq - m_RcvSeq + redir::kSeqCount) % redir::kSeqCount;
    if (ahead < 1 || ahead > kWindow || m_Reorder[seq])
        return 0;
    m_Reorder[seq] = std::move(data);
    for (;;) {
        // Moves on as far as there is no gap: after 4, frame 6 waits in m_Reorder; when 5 comes,
        // both are appended and m_RcvSeq becomes 6.
        const int next = (m_RcvSeq + 1) % redir::kSeqCount;
        if (!m_Reorder[next])
            return 0;
        if (!m_InOrder.AddTail(m_Reorder[next].get()))
            return kErrNoMemory;
        m_Reorder[next].reset();
        m_RcvSeq = next;
    }
}

void CRedirJob::WorkOffFrames(CStackCS& jobLock)
{
    for (;;) {
        const uint32_t before = m_pRcvBuf->GetSize();
        bool got = false;
        uint64_t header = 0;
        std::unique_ptr<CGlbMem> data;
        uint32_t rc = m_pRedirProt->ExtractTelegram(*m_pRcvBuf, got, header, data);
        if (rc != 0)
            m_PendingResult = rc;
        if (got) {
            // The acknowledgement is worked off first because it can free the slot that
            // SendAckFrame needs below.
            ProcessAck(jobLock, header);
            if (redir::FrameKind(header) == 0 && data && data->GetSize() > 0) {
                rc = PutIntoReorder(header, std::move(data));
                if (rc != 0) {
                    TerminateJob(rc);
                    return;
                }
                // Also done when the frame was dropped as a duplicate: the far end may have missed
                // the earlier acknowledgement and would otherwise repeat it again.
                if (m_RcvSeq >= 0)
                    SendAckFrame(jobLock);
            }
        } else if (m_pRcvBuf->GetSize() >= before) {
            return;
        }
    }
}

void CRedirJob::HandleStop()
{
    const auto header = CRPCPacket::GetHeader(m_InOrder);
    if (header->m_Length >= 2)
        m_pRedirConn->PeerStops(rpc::GetU16(m_InOrder.GetPtr() + rpc::kHeaderSize), false);
    // The whole packet goes, even when it was too short to hold a number; otherwise WorkOffStream
    // would meet it again for ever.
    m_InOrder.DeleteHead(static_cast<unsigned long>(header->Size()));
}

void CRedirJob::Dispatch(std::unique_ptr<CRPCPacket> packet)
{
    // Valid only while the packet is here: the cases that move it on do not use this pointer.
    // Those that read through it test the size first.
    const unsigned char* p = packet->GetPtr();
    switch (PacketType(*packet)) {
    case RPC_Request:
        m_pRedirConn->ProcessRcvdRequest(std::move(packet));
        break;
    case RPC_RegisterSharedDevice:
        m_pRedirConn->RegisterSharedDevice(*packet);
        break;
    case RPC_UnregisterSharedDevice:
        m_pRedirConn->UnregisterSharedDevice(*packet);
        break;
    case RPC_CancelRequest:
        // A cancel of what this side sends stops it; any other is served.
        if (packet->GetSize() >= rpc::kHeaderSize + RPCTp_CancelRequest::kSize &&
            !m_pRedirConn->PeerStops(RPCTp_CancelRequest::Read(p + rpc::kHeaderSize).m_ReqNr, true))
            m_pRedirConn->ProcessCancelRequest(*packet);
        break;
    case RPC_Reply:
        m_pRedirConn->ProcessRcvdReply(std::move(packet));
        break;
    case RPC_RequestCancelled:
        if (packet->GetSize() >= rpc::kHeaderSize + 2)
            m_pRedirConn->NotifyRequestCancelled(rpc::GetU16(p + rpc::kHeaderSize), kErrCancelled);
        break;
    case RPC_Notification:
        // The server's word that it closes the link; other notifications
        // are not acted upon.
        if (packet->GetSize() >= rpc::kHeaderSize + 6 &&
            rpc::GetU16(p + rpc::kHeaderSize) == CRedirConnection::kNotifyClosing &&
            rpc::GetU32(p + rpc::kHeaderSize + 2) == CRedirConnection::kClosingValue)
            m_pRedirConn->NoteServerClosing();
        break;
    default:
        break;
    }
}

bool CRedirJob::CheckHeadSize()
{
    if (!HeadTooLarge())
        return true;
    // No sender cuts such a fragment: waiting for it would wedge the link.
    LogMsgLn("CRedirJob::Do_ReceivingReply - fragment of %llu bytes announced, at most %u are taken: "
             "link failed (0x%X)",
             static_cast<unsigned long long>(CRPCPacket::AnnouncedSize(m_InOrder)), kMaxRcvFragment,
             kErrTgCorrupt);
    // Cleared only after the message above, which reads the announced size from this buffer.
    m_InOrder.Recycle();
    FailLink(kErrTgCorrupt);
    return false;
}

void CRedirJob::WorkOffStream()
{
    while (CheckHeadSize() && HeadPacketComplete()) {
        const auto head = CRPCPacket::GetHeader(m_InOrder);
        // Handled before assembly, so that a stop can come between the fragments of another packet
        // without disturbing m_Assembly.
        if (head->m_Type == RPC_StopSending) {
            HandleStop();
            continue;
        }
        // A different packet number means that the packet put together so far is not being
        // continued, so its reply no longer counts as arriving.
        if (m_Assembly.GetSize() > 1 && (m_Assembly.GetPtr()[1] & 0x7F) != head->m_PacketNr)
            SetReplyArriving(0);
        bool taken = false;
        bool complete = false;
        uint32_t rc = CRPCPacket::TakeFragment(m_InOrder, m_Assembly, taken, complete);
        // Nothing was removed from m_InOrder, so another round would find the same bytes.
        if (!taken)
            break;
        m_pRedirConn->NoteUnfinished(complete ? 0 : m_Assembly.Room());
        m_pRedirConn->NoteLastPacketRcvd(sys::TickCount());
        m_Worked = true;
        if (rc != 0) {
            m_PendingResult = rc;
            SetReplyArriving(0);
            continue;
        }
        if (PacketType(m_Assembly) == RPC_Reply && m_Assembly.GetSize() >= rpc::kReplyHeaderSize)
            SetReplyArriving(rpc::GetU16(m_Assembly.GetPtr() + rpc::kRepNumber));
        if (!complete)
            continue;
        auto packet = std::make_unique<CRPCPacket>();
        packet->Move(m_Assembly);
        // Cleared before the hand-over, so that a complete reply is not still noted as arriving
        // while it is processed.
        SetReplyArriving(0);
        Dispatch(std::move(packet));
        m_Assembly.SetSize(0);
    }
    // What is left here is a reply with fragments still to come; its request can be told how far
    // it has got.
    if (PacketType(m_Assembly) == RPC_Reply)
        m_pRedirConn->SearchReqAndSendPercentMsgReply(m_Assembly);
}

void CRedirJob::SetReplyArriving(uint16_t number)
{
    m_RcvReplyNr = number;
    // Each further fragment renews the time. Number and time are what MonitorTimeouts gets, so a
    // reply that keeps arriving can be told from one that has stalled.
    m_RcvReplyTime = number != 0 ? sys::TickCount() : 0;
    m_pRedirConn->SetReplyArriving(number);
}

bool CRedirJob::StayReceiving()
{
    // Staying makes sense only when the window is full and no stop is waiting, as otherwise
    // something could be sent. A full window is never empty here, so Oldest() is not null below.
    if (m_NrOutstanding < m_pRing->GetSize() || m_pRedirConn->StopNrToSend() != 0)
        return false;
    CRedirOverlapped* oldest = Oldest();
    uint32_t bytes = 0;
    const bool sent = oldest->GetResult(bytes, 0) != kStatusPending;
    // The exception is a frame that was sent but not acknowledged in time: its re-send happens in
    // the sending state.
    return !(sent && oldest->m_AckWanted && !oldest->m_Acknowledged && IsTimedOut());
}

void CRedirJob::Do_ReceivingReply(CStackCS& jobLock)
{
    if (EndIfPortCloses())
        return;
    if (m_LinkBroken) {
        RetireSends(jobLock);
        jobLock.Unlock();
        m_pPort->WaitForPortEv(kMaxWaitMs);
        jobLock.Lock();
        return;
    }
    if (!ReadPass(jobLock))
        return;
    if (!m_TcpMode)
        WorkOffFrames(jobLock);
    // Working off the frames can terminate the job, and then the stream must not be touched.
    if (GetState() != ReceivingReply)
        return;
    // A reply can come with the acknowledgement of its request's last
    // frame: the request goes to the reply list before the reply is read.
    if (m_pCurReq && m_LastFragSent) {
        RetireSends(jobLock);
        if (m_NrOutstanding == 0)
            RequestDone(jobLock);
    }
    WorkOffStream();
    if (m_LinkBroken)
        return;
    if (m_NrOutstanding >= m_pRing->GetSize())
        RetireSends(jobLock);
    if (!StayReceiving())
        SetState(SendingRequest);
}

// ---- ending ------------------------------------------------------------------

void CRedirJob::Do_Finishing(CStackCS& jobLock)
{
    // Read before PretendLineBroken below can set a code, so that the request and the connection
    // learn the real reason.
    const uint32_t broken = LineBrokenCode();
    EndCurrentRequest(broken != 0 ? broken : kErrRedirJobEnded);
    if (m_pRing) {
        // On a broken line the sends are dropped at once instead of being waited for.
        if (broken != 0) {
            CancelPortIo();
            EmptyWindow();
        }
        if (!WaitForOutstandingSends(jobLock, kFinishSendWaitMs)) {
            LogMsgLn("CRedirJob::Do_Cancelling - failed to complete overlapped Send()");
            m_pPort->PretendLineBroken(kErrRedirLinkFailure);
            CancelPortIo();
        }
        EmptyWindow();
    }
    m_pReply = nullptr;
    m_pRcvBuf = nullptr;
    if (m_pRedirConn)
        m_pRedirConn->LinkJobEnded(broken != 0 ? broken : (m_EndRes != 0 ? m_EndRes : kErrRedirJobEnded));
    SetState(Finished);
}
