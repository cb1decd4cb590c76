#pragma once
// The framework's number text: made from a number for the device files and
// print-outs ("." as separator, at most 14 significant digits, the 15th cut,
// no exponent) and read back from what a user typed ("." or "," as
// separator). Its rules differ from the utility library's number text, hence
// a namespace of its own.
#include <string>

namespace tamro {

// How a number is written.
struct CNumStringFlags {
    int decimals = -1;     // -1: as many as needed; N >= 0: exactly N (cut, not rounded)
    bool grouping = false; // thousands separator in the integer part
};

class CNumString : public std::string {
public:
    CNumString() = default;
    CNumString(const std::string& text) : std::string(text) {}
    CNumString(const CNumString&) = default;
    CNumString& operator=(const CNumString&) = default;
    ~CNumString() = default;

    // `flags` null: the default form. With `useLocale` the separators are the
    // user's (as the utility library reads them from the locale).
    CNumString(double value, bool useLocale = false, const CNumStringFlags* flags = nullptr);
    CNumString(float value, bool useLocale = false, const CNumStringFlags* flags = nullptr);
    // Decimal text, "-" when negative; the flag is not used.
    CNumString(int value, bool unused);

    // 1 when the text is a number (then the out value is set), else 0 and
    // the out value is untouched. Leading blanks and one sign; then digits
    // and at most one "." or ","; nothing else. A number beyond the double
    // range is none.
    int CvtToDouble(double& value) const;
    // As CvtToDouble; `value` may be null.
    int CvtToFloat(float* value) const;
    // The leading integer as atoi reads it; 0 when there is none.
    operator int() const;
};

} // namespace tamro
