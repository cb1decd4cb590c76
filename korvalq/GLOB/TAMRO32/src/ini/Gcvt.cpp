/*
 * Turns a double into text with a given number of significant digits. Finite values keep a decimal
 * point even when nothing follows it, as in "100.", and large or small ones get an exponent of at
 * least three digits.
 */
#include "Tamro32/ini/Gcvt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tamro {

namespace {

void DropTrailingZeros(std::string& digits)
{
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
}

std::string ThreeDigits(int n)
{
    std::string s = std::to_string(n);
    return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}

} // namespace

std::string GcvtText(double value, int digits)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (digits < 1)
        digits = 1;
    if (value == 0)
        return "0.";
    // "d.ddd...e+xx", rounded to `digits` significant digits.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                           digits - 1);
    const std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    if (mantissa.size() > 1)
        mantissa.erase(1, 1); // the point
    // Read after rounding, so 999999.5 at six digits already has exponent 6 here and becomes
    // "1.e+006".
    const int exponent = std::atoi(sci.c_str() + e + 1);
    std::string out = value < 0 ? "-" : "";
    // With six digits, exponents -1 to 5 are written plainly: 0.5 gives "0.5", but 0.05 gives
    // "5.e-002".
    if (exponent < -1 || exponent > digits - 1) {
        std::string rest = mantissa.substr(1);
        DropTrailingZeros(rest);
        out += mantissa.substr(0, 1) + "." + rest + "e" + (exponent < 0 ? "-" : "+") +
               ThreeDigits(std::abs(exponent));
        return out;
    }
    std::string whole, fraction;
    if (exponent < 0) {
        whole = "0";
        fraction = mantissa;
    } else {
        // 12.5 at six digits has mantissa "125000" and exponent 1: whole is "12", fraction "5000",
        // the result "12.5".
        whole = mantissa.substr(0, static_cast<size_t>(exponent) + 1);
        fraction = mantissa.substr(static_cast<size_t>(exponent) + 1);
    }
    DropTrailingZeros(fraction);
    return out + whole + "." + fraction;
}

} // namespace tamro
