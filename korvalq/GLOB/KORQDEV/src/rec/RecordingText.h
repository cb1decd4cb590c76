#pragma once
// Texts the recordings share: their print lines and their lists of orders.
#include <array>
#include <string>
#include <vector>

class LinePrinter;

namespace kordev {

// Appends one plain line.
void PrintLine(LinePrinter* printer, const std::string& text);
// "Aus", "Ein" or "Ein mit MIN/MAX-Werten"; another mode as its number.
std::string ModeText(int mode);
// The orders k + 1 of the entries k that are 1, ascending, joined by `sep`.
std::string SelectedOrders(const std::array<int, 40>& harmonics, const char* sep);
// The selected orders, eight to a line, for the print-out.
std::vector<std::string> OrderPrintLines(const std::array<int, 40>& harmonics);

} // namespace kordev
