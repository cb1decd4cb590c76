#pragma once
// The rows of the recordings in the device parameter file: their names by
// network type and switches, and the row lists ("L1,L2,SUM").
#include <array>
#include <string>
#include <vector>

namespace kordev {

using Names = std::array<std::string, 4>;

// Recordings of either kind go by the index of their continuous twin
// (kRecVoltage ... kRecThd).
bool IsVoltageLike(int index);
bool IsPower(int index);
// The four row names (empty: left out) of the recording `index` with the
// row switches `modes` (0: off).
Names PhaseNames(int index, int networkType, const std::array<int, 4>& modes);
// The non-empty names joined by ",".
std::string JoinNonEmpty(const Names& names);
// The row an item of a row list names (0..3), or -1. Items shorter than
// two characters name none.
int RowOfItem(const std::string& item);
// The text split at ",", empty items kept.
std::vector<std::string> SplitItems(const std::string& text);

} // namespace kordev
