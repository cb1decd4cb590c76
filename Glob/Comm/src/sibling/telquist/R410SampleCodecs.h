#pragma once
// The per-channel pieces of the R410's sample decoders: the prefix decoder
// and the four-stage integrator of the compressed format, and the gap
// interpolation of 8-bit samples.
#include <cstdint>

namespace TelquistInternas {

// Prefix code with escapes, most significant bit first.
class R410PrefixDecoder {
public:
    // One step: offers `byte` when `offered`. Gives true with `value` when
    // a value was decoded; `taken` tells whether the byte was taken.
    bool Step(bool offered, uint8_t byte, bool& taken, int& value);
    unsigned BitCount() const { return m_Count; }

private:
    uint32_t m_Bits = 0;
    unsigned m_Count = 0;
};

// Four integration stages; the first value is taken absolute.
class R410Integrator {
public:
    // The 12-bit, sign-extended output for input `v`.
    int16_t Add(int v);

private:
    int16_t m_S[5] = {};
    uint32_t m_N = 0;
};

// 8-bit samples of one channel with gap interpolation: pairs of sample and
// counter are turned into evenly spaced samples (value - 128).
class R410Interpolator {
public:
    static constexpr double kStepRad = 0.10053096492799998;  // 50 Hz at 320 us a sample
    static constexpr double kSlopeLimit = 0.5078125;

    bool Started() const { return m_Started; }
    uint32_t Counter() const { return m_Counter; }
    // The samples the pair (`v`, `counter`) gives, through `out` (value - 128).
    // A pair with the last counter gives none.
    template <class Out> void Add(uint8_t v, uint32_t counter, Out&& out);

private:
    // Sample j of n between the last value and `v`.
    static int Linear(int last, int v, int j, int n);
    bool UseSine(int v, double slope) const;

    int m_Last = 0;
    uint32_t m_Counter = 0;
    double m_Slope = 0;
    bool m_Started = false;
    friend struct R410SineFit;
};

// The fitted 50 Hz sine through the last value and the new one, n samples apart.
struct R410SineFit {
    bool Make(int last, int v, int n);
    int Sample(int j) const;
    double alpha = 0, amplitude = 0;
};

template <class Out> void R410Interpolator::Add(uint8_t v, uint32_t counter, Out&& out)
{
    if (!m_Started) {
        m_Started = true;
        m_Last = v;
        m_Counter = counter;
        m_Slope = 0;
        out(v - 128);
        return;
    }
    int n = static_cast<int>(counter) - static_cast<int>(m_Counter);
    if (n < 0)
        n += 64;
    if (n == 0)
        return;
    const double slope = static_cast<double>(v - m_Last) / n;
    R410SineFit fit;
    const bool sine = n > 2 && UseSine(v, slope) && fit.Make(m_Last, v, n);
    for (int j = 1; j < n; ++j)
        out((sine ? fit.Sample(j) : Linear(m_Last, v, j, n)) - 128);
    out(v - 128);
    m_Last = v;
    m_Counter = counter;
    m_Slope = slope;
}

} // namespace TelquistInternas
