#pragma once
// The stored form of a time stamp in archive records and file headers:
// 6 bytes, seconds since 1970 (4, little-endian) then milliseconds (2,
// little-endian), no padding.
#include <bit>
#include <cstdint>

#include "Varnis/PQUTCTimeStamp.h"

static_assert(std::endian::native == std::endian::little,
              "the stored time stamp is little-endian in memory");

#pragma pack(push, 1)
struct SVarnisTimeStampInMsec {
    SVarnisTimeStampInMsec() = default;
    SVarnisTimeStampInMsec(uint32_t seconds, uint16_t milliseconds)
        : m_Seconds(seconds), m_Milliseconds(milliseconds)
    {
    }
    SVarnisTimeStampInMsec(const SVarnisTimeStampInMsec&) = default;
    // An invalid stamp is stored as it is.
    explicit SVarnisTimeStampInMsec(const CPQUTCTimeStamp& stamp)
        : m_Seconds(stamp.GetSecondsSince1970()), m_Milliseconds(stamp.GetMilliseconds())
    {
    }
    SVarnisTimeStampInMsec& operator=(const SVarnisTimeStampInMsec&) = default;

    // InvalidTS for an invalid stored value.
    CPQUTCTimeStamp GetUTCTimeStamp() const;

    // By seconds, then milliseconds.
    friend bool operator==(const SVarnisTimeStampInMsec& a, const SVarnisTimeStampInMsec& b)
    {
        return a.m_Seconds == b.m_Seconds && a.m_Milliseconds == b.m_Milliseconds;
    }
    friend bool operator<(const SVarnisTimeStampInMsec& a, const SVarnisTimeStampInMsec& b)
    {
        return a.m_Seconds < b.m_Seconds ||
               (a.m_Seconds == b.m_Seconds && a.m_Milliseconds < b.m_Milliseconds);
    }
    friend bool operator>(const SVarnisTimeStampInMsec& a, const SVarnisTimeStampInMsec& b) { return b < a; }
    friend bool operator<=(const SVarnisTimeStampInMsec& a, const SVarnisTimeStampInMsec& b) { return !(b < a); }
    friend bool operator>=(const SVarnisTimeStampInMsec& a, const SVarnisTimeStampInMsec& b) { return !(a < b); }

    // Milliseconds carry and borrow; no limits (the caller keeps the values
    // in range); an invalid operand gives InvalidTS.
    SVarnisTimeStampInMsec operator+(const SVarnisTimeStampInMsec& other) const;
    SVarnisTimeStampInMsec operator-(const SVarnisTimeStampInMsec& other) const;
    SVarnisTimeStampInMsec& operator+=(const SVarnisTimeStampInMsec& other);
    SVarnisTimeStampInMsec& operator-=(const SVarnisTimeStampInMsec& other);

    static SVarnisTimeStampInMsec MinTS() { return {0, 0}; }
    static SVarnisTimeStampInMsec MaxTS() { return {0xFFFFFFFFu, 999}; }
    static SVarnisTimeStampInMsec InvalidTS() { return {0xFFFFFFFFu, 0xFFFF}; }
    bool IsMinTS() const { return *this == MinTS(); }
    bool IsMaxTS() const { return *this == MaxTS(); }
    bool IsInvalidTS() const { return m_Milliseconds > 999; }

private:
    explicit SVarnisTimeStampInMsec(uint32_t seconds) : m_Seconds(seconds) {}

    uint32_t m_Seconds = 0;
    uint16_t m_Milliseconds = 0;
};
#pragma pack(pop)

static_assert(sizeof(SVarnisTimeStampInMsec) == 6 && alignof(SVarnisTimeStampInMsec) == 1);
