/*
 * Looks up a value in INI-style text held in a memory buffer and splits such a buffer into trimmed
 * lines. FindProfileString walks the buffer with NextLine, first to the wanted section header,
 * then through KeyLine line by line until the key matches or another header starts. The helpers
 * pass views into the buffer, so text is copied only into the result.
 */
#include "Util/ProfileText.h"

#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string_view Unquote(std::string_view v)
{
    // The size check keeps a lone quote character, which is both front and back, from being taken
    // for a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value when `line` is `key`, blanks or tabs, "=" and a value.
bool KeyLine(std::string_view line, std::string_view key, std::string_view& value)
{
    if (line.size() < key.size() || !EqualNoCase(line.substr(0, key.size()), key))
        return false;
    // Only "=" may follow the name and its blanks, so key "Path" matches "path = x" but not
    // "PathX=1".
    size_t i = key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != '=')
        return false;
    value = line.substr(i + 1);
    return true;
}

// The buffer line reader without copying the line.
std::string_view NextLine(const char* text, unsigned long& used, unsigned long length)
{
    unsigned long i = 0;
    while (i < length && text[i] != '\0' && text[i] != '\n' && text[i] != '\r')
        ++i;
    std::string_view line = Trim(std::string_view(text, i));
    // A whole run of line ends is taken at once, so empty lines after this one are skipped: for
    // "a\r\n\r\nb" the line is "a" and used is 5.
    while (i < length && (text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i < length && text[i] == '\0')
        ++i;
    used = i;
    return line;
}

} // namespace

std::string ReadLn(const char* text, unsigned long& used, unsigned long length)
{
    used = 0;
    if (!text)
        return {};
    return std::string(NextLine(text, used, length));
}

bool FindProfileString(const char* text, unsigned long length, const char* section, const char* key,
                       std::string& value)
{
    if (!text || length == 0 || !section || !*section || !key || !*key)
        return false;
    const std::string_view wantedKey = Trim(key);
    // Unlike the key, the section name is not trimmed and must match the text between the
    // brackets.
    const std::string_view wantedSection = section;
    if (wantedKey.empty())
        return false;
    unsigned long pos = 0;
    bool inSection = false;
    while (pos < length) {
        unsigned long used = 0;
        std::string_view line = NextLine(text + pos, used, length - pos);
        if (used == 0)
            break;
        pos += used;
        if (!inSection) {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
                EqualNoCase(line.substr(1, line.size() - 2), wantedSection))
                inSection = true;
            continue;
        }
        if (!line.empty() && line.front() == '[')
            return false; // only the first section of that name is searched
        std::string_view v;
        if (KeyLine(line, wantedKey, v)) {
            // Trimming comes before unquoting, so blanks inside the quotes survive.
            value = std::string(Unquote(Trim(v)));
            return true;
        }
    }
    return false;
}
