/*
 * Holds the text rules for key=value entries. QuoteString puts a backslash before backslashes and
 * the listed characters, and DequoteString takes such backslashes out again. ParseProfileEntry
 * splits a line at its first '=' into an upper-case key and a trimmed value, but leaves escapes in
 * the value for the caller to resolve.
 */
#include "Util/PropertyMap.h"

#include <cstring>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b]))
        ++b;
    while (e > b && IsSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

std::string QuoteString(const std::string& text, const std::string& chars)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || chars.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string DequoteString(const std::string& text, const char* chars)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        // strchr also finds the terminating NUL, so a NUL in the text is ruled out first.
        if (chars && next != '\\' && (next == '\0' || !std::strchr(chars, next))) {
            out += c; // not an escape of this set: the backslash stays
            continue;
        }
        out += next;
        ++i;
    }
    return out;
}

unsigned long ParseProfileEntry(const char* line, std::string& key, std::string& value)
{
    if (!line)
        return PM_ERR_PROFILE_ENTRY;
    while (IsSpace(*line))
        ++line;
    // A comment line counts as success with an empty key, so callers must test the key.
    if (*line == ';') {
        key.clear();
        value.clear();
        return 0;
    }
    const char* eq = std::strchr(line, '=');
    if (!IsAsciiLetter(*line) || !eq)
        return PM_ERR_PROFILE_ENTRY;
    std::string k(line, eq);
    while (!k.empty() && IsSpace(k.back()))
        k.pop_back();
    std::string v = Trim(eq + 1);
    // The size test keeps a lone quote from serving as both ends.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    key = Upper(k);
    value = v;
    return 0;
}
