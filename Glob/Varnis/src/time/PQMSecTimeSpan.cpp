// Durations of seconds and milliseconds.
#include "Varnis/PQMSecTimeSpan.h"

#include <cstdio>
#include <limits>

#include "time/FieldScanner.h"

namespace {

uint64_t InMilliseconds(const CPQMSecTimeSpan& span)
{
    return uint64_t{span.GetDWTime()} * 1000u + span.GetWMilliseconds();
}

// 4294967295 / 86400 is 49710 whole days. Parse tests this limit first, since a day count of 18
// digits would overflow even the 64-bit product that follows.
constexpr int64_t kMaxDays = 0xFFFFFFFFll / 86400;

uint32_t Saturated(uint64_t count)
{
    return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(count);
}

} // namespace

// Parts that are too large are reduced, not carried: 25 hours count as 1 hour and add no day. Only
// the days are taken whole, and their sum is 32-bit.
CPQMSecTimeSpan CPQMSecTimeSpan::Create(uint32_t days, uint32_t hours, uint32_t minutes,
                                        uint32_t seconds, uint32_t milliseconds)
{
    uint32_t total = 3600u * (days * 24u + hours % 24u) + (minutes % 60u) * 60u + seconds % 60u;
    return {total, static_cast<uint16_t>(milliseconds % 1000u)};
}

CPQMSecTimeSpan CPQMSecTimeSpan::CreateFromKORVALQ(uint8_t high, uint8_t middle, uint8_t low,
                                                   uint16_t milliseconds)
{
    // The three bytes form one count of minutes, high byte first: 0, 1, 4 is 260 minutes or 15600
    // seconds. The largest count times 60 still fits in 32 bits.
    uint32_t minutes = uint32_t{high} * 65536u + uint32_t{middle} * 256u + low;
    return {minutes * 60u + milliseconds / 1000u, static_cast<uint16_t>(milliseconds % 1000u)};
}

CPQMSecTimeSpan CPQMSecTimeSpan::operator-(const CPQMSecTimeSpan& other) const
{
    if (IsInvalidTS() || other.IsInvalidTS())
        return InvalidTS();
    // A span is never negative; taking a longer one from a shorter one gives the default span.
    if (*this < other)
        return {};
    // Borrows a second: 5.200 less 3.700 is 5 - 3 - 1 = 1 second and 200 + 1000 - 700 = 500
    // milliseconds.
    if (m_Milliseconds < other.m_Milliseconds)
        return {m_Seconds - other.m_Seconds - 1,
                static_cast<uint16_t>(m_Milliseconds + 1000 - other.m_Milliseconds)};
    return {m_Seconds - other.m_Seconds,
            static_cast<uint16_t>(m_Milliseconds - other.m_Milliseconds)};
}

CPQMSecTimeSpan CPQMSecTimeSpan::operator*(uint32_t factor) const
{
    if (IsInvalidTS())
        return InvalidTS();
    uint32_t ms = uint32_t{m_Milliseconds} * factor;
    // Whole seconds move over from the milliseconds: 1.600 times 3 has 1800 ms, which gives 4.800.
    return {m_Seconds * factor + ms / 1000u, static_cast<uint16_t>(ms % 1000u)};
}

CPQMSecTimeSpan CPQMSecTimeSpan::operator/(uint32_t divisor) const
{
    if (IsInvalidTS() || divisor == 0)
        return InvalidTS();
    // The seconds left over go on as milliseconds: 7.500 / 2 is 3 seconds, and (1000 + 500) / 2
    // gives 750. The remainder is below the divisor, so the result stays below 1000.
    uint64_t ms = (uint64_t{m_Seconds % divisor} * 1000u + m_Milliseconds) / divisor;
    return {m_Seconds / divisor, static_cast<uint16_t>(ms)};
}

uint32_t CPQMSecTimeSpan::Divide(const CPQMSecTimeSpan& divisor) const
{
    if (m_Milliseconds == 0 && divisor.m_Milliseconds == 0)
        return divisor.m_Seconds == 0 ? 0 : m_Seconds / divisor.m_Seconds;
    return Saturated(InMilliseconds(*this) / InMilliseconds(divisor));
}

uint32_t CPQMSecTimeSpan::CalculateIntervalCount(const CPQMSecTimeSpan& span,
                                                 const CPQMSecTimeSpan& interval)
{
    uint64_t total = InMilliseconds(span);
    uint64_t step = InMilliseconds(interval);
    // Only whole intervals count: 10 s holds three of 3 s. A zero interval must return here,
    // before the division.
    if (step == 0 || step > total)
        return 0;
    return Saturated(total / step);
}

std::string CPQMSecTimeSpan::Format() const
{
    if (IsInvalidTS())
        return {};
    char buf[48];
    // 90061 seconds and 5 milliseconds give "1 01:01:01.005", the form that Parse reads.
    std::snprintf(buf, sizeof buf, "%u %02u:%02u:%02u.%03u", m_Seconds / 86400u,
                  m_Seconds / 3600u % 24u, m_Seconds / 60u % 60u, m_Seconds % 60u,
                  unsigned{m_Milliseconds});
    return buf;
}

CPQMSecTimeSpan CPQMSecTimeSpan::Parse(std::string_view text)
{
    varnis_time::FieldScanner in(text);
    auto days = in.Number(0);
    auto hours = in.Number(2);
    // Each field is read only if the one before it succeeded, so a value in ms proves hours,
    // minutes and seconds. The days stand outside this chain and are tested on their own.
    auto minutes = hours && in.Literal(':') ? in.Number(2) : std::nullopt;
    auto seconds = minutes && in.Literal(':') ? in.Number(2) : std::nullopt;
    auto ms = seconds && in.Literal('.') ? in.Number(3) : std::nullopt;
    if (!days || !ms || *days < 0 || *hours < 0 || *minutes < 0 || *seconds < 0 || *ms < 0)
        return InvalidTS();
    // Create's 32-bit sum must not wrap.
    if (*days > kMaxDays || (*days * 24 + *hours % 24) * 3600 + *minutes % 60 * 60 + *seconds % 60 >
        int64_t{std::numeric_limits<uint32_t>::max()})
        return InvalidTS();
    return Create(static_cast<uint32_t>(*days), static_cast<uint32_t>(*hours),
                  static_cast<uint32_t>(*minutes), static_cast<uint32_t>(*seconds),
                  static_cast<uint32_t>(*ms));
}
