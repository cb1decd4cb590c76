/*
 * Keeps times as whole seconds plus milliseconds in three forms: a span, a UTC time stamp counted
 * from 1970, and a packed six-byte record for storage. Time stamps take part in arithmetic only
 * with spans, and an invalid operand makes the result invalid. The record copies a time stamp's
 * raw fields on the way in and rebuilds it by adding a span to 1970 on the way out, so stored
 * values pass through the same validity and range checks as other sums.
 */
#pragma once
// STAND-IN until the archive's time types land: the smallest part of
// CPQUTCTimeStamp, CPQMSecTimeSpan and SVarnisTimeStampInMsec that the records
// and parameter sets use. At the merge this header becomes an include of the
// real time-type headers (same names, same layout of the 6-byte record).
#include <bit>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

class CPQMSecTimeSpan {
public:
    CPQMSecTimeSpan() = default;
    CPQMSecTimeSpan(uint32_t sec, uint16_t msec) : m_dwTime(sec), m_wMilliseconds(msec) {}
    virtual ~CPQMSecTimeSpan() = default;
    CPQMSecTimeSpan(const CPQMSecTimeSpan&) = default;
    CPQMSecTimeSpan& operator=(const CPQMSecTimeSpan&) = default;

    uint32_t GetDWTime() const { return m_dwTime; }
    uint16_t GetWMilliseconds() const { return m_wMilliseconds; }
    static CPQMSecTimeSpan InvalidTS() { return {0xFFFFFFFFu, 0xFFFF}; }
    // Milliseconds alone decide validity; the seconds may hold any value, even 0xFFFFFFFF.
    bool IsInvalidTS() const { return m_wMilliseconds > 999; }
    bool operator==(const CPQMSecTimeSpan& o) const
    {
        return m_dwTime == o.m_dwTime && m_wMilliseconds == o.m_wMilliseconds;
    }

    std::string Format() const
    {
        if (IsInvalidTS())
            return {};
        char buf[64];
        // 93784 seconds and 5 ms give "1 02:03:04.005": days first, then the remainders.
        std::snprintf(buf, sizeof buf, "%u %02u:%02u:%02u.%03u", m_dwTime / 86400,
                      m_dwTime / 3600 % 24, m_dwTime / 60 % 60, m_dwTime % 60,
                      unsigned{m_wMilliseconds});
        return buf;
    }
    static CPQMSecTimeSpan Parse(const std::string& text)
    {
        unsigned d, h, m, s, ms;
        if (std::sscanf(text.c_str(), "%u %02u:%02u:%02u.%03u", &d, &h, &m, &s, &ms) != 5)
            return InvalidTS();
        // Hours, minutes, seconds and milliseconds wrap into their ranges instead of being
        // rejected; only the days are taken in full.
        return {3600 * (d * 24 + h % 24) + m % 60 * 60 + s % 60, uint16_t(ms % 1000)};
    }

private:
    uint32_t m_dwTime = 0;
    uint16_t m_wMilliseconds = 0;
};

class CPQUTCTimeStamp {
public:
    static CPQUTCTimeStamp MinTS() { return {0, 0}; }
    static CPQUTCTimeStamp MaxTS() { return {0x7FFFFFFF, 999}; }
    static CPQUTCTimeStamp InvalidTS() { return {0xFFFFFFFFu, 0xFFFF}; }
    static CPQUTCTimeStamp CreateUTCTimeStamp1970() { return {0, 0}; }

    uint32_t GetSecondsSince1970() const { return m_dwSeconds; }
    uint16_t GetMilliseconds() const { return m_wMilliseconds; }
    bool IsInvalidTS() const { return m_wMilliseconds > 999; }

    bool operator==(const CPQUTCTimeStamp& o) const
    {
        // All invalid time stamps are equal whatever their raw fields, and none equals a valid
        // one. Spans differ here: they compare raw fields.
        if (IsInvalidTS() || o.IsInvalidTS())
            return IsInvalidTS() == o.IsInvalidTS();
        return m_dwSeconds == o.m_dwSeconds && m_wMilliseconds == o.m_wMilliseconds;
    }
    bool operator!=(const CPQUTCTimeStamp& o) const { return !(*this == o); }

    CPQUTCTimeStamp operator+(const CPQMSecTimeSpan& s) const
    {
        if (IsInvalidTS() || s.IsInvalidTS())
            return InvalidTS();
        // Summed in 64 bits so that large operands cannot wrap round before the limit check.
        uint64_t sec = uint64_t{m_dwSeconds} + s.GetDWTime();
        if (sec > 0x7FFFFFFF)
            return MaxTS();
        // Carries full seconds: 5.700 + 2.600 gives 7 s and 1300 ms, thus 8.300.
        uint32_t ms = m_wMilliseconds + s.GetWMilliseconds();
        return {uint32_t(sec + ms / 1000), uint16_t(ms % 1000)};
    }
    CPQUTCTimeStamp operator-(const CPQMSecTimeSpan& s) const
    {
        if (IsInvalidTS() || s.IsInvalidTS())
            return InvalidTS();
        uint64_t a = uint64_t{m_dwSeconds} * 1000 + m_wMilliseconds;
        uint64_t b = uint64_t{s.GetDWTime()} * 1000 + s.GetWMilliseconds();
        // The values are unsigned, so a span longer than the time since 1970 must stop here, at
        // MinTS, before the subtraction.
        if (b > a)
            return MinTS();
        return {uint32_t((a - b) / 1000), uint16_t((a - b) % 1000)};
    }

    std::string Format() const
    {
        if (IsInvalidTS())
            return {};
        time_t t = m_dwSeconds;
        tm fields{};
        gmtime_r(&t, &fields);
        char buf[64];
        std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &fields);
        char out[80];
        std::snprintf(out, sizeof out, "%s.%03u", buf, unsigned{m_wMilliseconds});
        return out;
    }
    static CPQUTCTimeStamp Parse(const std::string& text)
    {
        int d, mo, y, h, mi, s, ms;
        if (std::sscanf(text.c_str(), "%02d.%02d.%04d %02d:%02d:%02d.%03d", &d, &mo, &y, &h, &mi,
                        &s, &ms) != 7)
            return InvalidTS();
        // The tm structure counts years from 1900 and months from 0; timegm reads the fields as
        // UTC, matching gmtime_r in Format.
        tm fields{};
        fields.tm_year = y - 1900;
        fields.tm_mon = mo - 1;
        fields.tm_mday = d;
        fields.tm_hour = h;
        fields.tm_min = mi;
        fields.tm_sec = s;
        return {uint32_t(timegm(&fields)), uint16_t(ms % 1000)};
    }

private:
    friend struct SVarnisTimeStampInMsec;
    // Private, so other code obtains time stamps through the factories, Parse, arithmetic or
    // copying.
    CPQUTCTimeStamp(uint32_t sec, uint16_t msec) : m_dwSeconds(sec), m_wMilliseconds(msec) {}
    uint32_t m_dwSeconds = 0;
    uint16_t m_wMilliseconds = 0;
};

static_assert(std::endian::native == std::endian::little, "archive records are little-endian");

#pragma pack(push, 1)
// Packing drops the two padding bytes that four-byte alignment would add; the sizes of the records
// that embed this one depend on it.
struct SVarnisTimeStampInMsec {
    uint32_t m_dwSeconds = 0;
    uint16_t m_wMilliseconds = 0;

    SVarnisTimeStampInMsec() = default;
    SVarnisTimeStampInMsec(uint32_t sec, uint16_t msec) : m_dwSeconds(sec), m_wMilliseconds(msec) {}
    explicit SVarnisTimeStampInMsec(const CPQUTCTimeStamp& t)
        : m_dwSeconds(t.GetSecondsSince1970()), m_wMilliseconds(t.GetMilliseconds())
    {
    }
    CPQUTCTimeStamp GetUTCTimeStamp() const
    {
        // Milliseconds above 999 come back as InvalidTS, and seconds above 0x7FFFFFFF as MaxTS, so
        // the result can differ from the raw fields.
        return CPQUTCTimeStamp::CreateUTCTimeStamp1970() +
               CPQMSecTimeSpan(m_dwSeconds, m_wMilliseconds);
    }
};
#pragma pack(pop)
static_assert(sizeof(SVarnisTimeStampInMsec) == 6);
