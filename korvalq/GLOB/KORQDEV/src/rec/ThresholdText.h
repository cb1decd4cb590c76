#pragma once
// The threshold lists of the device parameter file and the threshold texts
// of the print-out.
#include "rec/DistortionKinds.h"

#include <string>

namespace kordev {

// The values that are not 0.0, in order, as number texts joined by ","; each
// converted to volts first when `unom` is given.
std::string JoinNonZero(const double* values, int count, const NominalVoltage* unom);
// Up to `count` values of the text split at "," (atof each), converted to
// percent when `unom` is given; the rest left as they are.
void ReadValues(const std::string& text, double* values, int count, const NominalVoltage* unom);

// The printed threshold: the value divided by its unit factor, then the
// factor's prefix (none for 1, "k" for 1000, "M" for 1,000,000). A factor
// of another size takes the prefix of the last known factor this object saw.
class UnitPrefixes {
public:
    std::string Text(double value, double factor);

private:
    const char* last_ = "";
};

} // namespace kordev
