/*
 * Converts numbers and clock times to the fixed-width text fields of the payloads and back. The
 * hexadecimal forms share one digit table and one digit reader and differ only in the order of
 * bytes and nibbles; the date forms are built from two-digit decimal fields. The readers take no
 * length, so the caller must make sure that the whole field lies in the buffer. DosDate and
 * DosTime pack a calendar time into 16 bits each.
 */
#include "sibling/telquist/TelquistFields.h"

namespace TelquistInternas {

namespace {

const char kHex[] = "0123456789ABCDEF";

bool Nibble(unsigned char c, uint32_t& v)
{
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else
        return false;
    return true;
}

// `digits` hexadecimal digits, most significant first.
bool ReadHex(const unsigned char* p, int digits, uint32_t& value)
{
    // After a bad digit, value holds the digits read up to it, so it counts only when the result
    // is true.
    value = 0;
    for (int k = 0; k < digits; ++k) {
        uint32_t v = 0;
        if (!Nibble(p[k], v))
            return false;
        value = value << 4 | v;
    }
    return true;
}

std::string WriteHex(uint32_t value, int digits)
{
    std::string s(static_cast<size_t>(digits), '0');
    for (int k = digits - 1; k >= 0; --k, value >>= 4)
        s[static_cast<size_t>(k)] = kHex[value & 0xF];
    return s;
}

} // namespace

std::string WriteH2(uint32_t value) { return WriteHex(value & 0xFF, 2); }
bool ReadH2(const unsigned char* p, uint32_t& value) { return ReadHex(p, 2, value); }
std::string WriteH4(uint32_t value) { return WriteHex(value & 0xFFFF, 4); }
bool ReadH4(const unsigned char* p, uint32_t& value) { return ReadHex(p, 4, value); }

// 0x1234 becomes "3412": the bytes change places, the digits within a byte do not.
std::string WriteH4L(uint32_t value) { return WriteH2(value & 0xFF) + WriteH2((value >> 8) & 0xFF); }

bool ReadH4L(const unsigned char* p, uint32_t& value)
{
    uint32_t lo = 0, hi = 0;
    if (!ReadH2(p, lo) || !ReadH2(p + 2, hi))
        return false;
    value = hi << 8 | lo;
    return true;
}

// 0x12345678 becomes "87654321", the reverse of the usual digit order.
std::string WriteH8N(uint32_t value)
{
    std::string s(8, '0');
    for (size_t k = 0; k < 8; ++k, value >>= 4)
        s[k] = kHex[value & 0xF];
    return s;
}

bool ReadH8N(const unsigned char* p, uint32_t& value)
{
    value = 0;
    // Starts at the last character, which is the most significant nibble, so the shift works as in
    // ReadHex.
    for (int k = 7; k >= 0; --k) {
        uint32_t v = 0;
        if (!Nibble(p[k], v))
            return false;
        value = value << 4 | v;
    }
    return true;
}

std::string WriteD2(uint32_t value)
{
    // Keeps the last two digits, so 123 gives "23" and the field never grows.
    value %= 100;
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

bool ReadD2(const unsigned char* p, uint32_t& value)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    value = static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
    return true;
}

std::string WriteDT12(int year, int month, int day, int hour, int minute, int second)
{
    // Negative parts become 00; the cast to unsigned would otherwise turn them into large numbers.
    auto d2 = [](int v) { return WriteD2(static_cast<uint32_t>(v < 0 ? 0 : v)); };
    return d2(year % 100) + d2(month) + d2(day) + d2(hour) + d2(minute) + d2(second);
}

bool ReadDT12(const unsigned char* p, FieldTime& t)
{
    // All six fields are read before t is touched, so a bad digit leaves t as it was.
    uint32_t v[6];
    for (int k = 0; k < 6; ++k)
        if (!ReadD2(p + 2 * k, v[k]))
            return false;
    // 79 gives 2079 and 80 gives 1980.
    t.year = static_cast<int>(v[0] < 80 ? 2000 + v[0] : 1900 + v[0]);
    t.month = static_cast<int>(v[1]);
    t.day = static_cast<int>(v[2]);
    t.hour = static_cast<int>(v[3]);
    t.minute = static_cast<int>(v[4]);
    t.second = static_cast<int>(v[5]);
    t.millisecond = 0;
    return true;
}

bool ReadDT16(const unsigned char* p, FieldTime& t)
{
    uint32_t a = 0, b = 0;
    if (!ReadDT12(p, t) || !ReadD2(p + 12, a) || !ReadD2(p + 14, b))
        return false;
    // The fields "12" and "03" give 10 * 12 + 3 = 123 ms.
    t.millisecond = static_cast<int>(10 * a + b);
    return true;
}

// Year from 1980 in the top 7 bits, month in 4, day in 5: 2024-03-05 gives 44 * 512 + 3 * 32 + 5 =
// 22629.
uint32_t DosDate(int year, int month, int day)
{
    return static_cast<uint32_t>(((year - 1980) * 512 + month * 32 + day) & 0xFFFF);
}

// Seconds are kept in steps of two: 13:45:30 and 13:45:31 both give 13 * 2048 + 45 * 32 + 15 =
// 28079.
uint32_t DosTime(int hour, int minute, int second)
{
    return static_cast<uint32_t>((hour * 2048 + minute * 32 + second / 2) & 0xFFFF);
}

} // namespace TelquistInternas
