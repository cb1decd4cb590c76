// UTC time stamps: calendar, arithmetic with spans, texts.
#include "Varnis/PQUTCTimeStamp.h"

#include <chrono>
#include <cstdio>

#include "Util/TimeEx.h"
#include "texts/VarnisResources.h"
#include "platform/sys/Clock.h"
#include "time/FieldScanner.h"

namespace {

// (common year, leap year), January to December.
constexpr uint32_t kDaysInMonth[12][2] = {{31, 31}, {28, 29}, {31, 31}, {30, 30}, {31, 31}, {30, 30},
                                          {31, 31}, {31, 31}, {30, 30}, {31, 31}, {30, 30}, {31, 31}};
// (common year, leap year), January to December and then the whole year.
constexpr uint32_t kDaysBeforeMonth[13][2] = {{0, 0},     {31, 31},   {59, 60},   {90, 91},  {120, 121},
                                              {151, 152}, {181, 182}, {212, 213}, {243, 244}, {273, 274},
                                              {304, 305}, {334, 335}, {365, 366}};

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kFirstYear = 1970;
// The last year that fits whole into 32-bit seconds since 1970; the count ends early in 2106.
constexpr uint32_t kLastYear = 2105;

// Leap years among the years 1 to n.
uint64_t LeapsUpTo(uint64_t n)
{
    return n / 4 - n / 100 + n / 400;
}

} // namespace

bool CPQUTCTimeStamp::IsLeapYear(uint32_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Parts out of range are wrapped, not rejected: month 13 is January of the same year, and 31 April
// becomes 1 April. Years before 1970 count as 1970. Parse therefore checks its fields before it
// calls this.
CPQUTCTimeStamp CPQUTCTimeStamp::CreateUTCTimeStamp(uint32_t year, uint32_t month, uint32_t day,
                                                    uint32_t hour, uint32_t minute, uint32_t second,
                                                    uint32_t millisecond)
{
    const uint32_t running = year < kFirstYear ? kFirstYear : year;
    // The whole years since 1970 in closed form; the 32-bit sum wraps as a
    // year-by-year sum would.
    const uint64_t days = 365u * (uint64_t{running} - kFirstYear) + LeapsUpTo(running - 1u) -
                          LeapsUpTo(kFirstYear - 1);
    // For 1973 the days are 3 * 365 plus the leap day of 1972, so 1096.
    uint32_t seconds = static_cast<uint32_t>(days * kSecondsPerDay);
    const int leap = IsLeapYear(running) ? 1 : 0;
    const uint32_t m = (month - 1u) % 12u;
    // The second column already holds the leap day from March on: 1 March is 60 days into a leap
    // year and 59 into a common one.
    seconds += kDaysBeforeMonth[m][leap] * kSecondsPerDay;
    // Day 0 counts as the first; without this test, 0 - 1u would wrap to a huge number.
    if (day > 1)
        seconds += ((day - 1u) % kDaysInMonth[m][leap]) * kSecondsPerDay;
    seconds += (hour % 24u) * 3600u + (minute % 60u) * 60u + second % 60u;
    return {seconds, static_cast<uint16_t>(millisecond % 1000u)};
}

CPQUTCTimeStamp CPQUTCTimeStamp::CreateUTCTimeStamp(const SYSTEMTIME& time)
{
    return CreateUTCTimeStamp(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                              time.wSecond, time.wMilliseconds);
}

CPQUTCTimeStamp CPQUTCTimeStamp::GetCurrentUTCTime()
{
    using namespace std::chrono;
    const int64_t ms =
        duration_cast<milliseconds>(sys::GetClock().Now().time_since_epoch()).count();
    // A clock set before 1970 gives the earliest stamp, as the unsigned seconds cannot hold a
    // negative count.
    if (ms < 0)
        return MinTS();
    return CreateUTCTimeStamp1970() +
           CPQMSecTimeSpan(static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000));
}

bool CPQUTCTimeStamp::operator==(const CPQUTCTimeStamp& other) const
{
    // Invalid stamps equal each other whatever their fields hold, and never equal a valid one.
    if (IsInvalidTS() || other.IsInvalidTS())
        return IsInvalidTS() && other.IsInvalidTS();
    return m_Seconds == other.m_Seconds && m_Milliseconds == other.m_Milliseconds;
}

// Orders by the raw fields; unlike operator==, it does not treat invalid stamps apart.
bool CPQUTCTimeStamp::operator<(const CPQUTCTimeStamp& other) const
{
    return m_Seconds < other.m_Seconds ||
           (m_Seconds == other.m_Seconds && m_Milliseconds < other.m_Milliseconds);
}

CPQUTCTimeStamp CPQUTCTimeStamp::operator+(const CPQMSecTimeSpan& span) const
{
    if (IsInvalidTS() || span.IsInvalidTS())
        return InvalidTS();
    // The sum is formed in 64 bits so that a result past the end is seen and held at MaxTS instead
    // of wrapping to an early date.
    uint64_t seconds = uint64_t{m_Seconds} + span.GetDWTime();
    uint32_t ms = uint32_t{m_Milliseconds} + span.GetWMilliseconds();
    seconds += ms / 1000u;
    if (seconds > MaxTS().m_Seconds)
        return MaxTS();
    return {static_cast<uint32_t>(seconds), static_cast<uint16_t>(ms % 1000u)};
}

CPQUTCTimeStamp CPQUTCTimeStamp::operator-(const CPQMSecTimeSpan& span) const
{
    if (IsInvalidTS() || span.IsInvalidTS())
        return InvalidTS();
    // A span longer than the time since 1970 stops at MinTS. This also protects the borrow below:
    // when milliseconds are short, the seconds differ by at least one.
    if (span.GetDWTime() > m_Seconds ||
        (span.GetDWTime() == m_Seconds && span.GetWMilliseconds() > m_Milliseconds))
        return MinTS();
    uint32_t seconds = m_Seconds - span.GetDWTime();
    uint32_t ms = m_Milliseconds;
    // 10.200 less 3.700 starts with 7 seconds; the borrow makes it 6 seconds and 1200 - 700 = 500
    // milliseconds.
    if (ms < span.GetWMilliseconds()) {
        --seconds;
        ms += 1000u;
    }
    return {seconds, static_cast<uint16_t>(ms - span.GetWMilliseconds())};
}

CPQUTCTimeStamp& CPQUTCTimeStamp::operator+=(const CPQMSecTimeSpan& span)
{
    return *this = *this + span;
}

CPQUTCTimeStamp& CPQUTCTimeStamp::operator-=(const CPQMSecTimeSpan& span)
{
    return *this = *this - span;
}

// The start must not be later than the end, because the seconds are subtracted unsigned. From
// 10.900 to 12.100, the borrow gives 12 - 10 - 1 = 1 second and 200 milliseconds.
void CPQUTCTimeStamp::CalculateTimeSpan(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                        CPQMSecTimeSpan& span)
{
    if (from.m_Milliseconds > to.m_Milliseconds)
        span = CPQMSecTimeSpan(to.m_Seconds - from.m_Seconds - 1u,
                               static_cast<uint16_t>(to.m_Milliseconds + 1000 - from.m_Milliseconds));
    else
        span = CPQMSecTimeSpan(to.m_Seconds - from.m_Seconds,
                               static_cast<uint16_t>(to.m_Milliseconds - from.m_Milliseconds));
}

// The average length of one of count equal parts between two stamps, rounded down to a
// millisecond. A count of 0 gives the default span instead of a division by zero.
void CPQUTCTimeStamp::CalculateIntervalTime(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                            uint32_t count, CPQMSecTimeSpan& span)
{
    if (count == 0) {
        span = CPQMSecTimeSpan();
        return;
    }
    CPQMSecTimeSpan d;
    CalculateTimeSpan(from, to, d);
    // 10 s in 4 parts: 2 seconds each, and the 2 left over give 2000 / 4 = 500 milliseconds. The
    // remainder is below count, so this stays below 1000.
    const uint64_t ms = (uint64_t{d.GetDWTime() % count} * 1000u + d.GetWMilliseconds()) / count;
    span = CPQMSecTimeSpan(d.GetDWTime() / count, static_cast<uint16_t>(ms));
}

std::string CPQUTCTimeStamp::Format() const
{
    if (IsInvalidTS())
        return {};
    char buf[64];
    // The same layout that Parse reads, such as "01.02.2024 03:04:05.006".
    std::snprintf(buf, sizeof buf, "%s.%03d", Format("%d.%m.%Y %H:%M:%S").c_str(),
                  int{m_Milliseconds});
    return buf;
}

std::string CPQUTCTimeStamp::Format(const char* pattern) const
{
    return CTimeEx(m_Seconds).Format(pattern, false);
}

std::string CPQUTCTimeStamp::Format(unsigned id) const
{
    return Format(varnis::LoadVarnisString(id).c_str());
}

std::string CPQUTCTimeStamp::Dump() const
{
    char ms[16];
    std::snprintf(ms, sizeof ms, " %03d (UTC)", int{m_Milliseconds});
    return Format("%c") + ms;
}

// Reads day.month.year hour:minute:second.millisecond. Blanks may stand before each number, and
// text behind the milliseconds is not looked at. The last field is a plain count, so ".5" means 5
// milliseconds, not 500.
CPQUTCTimeStamp CPQUTCTimeStamp::Parse(std::string_view text)
{
    varnis_time::FieldScanner in(text);
    auto day = in.Number(2);
    auto month = day && in.Literal('.') ? in.Number(2) : std::nullopt;
    auto year = month && in.Literal('.') ? in.Number(4) : std::nullopt;
    auto hour = year ? in.Number(2) : std::nullopt;
    auto minute = hour && in.Literal(':') ? in.Number(2) : std::nullopt;
    auto second = minute && in.Literal(':') ? in.Number(2) : std::nullopt;
    auto ms = second && in.Literal('.') ? in.Number(3) : std::nullopt;
    // A failed field leaves all later ones empty, so this one test covers the whole chain.
    if (!ms)
        return InvalidTS();
    // Only dates and times that exist: no day wrapped into the next month.
    if (*year < int64_t{kFirstYear} || *year > int64_t{kLastYear} || *month < 1 || *month > 12 || *day < 1 ||
        *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 59 ||
        *ms < 0)
        return InvalidTS();
    const int leap = IsLeapYear(static_cast<uint32_t>(*year)) ? 1 : 0;
    // Must follow the range checks, since the month is the table's index. It rejects 29.02.2023
    // and accepts 29.02.2024.
    if (*day > kDaysInMonth[*month - 1][leap])
        return InvalidTS();
    return CreateUTCTimeStamp(static_cast<uint32_t>(*year), static_cast<uint32_t>(*month),
                              static_cast<uint32_t>(*day), static_cast<uint32_t>(*hour),
                              static_cast<uint32_t>(*minute), static_cast<uint32_t>(*second),
                              static_cast<uint32_t>(*ms));
}
