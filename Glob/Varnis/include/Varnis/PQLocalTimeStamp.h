#pragma once
// A local date and time in a zone, with milliseconds. Invalid when the
// milliseconds exceed 999 or the day of the month is 0.
#include <cstdint>
#include <string>

#include "Varnis/OleDateTime.h"
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQTimeZoneInformation.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "zonaril/TimeConv.h"

class CPQLocalTimeStamp {
public:
    CPQLocalTimeStamp(const CPQLocalTimeStamp&) = default;
    // Year, month, day, hour, minute and second; DST state not known.
    explicit CPQLocalTimeStamp(const COleDateTime& time);
    CPQLocalTimeStamp(const COleDateTime& time, const CPQTimeZoneInformation& zone);
    CPQLocalTimeStamp& operator=(const CPQLocalTimeStamp&) = default;
    virtual ~CPQLocalTimeStamp() = default;

    static CPQLocalTimeStamp GetCurrentLocalTime();
    static CPQLocalTimeStamp GetCurrentLocalTime(const CPQTimeZoneInformation& zone);
    // A stamp whose wall clock reads `seconds` since 1970-01-01 00:00:00 as a
    // plain count (no offsets).
    static CPQLocalTimeStamp CreateLocalTimeStamp(uint32_t seconds, uint16_t milliseconds);
    static CPQLocalTimeStamp CreateLocalTimeStamp(uint32_t seconds, uint16_t milliseconds,
                                                  const CPQTimeZoneInformation& zone);
    // The inverse of CreateLocalTimeStamp: the wall clock as a plain count
    // (milliseconds not used); 0xFFFFFFFF for an invalid stamp.
    uint32_t GetSecondsSince1970() const;

    static CPQLocalTimeStamp InvalidTS();
    bool IsInvalidTS() const;

    // The instant of this wall-clock time. With the DST state not known, a
    // time the clocks skipped is taken as shifted forward by the change and a
    // time they passed twice as the earlier instant. InvalidTS for an invalid
    // stamp or a stamp without zone; MaxTS outside 1970..2038-01-19.
    CPQUTCTimeStamp ToUTCTime() const;
    COleDateTime ToOleDateTime() const;

    uint16_t GetYear() const { return static_cast<uint16_t>(m_Time.dt.date.year); }
    uint16_t GetMonth() const { return static_cast<uint16_t>(m_Time.dt.date.month); }
    // 1 Monday .. 7 Sunday.
    uint16_t GetDayOfWeek() const { return m_Time.dt.date.wday; }
    uint16_t GetDayOfMonth() const { return static_cast<uint16_t>(m_Time.dt.date.day); }
    uint16_t GetDayOfYear() const { return static_cast<uint16_t>(m_Time.dt.date.yday); }
    uint16_t GetHour() const { return static_cast<uint16_t>(m_Time.dt.time.hour); }
    uint16_t GetMinute() const { return static_cast<uint16_t>(m_Time.dt.time.min); }
    uint16_t GetSecond() const { return static_cast<uint16_t>(m_Time.dt.time.sec); }
    uint16_t GetMillisecond() const { return m_Milliseconds; }
    const CPQTimeZoneInformation& GetTimeZoneInformation() const { return m_Zone; }

    bool IsDayLightSavingActive() const;
    bool UsesDayLightSaving() const;

    // The first "%d", "%m", "%y", "%Y", "%H", "%M" and "%S" each replaced by
    // its number; "---" for an invalid stamp.
    std::string Format(const std::string& pattern) const;
    // The same with the pattern of the string table's entry `id`.
    std::string Format(unsigned id) const;
    // "%d.%m.%y %H:%M:%S mmm (Local:<zone>)".
    std::string Dump() const;

    CPQLocalTimeStamp GetStartOfDay() const;
    CPQLocalTimeStamp GetStartOfWeek() const;
    CPQLocalTimeStamp GetStartOfMonth() const;
    CPQLocalTimeStamp GetStartOfYear() const;

protected:
    CPQLocalTimeStamp();
    explicit CPQLocalTimeStamp(const CPQTimeZoneInformation& zone);
    CPQLocalTimeStamp(uint32_t seconds, uint16_t milliseconds);
    CPQLocalTimeStamp(uint32_t seconds, uint16_t milliseconds, const CPQTimeZoneInformation& zone);

private:
    friend class CPQUTCTimeStamp;
    void Clear();
    void Convert(uint32_t seconds);
    void SetWallClock(int year, int month, int day, int hour, int minute, int second);
    CPQLocalTimeStamp StartOfPeriod(uint32_t daysBack) const;
    static void ReplaceStringByNumberString(std::string& text, const char* code, int number);

    CPQTimeZoneInformation m_Zone;
    tzd_timedata m_Time{};
    uint16_t m_Milliseconds = 0;
};
