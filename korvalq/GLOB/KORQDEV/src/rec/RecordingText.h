#pragma once
// Texts the recordings share: their print lines and their lists of orders.
#include "common/KorPrint.h"

#include <array>
#include <string>
#include <vector>

namespace kordev {

// "Aus", "Ein" or "Ein mit MIN/MAX-Werten"; another mode as its number.
std::string ModeText(int mode);
// The orders k + 1 of the entries k that are 1, ascending, joined by `sep`.
std::string SelectedOrders(const std::array<int, 40>& harmonics, const char* sep);
// The selected orders, eight to a line, for the print-out.
std::vector<std::string> OrderPrintLines(const std::array<int, 40>& harmonics);

} // namespace kordev
