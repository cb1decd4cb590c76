/*
 * Drives the device by requests made of a class, a command byte and payload bytes; a good reply
 * starts with a nine-byte status block, and any data follows it. Commands and both directions of
 * file transfer go through Request, which runs one job at a time under m_RequestCS, stores the
 * status block and turns a refusal into an error code. ReadStatus hands out that stored block
 * without asking the device, so it shows the state as of the last usable reply. Measured values
 * take another path: they are collected by the active auto mode and only picked up here.
 */
#include "KorQDev/connection/KorQDevPBConnection.h"

#include "KorQDev/connection/KorQAutoMode.h"

#include "Comm/CommResults.h"
#include "Comm/ProfiBusDPPort.h"
#include "Comm/Protocol.h"
#include "Util/Log.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

constexpr uint8_t kCmdSetTime = 1, kCmdStartNow = 2, kCmdStartAt = 3, kCmdStop = 4, kCmdStopClear = 5,
                  kCmdStartFor = 6, kCmdSendStart = 0x24, kCmdSendChunk = 0x25, kCmdSendEnd = 0x26,
                  kCmdRcvStart = 0x27, kCmdRcvChunk = 0x28, kCmdRestart = 255;
constexpr uint8_t kRefusedBit = 0x02;
constexpr size_t kStatusLen = 9;
constexpr size_t kRefusalLen = 4;
constexpr uint32_t kErrShortReply = 0x10006, kErrBadReply = 0x10009, kErrRefused = 0x1000A,
                   kErrCancelled = 0x10018;
constexpr uint32_t kMaxMinutes = 0x7FFFFFFF;
constexpr int kParameterFile = 1, kStatusFile = 4;

// gmtime_r fills the caller's own buffer, so threads don't share a result. The month counts from 0
// and the year from 1900, which DeviceTime and StartTime have to correct.
std::tm UtcFields(const CPQUTCTimeStamp& time)
{
    const std::time_t seconds = static_cast<std::time_t>(time.GetSecondsSince1970());
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

// Appends the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
void PutLe32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Needs four readable bytes at b. Each byte is widened before its shift, so a high top byte can't
// run into the sign of an int.
uint32_t Le32(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The refusal's code from byte 3 of the reply behind the status block; the
// highest of bits 2 to 5 decides.
uint32_t RefusalCode(uint8_t reason)
{
    // Stands when none of the listed bits is set. Later matches overwrite earlier ones, so a
    // reason of 0x14 (bits 0x04 and 0x10) ends as 0x40005.
    uint32_t code = kErrRefused;
    constexpr std::pair<uint8_t, uint32_t> kReasons[] = {
        {0x04, 0x40003}, {0x08, 0x40009}, {0x10, 0x40005}, {0x20, 0x40007}};
    for (const auto& [bit, reasonCode] : kReasons)
        if (reason & bit)
            code = reasonCode;
    return code;
}

} // namespace

CKorQDevPBConnection::CKorQDevPBConnection() { SetDevTO(kDeviceTimeoutMs); }

uint32_t CKorQDevPBConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    // A negative port parameter means that the bus address is used for it.
    if (portParam < 0)
        portParam = address;
    if (const uint32_t rc = CConnection::Init(port, protocol, address, portParam))
        return rc;
    {
        // The status of an earlier link must not be taken for that of the new one.
        CStackCS lock(m_RequestCS);
        m_Status.fill(0);
        m_StatusValid = false;
    }
    if (auto* dp = dynamic_cast<CProfiBusDPPort*>(port)) {
        const uint8_t outLen = dp->SlvOutLen(static_cast<uint8_t>(portParam));
        if (outLen < 4)
            return kErrOutputTooShort;
        // Three output bytes are not available to the payload: an output length of 32 leaves 29.
        // The smallest accepted length, 4, leaves 1, which is too little for the chunks of
        // SendFile. With another kind of port the limit stays as it was.
        m_MaxPayload = static_cast<uint8_t>(outLen - 3);
    }
    return 0;
}

// Runs one job and splits its reply into status block and data. The result is the job's own error,
// a length error, the code of a refusal, or 0.
uint32_t CKorQDevPBConnection::Request(RequestClass requestClass, uint8_t command, const std::vector<uint8_t>& data,
                                       CGlbMem* reply)
{
    CommResTp record;
    uint32_t rc = 0;
    uint8_t replyStatus = 0;
    {
        CStackCS lock(m_RequestCS);
        uint64_t header = 0;
        // The same 64-bit value carries the request header out and the reply header back: the
        // class sits in byte 1 above its two lowest bits, the command in byte 2. After the job,
        // byte 1 holds the reply status.
        SetCtxByte(header, 1, static_cast<uint8_t>(requestClass << 2));
        SetCtxByte(header, 2, command);
        record.m_UserValue = header;
        rc = DoJob(data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), nullptr, record, 0,
                   nullptr);
        // Cleared before the reply is looked at, so a failed job or a short reply leaves the
        // stored block marked as not valid.
        m_StatusValid = false;
        if (rc == 0) {
            replyStatus = CtxByte(record.m_UserValue, 1);
            if (record.m_Data.GetSize() < kStatusLen) {
                LogMsgLn("CKorQPBConnection::DoJob - illegal RcvDataSize!");
                record.m_Data.Recycle();
                rc = kErrShortReply;
            } else {
                std::copy_n(record.m_Data.GetPtr(), kStatusLen, m_Status.begin());
                m_StatusValid = true;
                // With the status block cut off, offsets in the remaining data count from the
                // first byte behind it, both for the refusal check and for the caller.
                record.m_Data.DeleteHead(kStatusLen);
            }
        }
    }
    // Command 0 is exempt from the refusal check. From here on only local data is used, so the
    // lock is no longer needed.
    if (rc == 0 && command != 0 && (replyStatus & kRefusedBit)) {
        if (record.m_Data.GetSize() < kRefusalLen) {
            LogMsgLn("CKorQPBConnection::DoJob - illegal device answer!");
            rc = kErrBadReply;
        } else {
            rc = RefusalCode(record.m_Data.GetPtr()[3]);
        }
    }
    // Handed over on errors too, so a caller must look at the result code before it reads the
    // data.
    if (reply)
        reply->Move(record.m_Data);
    return rc;
}

uint32_t CKorQDevPBConnection::Command(uint8_t command, const std::vector<uint8_t>& data)
{
    return Request(ClassCommand, command, data);
}

uint32_t CKorQDevPBConnection::RestartDevice() { return Command(kCmdRestart); }

// Stopping and clearing is a single command here, not a stop followed by a second request.
uint32_t CKorQDevPBConnection::StopRecording(bool clearMemory) { return Command(clearMemory ? kCmdStopClear : kCmdStop); }

// Seven bytes: milliseconds within the minute (low byte first), minute, hour, day, month,
// two-digit year. At 12.345 s the first two are 39 30, for 12345.
std::vector<uint8_t> CKorQDevPBConnection::DeviceTime(const CPQUTCTimeStamp& time)
{
    const std::tm tm = UtcFields(time);
    // The remainders keep the sum at 59999 or less, so it fits the two bytes even if the seconds
    // field were 60.
    const unsigned ms = static_cast<unsigned>(tm.tm_sec % 60) * 1000 + time.GetMilliseconds() % 1000;
    return {static_cast<uint8_t>(ms & 0xFF),          static_cast<uint8_t>(ms >> 8),
            static_cast<uint8_t>(tm.tm_min & 0x3F),   static_cast<uint8_t>(tm.tm_hour & 0x1F),
            static_cast<uint8_t>(tm.tm_mday & 0x1F),  static_cast<uint8_t>((tm.tm_mon + 1) & 0x0F),
            static_cast<uint8_t>((tm.tm_year % 100) & 0x7F)};
}

// Seconds are dropped, so a start falls on the minute: 2024-03-05 14:30:45 gives 1E 0E 05 03 18.
std::vector<uint8_t> CKorQDevPBConnection::StartTime(const CPQUTCTimeStamp& start)
{
    const std::tm tm = UtcFields(start);
    return {static_cast<uint8_t>(tm.tm_min & 0x3F), static_cast<uint8_t>(tm.tm_hour & 0x1F),
            static_cast<uint8_t>(tm.tm_mday & 0x1F), static_cast<uint8_t>((tm.tm_mon + 1) & 0x0F),
            static_cast<uint8_t>((tm.tm_year % 100) & 0x7F)};
}

uint32_t CKorQDevPBConnection::SetDeviceTime(const CPQUTCTimeStamp& time) { return Command(kCmdSetTime, DeviceTime(time)); }

uint32_t CKorQDevPBConnection::StartRecording(const std::optional<CPQUTCTimeStamp>& start,
                                              const std::optional<CPQMSecTimeSpan>& duration)
{
    // A duration is accepted only together with a start time; alone it is refused before anything
    // is sent.
    if (!start)
        return duration ? comm::kErrParam : Command(kCmdStartNow);
    std::vector<uint8_t> data = StartTime(*start);
    if (!duration)
        return Command(kCmdStartAt, data);
    // Whole minutes, rounded down: 150 from GetDWTime becomes 2. They follow the five bytes of the
    // start time.
    PutLe32(data, std::min(duration->GetDWTime() / 60, kMaxMinutes));
    return Command(kCmdStartFor, data);
}

// Sends a start request with kind and total length, then chunks, then an end request whose byte
// tells whether the transfer was cancelled. An empty source sends no chunk, only start and end.
uint32_t CKorQDevPBConnection::SendFile(int kind, CFile& source, int, uint16_t, kordev::TransferProgress* progress)
{
    if (kind != kParameterFile)
        return comm::kErrParam;
    // A chunk carries its length byte and at least one byte.
    if (m_MaxPayload < 2)
        return kErrOutputTooShort;
    SetProgress(progress);
    source.SeekToBegin();
    const uint32_t total = static_cast<uint32_t>(source.GetLength());
    if (progress)
        progress->SetRange(0, static_cast<int>(total));
    std::vector<uint8_t> start{static_cast<uint8_t>(kind)};
    PutLe32(start, total);
    if (const uint32_t rc = Request(ClassWrite, kCmdSendStart, start))
        return rc;
    uint32_t sent = 0;
    bool cancelled = false;
    while (sent < total) {
        // One payload byte goes to the chunk's length. With a limit of 29, a 70-byte file is sent
        // as 28, 28 and 14 bytes.
        const uint32_t n = std::min<uint32_t>(total - sent, m_MaxPayload - 1u);
        std::vector<uint8_t> chunk(n + 1);
        chunk[0] = static_cast<uint8_t>(n);
        // The total is already announced, so a source that yields less can't be completed. Callers
        // must be ready for this exception beside the result code.
        if (source.Read(chunk.data() + 1, n) != n)
            throw CFileException(CFileException::generic);
        if (const uint32_t rc = Request(ClassWrite, kCmdSendChunk, chunk))
            return rc;
        sent += n;
        // Checked after the chunk went out, so a cancel still leads to the end request, with 1 in
        // place of 0.
        if (progress && progress->IsCanceled()) {
            cancelled = true;
            break;
        }
        if (progress)
            progress->SetPos(static_cast<int>(sent));
    }
    if (const uint32_t rc = Request(ClassWrite, kCmdSendEnd, {static_cast<uint8_t>(cancelled ? 1 : 0)}))
        return rc;
    return cancelled ? kErrCancelled : 0;
}

uint32_t CKorQDevPBConnection::RcvFile(int kind, CFile& destination, int, uint16_t,
                                       kordev::TransferProgress* progress)
{
    if (kind != kParameterFile && kind != kStatusFile)
        return comm::kErrParam;
    SetProgress(progress);
    // The old content goes before the first request; if the receive fails, the destination holds
    // only what had arrived.
    destination.SetLength(0);
    destination.SeekToBegin();
    return Receive(kind, destination, progress);
}

uint32_t CKorQDevPBConnection::Receive(int kind, CFile& destination, kordev::TransferProgress* progress)
{
    CGlbMem reply;
    if (const uint32_t rc = Request(ClassRead, kCmdRcvStart, {static_cast<uint8_t>(kind)}, &reply))
        return rc;
    // The answer must hold the file kind in byte 0 and the total length, low byte first, in bytes
    // 1 to 4.
    if (reply.GetSize() < 5) {
        LogMsgLn("CKorQPBConnection::RcvFile/Req - failed to rcv enough bytes!");
        return kErrShortReply;
    }
    if (reply.GetPtr()[0] != kind) {
        LogMsgLn("CKorQPBConnection::RcvFile - illegalFileID rcvd!");
        return kErrBadReply;
    }
    if (progress)
        progress->SetRange(0, static_cast<int>(Le32(reply.GetPtr() + 1)));
    for (;;) {
        if (const uint32_t rc = Request(ClassRead, kCmdRcvChunk, {0}, &reply))
            return rc;
        // Byte 0 counts the data behind it, so a count of 5 needs at least 6 bytes. The test for
        // an empty reply has to come first, because the second one reads that byte.
        if (reply.GetSize() == 0 || reply.GetSize() < 1u + reply.GetPtr()[0]) {
            LogMsgLn("CKorQPBConnection::RcvFile/GetData - failed to rcv enough bytes!");
            return reply.GetSize() == 0 ? kErrShortReply : kErrBadReply;
        }
        const unsigned n = reply.GetPtr()[0];
        // A chunk of length 0 ends the file. The announced total only scales the progress and
        // doesn't decide when to stop.
        if (n == 0)
            return 0;
        destination.Write(reply.GetPtr() + 1, n);
        if (progress && progress->IsCanceled())
            return kErrCancelled;
        if (progress)
            progress->SetPos(static_cast<int>(destination.GetPosition()));
    }
}

// Null when no mode is set or when the mode is of another type; callers have to check.
CKorQAutoMode* CKorQDevPBConnection::ActiveAutoMode()
{
    CAutoMode* mode = nullptr;
    GetAutoModeObject(mode);
    return dynamic_cast<CKorQAutoMode*>(mode);
}

// Sends no request; it only reports values that the mode already holds.
uint32_t CKorQDevPBConnection::ReadMeasuredValues()
{
    CKorQAutoMode* mode = ActiveAutoMode();
    if (mode && mode->GetValueCount() > 0)
        ReportUpdateReceivedValues();
    return 0;
}

uint32_t CKorQDevPBConnection::GetMeasValMem(std::unique_ptr<CMeasValMem>& values)
{
    CKorQAutoMode* mode = ActiveAutoMode();
    // Success without a result: values is left untouched, so the caller can't rely on the code
    // alone.
    if (!mode)
        return 0;
    // The mode's lock before the receive lock.
    CAutoModeLock modeLock(*mode);
    CStackCS lock(RcvLock());
    void* hMem = nullptr;
    unsigned long size = 0;
    mode->TakeRecords(hMem, size);
    values = hMem ? std::make_unique<CPBMeasValMem>(hMem, size) : std::make_unique<CPBMeasValMem>();
    return 0;
}

uint32_t CKorQDevPBConnection::ReadStatus(std::unique_ptr<KorQStatus>& status)
{
    // Keeps a concurrent Request from changing the block while its fields are being read.
    CStackCS lock(m_RequestCS);
    status = std::make_unique<KorQStatusPB>(m_Status);
    return 0;
}
