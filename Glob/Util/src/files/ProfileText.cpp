#include "Util/ProfileText.h"

#include <cstring>
#include <strings.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const char* p, size_t n)
{
    size_t b = 0, e = n;
    while (b < e && IsBlank(p[b]))
        ++b;
    while (e > b && IsBlank(p[e - 1]))
        --e;
    return std::string(p + b, e - b);
}

std::string TrimString(const std::string& s) { return Trim(s.data(), s.size()); }

std::string Unquote(std::string v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The value when `line` is `key`, blanks or tabs, "=" and a value.
bool KeyLine(const std::string& line, const std::string& key, std::string& value)
{
    if (line.size() < key.size() || strncasecmp(line.c_str(), key.c_str(), key.size()) != 0)
        return false;
    size_t i = key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != '=')
        return false;
    value = line.substr(i + 1);
    return true;
}

} // namespace

std::string ReadLn(const char* text, unsigned long& used, unsigned long length)
{
    used = 0;
    if (!text)
        return {};
    unsigned long i = 0;
    while (i < length && text[i] != '\0' && text[i] != '\n' && text[i] != '\r')
        ++i;
    std::string line = Trim(text, i);
    while (i < length && (text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i < length && text[i] == '\0')
        ++i;
    used = i;
    return line;
}

bool FindProfileString(const char* text, unsigned long length, const char* section, const char* key,
                       std::string& value)
{
    if (!text || length == 0 || !section || !*section || !key || !*key)
        return false;
    const std::string wantedKey = TrimString(key);
    if (wantedKey.empty())
        return false;
    unsigned long pos = 0;
    bool inSection = false;
    while (pos < length) {
        unsigned long used = 0;
        std::string line = ReadLn(text + pos, used, length - pos);
        if (used == 0)
            break;
        pos += used;
        if (!inSection) {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
                strcasecmp(line.substr(1, line.size() - 2).c_str(), section) == 0)
                inSection = true;
            continue;
        }
        if (!line.empty() && line.front() == '[')
            return false; // only the first section of that name is searched
        std::string v;
        if (KeyLine(line, wantedKey, v)) {
            value = Unquote(TrimString(v));
            return true;
        }
    }
    return false;
}
