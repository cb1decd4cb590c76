/*
 * Decodes one channel's samples in two separate ways. For the compressed format,
 * R410PrefixDecoder::Step gathers bytes in a 32-bit window and walks a fixed code tree to signed
 * values, and R410Integrator::Add sums values through four stages into 12-bit samples. For 8-bit
 * samples, R410Interpolator fills gaps with a straight line or with the sine of R410SineFit.
 * Decoder, integrator and interpolator carry state between calls, so input must come in order.
 */
#include "sibling/telquist/R410SampleCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace TelquistInternas {

namespace {

// The code tree: inner nodes hold their children for bit 1 and bit 0, leaves
// hold their value; 127 and 126 are the positive and negative escapes.
struct Node {
    uint8_t one, zero;
    int8_t value;
    bool leaf;
};

constexpr int8_t kEscPos = 127, kEscNeg = 126;

struct Code {
    const char* bits;
    int8_t value;
};

// No code begins another and together they cover every bit sequence, so a walk ends after at most
// 7 bits. The 30 leaves make 59 nodes, within the 64 of Tree.
constexpr Code kCodes[] = {
    {"010", 0},       {"011", 1},       {"100", -2},      {"101", -1},      {"0000", kEscPos}, {"1111", kEscNeg},
    {"00100", 2},     {"00101", 3},     {"00110", 4},     {"00111", 5},     {"11000", -6},     {"11001", -5},
    {"11010", -4},    {"11011", -3},    {"0001000", 6},   {"0001001", 7},   {"0001010", 8},    {"0001011", 9},
    {"0001100", 10},  {"0001101", 11},  {"0001110", 12},  {"0001111", 13},  {"1110000", -14},  {"1110001", -13},
    {"1110010", -12}, {"1110011", -11}, {"1110100", -10}, {"1110101", -9},  {"1110110", -8},   {"1110111", -7},
};

struct Tree {
    Node nodes[64] = {};
    unsigned used = 1;

    Tree()
    {
        for (const Code& c : kCodes) {
            unsigned at = 0;
            for (const char* b = c.bits; *b; ++b) {
                uint8_t& next = *b == '1' ? nodes[at].one : nodes[at].zero;
                // Node 0 is the root and nobody's child, so 0 marks a missing branch.
                if (next == 0)
                    next = static_cast<uint8_t>(used++);
                at = next;
            }
            nodes[at].leaf = true;
            nodes[at].value = c.value;
        }
    }
};

const Tree& CodeTree()
{
    static const Tree tree;
    return tree;
}

long RoundHalfAway(double x) { return std::lround(x); }

} // namespace

bool R410PrefixDecoder::Step(bool offered, uint8_t byte, bool& taken, int& value)
{
    taken = false;
    if (offered && m_Count <= 24) {
        m_Bits |= uint32_t{byte} << (24 - m_Count);
        m_Count += 8;
        taken = true;
    }
    // While bytes are offered, decoding waits for more than 24 bits; the longest item, a 4-bit
    // escape and 11 raw bits, needs 15. Calls without a byte drain what is left.
    if (m_Count <= 24 && taken)
        return false;
    const Tree& tree = CodeTree();
    unsigned at = 0;
    while (!tree.nodes[at].leaf && m_Count > 0) {
        at = (m_Bits & 0x80000000u) ? tree.nodes[at].one : tree.nodes[at].zero;
        m_Bits <<= 1;
        --m_Count;
    }
    if (!tree.nodes[at].leaf)
        return false;
    const int8_t v = tree.nodes[at].value;
    if (v != kEscPos && v != kEscNeg) {
        value = v;
        return true;
    }
    if (m_Count < 11) {
        m_Bits = 0;
        m_Count = 0;
        return false;
    }
    const int raw = static_cast<int>(m_Bits >> 21);
    m_Bits <<= 11;
    m_Count -= 11;
    value = v == kEscPos ? raw : raw - 2048;
    return true;
}

int16_t R410Integrator::Add(int v)
{
    m_S[0] = static_cast<int16_t>(v);
    // Stage 4 sums from the second value on, stage 3 from the third, stage 1 from the fifth; until
    // then a stage copies the one before. Inputs 100, 5, 1 give 100, 105, 111.
    for (uint32_t i = 1; i <= 4; ++i)
        m_S[i] = m_N + i <= 4 ? m_S[i - 1] : static_cast<int16_t>(m_S[i] + m_S[i - 1]);
    if (m_N < 4)
        ++m_N;
    // Wrapping of the 16-bit stages leaves the low 12 bits right; 0x0800 gives -2048.
    const uint16_t s4 = static_cast<uint16_t>(m_S[4]);
    return static_cast<int16_t>((s4 & 0x0800) ? (s4 | 0xF800) : (s4 & 0x07FF));
}

int R410Interpolator::Linear(int last, int v, int j, int n)
{
    const double step = static_cast<double>(j) * std::abs(v - last) / n;
    return last + static_cast<int>(RoundHalfAway(v < last ? -step : step));
}

bool R410Interpolator::UseSine(int v, double slope) const
{
    // A last value of 128 fails both tests, which keeps R410SineFit::Make from dividing by last -
    // 128 = 0.
    const bool sameSide = (v < 128 && m_Last < 128) || (v > 128 && m_Last > 128);
    return sameSide && std::fabs(slope) >= kSlopeLimit && std::fabs(slope - m_Slope) >= kSlopeLimit;
}

bool R410SineFit::Make(int last, int v, int n)
{
    const double theta = n * R410Interpolator::kStepRad;
    const double q = static_cast<double>(v - 128) / (last - 128);
    // From last - 128 = A sin(alpha) and v - 128 = A sin(alpha + theta), the ratio q is cos(theta)
    // + sin(theta) / tan(alpha), solved here for alpha.
    alpha = std::atan(std::sin(theta) / (q - std::cos(theta)));
    const double beta = alpha + theta;
    if (beta == 0)
        return false;
    amplitude = v < last ? (last - 128) / std::sin(alpha) : (v - 128) / std::sin(beta);
    return std::isfinite(amplitude);
}

int R410SineFit::Sample(int j) const
{
    // Kept within what a stored sample (value - 128, 16 bits) can hold.
    const double x = std::clamp(amplitude * std::sin(alpha + j * R410Interpolator::kStepRad) + 128, -32640.0, 32895.0);
    return static_cast<int>(RoundHalfAway(x));
}

} // namespace TelquistInternas
