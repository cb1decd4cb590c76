// Bit counts and small text helpers that stand beside CTimeEx.
#include "Util/TimeEx.h"

#include <bit>

unsigned char NrOfBitsSet(uint32_t value)
{
    return static_cast<unsigned char>(std::popcount(value));
}

// Clear bits are the width of the type less the set bits, so the overload chosen matters: 1 gives
// 7 as a byte, 15 as a short and 31 as 32 bits.
unsigned char NrOfBitsReset(unsigned char value)
{
    return static_cast<unsigned char>(8 - std::popcount(value));
}

unsigned char NrOfBitsReset(unsigned short value)
{
    return static_cast<unsigned char>(16 - std::popcount(value));
}

unsigned char NrOfBitsReset(uint32_t value)
{
    return static_cast<unsigned char>(32 - std::popcount(value));
}

// Returns how many characters of the line the word took, blanks and tabs before its characters
// included, or 0 for no match: "ab" on "a b c" gives 3.
uint32_t LnMatches(const char* line, const char* word, uint32_t limit, bool upper)
{
    if (!line || !word || !*word)
        return 0;
    uint32_t used = 0;
    for (; *word; ++word) {
        for (;;) {
            if (used >= limit)
                return 0;
            char c = line[used];
            if (c == '\0' || c == '\n' || c == '\r')
                return 0;
            ++used;
            if (c == ' ' || c == '\t')
                continue;
            // Only the line is folded, so with `upper` the word must be given in upper case.
            if (upper && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != *word)
                return 0;
            break;
        }
    }
    return used;
}

// Trims all white space at both ends, but inside the text drops only blanks and tabs; an inner
// line break stays.
void RemoveSpacesAndTabs(std::string& text)
{
    static constexpr const char* kWhite = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(kWhite);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    size_t last = text.find_last_not_of(kWhite);
    std::string out;
    out.reserve(last - first + 1);
    for (size_t i = first; i <= last; ++i)
        if (text[i] != ' ' && text[i] != '\t')
            out += text[i];
    text = std::move(out);
}
