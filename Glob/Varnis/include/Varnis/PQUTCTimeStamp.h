#pragma once
// A point in time in UTC: unsigned 32-bit seconds since 1970-01-01 00:00:00
// and milliseconds 0 to 999 (dates to 2105). Milliseconds above 999 mark the
// stamp invalid; invalid values travel through the arithmetic.
#include <cstdint>
#include <string>
#include <string_view>

#include "Varnis/PQMSecTimeSpan.h"

class CPQLocalTimeStamp;
class CPQTimeZoneInformation;

// The Windows date-time record; the day of the week (0 Sunday) is not used here.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

class CPQUTCTimeStamp {
public:
    CPQUTCTimeStamp(const CPQUTCTimeStamp&) = default;
    CPQUTCTimeStamp& operator=(const CPQUTCTimeStamp&) = default;
    ~CPQUTCTimeStamp() = default;

    uint32_t GetSecondsSince1970() const { return m_Seconds; }
    uint16_t GetMilliseconds() const { return m_Milliseconds; }

    static CPQUTCTimeStamp GetCurrentUTCTime();
    static CPQUTCTimeStamp CreateUTCTimeStamp1970() { return {0, 0}; }
    static CPQUTCTimeStamp CreateUTCTimeStamp1999() { return {915148800u, 0}; }
    static CPQUTCTimeStamp CreateUTCTimeStamp2000() { return {946684800u, 0}; }
    // Years before 1970 count as 1970; month, day and the time fields wrap
    // into their ranges (the month modulo 12 from January, the day within the
    // month's length). Sums are unsigned 32-bit.
    static CPQUTCTimeStamp CreateUTCTimeStamp(uint32_t year, uint32_t month, uint32_t day,
                                              uint32_t hour, uint32_t minute, uint32_t second,
                                              uint32_t millisecond);
    static CPQUTCTimeStamp CreateUTCTimeStamp(const SYSTEMTIME& time);

    // Two invalid stamps are equal, an invalid and a valid one differ.
    bool operator==(const CPQUTCTimeStamp& other) const;
    bool operator!=(const CPQUTCTimeStamp& other) const { return !(*this == other); }
    // Raw fields: InvalidTS orders after every valid stamp.
    bool operator<(const CPQUTCTimeStamp& other) const;
    bool operator>(const CPQUTCTimeStamp& other) const { return other < *this; }
    bool operator<=(const CPQUTCTimeStamp& other) const { return !(other < *this); }
    bool operator>=(const CPQUTCTimeStamp& other) const { return !(*this < other); }

    // The sum stops at MaxTS, the difference at MinTS; an invalid operand
    // gives InvalidTS. The assigning forms assign the same results.
    CPQUTCTimeStamp operator+(const CPQMSecTimeSpan& span) const;
    CPQUTCTimeStamp operator-(const CPQMSecTimeSpan& span) const;
    CPQUTCTimeStamp& operator+=(const CPQMSecTimeSpan& span);
    CPQUTCTimeStamp& operator-=(const CPQMSecTimeSpan& span);

    // `span` = to - from; the caller passes the earlier stamp first.
    static void CalculateTimeSpan(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                  CPQMSecTimeSpan& span);
    // `span` = the count-th part of to - from (0 for count 0).
    static void CalculateIntervalTime(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                                      uint32_t count, CPQMSecTimeSpan& span);

    // "%d.%m.%Y %H:%M:%S.mmm"; empty for an invalid stamp.
    std::string Format() const;
    // strftime codes on the seconds as UTC; the milliseconds are not used.
    std::string Format(const char* pattern) const;
    // The same with the pattern of the string table's entry `id`.
    std::string Format(unsigned id) const;
    // "%c", a blank, the milliseconds in three digits and " (UTC)".
    std::string Dump() const;
    // "dd.mm.yyyy hh:mm:ss.mmm" as scanf reads "%02d.%02d.%04d %02d:%02d:%02d.%03d";
    // InvalidTS when a field is missing, a date does not exist, a time field
    // is out of range or the year lies outside 1970..2105.
    static CPQUTCTimeStamp Parse(std::string_view text);

    // In the local zone ("localtime") or the given one (Part of the local stamps).
    CPQLocalTimeStamp ToLocalTime() const;
    CPQLocalTimeStamp ToLocalTime(const CPQTimeZoneInformation& zone) const;

    static CPQUTCTimeStamp MinTS() { return {0, 0}; }
    static CPQUTCTimeStamp MaxTS() { return {0xFFFFFFFFu, 999}; }
    static CPQUTCTimeStamp InvalidTS() { return {0xFFFFFFFFu, 0xFFFF}; }
    bool IsMinTS() const { return *this == MinTS(); }
    bool IsMaxTS() const { return *this == MaxTS(); }
    bool IsInvalidTS() const { return m_Milliseconds > 999; }

private:
    CPQUTCTimeStamp() = default;
    explicit CPQUTCTimeStamp(uint32_t seconds) : m_Seconds(seconds) {}
    CPQUTCTimeStamp(uint32_t seconds, uint16_t milliseconds)
        : m_Seconds(seconds), m_Milliseconds(milliseconds)
    {
    }
    static bool IsLeapYear(uint32_t year);

    uint32_t m_Seconds = 0;
    uint16_t m_Milliseconds = 0;
};
