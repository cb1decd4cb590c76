/*
 * Carries one request to a recorder and gathers its reply. Starting splits the caller's buffer
 * into a fixed block and the data behind it; SendNextSegment then cuts that data into numbered
 * PDUs. Received bytes collect in m_RcvBuf, where ProcessBuffer parses one PDU at a time and
 * ProcessRcvdPDU routes acknowledgements, reply data, aborts and refusals. Reply data ends in a
 * buffer or a temporary file, and finishing hands over the data or the file's path behind a block.
 * m_TransactionId ties PDUs to the job, and the current state decides how reply data is treated.
 */
#include "sibling/korvalr/KorvalRJob.h"

#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Util/File.h"
#include "Util/Log.h"
#include "Util/StackCS.h"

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
// Abort codes up to this one are added to kErrDeviceBase, so 998 gives 0xD03E6 and stays below
// kErrDeviceFault.
constexpr uint16_t kAbortFaultAbove = 998;

using slw::GetLE32;
using slw::PutLE32;

std::atomic<uint16_t> g_TransactionCounter{0};

constexpr CSlWSegmentJob::Rules kRules{"CKorvalRJob", CKorvalRJob::kWindow, CKorvalRJob::kPduDeadlineMs, 0,
                                       kErrIncomplete};

} // namespace

uint16_t CKorvalRJob::NextTransactionId()
{
    return CSlWJob::NextTransactionId(g_TransactionCounter);
}

CKorvalRJob::CKorvalRJob(bool fileIsTemporary) : CSlWSegmentJob(kRules, fileIsTemporary) {}

// Removes the temporary file of a job that never got through Do_Finishing. Do_Finishing resets
// m_pReplyFile, so a file already handed to the caller is not deleted here.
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
    uint32_t rc = CSlWSegmentJob::Setup(data, length, fileName, record, replyTimeoutMs, wndMsg, address, portParam);
    if (rc != 0)
        return rc;
    m_TransactionId = NextTransactionId();
    return 0;
}

// ---- Starting ---------------------------------------------------------------

uint32_t CKorvalRJob::TakeRequest()
{
    // Bytes 4 to 7 of the block must hold, low byte first, the exact number of bytes that follow
    // it: a 34-byte request must say 10.
    if (m_Request.GetSize() < kBlockBytes) {
        LogMsgLn("CKorvalRJob::Do_Starting - SendSize too small.");
        return kErrParam;
    }
    std::memcpy(m_Block, m_Request.GetPtr(), kBlockBytes);
    // From here on m_Request holds data only, so segment offsets count from its first data byte.
    m_Request.DeleteHead(kBlockBytes);
    if (m_Request.GetSize() != GetLE32(m_Block + 4))
        return kErrParam;
    return m_FileName.empty() ? 0 : AppendFile();
}

uint32_t CKorvalRJob::AppendFile()
{
    const char* params = reinterpret_cast<const char*>(m_Block + 8);
    // A name that fills all 12 characters has no terminator, hence the bounded length.
    m_DeviceName.assign(params, strnlen(params, kDeviceNameMax));
    CMMFile file;
    if (!file.Open(m_FileName.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
        LogMsgLn("CKorvalRJob::Do_Starting - couldn't open FileToAppend");
        return kErrOpenFile;
    }
    try {
        // An empty file adds nothing and is not mapped; only its name goes with the request.
        if (file.GetLength() > 0) {
            void* view = nullptr;
            unsigned int size = 0;
            file.MapIt(CMMFile::FILE_MAP_READ, view, &size);
            if (!view) {
                LogMsgLn("CKorvalRJob::Do_Starting - couldn't map FileToAppend");
                return kErrMapFile;
            }
            const bool added = m_Request.AddTail(view, size);
            // Unmapped before the result is looked at, so a failed append releases the view too.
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
    // The length checked in TakeRequest covered the caller's data alone. With 10 bytes of data and
    // a 90-byte file the block must now say 100.
    PutLE32(m_Block + 4, m_Request.GetSize());
    return 0;
}

bool CKorvalRJob::TakeProtocol()
{
    // Everything that builds or parses PDUs goes through m_pKr, so a protocol of another class is
    // reported as false here. Do_Cancelling tests the pointer because a cancel can come before it
    // is set.
    m_pKr = dynamic_cast<CKorvalRProtocol*>(m_pProtocol);
    return m_pKr != nullptr;
}

uint32_t CKorvalRJob::SegmentSize() const { return m_pKr->SegmentSize(); }

bool CKorvalRJob::NoAcks() const { return m_pKr->Transparent(); }

bool CKorvalRJob::KickCheck() { return m_pKr->KickCheckBuffer(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), 0); }

void CKorvalRJob::Do_Starting(CStackCS& jobLock)
{
    // Nothing has been sent yet, so the job can end without an abort PDU.
    if (CancelRequested()) {
        TerminateJob(kErrCancelled);
        return;
    }
    if (uint32_t rc = TakeRequest()) {
        TerminateJob(rc);
        return;
    }
    if (!StartWindow())
        return;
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
    const uint32_t segSize = m_pKr->SegmentSize();
    const uint32_t size = m_Request.GetSize();
    const uint32_t begin = m_NextSegment * segSize;
    // The inner min keeps the subtraction from wrapping when begin lies past the end. With
    // segments of 1000 and 2500 bytes of data, segment 2 begins at 2000 and takes 500; an empty
    // request still sends segment 0 with a count of 0.
    const uint32_t count = std::min(segSize, size - std::min(begin, size));
    const bool last = m_NextSegment + 1u >= m_NrSegments;
    const bool text = m_pKr->TextForm();
    const bool transparent = m_pKr->Transparent();
    const unsigned char* data = m_Request.GetPtr() + begin;
    // One more byte for the terminator; an empty name takes no room at all.
    const uint32_t nameLength = m_DeviceName.empty() ? 0 : static_cast<uint32_t>(m_DeviceName.size()) + 1;
    auto pdu = std::make_unique<CGlbMem>();
    if (!pdu->SetSize(PduBufferSize(count + (m_NextSegment == 0 ? kFileInfoBytes + nameLength : 0), text)))
        return kErrNoMemory;
    uint32_t n = 0;
    // Only segment 0 carries the block, the total size and the device name, which is why its
    // buffer was sized with the file info added.
    if (m_NextSegment == 0)
        n = BuildFirstSegment(transparent, text, 0, m_TransactionId, size, m_DeviceName.c_str(), m_Block,
                              count ? data : nullptr, count, pdu->GetPtr(), pdu->GetSize());
    else
        n = BuildDataSegment(transparent, text, 0, m_TransactionId, last, m_NextSegment, data, count,
                             pdu->GetPtr(), pdu->GetSize());
    if (n == 0)
        return kErrNoMemory;
    // Cuts the buffer from the estimated size to the bytes really built, so no unused tail is
    // sent.
    pdu->SetSize(n);
    if (uint32_t rc = SendInWindow(m_NextSegment, std::move(pdu), m_pKr->MaxNrRetries(), 1))
        return rc;
    // Moves on only once the window has accepted the PDU; after an error the segment number is
    // unchanged.
    ++m_NextSegment;
    m_LastSent = last;
    return 0;
}

// ---- Receiving --------------------------------------------------------------

bool CKorvalRJob::ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs)
{
    // Reply data met while sending stays in m_RcvBuf, and waiting for new bytes could then stall
    // on a reply that is already there. The flag must be read before it is cleared below, and it
    // survives until the state is ReceivingReply.
    const bool kicked = m_FirstReplyPass && GetState() == ReceivingReply && KickCheck();
    if (GetState() == ReceivingReply)
        m_FirstReplyPass = false;
    if (!kicked)
        return CSlWSegmentJob::ReceiveAndProcess(jobLock, waitMs);
    ProcessBuffer(jobLock);
    return true;
}

void CKorvalRJob::ProcessBuffer(CStackCS& jobLock)
{
    const int state = GetState();
    // Stops as soon as the state changes, leaving the remaining bytes for the next state to
    // interpret.
    while (m_RcvBuf.GetSize() > 0 && GetState() == state) {
        const unsigned char* b = m_RcvBuf.GetPtr();
        const void* stx = std::memchr(b, kSTX, m_RcvBuf.GetSize());
        // Drops everything before the next STX, or the whole buffer if it holds none.
        m_RcvBuf.DeleteHead(stx ? static_cast<uint32_t>(static_cast<const unsigned char*>(stx) - b)
                                : m_RcvBuf.GetSize());
        if (m_RcvBuf.GetSize() == 0)
            return;
        ParsedPdu pdu;
        const uint32_t status = ParsePDU(m_RcvBuf.GetPtr(), m_RcvBuf.GetSize(), m_pKr->Transparent(), pdu);
        if (status == kPduBad) {
            // Gives up only the STX, so that a good PDU beginning inside the rejected bytes can
            // still be found.
            m_RcvBuf.DeleteHead(1);
            continue;
        }
        // The bytes stay in the buffer and are parsed again when more have arrived.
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
        // False leaves the PDU in place, to be parsed a second time in ReceivingReply.
        if (!ProcessRcvdPDU(pdu))
            return;
        m_RcvBuf.DeleteHead(pdu.consumed);
        if (GetState() != state)
            return;
        const uint8_t type = pdu.header.type;
        // Repeated segments and data of other transactions are acknowledged as well, so that the
        // sender can stop repeating them. A PDU that changed the state has already returned above.
        if (!m_pKr->Transparent() && (type == Kr_Data || type == Kr_Refuse))
            SendACK(jobLock, pdu.header.transactionId, pdu.header.segment);
    }
}

bool CKorvalRJob::ProcessRcvdPDU(const ParsedPdu& pdu)
{
    const PduHeader& h = pdu.header;
    const bool ours = h.transactionId == m_TransactionId;
    // Reply data for this transaction is taken as proof that the request arrived, even if its ACKs
    // were lost. It is not stored in this state.
    if (GetState() == SendingRequest && ours && h.type == Kr_Data) {
        AckAllOutstanding();
        return false;
    }
    if (!ours)
        return true;
    switch (h.type) {
    case Kr_ACK:
        TakeACK(h.ackedSegment, h.segment);
        break;
    case Kr_Data:
        // Set anew by each data PDU of this transaction, so the limit applies to the gap between
        // PDUs and not to the whole reply.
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

// Code 0 is a cancellation, 5 becomes 0xD0005, and anything from 999 up shares kErrDeviceFault,
// with the number kept only in the log.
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

// Runs when segment 0 arrives, the one that brings the file info. A non-empty name sends the reply
// to a temporary file, but that name plays no part in the file's path.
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
    // Kept apart from the file object, because Do_Finishing needs the path after releasing it.
    m_ReplyPath = file->GetFilePath();
    m_pReplyFile = std::move(file);
    return 0;
}

uint32_t CKorvalRJob::AppendToReply(const CGlbMem& segment)
{
    if (segment.GetSize() == 0)
        return 0;
    const bool added = m_pReplyFile ? m_pReplyFile->AddBlock(segment.GetPtr(), segment.GetSize())
                                    : m_pReply->AddTail(segment.GetPtr(), segment.GetSize());
    if (!added)
        return m_pReplyFile ? kErrTempWrite : kErrNoMemory;
    // Counts only what was really stored, for either target; StoreReplySegment measures it against
    // the announced total.
    m_ReplyBytes += segment.GetSize();
    return 0;
}

void CKorvalRJob::StoreReplySegment(const ParsedPdu& pdu)
{
    const uint16_t segment = pdu.header.segment;
    const bool last = pdu.header.flag == 1;
    // Already stored, but its last flag still counts.
    if (segment < m_InOrder) {
        if (last)
            m_ReplyComplete = true;
        return;
    }
    if (!SegmentWanted(segment))
        return;
    // No segment, however it is numbered, can lie beyond the total.
    const uint64_t total = segment == 0 ? pdu.info.totalLength : (m_HaveInfo ? m_ReplyInfo.totalLength : UINT32_MAX);
    // Segment 0 is measured by its own info, as m_ReplyInfo is not filled yet; before it arrives
    // the total is unknown and the 32-bit maximum stands in. With 2000 of 2500 bytes stored, a
    // 600-byte segment is dropped.
    if (m_ReplyBytes + pdu.data.size() > total)
        return;
    if (segment == 0) {
        // Must come before QueueSegment, since AppendToReply looks at m_pReplyFile to decide where
        // the bytes go.
        if (uint32_t rc = ChooseReplyTarget(pdu)) {
            TerminateJob(rc);
            return;
        }
    }
    // Does not end the reply by itself: if last segment 3 overtakes segment 2, ReplyDone stays
    // false while m_Waiting holds it.
    if (last)
        m_ReplyComplete = true;
    if (!QueueSegment(segment, pdu.data.data(), static_cast<uint32_t>(pdu.data.size())))
        return;
    // Segments still waiting beside a reply that is whole lie beyond what
    // the announced total allows.
    if (m_HaveInfo && m_ReplyBytes >= m_ReplyInfo.totalLength)
        m_Waiting.clear();
    ReportReplyProgress();
}

void CKorvalRJob::ReportReplyProgress()
{
    ReportProgress(ReplyDone(), m_HaveInfo, m_ReplyBytes, m_ReplyInfo.totalLength);
}

void CKorvalRJob::SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment)
{
    // The in-order position is known for this job's own reply only; other transactions are told 0.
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
    SendAckInWindow(jobLock, std::move(pdu), kWindow);
}

void CKorvalRJob::Do_ReceivingReply(CStackCS& jobLock)
{
    if (!ReplyDone() && !ReceiveAndProcess(jobLock, GetRemainingTime()))
        return;
    // The second argument says whether any part of the reply has come, be it segment 0 or a later
    // one still waiting.
    EndReplyStep(ReplyDone(), m_TargetChosen || !m_Waiting.empty());
}

// ---- Cancelling -------------------------------------------------------------

void CKorvalRJob::Do_Cancelling(CStackCS& jobLock)
{
    ClearCancelFlag();
    // The abort goes out at most once, and m_CancelSent is set only after it was sent.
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
        if (!SendCancelPDU(jobLock, pdu))
            return;
        m_CancelSent = true;
    }
    // The recorder answers with its abort PDU (or the reply).
    ResumeAfterCancel();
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
    FinishReply();
    if (m_pReplyFile) {
        m_pReplyFile->Close();
        // Releasing the object takes the file out of the destructor's reach. It is deleted here
        // after an error and otherwise left for the caller.
        m_pReplyFile.reset();
        if (m_EndRes != 0)
            std::remove(m_ReplyPath.c_str());
        else if (m_pCommRes)
            m_pCommRes->m_Text = m_ReplyPath;
    }
    // Gives outstanding sends up to kAckWaitMs to complete before the connection is told that the
    // job is over.
    if (m_pRing)
        WaitForOutstandingSends(jobLock, kAckWaitMs);
    if (auto* conn = dynamic_cast<CKorvalRConnection*>(m_pConn))
        conn->JobEnded();
    EndFinishing();
}
