/*
 * Converts the transfer start between a UTC time stamp and local time text. Writing uses one fixed
 * numeric form; reading tries that form first and then those of the current locale. A candidate
 * counts only if the whole text matches and ValidDate accepts the fields, after which the local
 * time is converted to UTC.
 */
#include "device/StartText.h"

#include "Varnis/OleDateTime.h"
#include "Varnis/PQLocalTimeStamp.h"

#include <langinfo.h>

#include <cstdio>
#include <ctime>

namespace kordev {

namespace {

constexpr const char* kStartForm = "%d.%m.%Y %H:%M:%S";

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// strptime checks fields singly, so a day such as 31.04. is caught here, as is a second of 60. Of
// the century years in range, 2000 has a 29 February and 2100 has not. Years up to 2105 keep the
// seconds since 1970 within 32 unsigned bits.
bool ValidDate(const std::tm& t)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = t.tm_year + 1900;
    if (year < 1970 || year > 2105 || t.tm_mon < 0 || t.tm_mon > 11)
        return false;
    const int last = days[t.tm_mon] + (t.tm_mon == 1 && IsLeap(year) ? 1 : 0);
    return t.tm_mday >= 1 && t.tm_mday <= last && t.tm_hour <= 23 && t.tm_min <= 59 && t.tm_sec <= 59;
}

// The text read whole in `form` (trailing blanks allowed).
std::optional<std::tm> ReadForm(const std::string& text, const std::string& form)
{
    if (form.empty())
        return std::nullopt;
    // Zeroed because strptime leaves fields that the form lacks untouched; a missing day stays 0
    // and is refused.
    std::tm t{};
    const char* end = strptime(text.c_str(), form.c_str(), &t);
    if (!end)
        return std::nullopt;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || !ValidDate(t))
        return std::nullopt;
    return t;
}

std::optional<std::tm> ReadAnyForm(const std::string& text)
{
    if (auto t = ReadForm(text, kStartForm))
        return t;
    // Copied into strings at once, since a later nl_langinfo call may overwrite the returned text.
    const std::string dateTime = nl_langinfo(D_T_FMT);
    const std::string date = nl_langinfo(D_FMT);
    const std::string time = nl_langinfo(T_FMT);
    const std::string ampm = nl_langinfo(T_FMT_AMPM);
    for (const std::string& form : {dateTime, date + " " + time, date + " " + ampm})
        if (auto t = ReadForm(text, form))
            return t;
    return std::nullopt;
}

} // namespace

std::string FormatStartText(const CPQUTCTimeStamp& start)
{
    const CPQLocalTimeStamp local = start.ToLocalTime();
    char text[64];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", unsigned(local.GetDayOfMonth()),
                  unsigned(local.GetMonth()), unsigned(local.GetYear()), unsigned(local.GetHour()),
                  unsigned(local.GetMinute()), unsigned(local.GetSecond()));
    return text;
}

std::optional<CPQUTCTimeStamp> ParseStartText(const std::string& text)
{
    const std::optional<std::tm> t = ReadAnyForm(text);
    if (!t)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    const COleDateTime wall(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    const CPQUTCTimeStamp utc = CPQLocalTimeStamp(wall).ToUTCTime();
    if (utc.IsInvalidTS())
        return std::nullopt;
    return utc;
}

} // namespace kordev
