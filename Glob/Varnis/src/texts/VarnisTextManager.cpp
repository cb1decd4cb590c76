/*
 * Gives display texts for the archive's enumerations. Tables map each value to a string id, and
 * LoadVarnisString fetches the text in the current language. A value without an entry gives the
 * label of its kind followed by the number in hex, so it stays visible in reports. Characteristic
 * types go through TypeText instead, since their harmonic ranges are formatted from one string
 * each.
 */
#include "Varnis/texts/VarnisTextManager.h"

#include "texts/VarnisResources.h"

#include <cctype>
#include <cstdio>
#include <iterator>

namespace {

// Pairs an enumeration value with its string id. The tables are searched from the front and need
// not be sorted, but of two entries with the same value only the first would be found.
struct TextId {
    uint32_t value;
    unsigned id;
};

// Label ids of the unknown form.
constexpr unsigned kTypeLabel = 1, kPhaseLabel = 26, kValueTypeLabel = 40, kFormatLabel = 53,
                   kNetworkLabel = 111, kModeLabel = 92, kMessageLabel = 133;

constexpr TextId kTypes[] = {
    {0, 2},    {1, 3},    {2, 4},    {3, 5},    {4, 6},    {5, 7},    {6, 8},    {7, 9},    {8, 10},
    {9, 11},   {10, 12},  {11, 13},  {12, 14},  {13, 15},  {14, 16},  {15, 17},  {16, 18},  {17, 19},
    {18, 20},  {19, 21},  {20, 138}, {21, 139}, {22, 140}, {23, 141}, {24, 142}, {25, 143}, {26, 144},
    {27, 145}, {28, 146}, {29, 147}, {30, 148}, {31, 149}, {32, 150}, {33, 151},
};
constexpr TextId kUpperTypes[] = {{0x2FF, 24}, {0x8000, 50}, {0x8001, 51}, {0x8002, 52}};
constexpr TextId kPhases[] = {{0, 27},  {1, 28},  {2, 29},  {3, 30},   {4, 31},   {5, 32},  {6, 33},
                              {7, 34},  {8, 35},  {9, 36},  {10, 37},  {11, 38},  {12, 116}, {13, 117},
                              {255, 39}};
constexpr TextId kValueTypes[] = {{0, 41}, {1, 42}, {2, 43}, {3, 44}, {4, 45},
                                  {5, 46}, {6, 47}, {7, 48}, {8, 49}};
// The ids do not follow the values throughout: 2 has 57 and 3 has 56, so they cannot be computed
// from an offset.
constexpr TextId kFormats[] = {{0, 54}, {1, 55}, {2, 57}, {3, 56}, {4, 58}, {5, 59}, {6, 60}};
constexpr TextId kNetworks[] = {{0, 112}, {1, 113}, {3, 114}, {4, 115}};
constexpr TextId kModes[] = {{0, 93}, {1, 94}};
constexpr TextId kMessages[] = {{0, 134}, {1, 135}};

const TextId* Find(const TextId* begin, const TextId* end, uint32_t value)
{
    for (const TextId* t = begin; t != end; ++t)
        if (t->value == value)
            return t;
    return nullptr;
}

// For example, network 2 has no entry and gives the network label followed by " [ 00000002 ]".
std::string Unknown(unsigned labelId, uint32_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, " [ %08X ]", value);
    return varnis::LoadVarnisString(labelId) + buf;
}

template <size_t N>
std::string FromTable(const TextId (&table)[N], unsigned labelId, uint32_t value)
{
    if (const TextId* t = Find(std::begin(table), std::end(table), value))
        return varnis::LoadVarnisString(t->id);
    return Unknown(labelId, value);
}

// The string of a harmonic range is a format for the order (the low byte).
// Only "%%" and integer conversions ("%d", "%02d", ...) are formatted, so a
// language library's string can never read a missing argument.
std::string Harmonic(unsigned id, uint32_t value)
{
    std::string format = varnis::LoadVarnisString(id), out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        // Accepts up to three characters of flags and width; a longer run ends in no "d" and is
        // copied as text.
        while (j < format.size() && j - i <= 3 && (format[j] == '-' || isdigit((unsigned char)format[j])))
            ++j;
        if (j < format.size() && format[j] == 'd') {
            char buf[32];
            std::snprintf(buf, sizeof buf, ("%" + format.substr(i + 1, j - i - 1) + "d").c_str(),
                          int(value & 0xFF));
            out += buf;
            // The loop's own increment then steps past the "d". With 0x105, "%02d" gives "05".
            i = j;
        } else {
            out += '%';
            // Skips the second sign of "%%". After other characters only the percent sign is
            // consumed, and the rest follows as ordinary text.
            if (j == i + 1 && j < format.size() && format[j] == '%')
                i = j;
        }
    }
    return out;
}

// Exact entries win over the ranges: 0x2FF has its own string, while 0x205 is missing from the
// table and is formatted with order 5. An empty result means no text was found.
std::string TypeText(uint32_t value)
{
    const TextId* t = nullptr;
    if (value <= 0x1FF) {
        if (value == 0x1FF)
            return varnis::LoadVarnisString(22);
        t = Find(std::begin(kTypes), std::end(kTypes), value);
    } else {
        t = Find(std::begin(kUpperTypes), std::end(kUpperTypes), value);
    }
    if (t)
        return varnis::LoadVarnisString(t->id);
    if (value >= 0x100 && value <= 0x1FE)
        return Harmonic(23, value);
    if (value >= 0x200 && value <= 0x2FE)
        return Harmonic(25, value);
    return {};
}

} // namespace

std::string CVarnisTextManager::GetText(ECharacteristicType type)
{
    std::string text = TypeText(type);
    // This also covers a string that the resources lack, so a type still shows its number. The
    // table-based overloads return an empty text in that case.
    return text.empty() ? Unknown(kTypeLabel, type) : text;
}

std::string CVarnisTextManager::GetText(EPhase phase)
{
    if (phase >= 256)
        return Unknown(kPhaseLabel, phase);
    return FromTable(kPhases, kPhaseLabel, phase);
}

std::string CVarnisTextManager::GetText(EMeasurementValueType valueType)
{
    return FromTable(kValueTypes, kValueTypeLabel, valueType);
}

std::string CVarnisTextManager::GetText(EFormatId format)
{
    return FromTable(kFormats, kFormatLabel, format);
}

std::string CVarnisTextManager::GetText(ENetworkType network)
{
    return FromTable(kNetworks, kNetworkLabel, network);
}

std::string CVarnisTextManager::GetText(PQARCHIVE_MODE mode)
{
    return FromTable(kModes, kModeLabel, mode);
}

std::string CVarnisTextManager::GetText(EVarnisMessages message)
{
    return FromTable(kMessages, kMessageLabel, message);
}

// Joins the three parts, each falling back to its unknown form on its own, so one unfamiliar part
// does not hide the others.
std::string CVarnisTextManager::GetText(const SChannelID& id)
{
    return "[ " + GetText(id.GetCharacteristicType()) + " / " + GetText(id.GetPhase()) + " / " +
           GetText(id.GetMeasurementValueType()) + " ]";
}
