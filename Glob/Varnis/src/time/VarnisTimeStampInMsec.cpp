// The stored 6-byte time stamp.
#include "Varnis/VarnisTimeStampInMsec.h"

CPQUTCTimeStamp SVarnisTimeStampInMsec::GetUTCTimeStamp() const
{
    // The addition in CPQUTCTimeStamp holds the result at MaxTS and passes an invalid span on as
    // an invalid stamp.
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(m_Seconds, m_Milliseconds);
}

SVarnisTimeStampInMsec SVarnisTimeStampInMsec::operator+(const SVarnisTimeStampInMsec& other) const
{
    if (IsInvalidTS() || other.IsInvalidTS())
        return InvalidTS();
    uint32_t ms = uint32_t{m_Milliseconds} + other.m_Milliseconds;
    // 1.700 plus 2.600 has 1300 ms, which gives 4.300. The seconds are summed in 32 bits and wrap,
    // whereas CPQUTCTimeStamp stops at its maximum.
    return {m_Seconds + other.m_Seconds + ms / 1000u, static_cast<uint16_t>(ms % 1000u)};
}

SVarnisTimeStampInMsec SVarnisTimeStampInMsec::operator-(const SVarnisTimeStampInMsec& other) const
{
    if (IsInvalidTS() || other.IsInvalidTS())
        return InvalidTS();
    uint32_t seconds = m_Seconds - other.m_Seconds;
    uint32_t ms = m_Milliseconds;
    // Borrows a second: 5.100 less 2.300 is 3 - 1 = 2 seconds and 1100 - 300 = 800 milliseconds.
    if (ms < other.m_Milliseconds) {
        --seconds;
        ms += 1000u;
    }
    return {seconds, static_cast<uint16_t>(ms - other.m_Milliseconds)};
}

SVarnisTimeStampInMsec& SVarnisTimeStampInMsec::operator+=(const SVarnisTimeStampInMsec& other)
{
    return *this = *this + other;
}

SVarnisTimeStampInMsec& SVarnisTimeStampInMsec::operator-=(const SVarnisTimeStampInMsec& other)
{
    return *this = *this - other;
}
