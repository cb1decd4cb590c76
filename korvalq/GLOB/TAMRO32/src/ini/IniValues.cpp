/*
 * Writes typed values as INI entries and reads them back. The ExportValue overloads turn a value
 * into text and pass through Write, which refuses what would not fit on one line and returns 1 or
 * 0. The import overloads fetch the text, convert its leading number and fall back to the caller's
 * default. Lists are kept as comma-separated text under one key, and their import returns the
 * number of entries found.
 */
#include "Tamro32/ini/IniValues.h"

#include "Tamro32/ini/Gcvt.h"
#include "Util/CNumbers.h"
#include "ini/IniStore.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tamro {

namespace {

bool Holds(const char* text, const char* chars)
{
    for (const char* c = chars; *c; ++c)
        if (std::string_view(text).find(*c) != std::string_view::npos)
            return true;
    return false;
}

// Names and values that the file could not hold as one line.
bool Writable(const char* path, const char* section, const char* key, const std::string& value)
{
    // The value may contain "]" and "="; just the names may not.
    return path && section && key && *path && *section && *key && !Holds(section, "]=\r\n") &&
           !Holds(key, "]=\r\n") && value.find_first_of("\r\n") == std::string::npos;
}

int Write(const char* path, const char* section, const char* key, const std::string& value)
{
    if (!Writable(path, section, key, value))
        return 0;
    return ini::WriteValue(path, section, key, value) ? 1 : 0;
}

// The leading decimal number, as atol does (0 when there is none).
long LeadingLong(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// strtoul of a 32-bit run-time library: a negative number wraps, a number
// beyond 32 bits gives the largest.
uint32_t LeadingDword(const std::string& text)
{
    const char* p = text.c_str();
    // Blanks and sign are taken by hand because the range test below needs the bare magnitude.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // strtoull would accept a second sign, so "--5" has to end here with 0.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    errno = 0;
    unsigned long long m = std::strtoull(p, nullptr, 10);
    // Tested before the sign is applied: "-5000000000" also gives the largest value, while "-1"
    // wraps to 4294967295.
    if (errno == ERANGE || m > UINT32_MAX)
        return UINT32_MAX;
    return negative ? 0u - static_cast<uint32_t>(m) : static_cast<uint32_t>(m);
}

double LeadingDouble(const std::string& text)
{
    return cnum::Strtod(text.c_str());
}

// The converted value, or the default for a missing or empty one.
template <class T, class Convert>
T ReadNumber(const char* path, const char* section, const char* key, T def, Convert convert)
{
    if (!path || !section || !key)
        return def;
    auto v = ini::ReadValue(path, section, key);
    // The default covers missing and empty entries, not unreadable ones: "abc" read as an integer
    // gives 0.
    return v && !v->empty() ? static_cast<T>(convert(*v)) : def;
}

template <class T>
int WriteList(const char* path, const char* section, const char* key, const T* values, int count,
              const char* format)
{
    // A count of 0 is valid even with null values and writes an empty entry.
    if (count < 0 || count > kMaxIniListValues || (count > 0 && !values))
        return 0;
    std::string text;
    char buf[32];
    for (int i = 0; i < count; ++i) {
        // The format must match T, "%d" for int and "%ld" for long, as the template cannot check
        // it. The buffer holds a 64-bit number with its sign, at most 20 characters.
        std::snprintf(buf, sizeof buf, format, values[i]);
        if (i > 0)
            text += ',';
        text += buf;
    }
    return Write(path, section, key, text);
}

template <class T, class Convert>
int ReadList(const char* path, const char* section, const char* key, T* values, int size, T def,
             Convert convert)
{
    // Counts the non-empty entries, including those beyond size, so a call with null values tells
    // how much room is needed. For "3,,7" with size 4 and default 0 the array becomes 3, 7, 0, 0
    // and the result is 2.
    std::string text;
    if (path && section && key)
        text = ini::ReadValue(path, section, key).value_or(std::string());
    int count = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        // An empty entry is passed over without using up a slot, so the entries after it move
        // forward; it does not become the default.
        if (comma > pos) {
            if (values && count < size)
                values[count] = convert(text.substr(pos, comma - pos));
            ++count;
        }
        // Steps past the comma. After the last entry pos is size + 1, which ends the loop, also
        // for empty text.
        pos = comma + 1;
    }
    // Fills the slots that the text did not reach; does nothing when count is size or more.
    for (int i = count; values && i < size; ++i)
        values[i] = def;
    return count;
}

} // namespace

int ExportValue(const char* path, const char* section, const char* key, const std::string& value)
{
    return Write(path, section, key, value);
}

int ExportValue(const char* path, const char* section, const char* key, const char* value)
{
    // A null text is stored as an empty value, since std::string cannot be built from null.
    return Write(path, section, key, value ? value : "");
}

int ExportValue(const char* path, const char* section, const char* key, uint16_t value)
{
    return Write(path, section, key, std::to_string(value));
}

int ExportValue(const char* path, const char* section, const char* key, int value)
{
    return Write(path, section, key, std::to_string(value));
}

int ExportValue(const char* path, const char* section, const char* key, long value)
{
    return Write(path, section, key, std::to_string(value));
}

int ExportValue(const char* path, const char* section, const char* key, uint32_t value)
{
    return Write(path, section, key, std::to_string(value));
}

int ExportValue(const char* path, const char* section, const char* key, float value)
{
    return Write(path, section, key, GcvtText(value, 6));
}

int ExportValue(const char* path, const char* section, const char* key, double value)
{
    // Fifteen digits keep 0.1 short, but a double that needs 17 digits may read back slightly
    // different.
    return Write(path, section, key, GcvtText(value, 15));
}

int ExportValue(const char* path, const char* section, const char* key, const int* values, int count)
{
    return WriteList(path, section, key, values, count, "%d");
}

int ExportValue(const char* path, const char* section, const char* key, const long* values, int count)
{
    return WriteList(path, section, key, values, count, "%ld");
}

void import(const char* path, const char* section, const char* key, std::string& value,
            const std::string& def)
{
    std::optional<std::string> v;
    if (path && section && key)
        v = ini::ReadValue(path, section, key);
    // Unlike the number imports, an entry that exists but is empty gives the empty text, not the
    // default.
    value = v ? *v : def;
}

void import(const char* path, const char* section, const char* key, uint16_t& value, uint16_t def)
{
    value = ReadNumber(path, section, key, def, [](const std::string& t) {
        // Keeps the low 16 bits: "65537" reads as 1 and "-1" as 65535.
        return static_cast<uint16_t>(LeadingLong(t));
    });
}

void import(const char* path, const char* section, const char* key, int& value, int def)
{
    // Where long has 64 bits the cast drops the upper half, so "4294967295" reads as -1.
    value = ReadNumber(path, section, key, def,
                       [](const std::string& t) { return static_cast<int>(LeadingLong(t)); });
}

void import(const char* path, const char* section, const char* key, long& value, long def)
{
    value = ReadNumber(path, section, key, def, LeadingLong);
}

void import(const char* path, const char* section, const char* key, uint32_t& value, uint32_t def)
{
    value = ReadNumber(path, section, key, def, LeadingDword);
}

void import(const char* path, const char* section, const char* key, float& value, float def)
{
    value = ReadNumber(path, section, key, def,
                       [](const std::string& t) { return static_cast<float>(LeadingDouble(t)); });
}

void import(const char* path, const char* section, const char* key, double& value, double def)
{
    value = ReadNumber(path, section, key, def, LeadingDouble);
}

int import(const char* path, const char* section, const char* key, int* values, int size, int def)
{
    return ReadList(path, section, key, values, size, def,
                    [](const std::string& s) { return static_cast<int>(LeadingLong(s)); });
}

int import(const char* path, const char* section, const char* key, long* values, int size, long def)
{
    return ReadList(path, section, key, values, size, def,
                    [](const std::string& s) { return LeadingLong(s); });
}

} // namespace tamro
