/*
 * Converts limits between number arrays and comma-separated text. With a NominalVoltage, percent
 * become volts on writing and volts become percent on reading.
 */
#include "rec/ThresholdText.h"

#include "rec/RecordingRows.h"

#include "Tamro32/value/NumString.h"
#include "Util/CNumbers.h"

#include <cstdlib>

namespace kordev {

std::string JoinNonZero(const double* values, int count, const NominalVoltage* unom)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Zeros leave no gap: 0, 5, 8 is written as two items, which ReadValues puts into slots 0
        // and 1.
        if (values[i] == 0.0)
            continue;
        if (!text.empty())
            text += ",";
        text += tamro::CNumString(unom ? unom->ToVolts(values[i]) : values[i]);
    }
    return text;
}

void ReadValues(const std::string& text, double* values, int count, const NominalVoltage* unom)
{
    if (text.empty())
        return;
    const auto items = SplitItems(text);
    for (int i = 0; i < count && i < static_cast<int>(items.size()); ++i) {
        const double v = cnum::Atof(items[i].c_str());
        values[i] = unom ? unom->ToPercent(v) : v;
    }
}

// An unlisted factor keeps the prefix of the previous call; a factor of 0 also leaves the value
// undivided.
std::string UnitPrefixes::Text(double value, double factor)
{
    if (factor == 1)
        last_ = "";
    else if (factor == 1000)
        last_ = "k";
    else if (factor == 1000000)
        last_ = "M";
    return tamro::CNumString(factor != 0 ? value / factor : value) + last_;
}

} // namespace kordev
