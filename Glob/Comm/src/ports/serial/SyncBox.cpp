// Reading the time box on a serial port.
#include "Comm/SerialPort.h"

#include "Comm/ClockSync.h"
#include "Comm/CommResults.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemTime.h"
#include "platform/sys/Wait.h"

#include <algorithm>

using namespace comm;

namespace {

// Asks a clock box on the serial line for its time and, on request, sets the machine's clock from
// it. GetSyncBoxTime sends a fixed four-byte request, gathers a fifteen-byte reply and has
// DecodeReply check and unpack it; BoxTimeToUtc then turns the local time into what SetPCClock
// takes. A failed exchange returns a nonzero code that also stands in out.result, while the
// outcome of setting the clock is told apart in out.setResult.
constexpr uint8_t kRequest[4] = {0x02, 'S', 'S', 0x03};
constexpr uint32_t kReplyLen = 15;
constexpr uint32_t kRequestTimeoutMs = 100;
constexpr uint32_t kReadSliceMs = 10;

// The reply's fields, when it is a well-formed reply with a real date.
bool DecodeReply(const uint8_t* r, SyncBoxTimeTp& t, bool& dst)
{
    if (r[0] != 0x02 || r[14] != 0x03)
        return false;
    // The checksum is the low byte of the sum of bytes 1 to 12, without the frame bytes: a sum of
    // 0x1A7 needs 0xA7 in byte 13.
    unsigned sum = 0;
    for (int i = 1; i <= 12; ++i)
        sum += r[i];
    if ((sum & 0xFF) != r[13])
        return false;
    // Two-byte fields come high byte first: 0x07 and 0xE8 give 7 * 256 + 232 = 2024.
    unsigned day = r[2], month = r[3], year = (r[4] << 8) | r[5];
    unsigned hour = r[6], minute = r[7], second = r[8], ms = (r[9] << 8) | r[10], dow = r[12];
    // A real date only: 31 February is refused, not moved into March.
    if (year < 1980 || dow < 1 || dow > 7 ||
        !sys::IsRealDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                         static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                         static_cast<int>(ms)))
        return false;
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    // The reply counts weekdays from 1 to 7, the field from 0 to 6; the range check above keeps a
    // 0 from wrapping here.
    t.wDayOfWeek = static_cast<uint16_t>(dow - 1);
    dst = r[11] != 0;
    return true;
}

// The box gives local time: UTC is that plus the zone's bias, plus the
// daylight bias while the box says daylight-saving time is in force.
std::chrono::system_clock::time_point BoxTimeToUtc(const SyncBoxTimeTp& t, bool dst)
{
    sys::CalendarTime c;
    c.year = t.wYear;
    c.month = t.wMonth;
    c.day = t.wDay;
    c.hour = t.wHour;
    c.minute = t.wMinute;
    c.second = t.wSecond;
    c.millisecond = t.wMilliseconds;
    int bias = 0, daylightBias = 0;
    sys::LocalZoneBias(c.year, bias, daylightBias);
    // The fields are read as if they were UTC and then shifted by minutes: with both biases at
    // -60, 14:00 in summer becomes 12:00 UTC.
    return sys::FromUtcCalendar(c) + std::chrono::minutes(bias + (dst ? daylightBias : 0));
}

} // namespace

uint32_t CSerialPort::GetSyncBoxTime(const IOCIn_GetSyncBoxTime& in, IOCOut_GetSyncBoxTime& out)
{
    out = IOCOut_GetSyncBoxTime();
    uint32_t rc = SendRaw(kRequest, sizeof kRequest, -1, kRequestTimeoutMs);
    if (rc != 0) {
        out.result = rc;
        return rc;
    }
    uint8_t reply[kReplyLen];
    uint32_t have = 0;
    uint32_t start = sys::TickCount();
    while (have < kReplyLen) {
        uint32_t got = 0;
        rc = Rcv(reply + have, kReplyLen - have, got, -1);
        // Capped so that have cannot pass kReplyLen and the size asked for next cannot wrap.
        have += std::min(got, kReplyLen - have);
        // A line error does not end the read: the bytes are kept, and DecodeReply judges the whole
        // reply.
        if (rc != 0 && rc != kErrSerialLineError) {
            out.result = rc;
            return rc;
        }
        if (have >= kReplyLen)
            break;
        if (sys::TickCount() - start > kSyncBoxReplyMs) {
            out.result = kErrSyncBox;
            return kErrSyncBox;
        }
        intptr_t fd = ConvertToHndl();
        sys::WaitFd wait{static_cast<int>(fd), sys::kFdReadable};
        // Without a descriptor to wait on, a pause of the same length keeps the loop from
        // spinning.
        if (fd >= 0)
            sys::WaitAny(std::span<sys::Event* const>(), std::span<const sys::WaitFd>(&wait, 1), kReadSliceMs);
        else
            sys::SleepMs(kReadSliceMs);
    }
    if (!DecodeReply(reply, out.time, out.daylightSaving)) {
        LogMsgLn("CSerialPort::GetSyncBoxTime - invalid reply of the time box.");
        out = IOCOut_GetSyncBoxTime();
        out.result = kErrSyncBox;
        return kErrSyncBox;
    }
    // A clock that cannot be set does not fail the call, since the time itself was read.
    if (in.setClock)
        out.setResult = SetPCClock(BoxTimeToUtc(out.time, out.daylightSaving), "time box") == 0 ? 1 : 0;
    out.result = 0;
    return 0;
}
