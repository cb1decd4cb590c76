// CNumString: number to text and back.
#include "Util/NumString.h"
#include "Util/NumDigits.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr size_t kMaxText = 199;
constexpr size_t kMaxInput = 254;  // longest text CvtToDouble takes

NumSeparators SeparatorsFor(bool useLocale)
{
    return useLocale ? CNumString::LocaleSeparators() : NumSeparators{};
}

// A positive precision is the number of significant digits; zero or a negative one asks for
// -precision decimals, to which the integer digits are added. 123.45 with -2 gives 2 + 1 + 2 = 5
// digits. The result stays within 1 to 10.
int SignificantDigits(double a, int precision)
{
    int d;
    if (precision > 0)
        d = precision;
    else if (a >= 1.0)
        d = static_cast<int>(std::log10(a)) + 1 - precision;
    else
        d = -precision;
    return d < 1 ? 1 : d > 10 ? 10 : d;
}

std::string FormatNumber(double x, int precision, const NumSeparators& seps)
{
    if (std::isnan(x) || std::isinf(x))
        return "----------";
    double a = std::fabs(x);
    int d = SignificantDigits(a, precision);
    // Zero must leave here: the scaling loop below multiplies by 10 until m reaches 0.1 and would
    // not end.
    if (a < std::numeric_limits<double>::min())
        return "0";

    // a = m * 10^e with 0.1 <= m < 1
    double m = a;
    int e = 0;
    while (m >= 1.0) {
        m /= 10.0;
        ++e;
    }
    while (m < 0.1) {
        m *= 10.0;
        --e;
    }
    // half becomes 10^-d, and adding half of that rounds at digit d. With d = 4, 9.9996 has m =
    // 0.99996, which rises to 1.00001 and is scaled back to 0.1 with e = 2, so it prints as 10.00.
    double half = 1.0;
    for (int i = 0; i < d; ++i)
        half /= 10.0;
    m += 0.5 * half;
    if (m >= 1.0) {
        m /= 10.0;
        ++e;
    }

    std::string exponent;
    // Very large and very small numbers take the form 0.ddd with an exponent: 1.5e15 with two
    // digits gives 0.15E16.
    if (e > 12 || e < -12) {
        exponent = "E" + std::to_string(e);
        e = 0;
    }

    std::string text;
    if (x < 0)
        text += '-';
    if (e <= 0) {
        text += '0';
        text += seps.decimal;
    }
    // Runs until the digits and the integer places are both used up; integer places beyond d are
    // filled with zeros. 12345 with d = 2 yields 1 and 2, a thousands separator at e = 4, then
    // three zeros.
    while (d > 0 || e > 0) {
        if (e < 0) {
            text += '0';
            ++e;
            continue;
        }
        int digit = 0;
        if (d > 0) {
            m *= 10.0;
            digit = static_cast<int>(m);
            if (digit > 9)
                digit = 9;
            m -= digit;
        }
        text += static_cast<char>('0' + digit);
        if (e > 1 && (e - 1) % 3 == 0)
            text += seps.thousands;
        if (e == 1 && d > 1)
            text += seps.decimal;
        if (e > 0)
            --e;
        if (d > 0)
            --d;
    }
    text += exponent;
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    return text;
}

// Length of the decimal number at the start of `s` after white space:
// sign, digits, point, digits, exponent. 0 when no digit stands there.
size_t DecimalNumberLength(const char* s, size_t& lead)
{
    const char* p = s;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    lead = static_cast<size_t>(p - s);
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    size_t digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        ++digits;
    if (*p == '.')
        for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            ++digits;
    if (digits == 0)
        return 0;
    if (*p == 'e' || *p == 'E') {
        // The exponent counts only when a digit follows, so "2e+" has length 1.
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            while (std::isdigit(static_cast<unsigned char>(*q)))
                ++q;
            p = q;
        }
    }
    return static_cast<size_t>(p - start);
}

// An empty what together with an empty replacement would match the same place without end;
// CvtToDouble checks for that before calling.
void ReplaceAll(std::string& s, const std::string& what, const std::string& with)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

} // namespace

CNumString::CNumString(double value, int precision, bool useLocale)
    : std::string(FormatNumber(value, precision, SeparatorsFor(useLocale)))
{
}

CNumString::CNumString(float value, int precision, bool useLocale)
    : CNumString(static_cast<double>(value), precision, useLocale)
{
}

CNumString::CNumString(int value) : std::string(std::to_string(value)) {}

int CNumString::CvtToDouble(double* target, bool useLocale) const
{
    if (size() > kMaxInput)
        return 0;
    NumSeparators seps = SeparatorsFor(useLocale);
    std::string buf = *this;
    // Thousands go first: with "." for thousands and "," for decimals, "1.234,5" becomes "1234,5"
    // and then "1234.5".
    if (!seps.thousands.empty())
        ReplaceAll(buf, seps.thousands, "");
    if (size_t at = buf.find(seps.decimal); at != std::string::npos)
        buf.replace(at, seps.decimal.size(), ".");
    else if (size_t comma = buf.find(','); comma != std::string::npos)
        buf[comma] = '.';

    size_t lead = 0;
    size_t len = DecimalNumberLength(buf.c_str(), lead);
    double value = 0.0;
    size_t end = lead + len;
    if (len > 0) {
        // Just the scanned part is converted, so words such as "inf" or a hexadecimal number are
        // not taken as values.
        value = numdigits::ReadDoubleC(buf.substr(lead, len).c_str());
        if (value == HUGE_VAL || value == -HUGE_VAL)
            return 0;
    }
    // After the number: the end of the text or a blank; a text without a
    // number must hold nothing but blanks.
    if (len == 0) {
        // Blank text counts as valid and stores 0.
        if (buf.find_first_not_of(' ') != std::string::npos)
            return 0;
    } else if (end < buf.size() && buf[end] != ' ') {
        return 0;
    }
    if (target)
        *target = value;
    return 1;
}

int CNumString::CvtToFloat(float* target, bool useLocale) const
{
    double value = 0.0;
    if (!CvtToDouble(&value, useLocale))
        return 0;
    // A value such as 1e39 fits a double but turns infinite as a float; target is then left
    // untouched.
    if (std::isinf(static_cast<float>(value)))
        return 0;  // beyond the float range
    if (target)
        *target = static_cast<float>(value);
    return 1;
}

CNumString::operator int() const
{
    // Stops at the first character that is no digit, so "12.7" gives 12; text without a leading
    // number gives 0, and values outside int are clamped.
    long v = std::strtol(c_str(), nullptr, 10);
    return static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}
