#pragma once
// Builds zone files (TZif, versions 1 and 2, fat and slim) and the
// library's link files for tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zonaril::test {

struct TzifType {
    int32_t utoff;
    bool dst;
    uint8_t abbr;
};

struct TzifData {
    std::vector<int64_t> times;
    std::vector<uint8_t> idx;
    std::vector<TzifType> types;
    std::string chars;
    std::vector<std::pair<int64_t, int32_t>> leaps;
    bool indicators = false; // standard-time and UT indicator per type
};

inline void PutBE(std::string& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Header with the counts of d (or the given type count when >= 0).
inline std::string TzifHeader(const TzifData& d, char version, int typeCount = -1)
{
    std::string h = "TZif";
    h.push_back(version);
    h.append(15, '\0');
    const uint32_t types = typeCount >= 0 ? static_cast<uint32_t>(typeCount) : static_cast<uint32_t>(d.types.size());
    const uint32_t ind = d.indicators ? types : 0;
    PutBE(h, ind, 4);
    PutBE(h, ind, 4);
    PutBE(h, d.leaps.size(), 4);
    PutBE(h, d.times.size(), 4);
    PutBE(h, types, 4);
    PutBE(h, d.chars.size(), 4);
    return h;
}

inline std::string TzifBlock(const TzifData& d, int timeSize)
{
    std::string b;
    for (int64_t t : d.times)
        PutBE(b, static_cast<uint64_t>(t), timeSize);
    for (uint8_t i : d.idx)
        b.push_back(static_cast<char>(i));
    for (const TzifType& t : d.types) {
        PutBE(b, static_cast<uint32_t>(t.utoff), 4);
        b.push_back(t.dst ? 1 : 0);
        b.push_back(static_cast<char>(t.abbr));
    }
    b += d.chars;
    for (const auto& [t, c] : d.leaps) {
        PutBE(b, static_cast<uint64_t>(t), timeSize);
        PutBE(b, static_cast<uint32_t>(c), 4);
    }
    if (d.indicators)
        b.append(2 * d.types.size(), '\1');
    return b;
}

inline std::string TzifV1(const TzifData& d)
{
    return TzifHeader(d, '\0') + TzifBlock(d, 4);
}

// Version 2 with both blocks and a footer.
inline std::string TzifV2(const TzifData& d, const std::string& footer = "")
{
    return TzifHeader(d, '2') + TzifBlock(d, 4) + TzifHeader(d, '2') + TzifBlock(d, 8) + "\n" +
           footer + "\n";
}

// Version 2 whose first block is empty and whose data sit in the 64-bit block.
inline std::string TzifSlim(const TzifData& d, const std::string& footer = "")
{
    TzifData empty;
    empty.types = {{0, false, 0}};
    empty.chars = std::string(1, '\0');
    return TzifHeader(empty, '2') + TzifBlock(empty, 4) + TzifHeader(d, '2') + TzifBlock(d, 8) +
           "\n" + footer + "\n";
}

// A link file: cut `cut` characters off the path, then append text.
inline std::string LinkFile(size_t cut, const std::string& text)
{
    return "TZl@" + std::to_string(cut) + " " + std::to_string(text.size()) + " " + text;
}

// A zone with CET/CEST switching on 2004-03-28 and 2004-10-31 at 01:00 UTC.
inline TzifData CetZone()
{
    TzifData d;
    d.types = {{3600, false, 0}, {7200, true, 4}};
    d.chars = std::string("CET\0CEST\0", 9);
    d.times = {1080435600, 1099184400};
    d.idx = {1, 0};
    return d;
}

} // namespace zonaril::test
