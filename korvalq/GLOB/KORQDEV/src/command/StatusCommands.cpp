// The identification (14), the device status (20), the restart (21) and the
// time of the oldest measured value (22).
#include "command/CommandFrame.h"
#include "command/MemFile.h"

#include "KorQDev/command/CommandProgress.h"
#include "KorQDev/command/StatusDialogs.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/operate/DeviceStateDlg.h"
#include "KorQDev/operate/IdentificationDlg.h"

#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <array>
#include <atomic>

namespace kordev {

namespace {

std::atomic<StatusDialogs*> g_dialogs{nullptr};

constexpr unsigned kRestartTitle = 19002, kRestartText = 19003;
constexpr int kRestartWaits = 250;
constexpr uint32_t kRestartWaitMs = 500;
constexpr uint32_t kNoValue = 0xFFFFFFFF;

// The time record of command 22: year, month, day of week, day, hour,
// minute, second, milliseconds. Its default is 2000-01-01 00:00:00, a
// Saturday.
using TimeRecord = std::array<uint16_t, 8>;
constexpr TimeRecord kDefaultRecord = {2000, 1, 6, 1, 0, 0, 0, 0};

void Append(CGlbMem& buffer, const std::string& bytes)
{
    if (!buffer.AddTail(static_cast<unsigned long>(bytes.size()), bytes.data()))
        LogMsgLn("CCommCmdInterface - the buffer could not take %zu bytes.", bytes.size());
}

// The oldest value's UTC text in the PC's local time; the day of week is
// the value's as read. -1 and the record unchanged for an empty text or
// one that does not parse.
uint32_t OldestValueRecord(const std::string& value, TimeRecord& record)
{
    const std::optional<DeviceTime> time = ParseDeviceTime(value);
    if (!time)
        return kNoValue;
    const CPQLocalTimeStamp& local = time->local;
    const auto weekday = static_cast<uint16_t>((time->utcSeconds / 86400 + 4) % 7); // 1970-01-01: Thursday
    record = {local.GetYear(),   local.GetMonth(),  weekday, local.GetDayOfMonth(),
              local.GetHour(), local.GetMinute(), local.GetSecond(), 0};
    return 0;
}

std::string RecordBytes(const TimeRecord& record)
{
    std::string bytes;
    for (uint16_t field : record) {
        bytes += static_cast<char>(field & 0xFF);
        bytes += static_cast<char>(field >> 8);
    }
    return bytes;
}

// The status file's oldest value into `record`.
uint32_t ReadOldestValue(CKorQDevConnection& conn, TimeRecord& record)
{
    CMemFile file;
    if (uint32_t result = conn.RcvFile(kStatusFileKind, file, 0, 0, nullptr))
        return result;
    return OldestValueRecord(DeviceStatusValue(file.Bytes(), "OldestMeasValue"), record);
}

} // namespace

void WaitForRestart(TransferProgress* window)
{
    if (window)
        window->SetRange(0, kRestartWaits);
    for (int n = 1; n <= kRestartWaits; ++n) {
        sys::SleepMs(kRestartWaitMs);
        if (window)
            window->SetPos(n - 1);
    }
}

void SetStatusDialogs(StatusDialogs* dialogs) { g_dialogs.store(dialogs); }

StatusDialogs* GetStatusDialogs() { return g_dialogs.load(); }

} // namespace kordev

using namespace kordev;

uint32_t CCommCmdInterface::ReadIdentification(bool flag, CGlbMem* buffer)
{
    if (uint32_t result = OpenAndLogon(*this, flag))
        return result;
    uint32_t result = 0;
    if (!flag) {
        if (StatusDialogs* dialogs = GetStatusDialogs())
            dialogs->ShowIdentification(*GetDevice());
    } else if (buffer) {
        DeviceIdentificationSource source(GetDevice());
        std::string text;
        result = source.ReadIdentification(text);
        if (result == 0)
            Append(*buffer, text);
    }
    Logoff(flag);
    return result;
}

uint32_t CCommCmdInterface::ShowDeviceStatus(bool flag, CGlbMem* buffer)
{
    if (uint32_t result = OpenAndLogon(*this, flag))
        return result;
    uint32_t result = 0;
    if (!flag) {
        if (StatusDialogs* dialogs = GetStatusDialogs())
            dialogs->ShowDeviceState(*GetDevice());
    } else if (buffer) {
        // The host hears of a failed read.
        DeviceStatusFileSource source(GetDevice());
        DeviceStateFields fields;
        result = kordev::ReadDeviceStatus(source, fields, buffer, false);
    }
    Logoff(flag);
    return result;
}

uint32_t CCommCmdInterface::RestartDevice(bool flag)
{
    if (uint32_t result = Open(flag))
        return result;
    uint32_t result = Logon(flag);
    if (result == 0) {
        CKorQDevConnection* conn = GetDevice()->GetConnection(flag);
        result = conn ? conn->RestartDevice() : kNotSupported;
        Logoff(flag);
        // The device is left alone while it starts again: an answer in
        // between may come before it goes down.
        auto window = MakeCommandWait(flag, kRestartTitle, kRestartText);
        WaitForRestart(window.get());
    }
    Close(flag);
    return result;
}

uint32_t CCommCmdInterface::ReadStatus(CGlbMem* buffer)
{
    if (!buffer)
        return kNoValue;
    TimeRecord record = kDefaultRecord;
    uint32_t result = OpenAndLogon(*this, true);
    if (result == 0) {
        if (CKorQDevConnection* conn = GetDevice()->GetConnection(true)) {
            result = ReadOldestValue(*conn, record);
            Logoff(true);
        } else {
            result = kNoValue;
        }
    }
    buffer->SetSize(0);
    Append(*buffer, RecordBytes(record));
    return result;
}
