/*
 * Makes the texts for recording modes and for selected harmonic orders, the latter as one joined
 * string or as print lines.
 */
#include "rec/RecordingText.h"

#include "KorQDev/KorQDev.h"

namespace kordev {

std::string ModeText(int mode)
{
    switch (mode) {
    case 0:
        return LoadString(18864);
    case 1:
        return LoadString(18865);
    case 2:
        return LoadString(18907);
    default:
        return std::to_string(mode);
    }
}

std::string SelectedOrders(const std::array<int, 40>& harmonics, const char* sep)
{
    std::string text;
    for (size_t k = 0; k < harmonics.size(); ++k) {
        if (harmonics[k] != 1)
            continue;
        if (!text.empty())
            text += sep;
        text += std::to_string(k + 1);
    }
    return text;
}

std::vector<std::string> OrderPrintLines(const std::array<int, 40>& harmonics)
{
    std::vector<std::string> orders;
    // The selected orders are collected first, so that the lines below break after eight selected
    // ones, not after eight array entries.
    for (size_t k = 0; k < harmonics.size(); ++k)
        if (harmonics[k] == 1)
            orders.push_back(std::to_string(k + 1));
    std::vector<std::string> lines;
    // Ten selected orders give a first line of eight with the label and a second line of two,
    // which starts with blanks and tabs instead.
    for (size_t i = 0; i < orders.size(); i += 8) {
        std::string line = i == 0 ? LoadString(18909) : " \t \t";
        for (size_t j = i; j < std::min(orders.size(), i + 8); ++j) {
            line += orders[j];
            // A full line of eight ends with ",", the last shorter one not.
            if (j + 1 == i + 8 || j + 1 < orders.size())
                line += ",";
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace kordev
