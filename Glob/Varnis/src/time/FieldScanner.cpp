/*
 * Scans a text from left to right with one shared position that each successful read moves on. A
 * number that fails leaves the position just behind the blanks it skipped.
 */
#include "time/FieldScanner.h"

namespace varnis_time {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr size_t kMaxDigits = 18; // fits in int64 with room

} // namespace

std::optional<int64_t> FieldScanner::Number(size_t width)
{
    Blanks();
    // The width is compared with what is left, so a huge width cannot wrap a sum. The sign counts
    // towards it: with width 2, "-12" gives -1.
    size_t end = width == 0 || width > m_Text.size() - m_Pos ? m_Text.size() : m_Pos + width;
    size_t pos = m_Pos;
    bool negative = false;
    if (pos < end && (m_Text[pos] == '+' || m_Text[pos] == '-'))
        negative = m_Text[pos++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    for (; pos < end && IsDigit(m_Text[pos]); ++pos) {
        // Leading zeros count as digits too.
        if (++digits > kMaxDigits)
            return std::nullopt;
        value = value * 10 + (m_Text[pos] - '0');
    }
    if (digits == 0)
        return std::nullopt;
    m_Pos = pos;
    return negative ? -value : value;
}

bool FieldScanner::Literal(char c)
{
    if (m_Pos >= m_Text.size() || m_Text[m_Pos] != c)
        return false;
    ++m_Pos;
    return true;
}

void FieldScanner::Blanks()
{
    while (m_Pos < m_Text.size() && IsSpace(m_Text[m_Pos]))
        ++m_Pos;
}

} // namespace varnis_time
