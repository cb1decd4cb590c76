#pragma once
// The value range of a channel: a minimum and a maximum, kept as given.
namespace tamro {

class TvRange {
public:
    TvRange() = default;
    TvRange(double min, double max) : m_dMin(min), m_dMax(max) {}
    TvRange(const TvRange&) = default;
    virtual ~TvRange() = default;

    double Min() const { return m_dMin; }
    double Max() const { return m_dMax; }
    void SetMin(double v) { m_dMin = v; }
    void SetMax(double v) { m_dMax = v; }

    TvRange operator=(const TvRange& other);
    // Bound by bound with the other range; the result is stored here too.
    TvRange operator*(const TvRange& other);
    TvRange operator+(const TvRange& other);
    TvRange operator-(const TvRange& other);
    // Both bounds with the number; this range stays as it is.
    TvRange operator*(double v) const { return {m_dMin * v, m_dMax * v}; }
    TvRange operator/(double v) const { return {m_dMin / v, m_dMax / v}; }
    TvRange operator+(double v) const { return {m_dMin + v, m_dMax + v}; }
    TvRange operator-(double v) const { return {m_dMin - v, m_dMax - v}; }
    bool operator==(TvRange other) const { return m_dMin == other.m_dMin && m_dMax == other.m_dMax; }
    bool operator!=(TvRange other) const { return !(*this == other); }

    double Delta() const { return m_dMax - m_dMin; }
    // Each bound moved half a unit away from zero (0 stays 0).
    TvRange Round() const;
    // Swaps the bounds when the minimum is the greater.
    TvRange SetOrdered();
    double GetAbsMax() const;

private:
    double m_dMin = 0.0;
    double m_dMax = 0.0;
};

} // namespace tamro
