// A zone from a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"): the rule's
// transitions from 1970 to the end of the 32-bit time range (standard time
// before), written as a version-1 zone file and parsed like one.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zone/ZoneData.h"
#include "zonaril/Calendar.h"

namespace {

// Where the rule puts a change: a day of the year and the local time of day.
struct ChangeDay {
    char kind = 'M';   // 'J' (1..365, no Feb 29), 'N' (0..365), 'M' (month.week.day)
    int day = 0;       // J, N: the day; M: the weekday 0..6
    int month = 0;     // M only
    int week = 0;      // M only, 5 = the last
    int32_t time = 7200;
};

struct Rule {
    std::string stdName, dstName;
    int32_t stdOff = 0; // east of Greenwich
    int32_t dstOff = 0;
    bool hasDst = false;
    ChangeDay start, end;
};

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Rule> Parse()
    {
        Rule r;
        std::optional<int32_t> off;
        if (!Name(r.stdName) || !(off = Offset(24)))
            return std::nullopt;
        r.stdOff = -*off;
        if (AtEnd())
            return r;
        if (!Name(r.dstName))
            return std::nullopt;
        r.hasDst = true;
        r.dstOff = r.stdOff + 3600;
        if (!AtEnd() && Peek() != ',') {
            if (!(off = Offset(24)))
                return std::nullopt;
            r.dstOff = -*off;
        }
        if (AtEnd()) { // the customary default rule
            r.start = {'M', 0, 3, 2, 7200};
            r.end = {'M', 0, 11, 1, 7200};
            return r;
        }
        if (!Take(',') || !Change(r.start) || !Take(',') || !Change(r.end) || !AtEnd())
            return std::nullopt;
        return r;
    }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++pos_;
        return true;
    }
    static bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // Three or more letters, or "<...>" with letters, digits and signs.
    bool Name(std::string& out)
    {
        size_t from = pos_;
        if (Take('<')) {
            while (!AtEnd() && (IsAlpha(Peek()) || IsDigit(Peek()) || Peek() == '+' || Peek() == '-'))
                ++pos_;
            out.assign(s_.substr(from + 1, pos_ - from - 1));
            return Take('>') && out.size() >= 3;
        }
        while (IsAlpha(Peek()))
            ++pos_;
        out.assign(s_.substr(from, pos_ - from));
        return out.size() >= 3;
    }

    std::optional<int> Number(int max)
    {
        if (!IsDigit(Peek()))
            return std::nullopt;
        int n = 0;
        while (IsDigit(Peek())) {
            n = n * 10 + (s_[pos_++] - '0');
            if (n > max)
                return std::nullopt;
        }
        return n;
    }

    // [+-]hh[:mm[:ss]] in seconds, west positive as written.
    std::optional<int32_t> Offset(int maxHours)
    {
        int sign = 1;
        if (Take('-'))
            sign = -1;
        else
            Take('+');
        std::optional<int> h = Number(maxHours), m = 0, sec = 0;
        if (h && Take(':') && (m = Number(59)) && Take(':'))
            sec = Number(59);
        if (!h || !m || !sec)
            return std::nullopt;
        return sign * (*h * 3600 + *m * 60 + *sec);
    }

    bool Change(ChangeDay& c)
    {
        std::optional<int> a, b, d;
        if (Take('J')) {
            c.kind = 'J';
            a = Number(365);
            if (!a || *a < 1)
                return false;
            c.day = *a;
        } else if (Take('M')) {
            c.kind = 'M';
            if (!(a = Number(12)) || *a < 1 || !Take('.') || !(b = Number(5)) || *b < 1 || !Take('.') ||
                !(d = Number(6)))
                return false;
            c.month = *a;
            c.week = *b;
            c.day = *d;
        } else {
            c.kind = 'N';
            if (!(a = Number(365)))
                return false;
            c.day = *a;
        }
        if (Take('/')) {
            std::optional<int32_t> t = Offset(167);
            if (!t)
                return false;
            c.time = *t;
        }
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar (month
// 13: January of the next year).
int64_t UnixDay(int64_t y, int month, int day)
{
    cal_date d{};
    d.year = static_cast<int16_t>(y);
    d.month = static_cast<int16_t>(month);
    d.day = static_cast<int16_t>(day);
    return cal_JDayToUnixDay(cal_GDateToJDay(&d));
}

// The day (since 1970) on which the change falls in year y.
int64_t DayOf(const ChangeDay& c, int64_t y)
{
    const int64_t jan1 = UnixDay(y, 1, 1);
    if (c.kind == 'J')
        return jan1 + c.day - 1 + (cal_isGregorianLeapYear(static_cast<int32_t>(y)) && c.day >= 60 ? 1 : 0);
    if (c.kind == 'N')
        return jan1 + c.day;
    const int64_t first = UnixDay(y, c.month, 1);
    const int64_t days = UnixDay(y, c.month + 1, 1) - first;
    const int wdayFirst = cal_JDayToDayOfWeek(cal_UnixDayToJDay(static_cast<int32_t>(first))) % 7; // 0 Sunday
    int mday = 1 + (c.day - wdayFirst + 7) % 7 + (c.week - 1) * 7;
    while (mday > days)
        mday -= 7;
    return first + mday - 1;
}

void PutBE32(std::string& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The changes from 1970 on: as glibc reckons it, each year (in UTC) from its
// own two changes alone, DST between them (outside them when the end comes
// first in the year).
std::vector<std::pair<int64_t, uint8_t>> ChangesOf(const Rule& r)
{
    std::vector<std::pair<int64_t, uint8_t>> kept;
    uint8_t current = 0; // standard time before 1970
    for (int64_t y = 1970; r.hasDst && y <= 2038; ++y) {
        const int64_t from = UnixDay(y, 1, 1) * 86400;
        const int64_t to = UnixDay(y + 1, 1, 1) * 86400;
        const int64_t start = DayOf(r.start, y) * 86400 + r.start.time - r.stdOff;
        const int64_t end = DayOf(r.end, y) * 86400 + r.end.time - r.dstOff;
        const auto dstAt = [&](int64_t t) {
            return start > end ? t < end || t >= start : t >= start && t < end;
        };
        int64_t at[] = {from, start, end};
        std::sort(std::begin(at), std::end(at));
        for (const int64_t t : at) {
            const uint8_t type = dstAt(t) ? 1 : 0;
            if (t >= from && t < to && t <= INT32_MAX && type != current)
                kept.emplace_back(t, current = type);
        }
    }
    return kept;
}

// The rule as a version-1 zone file: type 0 standard time, type 1 DST.
std::string ZoneFileOf(const Rule& r)
{
    const std::vector<std::pair<int64_t, uint8_t>> kept = ChangesOf(r);
    std::string chars = r.stdName + '\0';
    if (r.hasDst)
        chars += r.dstName + '\0';
    const uint32_t types = r.hasDst ? 2 : 1;

    std::string f = "TZif";
    f.append(16, '\0');
    for (uint32_t count : {0u, 0u, 0u, static_cast<uint32_t>(kept.size()), types, static_cast<uint32_t>(chars.size())})
        PutBE32(f, count);
    for (const auto& c : kept)
        PutBE32(f, static_cast<uint32_t>(static_cast<int32_t>(c.first)));
    for (const auto& c : kept)
        f.push_back(static_cast<char>(c.second));
    PutBE32(f, static_cast<uint32_t>(r.stdOff));
    f.push_back('\0');
    f.push_back('\0');
    if (r.hasDst) {
        PutBE32(f, static_cast<uint32_t>(r.dstOff));
        f.push_back('\1');
        f.push_back(static_cast<char>(r.stdName.size() + 1));
    }
    return f + chars;
}

} // namespace

namespace zonaril {

tzd_zonedata* MakeRuleZone(std::string_view rule, const char* name)
{
    std::optional<Rule> r = Parser(rule).Parse();
    if (!r || r->stdName.size() + r->dstName.size() + 2 > 255)
        return nullptr;
    const std::string file = ZoneFileOf(*r);
    return ParseZone(reinterpret_cast<const unsigned char*>(file.data()), file.size(), name);
}

} // namespace zonaril
