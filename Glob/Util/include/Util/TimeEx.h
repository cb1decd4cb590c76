#pragma once
// A point in time with milliseconds: unsigned 32-bit seconds since
// 1970-01-01 00:00:00 (no zone, no daylight saving; dates to 2105) and
// milliseconds 0 to 999. Beside it: bit counts and small text helpers.
#include <cstdint>
#include <ctime>
#include <string>

// Conventions of the locale-dependent texts (FormatMSec, Format, Parse).
// They are read once, on first use, from the environment's locale
// (LC_NUMERIC for the separator, LC_TIME for the rest).
struct CTimeExLocale {
    std::string decimalSep;  // put before the milliseconds; at most 4 bytes
    std::string dateFormat;  // strftime form of a date, e.g. "%d.%m.%Y"
    std::string timeFormat;  // strftime form of a time, e.g. "%H:%M:%S"
};

// The conventions in use.
CTimeExLocale GetTimeExLocale();
// Replaces the conventions in use (a decimal separator that is empty or longer
// than 4 bytes gives "."); nullptr reads the environment's locale again.
void SetTimeExLocale(const CTimeExLocale* conv);

struct CTimeEx {
    // Parse flags and Format flags.
    static constexpr uint32_t VarTimeValueOnly = 0x1;
    static constexpr uint32_t VarDateValueOnly = 0x2;

    uint32_t m_Sec = 0;   // seconds since 1970-01-01 00:00:00
    uint16_t m_MSec = 0;  // 0 to 999

    // Milliseconds of 1000 or more are carried into the seconds.
    CTimeEx(uint32_t sec = 0, uint32_t msec = 0);
    CTimeEx(const char* text) { Set(text); }
    CTimeEx(const CTimeEx&) = default;
    CTimeEx& operator=(const CTimeEx&) = default;
    const CTimeEx& operator=(const char* text);

    void Recycle() { m_Sec = 0; m_MSec = 0; }
    // From calendar fields (tm_year since 1900, tm_mon 0..11) and milliseconds.
    // Refused (false, empty time): a field out of range, a year outside
    // 1970..2105. A day past the month's end counts into the next month.
    bool Set(const tm* fields, uint32_t msec);
    // Year in full, month 1..12.
    bool SetElements(short year, short month, short day, short hour, short minute,
                     short second, short msec);
    // Day, month, year [hour [minute [second [milliseconds]]]], cut at '.',
    // blank, ':' and ','. Refused (false, empty time): text of more than 255
    // characters, a bad date, a year outside 1970..2105 once two-digit years
    // are completed.
    bool Set(const char* text);
    // Date and time in the numeric forms of the locale's conventions (and
    // ISO year-month-day). Nonzero on success with 0 milliseconds; 0 leaves
    // the value unchanged. `lcid` is not used: the environment's locale serves.
    int Parse(const char* text, uint32_t flags = 0, uint32_t lcid = 0);
    // False, value unchanged, when the sum would pass 0xFFFFFFFF.
    bool AddSec(uint32_t sec);

    // Null pointers are skipped.
    void GetElements(short* year, short* month, short* day, short* hour, short* minute,
                     short* second, short* msec) const;
    operator tm() const;
    // Milliseconds for durations; 0xFFFFFFFF when they do not fit.
    operator uint32_t() const;
    // "YYYY MM DD hh:mm:ss" and ".mmm" when the milliseconds are not 0.
    operator std::string() const;
    // "DD.MM.YYYY hh:mm:ss" and ",mmm" with `withMSec`.
    std::string FormatStd(bool withMSec) const;
    // The locale's decimal separator and three digits of milliseconds.
    std::string FormatMSec() const;
    // Date and time in the locale's forms (flags VarTimeValueOnly,
    // VarDateValueOnly); FormatMSec appended with `withMSec`.
    std::string Format(uint32_t flags, uint32_t lcid, bool withMSec) const;
    // strftime codes; with `withMSec` FormatMSec follows the first "%S"
    // (no "%S": no milliseconds).
    std::string Format(const char* format, bool withMSec) const;

    bool operator==(const CTimeEx&) const = default;
    auto operator<=>(const CTimeEx&) const = default;

    CTimeEx operator+(const CTimeEx& other) const;
    CTimeEx& operator+=(const CTimeEx& other);
    // Never below 0: an equal or later right operand gives 0.
    CTimeEx operator-(const CTimeEx& other) const;
    CTimeEx& operator-=(const CTimeEx& other);
};

unsigned char NrOfBitsSet(uint32_t value);
unsigned char NrOfBitsReset(unsigned char value);
unsigned char NrOfBitsReset(unsigned short value);
unsigned char NrOfBitsReset(uint32_t value);

// Matches `word` against the start of `line`, skipping blanks and tabs of the
// line and looking at most at `limit` line characters; with `upper` the line's
// ASCII letters are compared in upper case. Gives the line characters consumed
// up to the word's last character, or 0 (no match, empty word, end of line).
uint32_t LnMatches(const char* line, const char* word, uint32_t limit, bool upper);

// Trims white space at both ends, then removes every blank and tab inside.
void RemoveSpacesAndTabs(std::string& text);
