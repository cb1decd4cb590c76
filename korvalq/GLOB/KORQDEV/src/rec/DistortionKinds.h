#pragma once
// What tells the eleven distortion recordings apart, by index.
#include <cstdint>

class TvCfgComp;
namespace kordev {

struct DistortionKind {
    int index;
    unsigned nameId;
    const char* suffix;
    const char* key;
    const char* unit;
    int thresholds;
    int quantity;
    uint16_t group;
    int twin; // the continuous recording of the same quantity (its rows)
};

const DistortionKind* FindDistortionKind(int index);

// Thresholds of the voltage recording: percent of the nominal voltage in the
// storage, volts in the files. A nominal voltage of 0 or below converts
// nothing; the constructor logs that once, naming `where`.
class NominalVoltage {
public:
    NominalVoltage(double nominal, const char* where);
    double ToVolts(double percent) const;
    double ToPercent(double volts) const;

private:
    double nominal_;
    bool usable_;
};

// The display name of `comp` is the string `id`.
bool HasDisplayName(const TvCfgComp* comp, unsigned id);

} // namespace kordev
