// The print lines of the distortion recordings.
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorPrConnection.h"
#include "rec/RecordingEnv.h"
#include "rec/RecordingRows.h"
#include "rec/RecordingText.h"
#include "rec/ThresholdText.h"

#include "Tamro32/value/NumString.h"

using namespace kordev;

namespace {

// The rows' names of the print-out; they do not follow the row switches.
Names PrintNames(int index, int networkType)
{
    if (index == kDistFrequency)
        return {"f", "", "", ""};
    const bool current = index == kDistCurrent || index == kDistHarmonicI;
    // The range test relies on the power recordings lying together between these two enumerators.
    const bool power = index >= kDistActivePower && index <= kDistPowerFactor;
    switch (networkType) {
    case kNetSinglePhase:
        return {"L1", "", "", ""};
    case kNetThreeWire:
        if (current)
            return {"L1", "L2", "L3", ""};
        if (power)
            return {"", "", "", "SUM"};
        return {"L12", "L23", "L31", "SUM"};
    case kNetFourWire:
        if (current)
            return {"L1", "L2", "L3", ""};
        return {"L1N", "L2N", "L3N", "SUM"};
    default:
        return {};
    }
}

} // namespace

void KorDistortionRecording::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    const RecordingEnv env = ReadRecordingEnv(this);
    PrintLine(printer, "  " + GetName());
    // A code without a row for this network frequency leaves the time line out.
    if (const TimeBaseEntry* row = env.Row(s->Timebase))
        PrintLine(printer, LoadString(18908) + TimeBaseText(row));
    std::string unit;
    int count = 0;
    const std::string key = GetQuantityKey(unit, count);
    const Names names = PrintNames(m_nIndex, env.net.NetMode);
    const bool symmetry = m_nIndex == kDistSymmetry;
    const bool harmonic = IsDistHarmonicRecording(m_nIndex);
    const bool power = m_nIndex >= kDistActivePower && m_nIndex <= kDistPowerFactor;
    // These are the rows visited, not the rows printed: voltage stops before its SUM name, power
    // has to reach row 3, and frequency visits three but prints just the one named f.
    const int rows = symmetry ? 2 : power ? 4 : 3;
    // Lives outside the loops because it remembers the last prefix: a limit whose factor is not 1,
    // 1000 or 1000000 takes over the prefix of the limit printed before it, even one from an
    // earlier row.
    UnitPrefixes prefixes;
    for (int r = 0; r < rows; ++r) {
        // Symmetry rows take their labels from the string table, so an empty name must not drop
        // them.
        if (!symmetry && names[r].empty())
            continue;
        const bool on = s->RecordingMode[r] == 1;
        const std::string label = symmetry ? LoadString(r == 0 ? 18911 : 18912) : "    " + names[r] + "\t:\t";
        PrintLine(printer, label + LoadString(on ? 18865 : 18864));
        // Harmonic recordings show just their switch here; AddPrintLines adds their part after the
        // loop.
        if (!on || harmonic)
            continue;
        for (int j = 0; j < count; ++j) {
            const double value = s->TriggerValue[r][j];
            // With factor 1000, a limit of 5000 is shown as 5 followed by "k" and the unit.
            // Symmetry limits have no factor.
            const std::string text = symmetry ? std::string(tamro::CNumString(value))
                                              : prefixes.Text(value, s->UnitFactor[r][j]);
            PrintLine(printer, FormatText(LoadString(18913), 64, j + 1) + text + unit);
        }
        if (m_nIndex == kDistVoltage)
            PrintLine(printer, LoadString(18910) + std::string(tamro::CNumString(s->TriggerHysteresis[r])) + "%");
    }
    if (auto* h = Harmonic())
        h->AddPrintLines(printer, key);
}
