/*
 * Looks up the fixed properties of a distortion recording by its index and converts voltage
 * thresholds between percent and volts. The lookups share one constant table whose indexes start
 * at 16, so an index is not a table position; an unknown one yields null or 0. A NominalVoltage is
 * bound to one nominal value when it is built, and its two conversions reverse each other.
 */
#include "rec/DistortionKinds.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include "Tamro32/comp/TvCfgComp.h"

#include "Util/Log.h"

namespace kordev {

namespace {

constexpr DistortionKind kKinds[] = {
    {16, 18824, "Spannung", "U", "%", 5, 6011, 1400, kRecVoltage},
    {17, 18825, "Strom", "I", "A", 5, 6010, 1401, kRecCurrent},
    {18, 18826, "Frequenz", "f", "Hz", 2, 6012, 1402, kRecFrequency},
    {19, 18827, "Wirkleistung", "P", "W", 2, 6013, 1403, kRecActivePower},
    {20, 18828, "Blindleistung", "Q", "var", 2, 6014, 1404, kRecReactivePower},
    {21, 18829, "Scheinleistung", "S", "VA", 2, 6015, 1405, kRecApparentPower},
    {22, 18830, "Leistungsfaktor", "PHI", "", 2, 6017, 1406, kRecPowerFactor},
    {23, 18831, "Symmetrie Strom und Spannung", "SYM", "%", 5, 6023, 1410, kRecSymmetry},
    {24, 18833, "Oberschwingungsspannung", "HU", "%", 2, 6026, 1500, kRecHarmonicU},
    {25, 18834, "Oberschwingungsstrom", "HI", "A", 2, 6027, 1510, kRecHarmonicI},
    {26, 18835, "THD", "THDU", "%", 2, 6028, 1430, kRecThd},
};

} // namespace

const DistortionKind* FindDistortionKind(int index)
{
    // The result points into the constant table, so it stays valid and must not be freed.
    for (const auto& k : kKinds)
        if (k.index == index)
            return &k;
    return nullptr;
}

unsigned DistortionNameId(int index)
{
    const DistortionKind* k = FindDistortionKind(index);
    return k ? k->nameId : 0;
}

bool IsDistHarmonicRecording(int index)
{
    return index == kDistHarmonicU || index == kDistHarmonicI;
}

// The comparison is also false for NaN, so thresholds pass through unconverted then too.
NominalVoltage::NominalVoltage(double nominal, const char* where) : nominal_(nominal), usable_(nominal > 0)
{
    if (!usable_)
        LogMsgLn("KorDistortionRecording::%s - nominal voltage %g V: voltage thresholds and hysteresis kept "
                 "unconverted",
                 where, nominal);
}

// Multiplied before divided: 96 % of 230 V gives 220.8, not 220.79999...
double NominalVoltage::ToVolts(double percent) const
{
    return usable_ ? percent * nominal_ / 100 : percent;
}

double NominalVoltage::ToPercent(double volts) const
{
    // The reverse of ToVolts: 253 V at a nominal 230 V gives 25300 / 230 = 110 %.
    return usable_ ? volts * 100 / nominal_ : volts;
}

bool HasDisplayName(const TvCfgComp* comp, unsigned id)
{
    // Compares with the loaded text, so renaming the component changes the answer; a null
    // component does not match.
    return comp && comp->GetName() == LoadString(id);
}

} // namespace kordev
