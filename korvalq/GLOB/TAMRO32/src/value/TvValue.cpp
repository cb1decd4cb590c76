// Measured values.
#include "Tamro32/value/TvValue.h"

namespace tamro {

// Replaces the time stamp only; the measured value stays.
TvValue& TvValue::operator=(const CPQUTCTimeStamp& stamp)
{
    m_Stamp = stamp;
    return *this;
}

TvValue& TvValue::operator+(float v)
{
    m_fValue += v;
    return *this;
}

// Changes this object and returns it. The other stamp is added as the time since 1970, and an
// invalid one is passed on as an invalid span.
TvValue& TvValue::operator+(const TvValue& other)
{
    m_fValue += other.m_fValue;
    const CPQUTCTimeStamp& o = other.m_Stamp;
    CPQMSecTimeSpan span = o.IsInvalidTS() ? CPQMSecTimeSpan::InvalidTS()
                                           : CPQMSecTimeSpan(o.GetSecondsSince1970(), o.GetMilliseconds());
    m_Stamp += span;
    return *this;
}

} // namespace tamro
