// Digit conversions shared by the number texts.
#include "Util/NumDigits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace numdigits {

Digits Ecvt(double value, int count)
{
    Digits d;
    d.negative = std::signbit(value);
    if (count < 1 || std::isnan(value) || std::isinf(value))
        return d;
    if (value == 0.0) {
        d.digits.assign(static_cast<size_t>(count), '0');
        return d;
    }
    // "%.*e" rounds correctly: "d.ddddde+XX".
    char buf[64];
    if (count > 40)
        count = 40;
    std::snprintf(buf, sizeof buf, "%.*e", count - 1, std::fabs(value));
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            d.digits += *p;
    d.point = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
    return d;
}

double ReadDoubleC(const char* text)
{
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
}

} // namespace numdigits
