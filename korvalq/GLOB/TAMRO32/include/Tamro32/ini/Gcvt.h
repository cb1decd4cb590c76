#pragma once
// The run-time library's _gcvt text of a number, which existing device files
// hold: `digits` significant digits, the exponent form "d.ddde+0xx" (three
// exponent digits) when the decimal exponent is below -1 or above
// digits - 1, else the plain form; trailing zeros go, the point stays
// ("50.", "0.5", "5.e-002"). Independent of the locale.
#include <string>

namespace tamro {

std::string GcvtText(double value, int digits);

} // namespace tamro
