/*
 * Turns network type and row switches into the row names used in the parameter file, and turns
 * such names back into row numbers. PhaseNames gives four names, where an empty one means the row
 * is left out; JoinNonEmpty makes the list text from them. For reading, SplitItems cuts the list
 * and RowOfItem finds the row of each item.
 */
#include "rec/RecordingRows.h"

#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/KorContinuousRecording.h"

namespace kordev {

bool IsVoltageLike(int index)
{
    return index == kRecVoltage || IsFlickerRecording(index) || index == kRecHarmonicU || index == kRecThd;
}

bool IsPower(int index)
{
    return index >= kRecActivePower && index <= kRecPowerFactor;
}

namespace {

Names NamesByNetwork(int networkType)
{
    switch (networkType) {
    case kNetSinglePhase:
        return {"L1", "", "", ""};
    case kNetThreeWire:
        return {"L12", "L23", "L31", "SUM"};
    case kNetFourWire:
        return {"L1", "L2", "L3", "SUM"};
    default:
        return {};
    }
}

} // namespace

Names PhaseNames(int index, int networkType, const std::array<int, 4>& modes)
{
    Names n = NamesByNetwork(networkType);
    const auto off = [&](int row) { return modes[row] == kModeOff; };
    const auto clear = [&](int from, int to) {
        for (int r = from; r <= to; ++r)
            n[r].clear();
    };
    if (IsVoltageLike(index) || index == kRecCurrent || index == kRecHarmonicI) {
        const bool current = index == kRecCurrent || index == kRecHarmonicI;
        // Currents are named by conductor even in a three-wire network, where the table would give
        // L12, L23 and L31.
        if (current)
            n = {"L1", "L2", "L3", "SUM"};
        if (off(0))
            n[0].clear();
        if (networkType == kNetSinglePhase) {
            clear(1, 3);
        } else {
            // Current has a switchable fourth row; the voltage-like recordings do not, so their
            // SUM name is cleared whatever its switch says.
            for (int r = 1; r < (current ? 4 : 3); ++r)
                if (off(r))
                    n[r].clear();
            if (!current)
                n[3].clear();
        }
    } else if (IsPower(index)) {
        n = {"L1", "L2", "L3", "SUM"};
        for (int r = 0; r < 4; ++r)
            if (off(r))
                n[r].clear();
        // A single-phase network keeps just L1, a three-wire one just SUM.
        if (networkType == kNetSinglePhase)
            clear(1, 3);
        else if (networkType == kNetThreeWire)
            clear(0, 2);
    } else if (index == kRecFrequency) {
        n = {off(0) ? "" : "ON", "", "", ""};
    } else if (index == kRecSymmetry) {
        n = {off(0) ? "" : "ON", off(1) ? "" : "ON", "", ""};
    }
    // An index that no branch handles keeps the names of its network type, whatever the switches
    // say.
    return n;
}

std::string JoinNonEmpty(const Names& names)
{
    std::string joined;
    for (const auto& n : names) {
        if (n.empty())
            continue;
        if (!joined.empty())
            joined += ",";
        joined += n;
    }
    return joined;
}

int RowOfItem(const std::string& item)
{
    if (item == "SUM")
        return 3;
    if (item == "ON")
        return 0;
    if (item.size() < 2 || item[1] < '1' || item[1] > '4')
        return -1;
    // The second character decides, so L1 and L12 both give row 0, and L31 gives row 2.
    return item[1] - '1';
}

std::vector<std::string> SplitItems(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    // The <= matters for a comma at the end: "L1," sets start to 3, the size of the text, and one
    // more pass adds the empty last item. An empty text gives one empty item.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        items.push_back(text.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

} // namespace kordev
