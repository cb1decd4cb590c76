#pragma once
// One measured value with its UTC time stamp.
#include "Varnis/PQUTCTimeStamp.h"

namespace tamro {

class TvValue {
public:
    // 0 at 1970-01-01 00:00:00.000.
    TvValue() : m_Stamp(CPQUTCTimeStamp::CreateUTCTimeStamp1970()) {}
    TvValue(float value, const CPQUTCTimeStamp& stamp) : m_fValue(value), m_Stamp(stamp) {}
    TvValue(const TvValue&) = default;
    ~TvValue() = default;

    float GetValue() const { return m_fValue; }
    void SetValue(float v) { m_fValue = v; }
    const CPQUTCTimeStamp& GetPQUTCTimeStamp() const { return m_Stamp; }
    CPQUTCTimeStamp& GetPQUTCTimeStamp() { return m_Stamp; }
    void SetPQUTCTimeStamp(const CPQUTCTimeStamp& stamp) { m_Stamp = stamp; }

    float operator=(float v) { return m_fValue = v; }
    TvValue& operator=(const CPQUTCTimeStamp& stamp);
    TvValue& operator=(const TvValue& other) = default;
    // In place: adds the number to the value.
    TvValue& operator+(float v);
    // In place: adds the other's value, and its stamp taken as a span since
    // 1970 to this stamp.
    TvValue& operator+(const TvValue& other);

    // The values alone; the stamps play no part.
    bool operator>(TvValue o) const { return m_fValue > o.m_fValue; }
    bool operator<(TvValue o) const { return m_fValue < o.m_fValue; }
    bool operator==(TvValue o) const { return m_fValue == o.m_fValue; }
    bool operator>=(TvValue o) const { return m_fValue >= o.m_fValue; }
    bool operator<=(TvValue o) const { return m_fValue <= o.m_fValue; }

private:
    float m_fValue = 0.0f;
    CPQUTCTimeStamp m_Stamp;
};

} // namespace tamro
