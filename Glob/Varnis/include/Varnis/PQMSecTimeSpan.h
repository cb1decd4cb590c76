#pragma once
// A duration: whole seconds and milliseconds 0 to 999. Milliseconds above
// 999 mark the span invalid.
#include <cstdint>
#include <string>
#include <string_view>

class CPQMSecTimeSpan {
public:
    CPQMSecTimeSpan() = default;
    CPQMSecTimeSpan(uint32_t seconds, uint16_t milliseconds)
        : m_Seconds(seconds), m_Milliseconds(milliseconds)
    {
    }
    CPQMSecTimeSpan(const CPQMSecTimeSpan&) = default;
    CPQMSecTimeSpan& operator=(const CPQMSecTimeSpan&) = default;
    virtual ~CPQMSecTimeSpan() = default;

    uint32_t GetDWTime() const { return m_Seconds; }
    uint16_t GetWMilliseconds() const { return m_Milliseconds; }

    // Hours, minutes, seconds and milliseconds are taken modulo their range.
    static CPQMSecTimeSpan Create(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                                  uint32_t milliseconds);
    // The device's 24-bit minute count and a millisecond word (up to 65 s).
    static CPQMSecTimeSpan CreateFromKORVALQ(uint8_t high, uint8_t middle, uint8_t low,
                                             uint16_t milliseconds);

    // By seconds, then milliseconds.
    friend bool operator==(const CPQMSecTimeSpan& a, const CPQMSecTimeSpan& b)
    {
        return a.m_Seconds == b.m_Seconds && a.m_Milliseconds == b.m_Milliseconds;
    }
    friend bool operator<(const CPQMSecTimeSpan& a, const CPQMSecTimeSpan& b)
    {
        return a.m_Seconds < b.m_Seconds ||
               (a.m_Seconds == b.m_Seconds && a.m_Milliseconds < b.m_Milliseconds);
    }
    friend bool operator!=(const CPQMSecTimeSpan& a, const CPQMSecTimeSpan& b) { return !(a == b); }
    friend bool operator>(const CPQMSecTimeSpan& a, const CPQMSecTimeSpan& b) { return b < a; }
    friend bool operator<=(const CPQMSecTimeSpan& a, const CPQMSecTimeSpan& b) { return !(b < a); }
    friend bool operator>=(const CPQMSecTimeSpan& a, const CPQMSecTimeSpan& b) { return !(a < b); }

    // Never below 0 s 0 ms.
    CPQMSecTimeSpan operator-(const CPQMSecTimeSpan& other) const;
    CPQMSecTimeSpan operator*(uint32_t factor) const;
    // A divisor of 0 gives InvalidTS.
    CPQMSecTimeSpan operator/(uint32_t divisor) const;
    // Whole divisor spans in this span; 0 for a zero divisor.
    uint32_t Divide(const CPQMSecTimeSpan& divisor) const;
    // Whole intervals in the span; 0 when the interval is 0 or longer.
    static uint32_t CalculateIntervalCount(const CPQMSecTimeSpan& span,
                                           const CPQMSecTimeSpan& interval);

    // "days hh:mm:ss.mmm"; empty for an invalid span.
    std::string Format() const;
    // "%d %02d:%02d:%02d.%03d" as scanf reads it; InvalidTS when a field is
    // missing or negative, or the span does not fit in 32-bit seconds.
    static CPQMSecTimeSpan Parse(std::string_view text);

    static CPQMSecTimeSpan MinTS() { return {0, 0}; }
    static CPQMSecTimeSpan MaxTS() { return {0xFFFFFFFFu, 999}; }
    static CPQMSecTimeSpan InvalidTS() { return {0xFFFFFFFFu, 0xFFFF}; }
    bool IsMinTS() const { return *this == MinTS(); }
    bool IsMaxTS() const { return *this == MaxTS(); }
    bool IsInvalidTS() const { return m_Milliseconds > 999; }

private:
    uint32_t m_Seconds = 0;
    uint16_t m_Milliseconds = 0;
};
