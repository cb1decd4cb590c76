// CTimeEx: setting from fields and text, reading fields, arithmetic.
#include "Util/TimeEx.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int kFirstYear = 1970;
// The last year that fits whole into 32-bit seconds: the 49673 days from 1970 to its end make
// 4291747200 seconds, and one more year would pass kMaxSec.
constexpr int kLastYear = 2105;
constexpr size_t kTextBuffer = 256;  // longest text: kTextBuffer - 1 characters
constexpr uint32_t kMaxSec = 0xFFFFFFFFu;

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days before each month: [leap][month].
constexpr std::array<std::array<int, 12>, 2> MakeMonthStarts()
{
    constexpr int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::array<std::array<int, 12>, 2> t{};
    for (int leap = 0; leap < 2; ++leap) {
        int sum = 0;
        for (int m = 0; m < 12; ++m) {
            t[leap][m] = sum;
            // The leap day is added after February's own start is stored, so it shifts the months
            // from March on: March starts at 59, or at 60 in a leap year.
            sum += len[m] + (leap && m == 1 ? 1 : 0);
        }
    }
    return t;
}
constexpr auto kMonthStarts = MakeMonthStarts();

// The C run time's integer reading, saturated to the int range.
int ReadInt(const char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    long long v = 0;
    // Once v is above INT_MAX further digits are passed over but not added, so v stays below 22
    // thousand million and cannot overflow before the clamp.
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s)
        if (v <= INT_MAX)
            v = v * 10 + (*s - '0');
    if (neg)
        v = -v;
    return static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}

// The numbers of a text cut at '.', blank, ':' and ','.
std::vector<int> CutNumbers(const char* text)
{
    std::vector<int> numbers;
    const char* p = text;
    while (*p) {
        // A run of separators counts as one cut, so ". " between two numbers yields no empty
        // entry. A piece that starts with no digit reads as 0.
        p += std::strspn(p, ". :,");
        size_t len = std::strcspn(p, ". :,");
        if (len == 0)
            break;
        numbers.push_back(ReadInt(std::string(p, len).c_str()));
        p += len;
    }
    return numbers;
}

// Tests against the room left above a, which cannot wrap, instead of looking at a sum that may
// have wrapped already.
uint32_t SaturatedAdd(uint32_t a, uint32_t b)
{
    return b > kMaxSec - a ? kMaxSec : a + b;
}

} // namespace

// Whole seconds in msec are carried over, which keeps m_MSec below 1000: 5 and 2500 give 7 s and
// 500 ms.
CTimeEx::CTimeEx(uint32_t sec, uint32_t msec)
    : m_Sec(SaturatedAdd(sec, msec / 1000)), m_MSec(static_cast<uint16_t>(msec % 1000))
{
}

const CTimeEx& CTimeEx::operator=(const char* text)
{
    Set(text);
    return *this;
}

// Recycle() runs before the checks, so it also happens when the fields are then refused. A second
// of 60, which struct tm allows, is refused; the weekday, day of the year and daylight fields are
// not looked at.
bool CTimeEx::Set(const tm* f, uint32_t msec)
{
    Recycle();
    if (!f || msec > 999 || f->tm_sec < 0 || f->tm_sec > 59 || f->tm_min < 0 || f->tm_min > 59
        || f->tm_hour < 0 || f->tm_hour > 23 || f->tm_mday < 1 || f->tm_mday > 31
        || f->tm_mon < 0 || f->tm_mon > 11)
        return false;
    int year = f->tm_year + 1900;
    if (f->tm_year < kFirstYear - 1900 || f->tm_year > kLastYear - 1900)
        return false;
    // Days since 1 January 1970: for 1 March 1972 the month start 60 plus day 1 less 1, then 365 +
    // 365 for the two years before, together 790.
    uint32_t days = kMonthStarts[IsLeap(year)][f->tm_mon] + f->tm_mday - 1;
    for (int y = kFirstYear; y < year; ++y)
        days += IsLeap(y) ? 366 : 365;
    m_Sec = ((days * 24 + f->tm_hour) * 60 + f->tm_min) * 60 + f->tm_sec;
    m_MSec = static_cast<uint16_t>(msec);
    return true;
}

bool CTimeEx::SetElements(short year, short month, short day, short hour, short minute,
                          short second, short msec)
{
    tm f{};
    f.tm_year = year - 1900;
    f.tm_mon = month - 1;
    f.tm_mday = day;
    f.tm_hour = hour;
    f.tm_min = minute;
    f.tm_sec = second;
    if (msec < 0) {
        Recycle();
        return false;
    }
    return Set(&f, static_cast<uint32_t>(msec));
}

bool CTimeEx::Set(const char* text)
{
    Recycle();
    if (!text || std::strlen(text) >= kTextBuffer)
        return false;
    std::vector<int> n = CutNumbers(text);
    if (n.size() < 3 || n[0] < 1 || n[0] > 31 || n[1] < 1 || n[1] > 12)
        return false;
    int year = n[2];
    // A year below 1970 is taken as a short form: 69 becomes 2069 and 99 becomes 1999. 1969
    // becomes 3869 and is refused by the next check.
    if (year < kFirstYear)
        year += year < 70 ? 2000 : 1900;
    if (year < kFirstYear || year > kLastYear)
        return false;

    // Hour, minute, second, milliseconds: optional; the first missing or
    // out-of-range one ends the reading.
    static constexpr int kLimits[4] = {23, 59, 59, 999};
    int rest[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && 3 + i < n.size(); ++i) {
        int v = n[3 + i];
        // With 10:75:30 the reading stops at 75, so the hour 10 is kept while minute and second
        // stay 0.
        if (v < 0 || v > kLimits[i])
            break;
        rest[i] = v;
    }
    tm f{};
    f.tm_mday = n[0];
    f.tm_mon = n[1] - 1;
    f.tm_year = year - 1900;
    f.tm_hour = rest[0];
    f.tm_min = rest[1];
    f.tm_sec = rest[2];
    return Set(&f, static_cast<uint32_t>(rest[3]));
}

// Refuses instead of saturating: on overflow the value stays as it was, unlike with operator+=.
bool CTimeEx::AddSec(uint32_t sec)
{
    if (sec > kMaxSec - m_Sec)
        return false;
    m_Sec += sec;
    return true;
}

CTimeEx::operator tm() const
{
    time_t t = static_cast<time_t>(m_Sec);
    tm f{};
    // Broken down as UTC, the counterpart of Set(), which counts days and seconds without a time
    // zone.
    gmtime_r(&t, &f);
    return f;
}

void CTimeEx::GetElements(short* year, short* month, short* day, short* hour, short* minute,
                          short* second, short* msec) const
{
    tm f = *this;
    if (year)
        *year = static_cast<short>(f.tm_year + 1900);
    if (month)
        *month = static_cast<short>(f.tm_mon + 1);
    if (day)
        *day = static_cast<short>(f.tm_mday);
    if (hour)
        *hour = static_cast<short>(f.tm_hour);
    if (minute)
        *minute = static_cast<short>(f.tm_min);
    if (second)
        *second = static_cast<short>(f.tm_sec);
    if (msec)
        *msec = static_cast<short>(m_MSec);
}

CTimeEx::operator uint32_t() const
{
    // 4294966 s and 999 ms still fit into 32 bits as milliseconds. One second later they would fit
    // only up to 295 ms, so from there on the result is kMaxSec.
    return m_Sec <= 4294966u ? m_Sec * 1000u + m_MSec : kMaxSec;
}

CTimeEx CTimeEx::operator+(const CTimeEx& other) const
{
    CTimeEx sum(*this);
    sum += other;
    return sum;
}

CTimeEx& CTimeEx::operator+=(const CTimeEx& other)
{
    // Saturates at the largest value instead of wrapping.
    constexpr uint64_t kMaxMs = uint64_t{kMaxSec} * 1000 + 999;
    // Computed in 64 bits, where two full values fit. The division below carries the milliseconds:
    // 1 s 700 ms plus 2 s 600 ms is 4300, so 4 s 300 ms.
    uint64_t total = (uint64_t{m_Sec} + other.m_Sec) * 1000 + m_MSec + other.m_MSec;
    if (total > kMaxMs)
        total = kMaxMs;
    m_Sec = static_cast<uint32_t>(total / 1000);
    m_MSec = static_cast<uint16_t>(total % 1000);
    return *this;
}

CTimeEx CTimeEx::operator-(const CTimeEx& other) const
{
    CTimeEx diff(*this);
    diff -= other;
    return diff;
}

CTimeEx& CTimeEx::operator-=(const CTimeEx& other)
{
    // A difference that would be zero or negative ends in Recycle(). Past this point the value is
    // the larger one, so neither the subtraction nor the borrow below can wrap.
    if (other >= *this) {
        Recycle();
        return *this;
    }
    uint32_t sec = m_Sec - other.m_Sec;
    int msec = int{m_MSec} - int{other.m_MSec};
    // Borrows a second: 5 s 200 ms less 3 s 700 ms gives 2 s and -500 ms, which becomes 1 s 500
    // ms.
    if (msec < 0) {
        msec += 1000;
        --sec;
    }
    m_Sec = sec;
    m_MSec = static_cast<uint16_t>(msec);
    return *this;
}
