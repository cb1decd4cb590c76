#pragma once
// A number held as its text: made from a floating-point number with a chosen
// number of digits (optionally with the locale's separators) or from an
// integer, and converted back.
#include <string>

// Separators used when the locale switch is on.
struct NumSeparators {
    std::string decimal = ".";
    std::string thousands;  // empty: no grouping
};

class CNumString : public std::string {
public:
    CNumString() = default;
    CNumString(const std::string& text) : std::string(text) {}
    CNumString(const CNumString&) = default;
    CNumString& operator=(const CNumString&) = default;
    ~CNumString() = default;

    // Precision above 0: significant digits; 0 or below: integer digits and
    // -precision decimals (numbers below 1: -precision significant digits).
    // At most 10 digits; NaN and infinities give "----------".
    CNumString(double value, int precision, bool useLocale);
    CNumString(float value, int precision, bool useLocale);
    explicit CNumString(int value);

    // 1 on success; 0 leaves the target unchanged (overflow, a character
    // other than a blank after the number, text longer than 254 characters).
    int CvtToDouble(double* target, bool useLocale) const;
    // As CvtToDouble; also 0 when the value is beyond the float range.
    int CvtToFloat(float* target, bool useLocale) const;
    // Leading white space, sign and digits; 0 when there are none.
    operator int() const;

    // The separators in use with the locale switch on, read once from the
    // environment's locale (LC_NUMERIC); each is taken only when it is one
    // character (else "." and none).
    static NumSeparators LocaleSeparators();
    // Replaces them, by the same rules; nullptr reads the locale again.
    static void SetLocaleSeparators(const NumSeparators* seps);
};
