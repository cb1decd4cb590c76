#pragma once
// A calendar date and time of day without zone, as dialogs hand it over
// (the framework's date-time value; seconds, no milliseconds).
class COleDateTime {
public:
    COleDateTime() = default;
    COleDateTime(int year, int month, int day, int hour, int minute, int second)
        : m_Year(year), m_Month(month), m_Day(day), m_Hour(hour), m_Minute(minute), m_Second(second)
    {
    }

    int GetYear() const { return m_Year; }
    int GetMonth() const { return m_Month; }
    int GetDay() const { return m_Day; }
    int GetHour() const { return m_Hour; }
    int GetMinute() const { return m_Minute; }
    int GetSecond() const { return m_Second; }

    friend bool operator==(const COleDateTime&, const COleDateTime&) = default;

private:
    // The framework's zero: 30 December 1899, midnight.
    int m_Year = 1899;
    int m_Month = 12;
    int m_Day = 30;
    int m_Hour = 0;
    int m_Minute = 0;
    int m_Second = 0;
};
