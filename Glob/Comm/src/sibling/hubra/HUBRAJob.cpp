#include "sibling/hubra/HUBRAJob.h"

#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Comm/RPCTempFile.h"
#include "Util/Log.h"
#include "Util/MMFile.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using namespace comm;
using namespace HUBRAStuff;

namespace {

constexpr uint32_t kErrSegmentUnacked = 0x120064;
constexpr uint32_t kErrFileIo = 0x12027E;
constexpr uint32_t kErrDevResultBase = 0x120000;
constexpr uint32_t kErrReplyBufSize = 0x6F;
constexpr uint32_t kErrTempCreate = 0x105;
// Positions in a device request: job header, descriptor, device data.
constexpr uint32_t kDescriptorAt = kJobHeaderBytes;
constexpr uint32_t kDeviceDataAt = kJobHeaderBytes + 20;
constexpr uint16_t kDevResultInvalid = 0x8000;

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

constexpr const char* kFatalSendLog = "CHUBRAJob::Do_SendingRequest - fatal overlapped error in the I/O subsystem!";

} // namespace

uint16_t CHUBRAJob::NextTransactionId()
{
    return CSlWJob::NextTransactionId(g_TransactionCounter);
}

CHUBRAJob::CHUBRAJob(bool fileIsTemporary) : CSlWJob(fileIsTemporary) {}

CHUBRAJob::~CHUBRAJob() = default;

// ---- Setup ------------------------------------------------------------------

uint32_t CHUBRAJob::Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                          uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    uint32_t rc = CSlWJob::Setup(data, length, fileName, record, replyTimeoutMs, wndMsg, address, portParam);
    if (rc != 0) {
        if (m_FileIsTemporary && fileName && *fileName)
            std::remove(fileName);
        return rc;
    }
    if (m_Request.GetSize() < kJobHeaderBytes)
        return kErrParam;
    const uint64_t flags = *m_pUserValue;
    const bool deviceJob = flags & kFlagDeviceJob;
    std::vector<unsigned char> content;
    bool withFile = false;
    if (deviceJob && !m_FileName.empty()) {
        if ((rc = AttachFile(content)) != 0)
            return rc;
        withFile = true;
    }
    m_TransactionId = NextTransactionId();
    m_Request.GetPtr()[2] = static_cast<unsigned char>(m_TransactionId);
    m_Request.GetPtr()[3] = static_cast<unsigned char>(m_TransactionId >> 8);
    if ((flags & kFlagText) && (rc = ConvertToText()) != 0)
        return rc;
    const bool text = m_Request.GetPtr()[0] != 0;
    const uint32_t partLen = GetLE32(m_Request.GetPtr() + 4);
    if ((rc = HexJobHeader()) != 0)
        return rc;
    if (withFile && (rc = PackWithFile(content, partLen, text)) != 0)
        return rc;
    m_PduType = deviceJob ? Hb_DeviceTgReq : Hb_Data;
    return 0;
}

uint32_t CHUBRAJob::AttachFile(std::vector<unsigned char>& content)
{
    if (!rpc::ReadWholeFile(m_FileName.c_str(), content)) {
        LogMsgLn("CHUBRAJob::Setup - request file not read");
        return kErrFileIo;
    }
    const uint32_t n = static_cast<uint32_t>(m_FileName.size() + 1);
    unsigned char* p = m_Request.GetPtr();
    const uint16_t deviceType = static_cast<uint16_t>(CtxByte(*m_pUserValue, 1) | CtxByte(*m_pUserValue, 2) << 8);
    if (m_Request.GetSize() < kDeviceDataAt)
        return kErrParam;
    PutLE32(p + 4, GetLE32(p + 4) + n);
    PutLE32(p + kDescriptorAt + 16, GetLE32(p + kDescriptorAt + 16) + n);
    if (deviceType == 64 && m_Request.GetSize() >= kDeviceDataAt + 8 &&
        (p[kDeviceDataAt] == 0x10 || p[kDeviceDataAt] == 0x30)) {
        PutLE32(p + kDeviceDataAt + 4, GetLE32(p + kDeviceDataAt + 4) + n);
        PutLE32(p + kDescriptorAt + 10, n);
    }
    if (!m_Request.AddTail(m_FileName.c_str(), n))
        return kErrNoMemory;
    // The file now travels inside the request; nothing is deleted later.
    m_FileName.clear();
    m_FileIsTemporary = false;
    uint64_t& flags = *m_pUserValue;
    SetCtxByte(flags, 3, static_cast<uint8_t>((CtxByte(flags, 3) & 0xF0) | kAttachFile));
    return 0;
}

uint32_t CHUBRAJob::ConvertToText()
{
    const uint32_t partLen = m_Request.GetSize() - kJobHeaderBytes;
    std::unique_ptr<CASCIIBinConv> conv;
    if (*m_pUserValue & kFlagDeviceJob)
        conv = std::make_unique<CCommASCIIBinConv>();
    else
        conv = std::make_unique<CHb16ASCIIBinConv>();
    const int textLen = conv->ASCIISize(static_cast<int>(partLen));
    if (textLen < 0 || !m_Request.SetSize(kJobHeaderBytes + static_cast<uint32_t>(textLen)))
        return kErrNoMemory;
    unsigned char* part = m_Request.GetPtr() + kJobHeaderBytes;
    if (partLen > 0 && conv->BinToASCII(part, static_cast<int>(partLen), part, textLen) != textLen)
        return kErrNoMemory;
    m_Request.GetPtr()[0] = 1;
    PutLE32(m_Request.GetPtr() + 4, static_cast<uint32_t>(textLen));
    return 0;
}

uint32_t CHUBRAJob::HexJobHeader()
{
    char hex[kJobHeaderChars];
    JobHeaderToASCII(m_Request.GetPtr(), hex);
    m_Request.DeleteHead(kJobHeaderBytes);
    return m_Request.InsertHead(hex, kJobHeaderChars) ? 0 : kErrNoMemory;
}

uint32_t CHUBRAJob::PackWithFile(const std::vector<unsigned char>& content, uint32_t partLen, bool text)
{
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{partLen} + kJobHeaderChars, m_Request.GetSize()));
    CGlbMem packed;
    unsigned char le[4];
    PutLE32(le, count);
    if (!packed.AddTail(content.data(), content.size()) || !packed.AddTail(m_Request.GetPtr(), count) ||
        !packed.AddTail(le, 4))
        return kErrNoMemory;
    if (text) {
        CCommASCIIBinConv conv;
        const int binLen = static_cast<int>(packed.GetSize());
        const int textLen = conv.ASCIISize(binLen);
        if (textLen < 0 || !packed.SetSize(static_cast<uint32_t>(textLen)))
            return kErrNoMemory;
        if (conv.BinToASCII(packed.GetPtr(), binLen, packed.GetPtr(), textLen) != textLen)
            return kErrNoMemory;
    }
    const unsigned char flag = text ? 1 : 0;
    if (!packed.AddTail(&flag, 1))
        return kErrNoMemory;
    m_Request.Move(packed);
    return 0;
}

uint32_t CHUBRAJob::CancelIt()
{
    m_InterruptedState.store(GetState());
    return CSlWJob::CancelIt();
}

// ---- Starting and sending -------------------------------------------------

uint32_t CHUBRAJob::PduDeadline() const { return m_pPort->MaxIdleTime() + kPduDeadlineMs; }

void CHUBRAJob::Do_Starting(CStackCS&)
{
    if (CancelRequested()) {
        TerminateJob(kErrCancelled);
        return;
    }
    if (!m_pPort || !m_pPort->IsOpen()) {
        TerminateJob(kErrPortNotOpen);
        return;
    }
    if (EndIfLineBroken())
        return;
    m_pHb = dynamic_cast<CHUBRAProtocol*>(m_pProtocol);
    if (!m_pHb || !m_pRing || m_pRing->GetSize() < kWindow) {
        TerminateJob(kErrInternal);
        return;
    }
    m_pPort->FlushSendBuf(-1);
    m_pPort->FlushRcvBuf(-1);
    m_NrSegments = std::max<uint32_t>(1, (m_Request.GetSize() + m_pHb->SegmentSize() - 1) / m_pHb->SegmentSize());
    m_NextSegment = 1;
    m_LastSent = false;
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_RcvBuf.SetSize(0);
    SetState(SendingRequest);
}

uint32_t CHUBRAJob::SendNextSegment()
{
    if (m_NrOutstanding == 0) {
        m_OldestIdx = 0;
        SetTimeout(PduDeadline());
    }
    auto pdu = std::make_unique<CGlbMem>();
    bool last = false;
    uint32_t rc = m_pHb->CreateDataPDU(m_PduType, m_TransactionId, m_Request, m_NextSegment, *m_pUserValue, *pdu,
                                       last);
    if (rc != 0)
        return rc;
    rc = SendInWindow(m_NextSegment, std::move(pdu), m_pHb->MaxNrRetries(), 1);
    if (rc != 0)
        return rc;
    ++m_NextSegment;
    m_LastSent = last;
    return 0;
}

void CHUBRAJob::RetireSlots()
{
    const bool sending = GetState() == SendingRequest;
    bool retired = false;
    while (m_NrOutstanding > 0) {
        CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx);
        uint32_t bytes = 0;
        if (slot->GetResult(bytes, 0) == kStatusPending)
            break;
        const bool acked = !slot->m_AckWanted || slot->m_Acknowledged || m_pHb->PacketMode() || !sending;
        if (!acked)
            break;
        if (slot->m_AckWanted) {
            m_SendProgress = static_cast<uint16_t>(std::min<uint32_t>(1000, slot->m_SeqNr * 1000u / m_NrSegments));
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

void CHUBRAJob::Do_SendingRequest(CStackCS& jobLock)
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
        if (!m_pHb->PacketMode()) {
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
            m_SendProgress = 1000;
            SetState(RequestSent);
            return;
        }
        if ((!m_pHb->PacketMode() || m_LastSent) && IsTimedOut() &&
            !ResendUnacknowledged(kErrSegmentUnacked, PduDeadline()))
            return;
        if (CancelRequested())
            return;
    }
}

void CHUBRAJob::Do_RequestSent(CStackCS& jobLock)
{
    m_Request.SetSize(0);
    WaitForOutstandingSends(jobLock, kAckWaitMs);
    m_pRing->RecycleAll(true);
    m_NrOutstanding = 0;
    m_OldestIdx = 0;
    m_pOldest = nullptr;
    SetTimeout(m_pPort->MaxIdleTime() + (m_pHb->PacketMode() ? kPduDeadlineMs : 0) + m_ReplyTimeout);
    SetState(ReceivingReply);
}

// ---- Receiving --------------------------------------------------------------

bool CHUBRAJob::ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs)
{
    jobLock.Unlock();
    m_pPort->WaitForPortEv(waitMs);
    jobLock.Lock();
    if (EndIfLineBroken() || CancelRequested())
        return false;
    std::vector<unsigned char> chunk(kRcvChunkBytes);
    for (;;) {
        uint32_t got = 0;
        uint32_t rc = m_pPort->Rcv(chunk.data(), kRcvChunkBytes, got, m_PortParam);
        got = std::min(got, kRcvChunkBytes);
        if (got > 0 && !m_RcvBuf.AddTail(chunk.data(), got)) {
            TerminateJob(kErrNoMemory);
            return false;
        }
        if (rc == kErrSerialLineError)
            m_RcvBuf.SetSize(0);
        else if (rc != 0)
            m_LastError = rc;
        if (got == 0 || m_pHb->KickCheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), *m_pUserValue))
            break;
        if (IsTimedOut())
            break;
        jobLock.Unlock();
        m_pPort->WaitForPortEv(GetRemainingTime());
        jobLock.Lock();
        if (EndIfLineBroken() || CancelRequested())
            return false;
    }
    ProcessBuffer(jobLock);
    return true;
}

void CHUBRAJob::ProcessBuffer(CStackCS& jobLock)
{
    const int state = GetState();
    while (m_RcvBuf.GetSize() > 0 && GetState() == state) {
        TgOrder order;
        m_pHb->CheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), order, m_pUserValue);
        if (order.m_Order != TgOrder::Telegram) {
            if (order.m_Code != 0)
                m_LastError = static_cast<uint32_t>(order.m_Code);
            if (order.m_Len == 0)
                return;
            m_RcvBuf.DeleteHead(order.m_Len);
            continue;
        }
        const unsigned char* pdu = m_RcvBuf.GetPtr() + 1;
        PduHeader header;
        ASCIIToHeader(reinterpret_cast<const char*>(pdu), header);
        PduOutcome outcome = ProcessRcvdPDU(pdu, order.m_Len, header);
        if (outcome.remove)
            m_RcvBuf.DeleteHead(order.m_TgLen);
        if (outcome.acknowledge && !m_pHb->PacketMode() && GetState() == state)
            SendACK(jobLock, header.transactionId, header.segment);
        if (outcome.endPass || !outcome.remove)
            return;
    }
}

CHUBRAJob::PduOutcome CHUBRAJob::ProcessRcvdPDU(const unsigned char* pdu, uint32_t length, const PduHeader& header)
{
    PduOutcome outcome;
    const bool data = header.type == Hb_Data || header.type == Hb_Data2 || header.type == Hb_DeviceTgReq;
    outcome.acknowledge = data;
    if (header.transactionId != m_TransactionId)
        return outcome;
    switch (header.type) {
    case Hb_ACK:
        if (GetState() == ReceivingReply)
            break;
        for (int i = 0; i < m_NrOutstanding; ++i) {
            CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx + i);
            if (slot->m_AckWanted && (slot->m_SeqNr == header.ackedSegment || slot->m_SeqNr < header.segment))
                slot->m_Acknowledged = 1;
        }
        break;
    case Hb_Data:
    case Hb_Data2:
        SetTimeout(PduDeadline());
        if (GetState() == SendingRequest) {
            for (int i = 0; i < m_NrOutstanding; ++i)
                m_pRing->GetSlot(m_OldestIdx + i)->m_Acknowledged = 1;
            outcome.remove = false;
            outcome.endPass = true;
            outcome.acknowledge = !m_EarlyReplyAcked;
            m_EarlyReplyAcked = true;
            break;
        }
        StoreReplySegment(header, pdu + kHeaderChars, length - kHeaderChars);
        break;
    case Hb_DeviceTgReq:
        LogMsgLn("CHUBRAJob::ProcessRcvdPDU - Hb_DeviceTgReq rcvd (and ignored).");
        break;
    case Hb_Cancel:
        TerminateJob(kErrCancelled);
        break;
    case Hb_Alive:
        LogMsgLn(256, "CHUBRAJob::ProcessRcvdPDU - AliveMsg rcvd.");
        SetTimeout(PduDeadline());
        break;
    default:
        LogMsgLn("CHUBRAJob::ProcessRcvdPDU - PDU type %u unknown.", header.type);
        TerminateJob(kErrInternal);
        break;
    }
    return outcome;
}

void CHUBRAJob::StoreReplySegment(const PduHeader& header, const unsigned char* data, uint32_t length)
{
    const uint16_t segment = header.segment;
    if (segment <= m_InOrder || m_Waiting.count(segment))
        return;
    // A peer may not make the job hold more than the reply can need.
    if (segment > m_InOrder + kMaxSegmentsAhead)
        return;
    // No segment, however it is numbered, can lie beyond the total.
    const uint64_t limit = segment == 1 ? header.totalLength : (m_HaveExpected ? m_ExpectedLen : UINT32_MAX);
    if (uint64_t{m_pReply->GetSize()} + length > limit)
        return;
    if (segment == 1) {
        m_HaveExpected = true;
        m_ExpectedLen = header.totalLength;
    }
    auto mem = std::make_unique<CGlbMem>();
    if (length > 0 && !mem->AddTail(data, length)) {
        LogMsgLn("CHUBRAJob::ProcessRcvdPDU - Failed to convert UserData to GlbMem.");
        TerminateJob(kErrNoMemory);
        return;
    }
    m_Waiting.emplace(segment, std::move(mem));
    for (auto it = m_Waiting.find(static_cast<uint16_t>(m_InOrder + 1)); it != m_Waiting.end();
         it = m_Waiting.find(static_cast<uint16_t>(m_InOrder + 1))) {
        if (!m_pReply->AddTail(it->second.get())) {
            TerminateJob(kErrNoMemory);
            return;
        }
        m_Waiting.erase(it);
        ++m_InOrder;
    }
    // Segments still waiting beyond a reply that is whole lie beyond what
    // the announced total allows.
    if (m_HaveExpected && m_pReply->GetSize() >= m_ExpectedLen)
        m_Waiting.clear();
    ReportReplyProgress();
}

bool CHUBRAJob::ReplyComplete() const
{
    return m_HaveExpected && m_pReply->GetSize() >= m_ExpectedLen && m_Waiting.empty();
}

void CHUBRAJob::ReportReplyProgress()
{
    if (ReplyComplete())
        m_RcvProgress = 1000;
    else if (m_HaveExpected && m_ExpectedLen > 0)
        m_RcvProgress = static_cast<uint16_t>((uint64_t{m_pReply->GetSize()} * 1000 + m_ExpectedLen / 2) / m_ExpectedLen);
    else
        m_RcvProgress = static_cast<uint16_t>(0x8000 + m_InOrder);
    SendPercentMsg(0);
}

void CHUBRAJob::SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment)
{
    auto pdu = std::make_unique<CGlbMem>();
    const uint16_t inOrder = transactionId == m_TransactionId ? m_InOrder : 0;
    if (uint32_t rc = m_pHb->CreateACKPDU(transactionId, segment, inOrder, *m_pUserValue, *pdu)) {
        TerminateJob(rc);
        return;
    }
    if (m_NrOutstanding >= m_pRing->GetSize() && GetState() != SendingRequest)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
    else
        RetireSlots();
    if (m_NrOutstanding >= m_pRing->GetSize()) {
        LogMsgLn("CHUBRAJob::CreateAndSendACK - overlapped AckSendOp failed\r\n");
        TerminateJob(kErrOvWriteFailed);
        return;
    }
    if (m_NrOutstanding == 0)
        m_OldestIdx = 0;
    const int index = (m_OldestIdx + m_NrOutstanding) % m_pRing->GetSize();
    if (uint32_t rc = SendInWindow(0, std::move(pdu), 0, 0)) {
        LogMsgLn("CHUBRAJob::CreateAndSendACK - overlapped AckSendOp failed\r\n");
        TerminateJob(rc == kStatusPending ? kErrOvWriteFailed : rc);
        return;
    }
    m_pRing->GetSlot(index)->m_Acknowledged = 1;
    SetTimeout(PduDeadline());
}

void CHUBRAJob::Do_ReceivingReply(CStackCS& jobLock)
{
    if (m_RcvBuf.GetSize() > 0)
        ProcessBuffer(jobLock);
    if (GetState() == ReceivingReply && !ReplyComplete() && !CancelRequested() &&
        !ReceiveAndProcess(jobLock, GetRemainingTime()))
        return;
    if (GetState() != ReceivingReply || CancelRequested())
        return;
    // ACKs already sent go out while the reply keeps coming.
    RetireSlots();
    if (ReplyComplete())
        TerminateJob(0);
    else if (IsTimedOut())
        TerminateJob(m_InOrder > 0 || !m_Waiting.empty() ? kErrSegmentUnacked : kErrReplyTimeout);
}

void CHUBRAJob::Do_WaitingForRetry(CStackCS&) { TerminateJob(kErrInternal); }

// ---- Cancelling -------------------------------------------------------------

void CHUBRAJob::Do_Cancelling(CStackCS& jobLock)
{
    ClearCancelFlag();
    if (m_pPort->IsOpen() && m_pHb) {
        CGlbMem pdu;
        if (uint32_t rc = m_pHb->CreateCancelPDU(m_TransactionId, *m_pUserValue, pdu)) {
            LogMsgLn("CHUBRAJob::Do_Cancelling - CreateCancelPDU failed.");
            TerminateJob(rc);
            return;
        }
        SetTimeout(kCancelSendMs);
        COverlapped* ov = m_pPort->GetOv(true);
        uint32_t written = 0;
        uint32_t rc = ov->Send(pdu.GetPtr(), pdu.GetSize(), written, m_PortParam);
        while (rc == kStatusPending) {
            jobLock.Unlock();
            uint32_t wait = m_pPort->WaitForPortEv(GetRemainingTime(), ov);
            jobLock.Lock();
            rc = ov->GetResult(written, 0);
            if (rc != kStatusPending)
                break;
            if (wait == sys::kWaitFailed) {
                TerminateJob(kErrPortDestroyed);
                return;
            }
            if (IsTimedOut()) {
                LogMsgLn("CHUBRAJob::Do_Cancelling - SendCancelPDU failed.");
                TerminateJob(kErrInternal);
                return;
            }
        }
    }
    const int interrupted = m_InterruptedState.load();
    if (!m_LastSent || LineBrokenCode() != 0 || interrupted < SendingRequest || interrupted > ReceivingReply) {
        TerminateJob(kErrCancelled);
        return;
    }
    // The concentrator answers with its own cancel PDU (or the reply).
    SetTimeout(m_pPort->MaxIdleTime() + kPduDeadlineMs);
    SetState(interrupted == RequestSent ? ReceivingReply : interrupted);
}

// ---- Finishing --------------------------------------------------------------

namespace HUBRAStuff {

uint32_t SplitReplyFile(CGlbMem& reply, uint32_t& fileLen)
{
    fileLen = 0;
    if (reply.GetSize() < 1)
        return kErrFileIo;
    const bool text = reply.GetPtr()[reply.GetSize() - 1] != 0;
    uint32_t content = static_cast<uint32_t>(reply.GetSize() - 1);
    if (text && content > 0) {
        CCommASCIIBinConv conv;
        const int n = conv.ASCIIToBin(reply.GetPtr(), static_cast<int>(content), nullptr, 0);
        if (n < 0)
            return kErrFileIo;
        content = static_cast<uint32_t>(n);
    }
    // The reply part and its length must lie inside what came.
    if (content < 4)
        return kErrFileIo;
    const uint32_t m = GetLE32(reply.GetPtr() + content - 4);
    if (uint64_t{m} + 4 > content)
        return kErrFileIo;
    if (!reply.SetSize(content - 4))
        return kErrReplyBufSize;
    fileLen = content - 4 - m;
    return 0;
}

uint32_t UnpackReplyHeader(CGlbMem& reply, bool deviceReply)
{
    unsigned char header[kJobHeaderBytes];
    if (reply.GetSize() < kJobHeaderChars || !ASCIIToJobHeader(reinterpret_cast<const char*>(reply.GetPtr()), header))
        return kErrInternal;
    reply.DeleteHead(kJobHeaderChars);
    if (!reply.InsertHead(header, kJobHeaderBytes))
        return kErrNoMemory;
    if (!deviceReply)
        return 0;
    if (reply.GetSize() < kJobHeaderBytes + 12)
        return kErrInternal;
    const uint16_t result = static_cast<uint16_t>(reply.GetPtr()[8] | reply.GetPtr()[9] << 8);
    reply.DeleteHead(kJobHeaderBytes + 12);
    if (result == kDevResultInvalid)
        return kErrInternal;
    return result != 0 ? kErrDevResultBase + (result & 0x7FFF) : 0;
}

} // namespace HUBRAStuff

uint32_t CHUBRAJob::UnpackReplyFile()
{
    CGlbMem& reply = *m_pReply;
    uint32_t fileLen = 0;
    if (uint32_t rc = SplitReplyFile(reply, fileLen))
        return rc;
    CMMFile file;
    if (!file.CreateTempFile(kReplyFilePrefix)) {
        LogMsgLn("CHUBRAJob::Do_Finishing - no temporary reply file (0x%X)", kErrTempCreate);
        return kErrTempCreate;
    }
    const std::string path = file.GetFilePath();
    const bool written = fileLen == 0 || file.AddBlock(reply.GetPtr(), fileLen);
    file.Close();
    if (!written) {
        std::remove(path.c_str());
        return kErrFileIo;
    }
    reply.DeleteHead(fileLen);
    if (m_pCommRes)
        m_pCommRes->m_Text = path;
    return 0;
}

uint32_t CHUBRAJob::PostProcessReply()
{
    uint64_t& flags = *m_pUserValue;
    const bool deviceReply = flags & kFlagDeviceReply;
    CGlbMem& reply = *m_pReply;
    if ((CtxByte(flags, 3) >> 4) == kAttachFile) {
        if (!deviceReply) {
            unsigned char header[kJobHeaderBytes];
            PackJobHeader(JobHeader{0, 0, m_TransactionId, static_cast<uint32_t>(reply.GetSize())}, header);
            return reply.InsertHead(header, kJobHeaderBytes) ? 0 : kErrNoMemory;
        }
        if (uint32_t rc = UnpackReplyFile())
            return rc;
        SetCtxByte(flags, 3, CtxByte(flags, 3) & 0x0F);
    }
    return UnpackReplyHeader(reply, deviceReply);
}

void CHUBRAJob::Do_Finishing(CStackCS& jobLock)
{
    if (m_FileIsTemporary && !m_FileName.empty())
        std::remove(m_FileName.c_str());
    if (m_EndRes == 0 && m_pReply) {
        m_EndRes = PostProcessReply();
    }
    // A reply file stays only with a reply that the caller gets.
    if (m_EndRes != 0 && m_pCommRes && !m_pCommRes->m_Text.empty()) {
        std::remove(m_pCommRes->m_Text.c_str());
        m_pCommRes->m_Text.clear();
    }
    if (m_pRing)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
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
