#pragma once
// The field encodings of the Telquist payloads. Hexadecimal digits are
// written upper case and read in either case; a Read gives false for a
// field that does not read back.
#include <cstdint>
#include <string>

namespace TelquistInternas {

// H2: one byte, high nibble first.
std::string WriteH2(uint32_t value);
bool ReadH2(const unsigned char* p, uint32_t& value);
// H4: 16 bits, high byte first.
std::string WriteH4(uint32_t value);
bool ReadH4(const unsigned char* p, uint32_t& value);
// H4L: 16 bits, low byte first (each byte high nibble first).
std::string WriteH4L(uint32_t value);
bool ReadH4L(const unsigned char* p, uint32_t& value);
// H8N: 32 bits, least significant nibble first.
std::string WriteH8N(uint32_t value);
bool ReadH8N(const unsigned char* p, uint32_t& value);
// D2: 0..99, decimal digits only.
std::string WriteD2(uint32_t value);
bool ReadD2(const unsigned char* p, uint32_t& value);

struct FieldTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// DT12: year (last two digits), month, day, hour, minute, second as D2.
std::string WriteDT12(int year, int month, int day, int hour, int minute, int second);
// Years below 80 are 20xx; the milliseconds stay 0.
bool ReadDT12(const unsigned char* p, FieldTime& t);
// DT16: DT12 and two D2 a, b; milliseconds = 10 a + b.
bool ReadDT16(const unsigned char* p, FieldTime& t);
uint32_t DosDate(int year, int month, int day);
uint32_t DosTime(int hour, int minute, int second);

} // namespace TelquistInternas
