/*
 * Carries one request to the concentrator and brings back its reply, on top of the segment window
 * of CSlWSegmentJob. Setup rewrites the request in place, step by step, into the form that goes on
 * the line; SendNextSegment then cuts it into numbered PDUs. Received bytes gather in m_RcvBuf,
 * where ProcessBuffer takes out one telegram at a time and ProcessRcvdPDU acts on it by type and
 * by the job's state. PostProcessReply undoes the packing once the reply is whole, and
 * Do_Finishing settles what happens to a reply file. The flags in *m_pUserValue steer both
 * directions.
 */
#include "sibling/hubra/HUBRAJob.h"

#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Comm/RPCTempFile.h"
#include "Util/Log.h"
#include "Util/MMFile.h"
#include "Util/StackCS.h"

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
// The descriptor takes 20 bytes, so device data starts right behind it.
constexpr uint32_t kDeviceDataAt = kJobHeaderBytes + 20;
constexpr uint16_t kDevResultInvalid = 0x8000;

using slw::GetLE32;
using slw::PutLE32;

// Shared by all jobs of the process, hence atomic: jobs may be set up on different threads.
std::atomic<uint16_t> g_TransactionCounter{0};

// The 1 is the first segment number; StoreReplySegment likewise expects the announced total in
// segment 1.
constexpr CSlWSegmentJob::Rules kRules{"CHUBRAJob", CHUBRAJob::kWindow, CHUBRAJob::kPduDeadlineMs, 1,
                                       kErrSegmentUnacked};

} // namespace

uint16_t CHUBRAJob::NextTransactionId()
{
    return CSlWJob::NextTransactionId(g_TransactionCounter);
}

CHUBRAJob::CHUBRAJob(bool fileIsTemporary) : CSlWSegmentJob(kRules, fileIsTemporary) {}

CHUBRAJob::~CHUBRAJob() = default;

// ---- Setup ------------------------------------------------------------------

uint32_t CHUBRAJob::Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                          uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam)
{
    uint32_t rc = CSlWSegmentJob::Setup(data, length, fileName, record, replyTimeoutMs, wndMsg, address, portParam);
    if (rc != 0)
        return rc;
    if (m_Request.GetSize() < kJobHeaderBytes)
        return kErrParam;
    const uint64_t flags = *m_pUserValue;
    const bool deviceJob = flags & kFlagDeviceJob;
    std::vector<unsigned char> content;
    bool withFile = false;
    // A file is packed only into a device job; for other jobs the name is left alone here.
    if (deviceJob && !m_FileName.empty()) {
        if ((rc = AttachFile(content)) != 0)
            return rc;
        withFile = true;
    }
    m_TransactionId = NextTransactionId();
    // The id must go in while the header is still binary, because HexJobHeader turns these bytes
    // into digits.
    m_Request.GetPtr()[2] = static_cast<unsigned char>(m_TransactionId);
    m_Request.GetPtr()[3] = static_cast<unsigned char>(m_TransactionId >> 8);
    if ((flags & kFlagText) && (rc = ConvertToText()) != 0)
        return rc;
    // Flag and length are read now, after a possible text conversion has changed them and before
    // the header becomes hex. PackWithFile needs both.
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
    // Counts the terminator as well: a name of 8 characters adds 9 bytes to each length below.
    const uint32_t n = static_cast<uint32_t>(m_FileName.size() + 1);
    unsigned char* p = m_Request.GetPtr();
    const uint16_t deviceType = static_cast<uint16_t>(CtxByte(*m_pUserValue, 1) | CtxByte(*m_pUserValue, 2) << 8);
    if (m_Request.GetSize() < kDeviceDataAt)
        return kErrParam;
    // The lengths in the header and in the descriptor must grow together with the data. They are
    // patched before AddTail, which may move the buffer and leave `p` dangling.
    PutLE32(p + 4, GetLE32(p + 4) + n);
    PutLE32(p + kDescriptorAt + 16, GetLE32(p + kDescriptorAt + 16) + n);
    // For these requests the device data has a count of its own at offset 4, which grows too. The
    // name's length then replaces the user value that StartPTDevJob stored at descriptor offset
    // 10.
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
    // Only the low nibble is set, marking the request; PostProcessReply looks at the high nibble
    // for the reply.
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
    // Source and target of the conversion are the same memory, so the buffer must have its full
    // text size beforehand. The header in front stays binary.
    if (textLen < 0 || !m_Request.SetSize(kJobHeaderBytes + static_cast<uint32_t>(textLen)))
        return kErrNoMemory;
    unsigned char* part = m_Request.GetPtr() + kJobHeaderBytes;
    if (partLen > 0 && conv->BinToASCII(part, static_cast<int>(partLen), part, textLen) != textLen)
        return kErrNoMemory;
    m_Request.GetPtr()[0] = 1;
    // From here on the header's length counts text characters, not the bytes they stand for.
    PutLE32(m_Request.GetPtr() + 4, static_cast<uint32_t>(textLen));
    return 0;
}

// Swaps the binary header for its hex form, two characters per byte. Everything behind it moves,
// so the binary offsets used in the earlier steps no longer apply.
uint32_t CHUBRAJob::HexJobHeader()
{
    char hex[kJobHeaderChars];
    JobHeaderToASCII(m_Request.GetPtr(), hex);
    m_Request.DeleteHead(kJobHeaderBytes);
    return m_Request.InsertHead(hex, kJobHeaderChars) ? 0 : kErrNoMemory;
}

// Builds the file content, then the request part, the part's length in 4 bytes, and last a flag
// byte. A 100-byte file with a 56-byte part gives 160 bytes plus the flag. With `text` set, those
// 160 bytes are converted as a whole while the flag stays outside, so that a reader can look at
// the last byte first.
uint32_t CHUBRAJob::PackWithFile(const std::vector<unsigned char>& content, uint32_t partLen, bool text)
{
    // Capped at the request's real size, so a length field that is too large cannot make the copy
    // run past the buffer.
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

// ---- Starting and sending -------------------------------------------------

bool CHUBRAJob::TakeProtocol()
{
    // Any other kind of protocol gives null here. Do_Cancelling tests the pointer again, since a
    // job can be cancelled before this ran.
    m_pHb = dynamic_cast<CHUBRAProtocol*>(m_pProtocol);
    return m_pHb != nullptr;
}

uint32_t CHUBRAJob::SegmentSize() const { return m_pHb->SegmentSize(); }

bool CHUBRAJob::NoAcks() const { return m_pHb->PacketMode(); }

bool CHUBRAJob::KickCheck() { return m_pHb->KickCheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), *m_pUserValue); }

void CHUBRAJob::Do_Starting(CStackCS&)
{
    if (CancelRequested()) {
        TerminateJob(kErrCancelled);
        return;
    }
    StartWindow();
}

uint32_t CHUBRAJob::SendNextSegment()
{
    auto pdu = std::make_unique<CGlbMem>();
    bool last = false;
    uint32_t rc = m_pHb->CreateDataPDU(m_PduType, m_TransactionId, m_Request, m_NextSegment, *m_pUserValue, *pdu,
                                       last);
    if (rc != 0)
        return rc;
    rc = SendInWindow(m_NextSegment, std::move(pdu), m_pHb->MaxNrRetries(), 1);
    if (rc != 0)
        return rc;
    // Moves on only when the send was accepted; after an error the counter still names the segment
    // that failed.
    ++m_NextSegment;
    m_LastSent = last;
    return 0;
}

// ---- Receiving --------------------------------------------------------------

void CHUBRAJob::ProcessBuffer(CStackCS& jobLock)
{
    // A PDU can change the job's phase. The loop then stops and leaves the remaining bytes for the
    // step of the new phase.
    const int state = GetState();
    while (m_RcvBuf.GetSize() > 0 && GetState() == state) {
        TgOrder order;
        m_pHb->CheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), order, m_pUserValue);
        if (order.m_Order != TgOrder::Telegram) {
            if (order.m_Code != 0)
                m_LastError = static_cast<uint32_t>(order.m_Code);
            // A length of 0 means that nothing can be dropped yet and more bytes are needed.
            // Otherwise that many bytes are discarded and the search goes on behind them.
            if (order.m_Len == 0)
                return;
            m_RcvBuf.DeleteHead(order.m_Len);
            continue;
        }
        const unsigned char* pdu = m_RcvBuf.GetPtr() + 1;
        PduHeader header;
        ASCIIToHeader(reinterpret_cast<const char*>(pdu), header);
        // `pdu` points into m_RcvBuf, so it must be used up before DeleteHead. `header` is a copy
        // and still serves for the ACK, which goes out last so that its in-order count includes
        // the segment just stored.
        PduOutcome outcome = ProcessRcvdPDU(pdu, order.m_Len, header);
        if (outcome.remove)
            m_RcvBuf.DeleteHead(order.m_TgLen);
        // No ACK follows a PDU that changed the state, for example one that ended the job.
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
    // Data of another transaction is still acknowledged, though nothing of it is stored; SendACK
    // then reports an in-order count of 0.
    if (header.transactionId != m_TransactionId)
        return outcome;
    switch (header.type) {
    case Hb_ACK:
        TakeACK(header.ackedSegment, header.segment);
        break;
    case Hb_Data:
    case Hb_Data2:
        SetTimeout(PduDeadline());
        // A reply during sending shows that the whole request has arrived. The PDU stays in the
        // buffer and Do_ReceivingReply processes it again, this time storing it. m_EarlyReplyAcked
        // limits the ACKs of this phase to one, however often the PDU is seen here.
        if (GetState() == SendingRequest) {
            AckAllOutstanding();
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
        // It keeps the wait for the reply going; an unacknowledged segment
        // is resent all the same.
        if (GetState() == ReceivingReply)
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
    if (!SegmentWanted(segment))
        return;
    // No segment, however it is numbered, can lie beyond the total.
    const uint64_t limit = segment == 1 ? header.totalLength : (m_HaveExpected ? m_ExpectedLen : UINT32_MAX);
    if (uint64_t{m_pReply->GetSize()} + length > limit)
        return;
    // Set before QueueSegment, whose success is followed by the completeness test that needs the
    // total.
    if (segment == 1) {
        m_HaveExpected = true;
        m_ExpectedLen = header.totalLength;
    }
    if (!QueueSegment(segment, data, length))
        return;
    // Segments still waiting beyond a reply that is whole lie beyond what
    // the announced total allows.
    if (m_HaveExpected && m_pReply->GetSize() >= m_ExpectedLen)
        m_Waiting.clear();
    ReportReplyProgress();
}

bool CHUBRAJob::ReplyComplete() const
{
    // Without segment 1 the total is unknown and the reply cannot be complete. An announced total
    // of 0 is complete as soon as that segment is queued.
    return m_HaveExpected && m_pReply->GetSize() >= m_ExpectedLen && m_Waiting.empty();
}

uint32_t CHUBRAJob::AppendToReply(const CGlbMem& segment) { return m_pReply->AddTail(&segment) ? 0 : kErrNoMemory; }

void CHUBRAJob::ReportReplyProgress()
{
    ReportProgress(ReplyComplete(), m_HaveExpected, m_pReply->GetSize(), m_ExpectedLen);
}

void CHUBRAJob::SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment)
{
    auto pdu = std::make_unique<CGlbMem>();
    // m_InOrder counts this job's reply only and would mean nothing to another transaction.
    const uint16_t inOrder = transactionId == m_TransactionId ? m_InOrder : 0;
    if (uint32_t rc = m_pHb->CreateACKPDU(transactionId, segment, inOrder, *m_pUserValue, *pdu)) {
        TerminateJob(rc);
        return;
    }
    // With the ring's full size as the limit, the wait comes only when every slot is taken.
    SendAckInWindow(jobLock, std::move(pdu), m_pRing->GetSize());
}

void CHUBRAJob::Do_ReceivingReply(CStackCS& jobLock)
{
    // Works through bytes left over from the sending phase before any wait; they may already hold
    // the whole reply, and waiting for more would then run into the time-out.
    if (m_RcvBuf.GetSize() > 0)
        ProcessBuffer(jobLock);
    if (GetState() == ReceivingReply && !ReplyComplete() && !CancelRequested() &&
        !ReceiveAndProcess(jobLock, GetRemainingTime()))
        return;
    EndReplyStep(ReplyComplete(), m_InOrder > 0 || !m_Waiting.empty());
}

// ---- Cancelling -------------------------------------------------------------

void CHUBRAJob::Do_Cancelling(CStackCS& jobLock)
{
    // Cleared before the job goes back to an earlier phase; otherwise Do_ReceivingReply would see
    // the old request and skip receiving the peer's answer.
    ClearCancelFlag();
    // With the port closed or no protocol taken, no PDU can be sent and only the state is settled.
    if (m_pPort->IsOpen() && m_pHb) {
        CGlbMem pdu;
        if (uint32_t rc = m_pHb->CreateCancelPDU(m_TransactionId, *m_pUserValue, pdu)) {
            LogMsgLn("CHUBRAJob::Do_Cancelling - CreateCancelPDU failed.");
            TerminateJob(rc);
            return;
        }
        if (!SendCancelPDU(jobLock, pdu))
            return;
    }
    // The concentrator answers with its own cancel PDU (or the reply).
    ResumeAfterCancel();
}

// ---- Finishing --------------------------------------------------------------

namespace HUBRAStuff {

// Takes apart the layout that PackWithFile builds, from the end backwards. For 161 binary bytes,
// 160 remain without the flag; a part length of 56 leaves 156 bytes in `reply`, of which the first
// `fileLen` = 100 are the file and the rest is the reply part.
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
    // Added in 64 bits, so that a length near the 32-bit limit cannot wrap and pass. It also keeps
    // the subtraction for `fileLen` from going below zero.
    if (uint64_t{m} + 4 > content)
        return kErrFileIo;
    if (!reply.SetSize(content - 4))
        return kErrReplyBufSize;
    fileLen = content - 4 - m;
    return 0;
}

// Brings the hex header back to the binary form that DoHbJob reads. For a device reply the header
// goes too, with the 12 bytes behind it, leaving only the device data; the result comes from the
// first two of those bytes.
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
    // The top bit is masked off: 0x0005 and 0x8005 both become 0x120005. 0x8000 alone would be
    // left as 0 and look like a plain base code, so it was sorted out above.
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
    // An empty file is valid: nothing is written, but the file still exists and its path is handed
    // on.
    const bool written = fileLen == 0 || file.AddBlock(reply.GetPtr(), fileLen);
    file.Close();
    if (!written) {
        std::remove(path.c_str());
        return kErrFileIo;
    }
    // With the file part gone, the reply starts at its hex header, as UnpackReplyHeader expects.
    reply.DeleteHead(fileLen);
    // Do_Finishing finds the file again through this text if the job fails later.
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
        // Other replies stay packed: they get a fresh binary header with the text flag 0, so
        // DoHbJob passes the content on without converting it.
        if (!deviceReply) {
            unsigned char header[kJobHeaderBytes];
            PackJobHeader(JobHeader{0, 0, m_TransactionId, static_cast<uint32_t>(reply.GetSize())}, header);
            return reply.InsertHead(header, kJobHeaderBytes) ? 0 : kErrNoMemory;
        }
        if (uint32_t rc = UnpackReplyFile())
            return rc;
        // The reply is no longer packed, so its mark is removed; the request's mark in the low
        // nibble stays.
        SetCtxByte(flags, 3, CtxByte(flags, 3) & 0x0F);
    }
    return UnpackReplyHeader(reply, deviceReply);
}

void CHUBRAJob::Do_Finishing(CStackCS& jobLock)
{
    FinishReply();
    // A reply file stays only with a reply that the caller gets.
    if (m_EndRes != 0 && m_pCommRes && !m_pCommRes->m_Text.empty()) {
        std::remove(m_pCommRes->m_Text.c_str());
        m_pCommRes->m_Text.clear();
    }
    // The ring may be missing when the job ended before it started. The sends still under way,
    // such as last ACKs, get a limited time before the job is closed.
    if (m_pRing)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
    EndFinishing();
}
