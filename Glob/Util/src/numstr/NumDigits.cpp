// Digit conversions shared by the number texts.
#include "Util/NumDigits.h"

#include "Util/CNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace numdigits {

Digits Ecvt(double value, int count)
{
    Digits d;
    d.negative = std::signbit(value);
    // Such input returns with the sign set and no digits.
    if (count < 1 || std::isnan(value) || std::isinf(value))
        return d;
    if (value == 0.0) {
        d.digits.assign(static_cast<size_t>(count), '0');
        return d;
    }
    // Rounded correctly, and with "." in any locale: "d.ddddde+XX".
    char buf[64];
    if (count > 40)
        count = 40;
    // to_chars writes no terminator, so the last byte of buf is held back for it.
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific,
                                 count - 1);
    *r.ptr = '\0';
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            d.digits += *p;
    // Position of the decimal point: 123.4 with count 4 reads 1.234e+02, giving "1234" and point
    // 3; 0.05 gives point -1.
    d.point = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
    return d;
}

double ReadDoubleC(const char* text)
{
    return cnum::Strtod(text);
}

} // namespace numdigits
