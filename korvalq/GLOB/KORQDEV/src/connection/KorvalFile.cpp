/*
 * Transfers one file over a connection as numbered text blocks, in either direction. Init checks
 * the parameters and, when sending, reads the source, reduces it and cuts it into segments of
 * blocks; it must succeed before Transfer is called. Transfer reserves the connection for its
 * whole run and then sends the prepared blocks, or asks for block after block until the end mark
 * comes. Requests start with a capital letter and the device's answers with a small one.
 */
#include "KorQDev/connection/KorvalFile.h"

#include "KorQDev/connection/DecimalField.h"
#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/CommResults.h"
#include "Util/Log.h"

#include <new>

using namespace kordev;

namespace {

constexpr uint32_t kMinBlockSize = 255;
constexpr uint32_t kMaxBlockSize = 1024;
// Bytes read from a source at a time while it is prepared.
constexpr unsigned kReadPiece = 65536;
// Two letters, a four-digit length, a two-digit kind, one mode character and a seven-digit total:
// 2 + 4 + 2 + 1 + 7 = 16.
constexpr unsigned kHeaderLength = 16;
// Two letters, a four-digit length and six more characters stand before the data.
constexpr unsigned kBlockHead = 12;
constexpr std::string_view kEndOfFile = "xE0000";
constexpr std::string_view kAck = "a00000";
constexpr std::string_view kAbort = "XA000200";

// A view into the record's own buffer, usable only until that record goes into the next Request.
std::string_view Answer(const CommResTp& record)
{
    return {reinterpret_cast<const char*>(record.m_Data.GetPtr()), record.m_Data.GetSize()};
}

uint32_t Request(CKorQDevConnection& connection, std::string_view object, CommResTp& record, uint32_t timeoutMs)
{
    // One record serves a whole transfer, so the previous answer is cleared before the next job.
    record.Recycle(0);
    return connection.DoJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, record, timeoutMs,
                            nullptr);
}

void Abort(CKorQDevConnection& connection, uint32_t timeoutMs)
{
    CommResTp record;
    // The result is ignored: the transfer is already ending, and its own error is the one to
    // report.
    Request(connection, kAbort, record, timeoutMs);
}

// The connection's reservation for one transfer.
class ConnectionReservation {
public:
    explicit ConnectionReservation(CKorQDevConnection& connection)
        : m_Connection(connection), m_Result(connection.Lock())
    {
    }
    ~ConnectionReservation()
    {
        if (m_Result == 0)
            m_Connection.Unlock();
    }
    ConnectionReservation(const ConnectionReservation&) = delete;
    ConnectionReservation& operator=(const ConnectionReservation&) = delete;
    uint32_t Result() const { return m_Result; }

private:
    CKorQDevConnection& m_Connection;
    uint32_t m_Result;
};

} // namespace

namespace kordev {

// Takes off 30 characters and rounds down to an even number: 512 gives 482, and 255 gives 225 and
// then 224. Sizes below 30 would wrap around; Init lets none below 255 through.
uint16_t BlockDataSize(uint16_t blockSize)
{
    const uint16_t data = static_cast<uint16_t>(blockSize - 30);
    return data % 2 ? static_cast<uint16_t>(data - 1) : data;
}

// Comment and line-end state lives in the members, so a source can be fed in pieces cut anywhere,
// even between CR and LF.
void IniCompactor::Feed(std::string_view piece)
{
    for (char c : piece) {
        // LF, CR LF and CR each end a line; the device gets CR.
        const bool crLf = c == '\n' && m_AfterCR;
        m_AfterCR = c == '\r';
        if (crLf)
            continue;
        if (c == '\n')
            c = '\r';
        if (m_InComment) {
            if (c != '\r')
                continue;
            m_InComment = false;
            // The line's value keeps its end; a line that was all comment
            // leaves nothing.
            if (m_Text.empty() || m_Text.back() == '\r')
                continue;
        } else if (c == '\t' || c == ' ') {
            // Blanks and tabs go everywhere, inside values too.
            continue;
        } else if (c == ';') {
            m_InComment = true;
            continue;
        }
        if (c == '\r' && m_Text.empty())
            continue;
        m_Text.push_back(c);
    }
}

// For example, "a = 1 ; x", CR LF, "; y", CR LF, "b=2" becomes "a=1", CR, "b=2".
std::string CompactIniText(std::string_view text)
{
    IniCompactor compactor;
    compactor.Feed(text);
    return compactor.Text();
}

// Appends to out, so pieces can be added one after another; no state is needed between them.
void StripFirmware(std::string_view piece, std::string& out)
{
    for (char c : piece) {
        if (c != 0x02 && c != 0x03 && c != '\r' && c != '\n' && c != ' ')
            out.push_back(c);
    }
}

} // namespace kordev

uint32_t KorvalFile::Init(int kind, uint8_t address, CFile* source, TransferProgress* progress,
                          uint32_t requestTimeoutMs, uint32_t endTimeoutMs, int mode, uint32_t blockSize,
                          CCriticalSection* recordLock, CGlbMem* recordBuffer)
{
    const uint32_t size = blockSize & 0xFFFF;
    if (size > kMaxBlockSize || size < kMinBlockSize)
        return comm::kErrParam;
    m_pProgress = progress;
    m_pRecordLock = recordLock;
    m_pRecordBuffer = recordBuffer;
    if (kind < KorQFileFirmware || kind > KorQFileDeviceStatus)
        return comm::kErrParam;
    m_Kind = kind;
    m_RequestTimeout = requestTimeoutMs;
    m_EndTimeout = endTimeoutMs;
    if (mode < 0 || mode > 2)
        return comm::kErrParam;
    m_Firmware = kind == KorQFileFirmware;
    m_Address = address;
    m_BlockSize = static_cast<uint16_t>(size);
    // Without a source the object is set up for receiving and there is nothing to prepare.
    if (!source)
        return 0;
    m_Sending = true;
    return Prepare(*source);
}

// Reads the source in pieces and reduces them as they come, so that the length limit applies to
// what would be sent and not to the raw file. File and memory exceptions become result codes here.
uint32_t KorvalFile::Prepare(CFile& source)
{
    // Measured values can only be received.
    if (m_Kind == KorQFileMeasValues)
        return comm::kErrParam;
    try {
        source.SeekToBegin();
        std::string data;
        IniCompactor compactor;
        std::string piece(kReadPiece, '\0');
        for (;;) {
            const unsigned n = source.Read(piece.data(), kReadPiece);
            if (n == 0)
                break;
            if (m_Firmware)
                StripFirmware(std::string_view(piece.data(), n), data);
            else
                compactor.Feed(std::string_view(piece.data(), n));
            // Compaction only removes: what is too long now stays too long.
            if ((m_Firmware ? data.size() : compactor.Text().size()) > kMaxFileLength) {
                LogMsgLn("KorvalFile::Init - file longer than %u bytes refused", kMaxFileLength);
                return comm::kErrParam;
            }
        }
        return Segment(m_Firmware ? data : compactor.Text());
    } catch (const CFileException& e) {
        LogMsgLn("KorvalFile::Init - source not read (cause %d)", e.GetCause());
        return comm::kErrInternal;
    } catch (const std::bad_alloc&) {
        return comm::kErrNoMemory;
    }
}

// Numbers the blocks from 0 within each segment. At a block size of 512, 1000 bytes become blocks
// 0, 1 and 2 of segment 0 with 482, 482 and 36 bytes. Empty data makes no segment, and Send then
// sends just header and end.
uint32_t KorvalFile::Segment(std::string_view data)
{
    m_TotalLength = static_cast<uint32_t>(data.size());
    const size_t perBlock = BlockDataSize(m_BlockSize);
    uint16_t segment = 0;
    uint16_t block = 0;
    for (size_t at = 0; at < data.size(); at += perBlock) {
        std::unique_ptr<FiletransferSegments>& current = m_Segments[segment];
        // Created only when a block needs it, so data that exactly fills a segment leaves no empty
        // one behind, which the count in Send relies on.
        if (!current)
            current = std::make_unique<FiletransferSegments>();
        const std::string_view piece = data.substr(at, perBlock);
        if (!current->AddBlock(block, piece.data(), static_cast<unsigned long>(piece.size()))) {
            LogMsgLn("KorvalFile::ConvertFirmwareForKorval");
            return comm::kErrInternal;
        }
        if (++block == FiletransferSegments::kMaxBlocks) {
            block = 0;
            ++segment;
        }
    }
    return 0;
}

const FiletransferSegments* KorvalFile::GetSegment(uint16_t segment) const
{
    auto found = m_Segments.find(segment);
    return found == m_Segments.end() ? nullptr : found->second.get();
}

// Three characters, the 0003 in the receive request; with the seven-digit total they make the 0010
// of the send header.
std::string KorvalFile::KindAndMode() const
{
    return FormatDecimal(static_cast<uint64_t>(m_Kind), 2) + (m_Firmware ? "A" : "B");
}

bool KorvalFile::AddressDiffers(const CommResTp& answer) const
{
    // The low byte of the answer's user value is the address that answered; kAnyAddress turns the
    // comparison off.
    return m_Address != kAnyAddress && (answer.m_UserValue & 0xFF) != m_Address;
}

uint32_t KorvalFile::Transfer(CKorQDevConnection& connection, CGlbMem* received)
{
    // Held until the function returns, so an abort request still falls within the reservation.
    ConnectionReservation reservation(connection);
    if (reservation.Result() != 0)
        return reservation.Result();
    try {
        return m_Sending ? Send(connection) : Receive(connection, received);
    } catch (const std::bad_alloc&) {
        return comm::kErrNoMemory;
    }
}

uint32_t KorvalFile::Send(CKorQDevConnection& connection)
{
    CommResTp record;
    const std::string header = "XF0010" + KindAndMode() + FormatDecimal(m_TotalLength, 7);
    if (uint32_t rc = Request(connection, header, record, m_RequestTimeout))
        return rc;
    if (m_pProgress)
        m_pProgress->SetRange(0, static_cast<int>(m_TotalLength));
    uint32_t sent = 0;
    size_t segmentsSent = 0;
    std::string object;
    // Segments must be numbered from 0 without a gap; a missing one ends the transfer with an
    // internal error.
    for (uint16_t segment = 0; segmentsSent < m_Segments.size(); ++segment, ++segmentsSent) {
        const FiletransferSegments* blocks = GetSegment(segment);
        if (!blocks)
            return comm::kErrInternal;
        for (uint16_t block = 0; block < blocks->GetCount(); ++block) {
            const CGlbMem* data = blocks->GetBlock(block);
            if (!data)
                return comm::kErrInternal;
            // The length covers the two three-digit numbers as well as the data: 482 bytes are
            // announced as 488.
            object = "XD" + FormatDecimal(data->GetSize() + 6, 4) + FormatDecimal(segment, 3) +
                     FormatDecimal(block, 3);
            object.append(reinterpret_cast<const char*>(data->GetPtr()), data->GetSize());
            if (uint32_t rc = Request(connection, object, record, m_RequestTimeout))
                return rc;
            if (AddressDiffers(record))
                return kErrOtherAddress;
            sent += data->GetSize();
            // Looked at after a block is answered, so a cancel during the last block still aborts
            // instead of ending the file.
            if (m_pProgress && m_pProgress->IsCanceled()) {
                Abort(connection, m_RequestTimeout);
                return comm::kErrCancelled;
            }
            if (m_pProgress)
                m_pProgress->SetPos(static_cast<int>(sent));
        }
    }
    // The closing request has its own timeout, and only the exact acknowledgement in its answer
    // makes the transfer a success.
    if (uint32_t rc = Request(connection, "XE0000", record, m_EndTimeout))
        return rc;
    return Answer(record) == kAck ? 0 : kErrEndAnswer;
}

uint32_t KorvalFile::ReadHeader(const CommResTp& answer, bool& empty)
{
    const std::string_view text = Answer(answer);
    empty = false;
    // An end mark in place of the header means an empty file, which is a success.
    if (text.size() == kEndOfFile.size() && text == kEndOfFile) {
        empty = true;
        return 0;
    }
    if (text.size() != kHeaderLength)
        return kErrAnswerLength;
    uint32_t rc = 0;
    if (AddressDiffers(answer))
        rc = kErrOtherAddress;
    // A wrong kind replaces an address error found just before.
    if (text.substr(0, 2) != "xF" || ReadDecimal(text.data() + 6, 2) != m_Kind)
        rc = kErrAnswerKind;
    if (rc)
        return rc;
    m_Announced = static_cast<uint32_t>(ReadDecimal(text.data() + 9, 7));
    LogMsgLn("KorvalFile::StartTransferRcv:Gerät lieferte als Gesamtlänge: %i", static_cast<int>(m_Announced));
    if (m_pProgress && !m_pProgress->IsCanceled())
        m_pProgress->SetRange(0, static_cast<int>(m_Announced));
    return 0;
}

uint32_t KorvalFile::ReadBlock(CKorQDevConnection& connection, const CommResTp& answer, CGlbMem& collected,
                               bool& end)
{
    const std::string_view text = Answer(answer);
    end = false;
    // Block answers are longer than this, so an answer of six characters must be the end mark or
    // it is an error.
    if (text.size() == kEndOfFile.size()) {
        end = text == kEndOfFile;
        return end ? 0 : kErrEndAnswer;
    }
    // A block carries at least one data byte.
    if (text.size() <= kBlockHead)
        return kErrAnswerLength;
    // The length field leaves out the first six characters: with 224 data bytes the answer has 236
    // and the field must say 230.
    if (text.substr(0, 2) != "xD" || ReadDecimal(text.data() + 2, 4) != static_cast<long>(text.size() - 6))
        return kErrAnswerKind;
    const std::string_view data = text.substr(kBlockHead);
    // Checked before the data goes to either buffer.
    if (collected.GetSize() + data.size() > kMaxFileLength) {
        LogMsgLn("KorvalFile::StartTransferRcv: file longer than %u bytes", kMaxFileLength);
        return kErrAnswerLength;
    }
    uint32_t rc = 0;
    if (m_pRecordBuffer && m_pRecordLock) {
        if (data.size() % kValueRecordSize == 0) {
            bool added = false;
            {
                // The lock ends with this scope, so the report below runs without it.
                CStackCS lock(*m_pRecordLock);
                added = m_pRecordBuffer->AddTail(static_cast<unsigned long>(data.size()), data.data());
            }
            if (!added)
                return comm::kErrNoMemory;
            connection.ReportUpdateReceivedValues();
        } else {
            // A block with a broken record stays out of the record buffer, but is still collected
            // below before the error is returned.
            rc = kErrRecordLength;
        }
    }
    if (!collected.AddTail(static_cast<unsigned long>(data.size()), data.data()))
        return comm::kErrNoMemory;
    if (m_pProgress && !m_pProgress->IsCanceled())
        m_pProgress->SetPos(static_cast<int>(collected.GetSize()));
    return rc;
}

// Asks for the file, reads its header and then requests blocks until the end mark, an error or a
// cancel.
uint32_t KorvalFile::Receive(CKorQDevConnection& connection, CGlbMem* received)
{
    m_RcvdLength = 0;
    m_Announced = 0;
    if (m_pProgress) {
        m_pProgress->SetRange(0, 100);
        m_pProgress->SetPos(1);
    }
    CommResTp record;
    if (uint32_t rc = Request(connection, "XS0003" + KindAndMode(), record, m_RequestTimeout))
        return rc;
    bool end = false;
    uint32_t rc = ReadHeader(record, end);
    CGlbMem collected;
    collected.SetMinExtendSize(1024);
    // The request counter is a single digit and goes from 9 back to 0.
    for (unsigned counter = 0; rc == 0 && !end; counter = (counter + 1) % 10) {
        rc = Request(connection, "XR0001" + FormatDecimal(counter, 1), record, m_RequestTimeout);
        // A failed request leaves without an abort, unlike a bad block further down.
        if (rc)
            break;
        rc = ReadBlock(connection, record, collected, end);
        // Taken before the cancel check, so a file that is already complete isn't reported as
        // cancelled.
        if (end)
            break;
        // The cancel is taken without waiting: it acts after this block.
        const bool cancelled = connection.GetCancelEvent().Wait(0) || (m_pProgress && m_pProgress->IsCanceled());
        if (cancelled || rc) {
            Abort(connection, m_RequestTimeout);
            if (!rc)
                rc = comm::kErrCancelled;
            // The cancel has been acted on and must not end a later transfer as well.
            connection.GetCancelEvent().Reset();
        }
    }
    const uint32_t count = collected.GetSize();
    // A wrong total is only logged; it doesn't make the receive fail.
    if (count != m_Announced)
        LogMsgLn("KorvalFile::StartTransferRcv:Gerät lieferte falsche Gesamtlänge. RcvdFileLength: %i",
                 static_cast<int>(count));
    // Measured values are handed over even after an error, which is still returned with them.
    if (rc == 0 || m_Kind == KorQFileMeasValues) {
        m_RcvdLength = count;
        if (received)
            received->Move(collected);
    }
    return rc;
}
