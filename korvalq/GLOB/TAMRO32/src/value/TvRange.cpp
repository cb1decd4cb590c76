// Value ranges.
#include "Tamro32/value/TvRange.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tamro {
namespace {

// Only shifts by a half; the result is not whole until the caller truncates it. 2.6 gives 3.1,
// which truncates to 3, and -2.6 gives -3.1.
double AwayFromZero(double v)
{
    if (std::fabs(v) < std::numeric_limits<double>::epsilon())
        return 0.0;
    return v >= 0 ? v + 0.5 : -(std::fabs(v) + 0.5);
}

} // namespace

TvRange TvRange::operator=(const TvRange& other)
{
    m_dMin = other.m_dMin;
    m_dMax = other.m_dMax;
    return *this;
}

// Like + and -, this changes the left operand itself and returns a copy of it.
TvRange TvRange::operator*(const TvRange& other)
{
    m_dMin *= other.m_dMin;
    m_dMax *= other.m_dMax;
    return *this;
}

TvRange TvRange::operator+(const TvRange& other)
{
    m_dMin += other.m_dMin;
    m_dMax += other.m_dMax;
    return *this;
}

// Subtracts bound by bound, so the order can flip: {1, 2} - {0, 5} gives {1, -3}, which SetOrdered
// turns into {-3, 1}.
TvRange TvRange::operator-(const TvRange& other)
{
    m_dMin -= other.m_dMin;
    m_dMax -= other.m_dMax;
    return *this;
}

TvRange TvRange::Round() const
{
    return {AwayFromZero(m_dMin), AwayFromZero(m_dMax)};
}

TvRange TvRange::SetOrdered()
{
    if (m_dMin > m_dMax)
        std::swap(m_dMin, m_dMax);
    return *this;
}

double TvRange::GetAbsMax() const
{
    return std::fmax(std::fabs(m_dMin), std::fabs(m_dMax));
}

} // namespace tamro
