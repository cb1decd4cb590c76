// The clocks of the devices on open ports.
#include "Comm/ClockSync.h"

#include "Comm/CommResults.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/TCPPort.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/ScopedPriority.h"
#include "platform/sys/SystemTime.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <vector>

using namespace comm;
using std::chrono::system_clock;

namespace {

constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kSyn = 0x16;
constexpr uint8_t kHubraClockTg = 0x11;
constexpr uint32_t kHubraTgSize = 10;
constexpr uint32_t kRawSendMs = 2000;
constexpr uint32_t kFirstByteMs = 2000;
constexpr uint32_t kAnswerMs = 5000;
constexpr uint32_t kAnswerPauseMs = 50;
// Added to the measured mean delay.
constexpr uint32_t kDelayExtraMs = 5;
// How far past the minute change the exchange aims when it would fall into second 59.
constexpr uint32_t kPastMinuteMs = 200;

// The PC clock from the time box, tried twice; else the PC clock stays.
void SetPCFromSyncBox()
{
    SyncBoxTimeTp time;
    bool dst = false;
    // The second call runs only if the first one failed. Only the return code is used here, not
    // time or dst.
    if (GetSyncBoxTime(time, dst, true) == 0 || GetSyncBoxTime(time, dst, true) == 0)
        return;
    LogMsgLn("SyncPC: attempt to read time from SyncBox failed - using PC clock to sync.");
}

// Reads until `want` bytes are in `buffer` or `limitMs` have passed, waiting
// for the socket between reads (at most `pauseMs` at a time). False on a
// read error or when the time ran out, on the clock or in the waits (so a
// clock that stands still cannot keep it here).
bool ReadAtLeast(CTCPPort& port, uint8_t* buffer, uint32_t size, uint32_t want, uint32_t limitMs,
                 uint32_t pauseMs, uint32_t& have)
{
    // have may end above want, since each read offers all the room that is left; want must not be
    // larger than size.
    have = 0;
    uint32_t start = sys::TickCount();
    uint32_t waited = 0;
    for (;;) {
        uint32_t got = 0;
        if (port.RcvRaw(buffer + have, size - have, got, -1) != 0)
            return false;
        have += got;
        if (have >= want)
            return true;
        // The unsigned difference stays right when the tick counter wraps. The larger of clock and
        // counted waits is used, so either can end the loop.
        uint32_t passed = std::max(sys::TickCount() - start, waited);
        if (passed >= limitMs)
            return false;
        intptr_t fd = port.ConvertToHndl();
        if (fd < 0)
            return false;
        // Never longer than the time left, so the last wait does not overrun the limit.
        uint32_t slice = std::min(pauseMs, limitMs - passed);
        // Only a wait that timed out has a known length; one that ended early is covered by the
        // clock.
        if (sys::WaitAny({}, {sys::WaitFd{static_cast<int>(fd), sys::kFdReadable}}, slice) == sys::kWaitTimeout)
            waited += slice;
    }
}

// Sends ENQ and waits for the first byte, which must be `answer`; the time
// it took.
bool Ping(CTCPPort& port, uint8_t answer, uint32_t& ms)
{
    uint32_t start = sys::TickCount();
    if (port.SendRaw(&kEnq, 1, -1, kRawSendMs) != 0)
        return false;
    uint8_t byte = 0;
    uint32_t have = 0;
    if (!ReadAtLeast(port, &byte, 1, 1, kFirstByteMs, 1, have) || byte != answer)
        return false;
    ms = sys::TickCount() - start;
    return true;
}

// The year goes low byte first and the sum leaves out the leading byte. For 2024-03-05 10:20:30
// without daylight time the sum is 232 + 7 + 3 + 5 + 10 + 20 + 30 = 307, sent as 307 - 256 = 51.
void BuildHubraTg(const sys::CalendarTime& t, uint8_t (&tg)[kHubraTgSize])
{
    tg[0] = kHubraClockTg;
    tg[1] = static_cast<uint8_t>(t.year & 0xFF);
    tg[2] = static_cast<uint8_t>((t.year >> 8) & 0xFF);
    tg[3] = static_cast<uint8_t>(t.month);
    tg[4] = static_cast<uint8_t>(t.day);
    tg[5] = static_cast<uint8_t>(t.hour);
    tg[6] = static_cast<uint8_t>(t.minute);
    tg[7] = static_cast<uint8_t>(t.second);
    tg[8] = t.daylight ? 1 : 0;
    unsigned sum = 0;
    for (uint32_t i = 1; i <= 8; ++i)
        sum += tg[i];
    tg[9] = static_cast<uint8_t>(sum & 0xFF);
}

// Measures the line with two pings, then sends the coming second early by the measured delay. The
// device must answer the first ENQ with ACK and the second with SYN; each failure gives the same
// code.
uint32_t RunHubraExchange(CTCPPort& port)
{
    uint32_t first = 0, second = 0;
    if (!Ping(port, kAck, first) || !Ping(port, kSyn, second))
        return kErrSyncTgMismatch;
    // Pings of 20 and 30 ms give 25 + 5 = 30 ms.
    int delay = static_cast<int>((first + second) / 2 + kDelayExtraMs);
    system_clock::time_point now = sys::GetClock().Now();
    sys::CalendarTime local = sys::ToLocalCalendar(now);
    // Second 59 is waited out so that the time sent does not cross into a new minute. At 59.400
    // with a delay of 30 ms the wait is 1000 - 400 - 30 + 200 = 770 ms, ending at 0.170.
    if (local.second == 59) {
        int wait = 1000 - local.millisecond - delay + static_cast<int>(kPastMinuteMs);
        if (wait > 0)
            sys::SleepMs(static_cast<uint32_t>(wait));
        now = sys::GetClock().Now();
        local = sys::ToLocalCalendar(now);
        // The clock may have been set back or stand still during the wait; the exchange is then
        // given up instead of waiting again.
        if (local.second == 59)
            return kErrSyncTgMismatch;
    }
    // Adding to the time point before converting lets the calendar carry into minutes, hours and
    // days.
    sys::CalendarTime next = sys::ToLocalCalendar(now + std::chrono::milliseconds(1000 - local.millisecond));
    uint8_t tg[kHubraTgSize];
    BuildHubraTg(next, tg);
    // At 400 ms with a delay of 30 ms the telegram leaves after 570 ms, at 970. If the moment has
    // already passed it goes out at once.
    int wait = 1000 - local.millisecond - delay;
    if (wait > 0)
        sys::SleepMs(static_cast<uint32_t>(wait));
    if (port.SendRaw(tg, sizeof tg, -1, kRawSendMs) != 0)
        return kErrSyncTgMismatch;
    uint8_t answer[16];
    uint32_t have = 0;
    // Two ACKs are needed; bytes that come in behind them are not looked at.
    if (!ReadAtLeast(port, answer, sizeof answer, 2, kAnswerMs, kAnswerPauseMs, have) || answer[0] != kAck ||
        answer[1] != kAck)
        return kErrSyncTgMismatch;
    return 0;
}

} // namespace

uint32_t SyncIdleDevice(bool setPC, CPort* port, uint32_t mask)
{
    // Tested before the PC clock is touched, so a null port has no side effect.
    if (!port)
        return kErrParam;
    if (setPC)
        SetPCFromSyncBox();
    return port->SyncDevices(mask);
}

uint32_t SyncIdleDevices(bool setPC, uint32_t mask)
{
    // The PC clock is set once up front, and the loop passes false so that it is not set again
    // between two ports.
    if (setPC)
        SetPCFromSyncBox();
    CCommObjRegistry& objects = CCommObjRegistry::Instance();
    uint32_t result = 0;
    for (uint32_t id : objects.IdsOf(kObjPort)) {
        // Pinned, the port cannot go while its devices are synchronised.
        CCommObjRegistry::Pin pin = objects.Resolve(id, kObjPort);
        CPort* port = PinnedAs<CPort>(pin);
        // An id may no longer resolve to a port by the time it is reached; such ids and closed
        // ports are skipped without an error.
        if (!port || !port->IsOpen())
            continue;
        uint32_t rc = SyncIdleDevice(false, port, mask);
        // One failing port does not stop the others. The last failure is returned, and a later
        // success does not hide it.
        if (rc != 0)
            result = rc;
    }
    return result;
}

uint32_t Sync16BitHUBRA(bool setPC, CTCPPort* port)
{
    // The PC clock is set even if the port turns out to be null or closed.
    if (setPC)
        SetPCFromSyncBox();
    if (!port)
        return kErrParam;
    if (!port->IsOpen())
        return kErrState;
    // Held until the function returns, so that other threads disturb the timed waits and sends as
    // little as possible.
    sys::ScopedHighestPriority priority;
    uint32_t rc = RunHubraExchange(*port);
    if (rc != 0)
        LogMsgLn("Sync16BitHUBRA - the clock of the concentrator could not be set.");
    return rc;
}
