/*
 * Reads and fills archive record fields at byte level: invalid floats, stored times and fixed-size
 * texts.
 */
#include "Varnis/records/ArchiveRecords.h"

#include <algorithm>
#include <cstring>

float VarnisInvalidFloat()
{
    // This bit pattern is a NaN, so comparing with == fails even against itself.
    return std::bit_cast<float>(uint32_t{0x7FF00000});
}

uint32_t StoredSeconds(const SVarnisTimeStampInMsec& time)
{
    uint32_t sec;
    std::memcpy(&sec, &time, sizeof sec);
    return sec;
}

uint16_t StoredMilliseconds(const SVarnisTimeStampInMsec& time)
{
    uint16_t msec;
    // Relies on the milliseconds lying directly behind the four bytes of seconds.
    std::memcpy(&msec, reinterpret_cast<const char*>(&time) + sizeof(uint32_t), sizeof msec);
    return msec;
}

SEvent::SEvent(const CPQUTCTimeStamp& time, float previous, float actual)
    : m_Time(time), m_fPreviousValue(previous), m_fActualValue(actual)
{
}

SEvent SEvent::CreateInvalidEvent()
{
    return SEvent(CPQUTCTimeStamp::InvalidTS(), VarnisInvalidFloat(), VarnisInvalidFloat());
}

SBinary_Text::SBinary_Text(const CPQUTCTimeStamp& time, const std::string& text) : m_Time(time)
{
    SetValue(text);
}

std::string SBinary_Text::GetValue() const
{
    const char* end = static_cast<const char*>(std::memchr(m_szText, 0, TextSize));
    // A text that fills the whole field has no terminating zero.
    return std::string(m_szText, end ? end : m_szText + TextSize);
}

void SBinary_Text::SetValue(const std::string& text)
{
    size_t n = std::min(text.size(), TextSize);
    // Clearing first leaves no remains of a longer old text.
    std::memset(m_szText, 0, TextSize);
    std::memcpy(m_szText, text.data(), n);
}
