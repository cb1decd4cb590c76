/*
 * Prints the settings of one continuous recording as text lines: its name, the time base, the rows
 * with their modes, and for harmonics the lines on the orders. The rows depend on the quantity and
 * on the network type read from the recording's environment, and the power kinds follow the same
 * row choice as the dialog page. Without storage or a printer nothing is printed.
 */
#include "KorQDev/rec/KorContinuousRecording.h"

#include "KorQDev/KorQDev.h"
#include "rec/RecordingEnv.h"
#include "rec/RecordingText.h"

using namespace kordev;

namespace {

std::array<std::string, 4> PrintLabels(int index, int networkType)
{
    // Currents belong to the conductors, so they are labelled L1 to L3 in three-wire and four-wire
    // networks alike and have no sum; voltages get L12 or L1N.
    const bool phasesOnly = index == kRecCurrent || index == kRecHarmonicI;
    switch (networkType) {
    case kNetSinglePhase:
        return {"L1", "", "", ""};
    case kNetThreeWire:
        return phasesOnly ? std::array<std::string, 4>{"L1", "L2", "L3", ""}
                          : std::array<std::string, 4>{"L12", "L23", "L31", "SUM"};
    case kNetFourWire:
        return phasesOnly ? std::array<std::string, 4>{"L1", "L2", "L3", ""}
                          : std::array<std::string, 4>{"L1N", "L2N", "L3N", "SUM"};
    default:
        return {};
    }
}

} // namespace

void KorContinuousRecording::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    const RecordingEnv env = ReadRecordingEnv(this);
    const int nt = env.net.NetMode;
    PrintLine(printer, "  " + GetName());
    if (!IsFlickerRecording(m_nIndex))
        if (const TimeBaseEntry* row = env.Row(s->Timebase))
            PrintLine(printer, LoadString(18908) + TimeBaseText(row));
    const auto labels = PrintLabels(m_nIndex, nt);
    const auto rowLine = [&](int r, const std::string& label) {
        PrintLine(printer, "    " + label + "\t:\t" + ModeText(s->RecordingMode[r]));
    };
    switch (m_nIndex) {
    case kRecFrequency:
        rowLine(0, "f");
        break;
    case kRecSymmetry:
        PrintLine(printer, LoadString(18911) + ModeText(s->RecordingMode[0]));
        PrintLine(printer, LoadString(18912) + ModeText(s->RecordingMode[1]));
        break;
    case kRecActivePower:
    case kRecReactivePower:
    case kRecApparentPower:
    case kRecPowerFactor:
        // A three-wire network prints only the sum in row 3, a single-phase one only row 0, and
        // others rows 0 to 3 in order.
        if (nt != kNetThreeWire) {
            rowLine(0, labels[0]);
            if (nt != kNetSinglePhase) {
                rowLine(1, labels[1]);
                rowLine(2, labels[2]);
            }
        }
        if (nt != kNetSinglePhase)
            rowLine(3, labels[3]);
        break;
    default:
        // An empty quantity key means there is no quantity to report, so no rows follow.
        if (GetQuantityKey().empty())
            break;
        rowLine(0, labels[0]);
        if (nt != kNetSinglePhase) {
            rowLine(1, labels[1]);
            rowLine(2, labels[2]);
        }
        break;
    }
    if (IsHarmonicRecording(m_nIndex))
        for (const std::string& line : OrderPrintLines(s->Harmonics))
            PrintLine(printer, line);
}
