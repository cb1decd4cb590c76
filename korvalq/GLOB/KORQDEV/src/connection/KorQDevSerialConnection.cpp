/*
 * Controls the device with text objects made of a letter, a digit, a four-digit data length and
 * the data. Short commands are built as strings and go through SendObject and SendCommand to the
 * connection's job call. Files go through a KorvalFile that is set up for one transfer and then
 * run on this connection. Measured values are stored block by block in the shared receive buffer
 * under RcvLock, and GetMeasValMem collects them from there in a separate call.
 */
#include "KorQDev/connection/KorQDevSerialConnection.h"

#include "KorQDev/connection/DecimalField.h"
#include "KorQDev/connection/KorvalFile.h"

#include "Comm/CommResults.h"
#include "Util/Log.h"

#include <algorithm>

namespace {
// Stands in when a caller passes a block size of 0.
constexpr uint16_t kDefaultBlockSize = 512;
constexpr uint16_t kRecordBlockSize = 255;
constexpr uint32_t kMaxMinutes = 99999;
} // namespace

uint8_t CKorQDevSerialConnection::Address()
{
    int address = 0;
    int portParam = 0;
    GetInfo(address, portParam);
    return static_cast<uint8_t>(address);
}

uint32_t CKorQDevSerialConnection::SendCommand(const CGlbMem& object, CommResTp& record, uint32_t timeoutMs)
{
    // An empty object is refused here, before a job is started.
    if (object.GetSize() == 0)
        return comm::kErrParam;
    return DoJob(object.GetPtr(), object.GetSize(), nullptr, record, timeoutMs, nullptr);
}

uint32_t CKorQDevSerialConnection::SendObject(const std::string& object)
{
    CGlbMem data;
    if (!data.AddTail(static_cast<unsigned long>(object.size()), object.data()))
        return comm::kErrNoMemory;
    // The answer's content is dropped; callers learn only whether the job succeeded.
    CommResTp record;
    return SendCommand(data, record, kTimeoutMs);
}

uint32_t CKorQDevSerialConnection::RestartDevice() { return SendObject("R00000"); }

// The data has 14 digits, day first: 2024-03-05 14:30:45 gives 05032024143045.
std::string CKorQDevSerialConnection::DeviceTimeObject(const CPQUTCTimeStamp& time)
{
    const std::string data = time.Format("%d%m%Y%H%M%S");
    return "K0" + kordev::FormatDecimal(data.size(), 4) + data;
}

uint32_t CKorQDevSerialConnection::SetDeviceTime(const CPQUTCTimeStamp& time)
{
    return SendObject(DeviceTimeObject(time));
}

// Builds one of three commands: start now, start at a time, or start at a time for a number of
// minutes. An empty string marks a duration without a start, which StartRecording reports as a
// parameter error.
std::string CKorQDevSerialConnection::StartRecordingObject(const std::optional<CPQUTCTimeStamp>& start,
                                                           const std::optional<CPQMSecTimeSpan>& duration)
{
    if (!start)
        return duration ? std::string() : "M20000";
    // The device starts on whole minutes.
    const std::string at = start->Format("%d%m%Y%H%M") + "00";
    if (!duration)
        return "M3" + kordev::FormatDecimal(at.size(), 4) + at;
    // Rounded down to whole minutes and capped so that the number fits its five digits. With the
    // 14 digits of the start time the data is 19 characters long.
    const uint32_t minutes = std::min(duration->GetDWTime() / 60, kMaxMinutes);
    const std::string data = at + kordev::FormatDecimal(minutes, 5);
    return "M6" + kordev::FormatDecimal(data.size(), 4) + data;
}

uint32_t CKorQDevSerialConnection::StartRecording(const std::optional<CPQUTCTimeStamp>& start,
                                                  const std::optional<CPQMSecTimeSpan>& duration)
{
    const std::string object = StartRecordingObject(start, duration);
    return object.empty() ? comm::kErrParam : SendObject(object);
}

uint32_t CKorQDevSerialConnection::StopRecording(bool clearMemory)
{
    // The memory is cleared only after the stop succeeded; a failed stop returns before that.
    if (uint32_t rc = SendObject("M40000"))
        return rc;
    return clearMemory ? ClearMemory() : 0;
}

uint32_t CKorQDevSerialConnection::ClearMemory() { return SendObject("M50000"); }

uint32_t CKorQDevSerialConnection::SendFile(int kind, CFile& source, int mode, uint16_t blockSize,
                                            kordev::TransferProgress* progress)
{
    SetProgress(progress);
    GetCancelEvent().Reset();
    KorvalFile file;
    // Init reads and prepares the whole source, so an unreadable or oversized file is reported
    // before anything is sent.
    uint32_t rc = file.Init(kind, Address(), &source, progress, kTimeoutMs, kTimeoutMs, mode,
                            blockSize ? blockSize : kDefaultBlockSize, nullptr, nullptr);
    return rc ? rc : file.Transfer(*this);
}

uint32_t CKorQDevSerialConnection::Receive(int kind, int mode, uint16_t blockSize,
                                           kordev::TransferProgress* progress, CGlbMem& received, bool records)
{
    SetProgress(progress);
    // An earlier cancel is forgotten, unless the caller keeps the event it
    // reset as its transfer started: a cancel since then ends this receive.
    if (!KeepsCancel())
        GetCancelEvent().Reset();
    KorvalFile file;
    // With records set, the transfer gets the shared buffer and its lock and adds the blocks there
    // as well as to received. Without it, the data ends up in received alone.
    uint32_t rc = file.Init(kind, Address(), nullptr, progress, kTimeoutMs, kTimeoutMs, mode,
                            blockSize ? blockSize : kDefaultBlockSize, records ? &RcvLock() : nullptr,
                            records ? &RcvBuffer() : nullptr);
    return rc ? rc : file.Transfer(*this, &received);
}

uint32_t CKorQDevSerialConnection::RcvFile(int kind, CFile& destination, int mode, uint16_t blockSize,
                                           kordev::TransferProgress* progress)
{
    CGlbMem received;
    const uint32_t rc = Receive(kind, mode, blockSize, progress, received, false);
    // A failed receive leaves the destination as it was, unless it delivered
    // data (measured values keep what came).
    if (rc != 0 && received.GetSize() == 0)
        return rc;
    try {
        destination.SeekToBegin();
        // Written before the length is set, so that the length then cuts off what remains of a
        // longer old file.
        if (received.GetSize() > 0)
            destination.Write(received.GetPtr(), received.GetSize());
        destination.SetLength(received.GetSize());
    } catch (const CFileException& e) {
        LogMsgLn("CKorQDevSerialConnection::RcvFile - destination not written (cause %d)", e.GetCause());
        // The transfer's error takes precedence over the failed write, as it came first.
        return rc ? rc : comm::kErrInternal;
    }
    return rc;
}

uint32_t CKorQDevSerialConnection::ReadMeasuredValues()
{
    CGlbMem received;
    // Received records are reported block by block; the block size is that
    // of the request.
    const uint32_t rc = Receive(KorQFileMeasValues, 0, kRecordBlockSize, nullptr, received, true);
    // Reported after a failure too, since blocks that arrived earlier are already in the receive
    // buffer. The local copy in received is dropped.
    ReportUpdateReceivedValuesFinished();
    return rc;
}

uint32_t CKorQDevSerialConnection::GetMeasValMem(std::unique_ptr<CMeasValMem>& values)
{
    // The caller gets an object even when no records have arrived.
    values = std::make_unique<CSerialMeasValMem>();
    TakeRcvBuffer(*values);
    return 0;
}

uint32_t CKorQDevSerialConnection::ReadStatus(std::unique_ptr<KorQStatus>& status)
{
    CGlbMem received;
    const uint32_t rc = Receive(KorQFileDeviceStatus, 0, kDefaultBlockSize, nullptr, received, false);
    // After a failure no part of a file may be read as a status. The caller still gets a status
    // object, together with the error.
    if (rc != 0)
        received.Recycle();
    status = std::make_unique<KorQStatusSerial>(received.GetPtr(), received.GetSize());
    return rc;
}
