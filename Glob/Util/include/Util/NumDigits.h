#pragma once
// Digit conversions shared by the number texts of the libraries.
#include <string>

namespace numdigits {

// The significant digits of a number as the C run-time's digit conversion
// gives them: `count` digits of |value|, rounded; `point` is where the
// decimal point stands counted from the first digit (0.5: "5..", 0; 12.5:
// "125..", 2). Zero gives zeros with point 0.
struct Digits {
    std::string digits;
    int point = 0;
    bool negative = false;
};
// NaN and the infinities give empty digits.
Digits Ecvt(double value, int count);

// strtod in the C locale, whatever the process locale is; 0 without a number.
double ReadDoubleC(const char* text);

} // namespace numdigits
