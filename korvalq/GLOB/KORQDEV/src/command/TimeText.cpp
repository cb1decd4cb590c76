/*
 * Converts between the keyed time texts, plain date and time fields, and UTC stamps. A text is
 * parsed into fields and checked as a real date first; only then do the callers turn the fields
 * into a stamp, either directly as UTC or through the C library's local zone. The converters from
 * fields to stamps do not check the calendar themselves.
 */
#include "command/TimeText.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace kordev {

namespace {
// A 32-bit count of seconds from 1970 runs out in February 2106, so 2105 is the last whole year.
constexpr int kFirstYear = 1970, kLastYear = 2105;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
int DaysIn(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// 1 to `width` digits at `pos`; moves `pos` past them.
std::optional<int> Digits(std::string_view text, size_t& pos, size_t width)
{
    int value = 0;
    size_t n = 0;
    while (n < width && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    return n ? std::optional<int>(value) : std::nullopt;
}

// The month is tested before DaysIn uses it as an index, so the order of the conditions matters.
// Hour, minute and second need no lower limit because Digits yields no negative numbers.
bool IsReal(const LocalTimeFields& t)
{
    return t.Year >= kFirstYear && t.Year <= kLastYear && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
           t.Day <= DaysIn(t.Year, t.Month) && t.Hour <= 23 && t.Minute <= 59 && t.Second <= 59;
}
} // namespace

std::string FormatTimeText(std::string_view key, const LocalTimeFields& t)
{
    char fields[32];
    std::snprintf(fields, sizeof fields, "%04d:%02d:%02d:%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    return std::string(key) + fields;
}

// Text after the seconds is ignored, which lets an interval's two times share one string.
// "TimeToSet:2024:2:29:7:5:0" is accepted without padding, while the same day in 2023 is refused.
// pos must not lie beyond the end of the text, or substr throws.
std::optional<LocalTimeFields> ParseTimeText(std::string_view text, size_t pos, std::string_view key)
{
    if (text.substr(pos, key.size()) != key)
        return std::nullopt;
    pos += key.size();
    int* fields[6];
    LocalTimeFields t;
    fields[0] = &t.Year, fields[1] = &t.Month, fields[2] = &t.Day;
    fields[3] = &t.Hour, fields[4] = &t.Minute, fields[5] = &t.Second;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && (pos >= text.size() || text[pos++] != ':'))
            return std::nullopt;
        // A field that is too long fails at the next separator: of "20245:" the year takes 2024,
        // and the 5 stands where a colon is expected.
        auto value = Digits(text, pos, i == 0 ? 4 : 2);
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }
    return IsReal(t) ? std::optional(t) : std::nullopt;
}

CPQUTCTimeStamp UtcOf(const LocalTimeFields& t)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, 0);
}

LocalTimeFields FieldsOf(const CPQUTCTimeStamp& utc)
{
    const std::time_t seconds = utc.GetSecondsSince1970();
    std::tm tm{};
    // The C structure counts years from 1900 and months from 0, hence the offsets below.
    gmtime_r(&seconds, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<CPQUTCTimeStamp> UtcOfLocal(const LocalTimeFields& t)
{
    std::tm tm{};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    // -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    // The lower limit catches both mktime's error value -1 and local times before the UTC epoch:
    // 1970-01-01 00:30 in a zone one hour ahead of UTC gives -1800.
    if (seconds < 0 || seconds > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(static_cast<uint32_t>(seconds), 0);
}

} // namespace kordev
