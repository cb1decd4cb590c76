#pragma once
// The 16-byte identifiers of measuring points and sub-archive objects, and
// their 36-character text form, which names folders and read-lock files.
#include <cstdint>
#include <string>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// All 16 bytes zero.
GUID GetNullGUID();
// A new random GUID; the null GUID when the system's random source fails.
GUID CreateGUID();
// "%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X": 36 characters, the
// third group in lower case, no braces.
std::string GUIDToString(const GUID& guid);
// The GUID a text names (hexadecimal digits in any case); the null GUID when
// positions 8, 13, 18 and 23 are not all hyphens. Text from position 36 on is
// ignored.
GUID StringToGUID(std::string text);
// A file mask that matches a GUID's text form: one "?" per character
// (measuring points' folders).
std::string GUIDTextMask();

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
