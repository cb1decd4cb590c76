#include "sibling/korvalr/KorvalRJob.h"

#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Util/File.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using namespace comm;
using namespace KorvalRStuff;

namespace {

constexpr uint32_t kErrDeviceBase = 0xD0000;
constexpr uint32_t kErrDeviceFault = 0xD03E9;
constexpr uint32_t kErrIncomplete = 0xD044D;
constexpr uint32_t kErrRefused = 0xD044E;
constexpr uint32_t kErrMapFile = 0x104;
constexpr uint32_t kErrTempCreate = 0x105;
constexpr uint32_t kErrTempWrite = 0x106;
constexpr uint32_t kErrReadFile = 0x107;
constexpr uint32_t kErrOpenFile = 0x10A;
constexpr uint16_t kAbortFaultAbove = 998;

uint32_t GetLE32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::atomic<uint16_t> g_TransactionCounter{0};

constexpr const char* kFatalSendLog = "CKorvalRJob::Do_SendingRequest - fatal overlapped error in the I/O subsystem!";

} // namespace

uint16_t CKorvalRJob::NextTransactionId()
{
    return CSlWJob::NextTransactionId(g_TransactionCounter);
}

CKorvalRJob::CKorvalRJob(bool fileIsTemporary) : CSlWJob(fileIsTemporary) {}

CKorvalRJob::~CKorvalRJob()
{
    if (m_pReplyFile) {
        m_pReplyFile->Close();
        std::remove(m_ReplyPath.c_str());
    }
}

uint32_t CKorvalRJob::Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                            uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    uint32_t rc = CSlWJob::Setup(data, length, fileName, record, replyTimeoutMs, wndMsg, address, portParam);
    if (rc != 0) {
        if (m_FileIsTemporary && fileName && *fileName)
            std::remove(fileName);
        return rc;
    }
    m_TransactionId = NextTransactionId();
    return 0;
}

uint32_t CKorvalRJob::CancelIt()
{
    m_InterruptedState.store(GetState());
    return CSlWJob::CancelIt();
}

// ---- Starting ---------------------------------------------------------------

uint32_t CKorvalRJob::TakeRequest()
{
    if (m_Request.GetSize() < kBlockBytes) {
        LogMsgLn("CKorvalRJob::Do_Starting - SendSize too small.");
        return kErrParam;
    }
    std::memcpy(m_Block, m_Request.GetPtr(), kBlockBytes);
    m_Request.DeleteHead(kBlockBytes);
    if (m_Request.GetSize() != GetLE32(m_Block + 4))
        return kErrParam;
    return m_FileName.empty() ? 0 : AppendFile();
}

uint32_t CKorvalRJob::AppendFile()
{
    const char* params = reinterpret_cast<const char*>(m_Block + 8);
    m_DeviceName.assign(params, strnlen(params, kDeviceNameMax));
    CMMFile file;
    if (!file.Open(m_FileName.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
        LogMsgLn("CKorvalRJob::Do_Starting - couldn't open FileToAppend");
        return kErrOpenFile;
    }
    try {
        if (file.GetLength() > 0) {
            void* view = nullptr;
            unsigned int size = 0;
            file.MapIt(CMMFile::FILE_MAP_READ, view, &size);
            if (!view) {
                LogMsgLn("CKorvalRJob::Do_Starting - couldn't map FileToAppend");
                return kErrMapFile;
            }
            const bool added = m_Request.AddTail(view, size);
            file.UnMapIt();
            if (!added) {
                LogMsgLn("CKorvalRJob::Do_Starting - couldn't append FileToAppend");
                return kErrNoMemory;
            }
        }
    } catch (...) {
        LogMsgLn("CKorvalRJob::Do_Starting - couldn't read FileToAppend");
        return kErrReadFile;
    }
    PutLE32(m_Block + 4, m_Request.GetSize());
    return 0;
}

uint32_t CKorvalRJob::PduDeadline() const { return m_pPort->MaxIdleTime() + kPduDeadlineMs; }

void CKorvalRJob::Do_Starting(CStackCS& jobLock)
{
    if (CancelRequested()) {
        TerminateJob(kErrCancelled);
        return;
    }
    if (uint32_t rc = TakeRequest()) {
        TerminateJob(rc);
        return;
    }
    if (!m_pPort || !m_pPort->IsOpen()) {
        TerminateJob(kErrPortNotOpen);
        return;
    }
    if (EndIfLineBroken())
        return;
    m_pKr = dynamic_cast<CKorvalRProtocol*>(m_pProtocol);
    if (!m_pKr || !m_pRing || m_pRing->GetSize() < kWindow) {
        TerminateJob(kErrInternal);
        return;
    }
    m_pPort->FlushSendBuf(-1);
    m_pPort->FlushRcvBuf(-1);
    const uint32_t segment = m_pKr->SegmentSize();
    m_NrSegments = std::max<uint32_t>(1, (m_Request.GetSize() + segment - 1) / segment);
    m_NextSegment = 0;
    m_LastSent = false;
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_RcvBuf.SetSize(0);
    SetState(SendingRequest);
    // The recorder wants a pause between two requests: no lock while waiting.
    if (auto* conn = dynamic_cast<CKorvalRConnection*>(m_pConn)) {
        jobLock.Unlock();
        conn->DelayJobStart();
        jobLock.Lock();
    }
    m_FirstReplyPass = true;
}

// ---- Sending ----------------------------------------------------------------

uint32_t CKorvalRJob::SendNextSegment()
{
    if (m_NrOutstanding == 0) {
        m_OldestIdx = 0;
        SetTimeout(PduDeadline());
    }
    const uint32_t segSize = m_pKr->SegmentSize();
    const uint32_t size = m_Request.GetSize();
    const uint32_t begin = m_NextSegment * segSize;
    const uint32_t count = std::min(segSize, size - std::min(begin, size));
    const bool last = m_NextSegment + 1u >= m_NrSegments;
    const bool text = m_pKr->TextForm();
    const bool transparent = m_pKr->Transparent();
    const unsigned char* data = m_Request.GetPtr() + begin;
    const uint32_t nameLength = m_DeviceName.empty() ? 0 : static_cast<uint32_t>(m_DeviceName.size()) + 1;
    auto pdu = std::make_unique<CGlbMem>();
    if (!pdu->SetSize(PduBufferSize(count + (m_NextSegment == 0 ? kFileInfoBytes + nameLength : 0), text)))
        return kErrNoMemory;
    uint32_t n = 0;
    if (m_NextSegment == 0)
        n = BuildFirstSegment(transparent, text, 0, m_TransactionId, size, m_DeviceName.c_str(), m_Block,
                              count ? data : nullptr, count, pdu->GetPtr(), pdu->GetSize());
    else
        n = BuildDataSegment(transparent, text, 0, m_TransactionId, last, m_NextSegment, data, count,
                             pdu->GetPtr(), pdu->GetSize());
    if (n == 0)
        return kErrNoMemory;
    pdu->SetSize(n);
    if (uint32_t rc = SendInWindow(m_NextSegment, std::move(pdu), m_pKr->MaxNrRetries(), 1))
        return rc;
    ++m_NextSegment;
    m_LastSent = last;
    return 0;
}

void CKorvalRJob::RetireSlots()
{
    const bool sending = GetState() == SendingRequest;
    bool retired = false;
    uint32_t lastRetired = 0;
    while (m_NrOutstanding > 0) {
        CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx);
        uint32_t bytes = 0;
        if (slot->GetResult(bytes, 0) == kStatusPending)
            break;
        const bool acked = !slot->m_AckWanted || slot->m_Acknowledged || m_pKr->Transparent() || !sending;
        if (!acked)
            break;
        if (slot->m_AckWanted) {
            lastRetired = slot->m_SeqNr;
            retired = true;
        }
        slot->Recycle(true);
        --m_NrOutstanding;
        m_OldestIdx = (m_OldestIdx + 1) % m_pRing->GetSize();
    }
    m_pOldest = m_NrOutstanding > 0 ? m_pRing->GetSlot(m_OldestIdx) : nullptr;
    if (retired) {
        m_SendProgress = static_cast<uint16_t>(std::min<uint32_t>(1000, (lastRetired + 1) * 1000 / m_NrSegments));
        SendPercentMsg(0);
    }
}

void CKorvalRJob::Do_SendingRequest(CStackCS& jobLock)
{
    for (;;) {
        while (!m_LastSent && m_NrOutstanding < kWindow) {
            if (uint32_t rc = SendNextSegment()) {
                TerminateJob(rc);
                return;
            }
        }
        if (m_NrOutstanding > 0 && !WaitForOldestSend(jobLock, kFatalSendLog))
            return;
        SetTimeout(PduDeadline());
        if (!m_pKr->Transparent()) {
            // Only an unacknowledged segment is worth waiting for.
            CSlWOverlapped* oldest = m_NrOutstanding > 0 ? m_pRing->GetSlot(m_OldestIdx) : nullptr;
            const bool waitForAck = oldest && oldest->m_AckWanted && !oldest->m_Acknowledged;
            if (!ReceiveAndProcess(jobLock, waitForAck ? GetRemainingTime() : 0))
                return;
            if (GetState() != SendingRequest || CancelRequested())
                return;
        }
        RetireSlots();
        if (m_LastSent && m_NrOutstanding == 0) {
            SetState(RequestSent);
            return;
        }
        if ((!m_pKr->Transparent() || m_LastSent) && IsTimedOut() &&
            !ResendUnacknowledged(kErrIncomplete, PduDeadline()))
            return;
        if (CancelRequested())
            return;
    }
}

void CKorvalRJob::Do_RequestSent(CStackCS&)
{
    m_Request.SetSize(0);
    SetTimeout(m_pPort->MaxIdleTime() + (m_pKr->Transparent() ? kPduDeadlineMs : 0) + m_ReplyTimeout);
    m_pRing->RecycleAll(true);
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_pOldest = nullptr;
    SetState(ReceivingReply);
}

// ---- Receiving --------------------------------------------------------------

bool CKorvalRJob::ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs)
{
    const bool kicked = m_FirstReplyPass && GetState() == ReceivingReply &&
                        m_pKr->KickCheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), 0);
    if (GetState() == ReceivingReply)
        m_FirstReplyPass = false;
    if (!kicked) {
        std::vector<unsigned char> chunk(kRcvChunkBytes);
        for (uint32_t wait = waitMs;; wait = GetRemainingTime()) {
            jobLock.Unlock();
            m_pPort->WaitForPortEv(wait);
            jobLock.Lock();
            if (EndIfLineBroken() || CancelRequested())
                return false;
            uint32_t got = 0;
            const uint32_t rc = m_pPort->Rcv(chunk.data(), kRcvChunkBytes, got, m_PortParam);
            got = std::min(got, kRcvChunkBytes);
            if (got > 0 && !m_RcvBuf.AddTail(chunk.data(), got)) {
                TerminateJob(kErrNoMemory);
                return false;
            }
            if (rc == kErrSerialLineError)
                m_RcvBuf.SetSize(0);
            else if (rc != 0)
                m_LastError = rc;
            if (got == 0 || m_pKr->KickCheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), 0) || IsTimedOut())
                break;
        }
    }
    ProcessBuffer(jobLock);
    return true;
}

void CKorvalRJob::ProcessBuffer(CStackCS& jobLock)
{
    const int state = GetState();
    while (m_RcvBuf.GetSize() > 0 && GetState() == state) {
        const unsigned char* b = m_RcvBuf.GetPtr();
        const void* stx = std::memchr(b, kSTX, m_RcvBuf.GetSize());
        m_RcvBuf.DeleteHead(stx ? static_cast<uint32_t>(static_cast<const unsigned char*>(stx) - b)
                                : m_RcvBuf.GetSize());
        if (m_RcvBuf.GetSize() == 0)
            return;
        ParsedPdu pdu;
        const uint32_t status = ParsePDU(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), m_pKr->Transparent(), pdu);
        if (status == kPduBad) {
            m_RcvBuf.DeleteHead(1);
            continue;
        }
        if (status == kPduIncomplete || status == kPduNoStx)
            return;
        if (status == kPduMemory) {
            TerminateJob(kErrNoMemory);
            return;
        }
        if (status != 0) {
            TerminateJob(kErrInternal);
            return;
        }
        if (!ProcessRcvdPDU(pdu))
            return;
        m_RcvBuf.DeleteHead(pdu.consumed);
        if (GetState() != state)
            return;
        const uint8_t type = pdu.header.type;
        if (!m_pKr->Transparent() && (type == Kr_Data || type == Kr_Refuse))
            SendACK(jobLock, pdu.header.transactionId, pdu.header.segment);
    }
}

bool CKorvalRJob::ProcessRcvdPDU(const ParsedPdu& pdu)
{
    const PduHeader& h = pdu.header;
    const bool ours = h.transactionId == m_TransactionId;
    if (GetState() == SendingRequest && ours && h.type == Kr_Data) {
        // The reply has begun: every segment in flight has arrived.
        for (int i = 0; i < m_NrOutstanding; ++i)
            m_pRing->GetSlot(m_OldestIdx + i)->m_Acknowledged = 1;
        return false;
    }
    if (!ours)
        return true;
    switch (h.type) {
    case Kr_ACK:
        if (GetState() == ReceivingReply)
            break;
        for (int i = 0; i < m_NrOutstanding; ++i) {
            CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx + i);
            if (slot->m_AckWanted && (slot->m_SeqNr == h.ackedSegment || slot->m_SeqNr < h.segment))
                slot->m_Acknowledged = 1;
        }
        break;
    case Kr_Data:
        SetTimeout(PduDeadline());
        StoreReplySegment(pdu);
        break;
    case Kr_Abort:
        EndByAbort(h.segment);
        break;
    case Kr_Refuse:
        TerminateJob(kErrRefused);
        break;
    default:
        TerminateJob(kErrInternal);
        break;
    }
    return true;
}

void CKorvalRJob::EndByAbort(uint16_t code)
{
    if (code == 0) {
        TerminateJob(kErrCancelled);
    } else if (code > kAbortFaultAbove) {
        LogMsgLn("Korval_R Device Fault %i\r\n", static_cast<int>(code));
        TerminateJob(kErrDeviceFault);
    } else {
        TerminateJob(kErrDeviceBase + code);
    }
}

uint32_t CKorvalRJob::ChooseReplyTarget(const ParsedPdu& pdu)
{
    m_HaveInfo = true;
    m_ReplyInfo = pdu.info;
    m_TargetChosen = true;
    if (pdu.name.empty())
        return 0;
    auto file = std::make_unique<CMMFile>();
    if (!file->CreateTempFile(kReplyFilePrefix)) {
        LogMsgLn("CKorvalRJob::ProcessRcvdPDU - no temporary reply file");
        return kErrTempCreate;
    }
    m_ReplyPath = file->GetFilePath();
    m_pReplyFile = std::move(file);
    return 0;
}

uint32_t CKorvalRJob::AppendToReply(const CGlbMem& segment)
{
    if (segment.GetSize() == 0)
        return 0;
    if (m_pReplyFile)
        return m_pReplyFile->AddBlock(segment.GetPtr(), segment.GetSize()) ? 0 : kErrTempWrite;
    return m_pReply->AddTail(segment.GetPtr(), segment.GetSize()) ? 0 : kErrNoMemory;
}

void CKorvalRJob::StoreReplySegment(const ParsedPdu& pdu)
{
    const uint16_t segment = pdu.header.segment;
    const bool last = pdu.header.flag == 1;
    if (segment < m_InOrder) {
        if (last)
            m_ReplyComplete = true;
        return;
    }
    if (m_Waiting.count(segment))
        return;
    // A peer may not make the job hold more than the reply can need.
    if (segment > m_InOrder + kMaxSegmentsAhead)
        return;
    // No segment, however it is numbered, can lie beyond the total.
    const uint64_t total = segment == 0 ? pdu.info.totalLength : (m_HaveInfo ? m_ReplyInfo.totalLength : UINT32_MAX);
    if (m_ReplyBytes + pdu.data.size() > total)
        return;
    if (segment == 0) {
        if (uint32_t rc = ChooseReplyTarget(pdu)) {
            TerminateJob(rc);
            return;
        }
    }
    auto mem = std::make_unique<CGlbMem>();
    if (!pdu.data.empty() && !mem->AddTail(pdu.data.data(), static_cast<uint32_t>(pdu.data.size()))) {
        TerminateJob(kErrNoMemory);
        return;
    }
    if (last)
        m_ReplyComplete = true;
    m_Waiting.emplace(segment, std::move(mem));
    for (auto it = m_Waiting.find(m_InOrder); it != m_Waiting.end(); it = m_Waiting.find(m_InOrder)) {
        if (uint32_t rc = AppendToReply(*it->second)) {
            TerminateJob(rc);
            return;
        }
        m_ReplyBytes += it->second->GetSize();
        m_Waiting.erase(it);
        ++m_InOrder;
    }
    // Segments still waiting beside a reply that is whole lie beyond what
    // the announced total allows.
    if (m_HaveInfo && m_ReplyBytes >= m_ReplyInfo.totalLength)
        m_Waiting.clear();
    ReportReplyProgress();
}

void CKorvalRJob::ReportReplyProgress()
{
    if (ReplyDone())
        m_RcvProgress = 1000;
    else if (m_HaveInfo && m_ReplyInfo.totalLength > 0)
        m_RcvProgress = static_cast<uint16_t>(std::min<uint64_t>(
            1000, (m_ReplyBytes * 1000 + m_ReplyInfo.totalLength / 2) / m_ReplyInfo.totalLength));
    else
        m_RcvProgress = static_cast<uint16_t>(0x8000 + m_InOrder);
    SendPercentMsg(0);
}

void CKorvalRJob::SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment)
{
    const uint16_t inOrder = transactionId == m_TransactionId ? m_InOrder : 0;
    auto pdu = std::make_unique<CGlbMem>();
    const bool text = m_pKr->TextForm();
    if (!pdu->SetSize(PduBufferSize(0, text))) {
        TerminateJob(kErrNoMemory);
        return;
    }
    const uint32_t n = BuildACK(text, 0, transactionId, segment, inOrder, pdu->GetPtr(), pdu->GetSize());
    if (n == 0) {
        TerminateJob(kErrNoMemory);
        return;
    }
    pdu->SetSize(n);
    // Data segments in flight wait for their ACKs, not just their sends.
    if (m_NrOutstanding >= kWindow && GetState() != SendingRequest)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
    else
        RetireSlots();
    if (m_NrOutstanding >= m_pRing->GetSize()) {
        LogMsgLn("CKorvalRJob::CreateAndSendACK - overlapped AckSendOp failed\r\n");
        TerminateJob(kErrOvWriteFailed);
        return;
    }
    if (m_NrOutstanding == 0)
        m_OldestIdx = 0;
    const int index = (m_OldestIdx + m_NrOutstanding) % m_pRing->GetSize();
    if (uint32_t rc = SendInWindow(0, std::move(pdu), 0, 0)) {
        LogMsgLn("CKorvalRJob::CreateAndSendACK - overlapped AckSendOp failed\r\n");
        TerminateJob(rc == kStatusPending ? kErrOvWriteFailed : rc);
        return;
    }
    m_pRing->GetSlot(index)->m_Acknowledged = 1;
    SetTimeout(PduDeadline());
}

void CKorvalRJob::Do_ReceivingReply(CStackCS& jobLock)
{
    if (!ReplyDone() && !ReceiveAndProcess(jobLock, GetRemainingTime()))
        return;
    if (GetState() != ReceivingReply || CancelRequested())
        return;
    // ACKs already sent go out while the reply keeps coming.
    RetireSlots();
    if (ReplyDone())
        TerminateJob(0);
    else if (IsTimedOut())
        TerminateJob(m_TargetChosen || !m_Waiting.empty() ? kErrIncomplete : kErrReplyTimeout);
}

void CKorvalRJob::Do_WaitingForRetry(CStackCS&) { TerminateJob(kErrInternal); }

// ---- Cancelling -------------------------------------------------------------

void CKorvalRJob::Do_Cancelling(CStackCS& jobLock)
{
    ClearCancelFlag();
    if (m_pPort->IsOpen() && m_pKr && !m_CancelSent) {
        const bool text = m_pKr->TextForm();
        CGlbMem pdu;
        const uint32_t n = pdu.SetSize(PduBufferSize(0, text))
                               ? BuildAbort(m_pKr->Transparent(), text, 0, m_TransactionId, 0, pdu.GetPtr(),
                                            pdu.GetSize())
                               : 0;
        if (n == 0) {
            LogMsgLn("CKorvalRJob::Do_Cancelling - CreateCancelPDU failed.");
            TerminateJob(kErrNoMemory);
            return;
        }
        pdu.SetSize(n);
        SetTimeout(kCancelSendMs);
        COverlapped* ov = m_pPort->GetOv(true);
        uint32_t written = 0;
        uint32_t rc = ov->Send(pdu.GetPtr(), pdu.GetSize(), written, m_PortParam);
        while (rc == kStatusPending) {
            jobLock.Unlock();
            const uint32_t wait = m_pPort->WaitForPortEv(GetRemainingTime(), ov);
            jobLock.Lock();
            rc = ov->GetResult(written, 0);
            if (rc != kStatusPending)
                break;
            if (wait == sys::kWaitFailed) {
                TerminateJob(kErrPortDestroyed);
                return;
            }
            if (IsTimedOut()) {
                LogMsgLn("CKorvalRJob::Do_Cancelling - SendCancelPDU failed.");
                TerminateJob(kErrInternal);
                return;
            }
        }
        m_CancelSent = true;
    }
    const int interrupted = m_InterruptedState.load();
    if (!m_LastSent || LineBrokenCode() != 0 || interrupted < SendingRequest || interrupted > ReceivingReply) {
        TerminateJob(kErrCancelled);
        return;
    }
    // The recorder answers with its abort PDU (or the reply).
    SetTimeout(PduDeadline());
    SetState(interrupted == RequestSent ? ReceivingReply : interrupted);
}

// ---- Finishing --------------------------------------------------------------

uint32_t CKorvalRJob::PostProcessReply()
{
    CGlbMem& reply = *m_pReply;
    unsigned char block[kBlockBytes];
    std::memcpy(block, m_ReplyInfo.block, kBlockBytes);
    block[2] |= 1;
    if (m_pReplyFile) {
        reply.SetSize(0);
        const uint32_t n = static_cast<uint32_t>(m_ReplyPath.size()) + 1;
        PutLE32(block + 4, n);
        return reply.AddTail(block, kBlockBytes) && reply.AddTail(m_ReplyPath.c_str(), n) ? 0 : kErrNoMemory;
    }
    PutLE32(block + 4, reply.GetSize());
    return reply.InsertHead(block, kBlockBytes) ? 0 : kErrNoMemory;
}

void CKorvalRJob::Do_Finishing(CStackCS& jobLock)
{
    if (m_FileIsTemporary && !m_FileName.empty())
        std::remove(m_FileName.c_str());
    if (m_EndRes == 0 && m_pReply)
        m_EndRes = PostProcessReply();
    if (m_pReplyFile) {
        m_pReplyFile->Close();
        m_pReplyFile.reset();
        if (m_EndRes != 0)
            std::remove(m_ReplyPath.c_str());
        else if (m_pCommRes)
            m_pCommRes->m_Text = m_ReplyPath;
    }
    if (m_pRing)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
    if (auto* conn = dynamic_cast<CKorvalRConnection*>(m_pConn))
        conn->JobEnded();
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
    SetState(Finished);
}
