// The framework's number text.
#include "Tamro32/value/NumString.h"

#include "Util/NumDigits.h"
#include "Util/NumString.h"

#include <cmath>
#include <limits>

namespace tamro {
namespace {

constexpr int kEcvtDigits = 15;  // rounded by the conversion, the last then cut
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

struct Separators {
    std::string decimal = ".";
    std::string thousands = ",";
};

Separators SeparatorsFor(bool useLocale)
{
    if (!useLocale)
        return {};
    NumSeparators s = ::CNumString::LocaleSeparators();
    return {s.decimal, s.thousands};
}

// Puts sep before each digit that has a multiple of three digits from itself to the end: "1234567"
// becomes "1,234,567". It expects digits only, without sign or fraction.
std::string Group(const std::string& digits, const std::string& sep)
{
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

// "500" becomes "5", and a string of zeros becomes empty.
void StripTrailingZeros(std::string& s)
{
    size_t end = s.find_last_not_of('0');
    s.erase(end == std::string::npos ? 0 : end + 1);
}

// Builds the text from the digits and the position of the decimal point. 1234.5 has point 4, so
// "1234" is the whole part and "5" is left of the fraction. Digit 5 with point -1 gives "0.05",
// and with point 0 it gives "0.5".
std::string Unsigned(double value, const Separators& sep, const CNumStringFlags& flags)
{
    numdigits::Digits d = numdigits::Ecvt(value, kEcvtDigits);
    if (d.digits.empty())
        return std::isnan(value) ? "nan" : "inf";
    std::string digits = d.digits.substr(0, kEcvtDigits - 1);
    if (d.point >= 1) {
        // Beyond 14 whole digits the rest is filled with zeros: point 20 adds six.
        if (digits.size() < static_cast<size_t>(d.point))
            digits.append(static_cast<size_t>(d.point) - digits.size(), '0');
        std::string whole = digits.substr(0, static_cast<size_t>(d.point));
        std::string fraction = digits.substr(static_cast<size_t>(d.point));
        StripTrailingZeros(fraction);
        if (flags.grouping)
            whole = Group(whole, sep.thousands);
        return fraction.empty() ? whole : whole + sep.decimal + fraction;
    }
    StripTrailingZeros(digits);
    if (d.point < 0)
        return "0" + sep.decimal + std::string(static_cast<size_t>(-d.point), '0') + digits;
    // With the point at 0 a non-zero value is at least 0.1, so only zero falls through to the
    // plain "0".
    if (std::fabs(value) >= kEpsilon)
        return "0" + sep.decimal + digits;
    return "0";
}

// Cuts or pads the fraction and does not round: "1.239" with 2 decimals becomes "1.23", and "7"
// becomes "7.00". A negative count leaves the text alone.
void FixDecimals(std::string& text, const std::string& decimal, int decimals)
{
    if (decimals < 0)
        return;
    size_t at = text.find(decimal);
    if (at == std::string::npos) {
        text += decimal + std::string(static_cast<size_t>(decimals), '0');
        return;
    }
    size_t have = text.size() - at - decimal.size();
    size_t want = static_cast<size_t>(decimals);
    if (have > want)
        text.resize(at + decimal.size() + want);
    else
        text.append(want - have, '0');
}

std::string Format(double value, bool useLocale, const CNumStringFlags* flags)
{
    static const CNumStringFlags kDefault;
    const CNumStringFlags& f = flags ? *flags : kDefault;
    Separators sep = SeparatorsFor(useLocale);
    std::string text = Unsigned(std::fabs(value), sep, f);
    // The sign goes on last, so that Group sees digits only. Negative zero gets no minus, since it
    // is not below 0.
    if (value < 0)
        text.insert(0, "-");
    FixDecimals(text, sep.decimal, f.decimals);
    return text;
}

} // namespace

CNumString::CNumString(double value, bool useLocale, const CNumStringFlags* flags)
    : std::string(Format(value, useLocale, flags))
{
}

CNumString::CNumString(float value, bool useLocale, const CNumStringFlags* flags)
    : CNumString(static_cast<double>(value), useLocale, flags)
{
}

CNumString::CNumString(int value, bool) : std::string(std::to_string(value)) {}

// Accepts leading blanks, one sign, digits and a single '.' or ',' as the decimal mark. "1,234"
// therefore reads as 1.234, while "1.234,5", an exponent or a trailing blank returns 0. On failure
// value is left unchanged.
int CNumString::CvtToDouble(double& value) const
{
    std::string text = *this;
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return 0;
    if (text[i] == '-' || text[i] == '+')
        ++i;
    bool separator = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9')
            continue;
        if ((c != '.' && c != ',') || separator)
            return 0;
        separator = true;
        // Either mark becomes a point before ReadDoubleC sees the text.
        text[i] = '.';
    }
    double read = numdigits::ReadDoubleC(text.c_str());
    if (std::isinf(read))
        return 0; // beyond the double range
    value = read;
    return 1;
}

int CNumString::CvtToFloat(float* value) const
{
    double d = 0.0;
    if (!CvtToDouble(d))
        return 0;
    // A null pointer is allowed and only tests whether the text converts.
    if (value)
        *value = static_cast<float>(d);
    return 1;
}

CNumString::operator int() const
{
    // Goes through the global CNumString; a cast of this class to int would call this operator
    // again.
    return static_cast<int>(::CNumString(static_cast<const std::string&>(*this)));
}

} // namespace tamro
