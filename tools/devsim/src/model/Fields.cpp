/*
 * Reads and writes the fixed-width decimal fields inside objects and converts between the device's
 * time fields and calendar time. ReadDeviceTime builds on ReadDigits, whose nullopt for a short or
 * non-digit field makes the whole time unreadable.
 */
#include "model/Fields.h"

#include <cstdio>

namespace devsim::fields {

using namespace std::chrono;

std::string Digits(uint64_t value, int n)
{
    std::string out(static_cast<size_t>(n), '0');
    // Filled from the right: 7 in 3 digits gives "007", and 123456 in 5 digits gives "23456".
    for (int i = n - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out;
}

std::optional<uint64_t> ReadDigits(std::string_view text, size_t at, int n)
{
    if (at + static_cast<size_t>(n) > text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = at; i < at + static_cast<size_t>(n); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return value;
}

std::optional<system_clock::time_point> ReadDeviceTime(std::string_view text, size_t at)
{
    auto d = ReadDigits(text, at, 2), m = ReadDigits(text, at + 2, 2), y = ReadDigits(text, at + 4, 4);
    auto hh = ReadDigits(text, at + 8, 2), mm = ReadDigits(text, at + 10, 2), ss = ReadDigits(text, at + 12, 2);
    if (!d || !m || !y || !hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59)
        return std::nullopt;
    year_month_day date{year(static_cast<int>(*y)), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
    // The digits alone would let 31 April or month 13 through; ok() refuses them.
    if (!date.ok() || *y < 1970)
        return std::nullopt;
    return sys_days(date) + hours(*hh) + minutes(*mm) + seconds(*ss);
}

std::string FormatUtc(system_clock::time_point when)
{
    // floor rather than a cast, which rounds towards zero: one second before 1970 must become
    // 1969-12-31 23:59:59, not a negative time on 1 January.
    auto day = floor<days>(when);
    year_month_day date{day};
    hh_mm_ss time{floor<seconds>(when - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace devsim::fields
