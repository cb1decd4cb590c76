/*
 * Converts between system_clock time points and calendar fields, works out the local zone's
 * offsets and sets the system clock. Clock setting goes through a replaceable SystemTime:
 * GetSystemTime gives the installed one or, without one, the real clock. The recording variant
 * only notes the requested times, under its own mutex.
 */
#include "platform/sys/SystemTime.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace sys {

namespace {
RealSystemTime g_realSystemTime;
std::atomic<SystemTime*> g_systemTime{nullptr};

using std::chrono::system_clock;

CalendarTime FromTm(const std::tm& tm, system_clock::time_point t)
{
    CalendarTime c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    c.millisecond = static_cast<int>(ms < 0 ? ms + 1000 : ms);
    c.dayOfWeek = tm.tm_wday;
    c.daylight = tm.tm_isdst > 0;
    return c;
}

// Seconds east of UTC and the daylight flag at `when`.
void OffsetAt(std::time_t when, long& offset, bool& daylight)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    offset = tm.tm_gmtoff;
    daylight = tm.tm_isdst > 0;
}
} // namespace

SystemTime& GetSystemTime()
{
    SystemTime* s = g_systemTime.load(std::memory_order_acquire);
    return s ? *s : g_realSystemTime;
}

// Only the pointer is kept, so the object must outlive its use by other threads; null brings the
// real clock back. The release store pairs with the acquire load in GetSystemTime, so a reader
// sees the object fully built.
void SetSystemTime(SystemTime* setter) { g_systemTime.store(setter, std::memory_order_release); }

int RealSystemTime::Set(system_clock::time_point utc)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(utc.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // Setting the clock needs a privilege; without it the caller gets EPERM.
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

int RecordingSystemTime::Set(system_clock::time_point utc)
{
    std::lock_guard lock(mutex_);
    // While an error is set, requests are refused and not recorded, until FailWith(0).
    if (error_ != 0)
        return error_;
    sets_.push_back(utc);
    return 0;
}

void RecordingSystemTime::FailWith(int error)
{
    std::lock_guard lock(mutex_);
    error_ = error;
}

std::vector<system_clock::time_point> RecordingSystemTime::Sets() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // calling Set.
    return sets_;
}

void LocalZoneBias(int year, int& bias, int& daylightBias)
{
    // Noon UTC on 1 January and 1 July: one of them lies in standard time.
    std::tm jan{};
    jan.tm_year = year - 1900;
    jan.tm_mday = 1;
    jan.tm_hour = 12;
    std::tm jul = jan;
    jul.tm_mon = 6;
    long offJan = 0, offJul = 0;
    bool dstJan = false, dstJul = false;
    OffsetAt(timegm(&jan), offJan, dstJan);
    OffsetAt(timegm(&jul), offJul, dstJul);
    // South of the equator January is the daylight half, so standard time is then taken from July.
    // Without daylight time in either month both offsets are January's and `daylightBias` becomes
    // 0.
    long standard = dstJan && !dstJul ? offJul : offJan;
    long daylight = dstJan ? offJan : dstJul ? offJul : standard;
    // Biases are minutes to add to local time to get UTC, the reverse sign of tm_gmtoff. Offsets
    // of 3600 in January and 7200 in July give `bias` -60 and `daylightBias` -60, the latter on
    // top of the former.
    bias = static_cast<int>(-standard / 60);
    daylightBias = static_cast<int>(-(daylight - standard) / 60);
}

CalendarTime ToUtcCalendar(system_clock::time_point t)
{
    std::time_t s = system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    return FromTm(tm, t);
}

CalendarTime ToLocalCalendar(system_clock::time_point t)
{
    std::time_t s = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return FromTm(tm, t);
}

system_clock::time_point FromUtcCalendar(const CalendarTime& c)
{
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // timegm carries fields that are out of range instead of refusing them: 31 February 2023
    // becomes 3 March. IsRealDate tells such dates apart beforehand.
    return system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(c.millisecond);
}

bool IsRealDate(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Beyond 2105 no clock here counts (and a time point would overflow).
    if (year > 2105 || month < 1 || month > 12 || day < 1)
        return false;
    // Century years are leap only when divisible by 400: 2000 has a 29 February, 2100 has not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int days = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= days && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
           second <= 59 && millisecond >= 0 && millisecond <= 999;
}

} // namespace sys
