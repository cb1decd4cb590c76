// Local time stamps on the time-zone library.
#include "Varnis/PQLocalTimeStamp.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "texts/VarnisResources.h"

namespace {

// A stamp set from wall-clock fields carries this state, and ToUTCTime then has to settle skipped
// and repeated times itself.
constexpr int kUnknownDst = -1;
constexpr uint32_t kSecondsPerDay = 86400;
// The year of a stamp beyond the time-zone library's range.
constexpr int16_t kOutOfRangeYear = 32767;

// The wall clock's seconds since 1970 as a plain count.
int64_t WallClockSeconds(const tzd_timedata& time)
{
    int32_t wall = 0;
    tzd_maketime(&wall, nullptr, &time);
    return wall;
}

// A wall-clock time the zone skipped or passed twice, read with the offset in
// force before the change: a skipped time moves forward by the change, a
// repeated time becomes its earlier instant.
int64_t BeforeTheChange(const tzd_zonedata* zone, const tzd_timedata& time)
{
    // Where clocks jump from 02:00 at +1 h to 03:00, a skipped 02:30 less the old 1 h is 01:30
    // UTC, which reads as 03:30. Where they fall back from +2 h, a repeated 02:30 becomes 00:30
    // UTC, the earlier of the two.
    const int64_t wall = WallClockSeconds(time);
    // A day before is before the change and after the one preceding it.
    int32_t probe = static_cast<int32_t>(std::max<int64_t>(wall - kSecondsPerDay, INT32_MIN));
    // The wall-clock count serves as if it were UTC here; a whole day of distance makes the few
    // hours of zone offset harmless.
    tzd_timedata before;
    tzd_localtime(&before, zone, &probe);
    return wall - TZD_OFFSET(before.offword);
}

} // namespace

CPQLocalTimeStamp::CPQLocalTimeStamp()
{
    Clear();
}

CPQLocalTimeStamp::CPQLocalTimeStamp(const CPQTimeZoneInformation& zone) : m_Zone(zone)
{
    Clear();
}

CPQLocalTimeStamp::CPQLocalTimeStamp(uint32_t seconds, uint16_t milliseconds)
    : m_Milliseconds(milliseconds)
{
    Convert(seconds);
}

CPQLocalTimeStamp::CPQLocalTimeStamp(uint32_t seconds, uint16_t milliseconds,
                                     const CPQTimeZoneInformation& zone)
    : m_Zone(zone), m_Milliseconds(milliseconds)
{
    Convert(seconds);
}

CPQLocalTimeStamp::CPQLocalTimeStamp(const COleDateTime& time)
{
    SetWallClock(time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(), time.GetMinute(),
                 time.GetSecond());
}

CPQLocalTimeStamp::CPQLocalTimeStamp(const COleDateTime& time, const CPQTimeZoneInformation& zone)
    : m_Zone(zone)
{
    SetWallClock(time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(), time.GetMinute(),
                 time.GetSecond());
}

// The zeroed date has day 0, which IsInvalidTS takes as invalid. The milliseconds and the zone are
// left alone, so constructors can set them before they call Convert or SetWallClock.
void CPQLocalTimeStamp::Clear()
{
    m_Time = tzd_timedata{};
    m_Time.flags = TZD_SETDST(m_Time.flags, kUnknownDst);
}

// Without zone the stamp stays cleared, and so invalid.
void CPQLocalTimeStamp::Convert(uint32_t seconds)
{
    Clear();
    // The library takes signed 32-bit seconds, so larger counts must not reach the cast below. The
    // day stays 0, so such a stamp is invalid and only its year tells the reason.
    if (seconds > static_cast<uint32_t>(INT32_MAX)) {
        m_Time.dt.date.year = kOutOfRangeYear;
        return;
    }
    if (!m_Zone.GetZoneData())
        return;
    const int32_t utc = static_cast<int32_t>(seconds);
    tzd_localtime(&m_Time, m_Zone.GetZoneData(), &utc);
}

// Stores the fields as given, without range check or conversion. Clear has reset the DST state to
// unknown, so the instant meant is worked out later, in ToUTCTime.
void CPQLocalTimeStamp::SetWallClock(int year, int month, int day, int hour, int minute, int second)
{
    Clear();
    m_Time.dt.date.year = static_cast<int16_t>(year);
    m_Time.dt.date.month = static_cast<int16_t>(month);
    m_Time.dt.date.day = static_cast<int16_t>(day);
    m_Time.dt.time.hour = static_cast<int16_t>(hour);
    m_Time.dt.time.min = static_cast<int16_t>(minute);
    m_Time.dt.time.sec = static_cast<int16_t>(second);
}

CPQLocalTimeStamp CPQUTCTimeStamp::ToLocalTime() const
{
    if (IsInvalidTS())
        return CPQLocalTimeStamp::InvalidTS();
    return CPQLocalTimeStamp(m_Seconds, m_Milliseconds);
}

// An invalid stamp still yields the requested zone here, with day 0 marking it invalid; the
// overload without a zone returns InvalidTS, which carries posix/UTC.
CPQLocalTimeStamp CPQUTCTimeStamp::ToLocalTime(const CPQTimeZoneInformation& zone) const
{
    if (IsInvalidTS())
        return CPQLocalTimeStamp(zone);
    return CPQLocalTimeStamp(m_Seconds, m_Milliseconds, zone);
}

CPQLocalTimeStamp CPQLocalTimeStamp::GetCurrentLocalTime()
{
    return CPQUTCTimeStamp::GetCurrentUTCTime().ToLocalTime();
}

CPQLocalTimeStamp CPQLocalTimeStamp::GetCurrentLocalTime(const CPQTimeZoneInformation& zone)
{
    return CPQUTCTimeStamp::GetCurrentUTCTime().ToLocalTime(zone);
}

CPQLocalTimeStamp CPQLocalTimeStamp::CreateLocalTimeStamp(uint32_t seconds, uint16_t milliseconds)
{
    return CreateLocalTimeStamp(seconds, milliseconds, CPQTimeZoneInformation());
}

// Takes the seconds as a wall-clock count, not as an instant. They are split into date and time in
// UTC, and the fields then get the zone without a shift: 3600 gives 01:00 on 1 January 1970 in
// whatever zone is passed.
CPQLocalTimeStamp CPQLocalTimeStamp::CreateLocalTimeStamp(uint32_t seconds, uint16_t milliseconds,
                                                          const CPQTimeZoneInformation& zone)
{
    const CPQLocalTimeStamp plain = (CPQUTCTimeStamp::CreateUTCTimeStamp1970() +
                                     CPQMSecTimeSpan(seconds, milliseconds))
                                        .ToLocalTime(CPQTimeZoneInformation::PosixUTC());
    CPQLocalTimeStamp result(zone);
    if (!plain.IsInvalidTS())
        result.SetWallClock(plain.GetYear(), plain.GetMonth(), plain.GetDayOfMonth(),
                            plain.GetHour(), plain.GetMinute(), plain.GetSecond());
    result.m_Milliseconds = plain.m_Milliseconds;
    return result;
}

// The reverse of CreateLocalTimeStamp: the fields are read as if they were UTC, so the zone's
// offset does not enter. At 01:00 on 1 January 1970 in a zone at +1 h this gives 3600, while
// ToUTCTime gives second 0.
uint32_t CPQLocalTimeStamp::GetSecondsSince1970() const
{
    CPQLocalTimeStamp plain(CPQTimeZoneInformation::PosixUTC());
    plain.SetWallClock(GetYear(), GetMonth(), GetDayOfMonth(), GetHour(), GetMinute(), GetSecond());
    return plain.ToUTCTime().GetSecondsSince1970();
}

// Invalid on both counts that IsInvalidTS tests, the day 0 from the constructor and the
// milliseconds above 999.
CPQLocalTimeStamp CPQLocalTimeStamp::InvalidTS()
{
    CPQLocalTimeStamp stamp(CPQTimeZoneInformation::PosixUTC());
    stamp.m_Milliseconds = 0xFFFF;
    return stamp;
}

bool CPQLocalTimeStamp::IsInvalidTS() const
{
    return m_Milliseconds > 999 || m_Time.dt.date.day == 0;
}

// An invalid stamp or one without zone data gives InvalidTS, but a valid one whose instant cannot
// be held gives MaxTS. Callers have to tell these two apart.
CPQUTCTimeStamp CPQLocalTimeStamp::ToUTCTime() const
{
    const tzd_zonedata* zone = m_Zone.GetZoneData();
    if (IsInvalidTS() || !zone)
        return CPQUTCTimeStamp::InvalidTS();
    int32_t utc = 0;
    int64_t seconds = 0;
    if (tzd_maketime(&utc, zone, &m_Time) == 0)
        seconds = utc;
    else if (utc == 0) // no such wall-clock time, or two, and the DST state not known
        seconds = BeforeTheChange(zone, m_Time);
    else
        return CPQUTCTimeStamp::MaxTS(); // beyond the library's range
    // Before 1970 or beyond the library's range.
    if (seconds < 0 || seconds > INT32_MAX)
        return CPQUTCTimeStamp::MaxTS();
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() +
           CPQMSecTimeSpan(static_cast<uint32_t>(seconds), m_Milliseconds);
}

COleDateTime CPQLocalTimeStamp::ToOleDateTime() const
{
    return COleDateTime(m_Time.dt.date.year, m_Time.dt.date.month, m_Time.dt.date.day,
                        m_Time.dt.time.hour, m_Time.dt.time.min, m_Time.dt.time.sec);
}

bool CPQLocalTimeStamp::IsDayLightSavingActive() const
{
    return TZD_GETDST(m_Time.flags) == 1;
}

bool CPQLocalTimeStamp::UsesDayLightSaving() const
{
    return TZD_OFFSET_DST(m_Time.offword) != 0;
}

// Replaces the first occurrence of a two-character code. Numbers up to 100 get at least two digits
// and larger ones at least four, so 7 becomes "07" and 2024 stays "2024".
void CPQLocalTimeStamp::ReplaceStringByNumberString(std::string& text, const char* code, int number)
{
    const size_t at = text.find(code);
    if (at == std::string::npos)
        return;
    char digits[16];
    std::snprintf(digits, sizeof digits, number <= 100 ? "%02d" : "%04d", number);
    text.replace(at, 2, digits);
}

std::string CPQLocalTimeStamp::Format(const std::string& pattern) const
{
    if (IsInvalidTS())
        return "---";
    // The inserted text is digits only, so a later replacement cannot mistake it for a code.
    std::string text = pattern;
    ReplaceStringByNumberString(text, "%d", GetDayOfMonth());
    ReplaceStringByNumberString(text, "%m", GetMonth());
    ReplaceStringByNumberString(text, "%y", GetYear() % 100);
    ReplaceStringByNumberString(text, "%Y", GetYear());
    ReplaceStringByNumberString(text, "%H", GetHour());
    ReplaceStringByNumberString(text, "%M", GetMinute());
    ReplaceStringByNumberString(text, "%S", GetSecond());
    return text;
}

std::string CPQLocalTimeStamp::Format(unsigned id) const
{
    if (IsInvalidTS())
        return "---";
    return Format(varnis::LoadVarnisString(id));
}

std::string CPQLocalTimeStamp::Dump() const
{
    const std::string text = Format("%d.%m.%y %H:%M:%S");
    const std::string zone = m_Zone.GetName();
    // The fixed parts need at most 16 characters: a space, five digits for milliseconds of 65535,
    // " (Local:", the closing bracket and the terminating null.
    std::vector<char> buf(text.size() + zone.size() + 32);
    std::snprintf(buf.data(), buf.size(), "%s %03d (Local:%s)", text.c_str(), int{m_Milliseconds},
                  zone.c_str());
    return buf.data();
}

// Goes back by the time of day shown on the clock and converts again. An invalid stamp passes
// through as an invalid one with the same zone, because the UTC arithmetic keeps it invalid.
CPQLocalTimeStamp CPQLocalTimeStamp::GetStartOfDay() const
{
    const CPQMSecTimeSpan timeOfDay(GetHour() * 3600u + GetMinute() * 60u + GetSecond(),
                                    m_Milliseconds);
    CPQUTCTimeStamp u = ToUTCTime() - timeOfDay;
    CPQLocalTimeStamp s = u.ToLocalTime(m_Zone);
    if (s.GetHour() != 0) { // a change of the clocks lay in between
        // If the clocks went forward in the morning, noon less 12 h is 23:00 of the day before;
        // taking off 23 h gives that day's midnight, and one day is added. If they went back, noon
        // less 12 h is 01:00 of the same day, and one more hour is enough.
        const CPQMSecTimeSpan d(s.GetHour() * 3600u + s.GetMinute() * 60u + s.GetSecond(),
                                s.m_Milliseconds);
        u = s.ToUTCTime() - d;
        if (s.GetDayOfMonth() != GetDayOfMonth())
            u += CPQMSecTimeSpan(kSecondsPerDay, 0);
        s = u.ToLocalTime(m_Zone);
    }
    return s;
}

// Goes back whole days of 86400 seconds in UTC and reads the result in this stamp's zone.
CPQLocalTimeStamp CPQLocalTimeStamp::StartOfPeriod(uint32_t daysBack) const
{
    return (ToUTCTime() - CPQMSecTimeSpan(daysBack * kSecondsPerDay, 0)).ToLocalTime(m_Zone);
}

CPQLocalTimeStamp CPQLocalTimeStamp::GetStartOfWeek() const
{
    const CPQLocalTimeStamp day = GetStartOfDay();
    // The week starts on the day that GetDayOfWeek numbers 1. Invalid stamps return first, so no
    // day count is taken from them.
    return day.IsInvalidTS() ? day : day.StartOfPeriod(day.GetDayOfWeek() - 1u);
}

CPQLocalTimeStamp CPQLocalTimeStamp::GetStartOfMonth() const
{
    const CPQLocalTimeStamp day = GetStartOfDay();
    // On the 15th this goes back 14 days. Without the check for invalid stamps, a day of 0 less 1u
    // would wrap to a huge count.
    return day.IsInvalidTS() ? day : day.StartOfPeriod(day.GetDayOfMonth() - 1u);
}

CPQLocalTimeStamp CPQLocalTimeStamp::GetStartOfYear() const
{
    const CPQLocalTimeStamp day = GetStartOfDay();
    // The day of the year counts from 1, so day 60 goes back 59 days.
    return day.IsInvalidTS() ? day : day.StartOfPeriod(day.GetDayOfYear() - 1u);
}
