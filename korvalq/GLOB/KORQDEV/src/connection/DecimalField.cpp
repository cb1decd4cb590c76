/*
 * Writes and reads decimal numbers in fields of fixed width that need no terminating zero.
 */
#include "KorQDev/connection/DecimalField.h"

namespace kordev {

// Fills from the right with leading zeros and drops digits that do not fit: 7 in 3 digits gives
// "007", 12345 gives "345". No zero byte is added.
void WriteDecimal(char* out, uint64_t value, unsigned digits)
{
    for (unsigned i = digits; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::string FormatDecimal(uint64_t value, unsigned digits)
{
    std::string text(digits, '0');
    WriteDecimal(text.data(), value, digits);
    return text;
}

// Skips leading white space, takes one sign and stops at the first non-digit or at the field's
// end: " -42x" gives -42, and a field without digits gives 0. Blanks and sign count towards
// `digits`. Up to 9 digits fit any long.
long ReadDecimal(const char* text, unsigned digits)
{
    unsigned i = 0;
    while (i < digits && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < digits && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < digits && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

} // namespace kordev
