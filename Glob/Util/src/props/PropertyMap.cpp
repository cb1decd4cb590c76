/*
 * Keeps configuration entries in a map under upper-case keys and converts their values to numbers
 * on request. Init and Add split a comma-separated string and pass the pieces to AddEntry.
 * ReadIniFile picks lines out of a file and sends them through Add too, so both sources get the
 * same escape handling. A later entry replaces an earlier one with the same key.
 */
#include "Util/PropertyMap.h"

#include "Util/File.h"
#include "Util/Log.h"
#include "Util/ProfileText.h"
#include "Util/Regexp.h"

#include <climits>
#include <vector>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

const char* SkipSpace(const char* p)
{
    while (IsSpace(*p))
        ++p;
    return p;
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Digits of `base` from `p` up to white space and the end of the text. False
// when there is no digit, anything else follows, or the value exceeds `limit`.
bool ParseDigits(const char* p, unsigned base, uint64_t limit, uint64_t& value)
{
    value = 0;
    const char* first = p;
    for (; *p && !IsSpace(*p); ++p) {
        const int d = DigitValue(*p);
        // DigitValue gives 99 for a character that is no digit, which fails for every base used
        // here.
        if (d >= static_cast<int>(base))
            return false;
        value = value * base + static_cast<unsigned>(d);
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot overflow.
        if (value > limit)
            return false;
    }
    return p != first && *SkipSpace(p) == '\0';
}

// Decimal only, so "010" is 10 here but 8 in ParseSigned. A minus sign is refused, and out is
// written only on success.
bool ParseUnsigned(const std::string& text, uint32_t& out)
{
    const char* p = SkipSpace(text.c_str());
    if (*p == '+')
        ++p;
    uint64_t v = 0;
    if (!ParseDigits(p, 10, 0xFFFFFFFFu, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// C notation: optional sign, "0x" hexadecimal, leading 0 octal, else decimal.
bool ParseSigned(const std::string& text, int& out)
{
    const char* p = SkipSpace(text.c_str());
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    unsigned base = 10;
    // The prefix counts only with a hexadecimal digit behind it: "0x1F" is 31, while "0x" falls
    // into the octal case and fails at the 'x'.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? uint64_t(INT_MAX) + 1 : uint64_t(INT_MAX);
    uint64_t v = 0;
    if (!ParseDigits(p, base, limit, v))
        return false;
    out = negative ? static_cast<int>(-static_cast<int64_t>(v)) : static_cast<int>(v);
    return true;
}

// "\t" becomes a tab; other escapes stay for Add to resolve.
std::string ExpandTabs(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            if (value[i + 1] == 't') {
                out += '\t';
            } else {
                // Copying the pair whole keeps an escaped backslash followed by 't' from turning
                // into a tab.
                out += value[i];
                out += value[i + 1];
            }
            ++i;
            continue;
        }
        out += value[i];
    }
    return out;
}

bool ReadWholeFile(const char* name, std::string& text)
{
    CFile file;
    if (!file.Open(name, CFile::modeRead, nullptr))
        return false;
    try {
        std::vector<char> block(32768);
        unsigned int got;
        while ((got = file.Read(block.data(), static_cast<unsigned int>(block.size()))) > 0)
            text.append(block.data(), got);
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

} // namespace

unsigned long CPropertyMap::Init(const char* s)
{
    m_map.clear();
    // The whole string is kept under the empty key. No parsed entry can collide with it, since a
    // key has to begin with a letter.
    if (s)
        m_map[""] = SkipSpace(s);
    return Add(s);
}

// Splits at commas that have no backslash before them; "a=1\,2,b=3" stores A as "1,2" and B as
// "3". An illegal entry stops the call, but the entries before it stay in the map.
unsigned long CPropertyMap::Add(const char* s)
{
    if (!s)
        return 0;
    std::string entry;
    for (const char* p = SkipSpace(s);; ++p) {
        if (*p == '\\' && p[1] != '\0') {
            // The escape is copied undecoded, because AddEntry resolves it after the split.
            entry += *p++;
            entry += *p;
            continue;
        }
        if (*p != ',' && *p != '\0') {
            entry += *p;
            continue;
        }
        const char* start = SkipSpace(entry.c_str());
        // Empty pieces, as between two commas, are skipped without an error.
        if (*start && !AddEntry(start))
            return PM_ERR_ARGUMENT;
        if (*p == '\0')
            return 0;
        entry.clear();
    }
}

bool CPropertyMap::AddEntry(const std::string& entry)
{
    std::string key, value;
    if (ParseProfileEntry(entry.c_str(), key, value) != 0) {
        LogMsgLn("CPropertyArray::CPropertyArray - illegal Config-Entry: %s.", entry.c_str());
        return false;
    }
    // A comment leaves the map alone (the empty key keeps the whole string).
    if (!key.empty())
        m_map[key] = DequoteString(value, nullptr);
    return true;
}

std::string CPropertyMap::operator[](const char* key) const
{
    std::string value;
    Lookup(key, value);
    return value;
}

bool CPropertyMap::Lookup(const char* key, std::string& value) const
{
    if (!key)
        return false;
    const auto it = m_map.find(Upper(key));
    if (it == m_map.end())
        return false;
    value = it->second;
    return true;
}

unsigned long CPropertyMap::ParseDWORD(const char* key, uint32_t& out, uint32_t dflt) const
{
    // The empty key is refused because it would find the whole Init string, not a setting.
    if (!key || !*key)
        return PM_ERR_ARGUMENT;
    // A missing key gives empty text, which has no digit, so it ends in the default just like a
    // malformed number. Both cases still return 0.
    if (!ParseUnsigned((*this)[key], out))
        out = dflt;
    return 0;
}

unsigned long CPropertyMap::ParseInt(const char* key, int& out, int dflt) const
{
    if (!key || !*key)
        return PM_ERR_ARGUMENT;
    if (!ParseSigned((*this)[key], out))
        out = dflt;
    return 0;
}

unsigned long CPropertyMap::ReadIniFile(const char* file, const char* section)
{
    if (!file || (section && !*section))
        return 0;
    std::string text;
    if (!ReadWholeFile(file, text))
        return PM_ERR_FILE_OPEN;
    CRegExp header("^[ \t]*\\[[ \t]*([^ \t]+)[ \t]*\\]");
    const std::string wanted = section ? Upper(section) : std::string();
    // Without a section name, lines count from the start of the file; otherwise only those below a
    // matching header do.
    bool counting = section == nullptr;
    unsigned long pos = 0;
    while (pos < text.size()) {
        unsigned long used = 0;
        const std::string line = ReadLn(text.data() + pos, used, text.size() - pos);
        // Without progress the loop would never end.
        if (used == 0)
            break;
        pos += used;
        if (header.Match(line.c_str())) {
            counting = section == nullptr || Upper(header[1]) == wanted;
            continue;
        }
        std::string key, value;
        if (!counting || ParseProfileEntry(line.c_str(), key, value) != 0 || key.empty())
            continue;
        // The result is ignored, so an entry that Add refuses does not stop the rest of the file.
        Add((key + "=" + ExpandTabs(value)).c_str());
    }
    return 0;
}
