#include "Varnis/GUID.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

GUID GetNullGUID()
{
    return GUID{};
}

GUID CreateGUID()
{
    GUID g{};
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return GetNullGUID();
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    g.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

std::string GUIDToString(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {

// The piece at [pos, pos + len) read by strtol with base 16 (it stops at the
// first non-digit; no digits, or nothing left of the text, read as 0), cut
// to 32 bits; the caller cuts it to its field.
uint32_t HexPiece(const std::string& text, size_t pos, size_t len)
{
    std::string piece = pos < text.size() ? text.substr(pos, len) : std::string();
    return static_cast<uint32_t>(std::strtol(piece.c_str(), nullptr, 16));
}

} // namespace

GUID StringToGUID(std::string text)
{
    for (size_t pos : {8u, 13u, 18u, 23u})
        if (pos >= text.size() || text[pos] != '-')
            return GetNullGUID();
    GUID g{};
    g.Data1 = (HexPiece(text, 0, 4) << 16) + HexPiece(text, 4, 4); // modulo 2^32
    g.Data2 = static_cast<uint16_t>(HexPiece(text, 9, 4));
    g.Data3 = static_cast<uint16_t>(HexPiece(text, 14, 4));
    g.Data4[0] = static_cast<uint8_t>(HexPiece(text, 19, 2));
    g.Data4[1] = static_cast<uint8_t>(HexPiece(text, 21, 2));
    for (size_t i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<uint8_t>(HexPiece(text, 24 + 2 * i, 2));
    return g;
}

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string GUIDTextMask()
{
    // Spelled apart: "??-" would read as a trigraph.
    return std::string(8, '?') + "-" + std::string(4, '?') + "-" + std::string(4, '?') + "-" + std::string(4, '?') +
           "-" + std::string(12, '?');
}
