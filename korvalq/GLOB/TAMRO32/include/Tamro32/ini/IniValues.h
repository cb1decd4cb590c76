#pragma once
// The INI values of the device files: one function family writes a value
// (ExportValue, the design's "export", which C++ keeps as a keyword) and one
// reads a value with a default (import). Arguments: the file's path, the
// section, the key, then the value or the place to read it into and the
// default. While an IniWriteSession is open for the path, both work on the
// session's copy of the file.
//
// Writing gives non-zero on success, 0 on failure (the file cannot be
// written; a value holding CR or LF; a section or key holding "]", "=", CR
// or LF, or empty; a list of more than 128 values).
#include <cstdint>
#include <string>

namespace tamro {

inline constexpr int kMaxIniListValues = 128;

int ExportValue(const char* path, const char* section, const char* key, const std::string& value);
int ExportValue(const char* path, const char* section, const char* key, const char* value);
int ExportValue(const char* path, const char* section, const char* key, uint16_t value); // WORD
int ExportValue(const char* path, const char* section, const char* key, int value);
int ExportValue(const char* path, const char* section, const char* key, long value);
int ExportValue(const char* path, const char* section, const char* key, uint32_t value); // DWORD
int ExportValue(const char* path, const char* section, const char* key, float value);
int ExportValue(const char* path, const char* section, const char* key, double value);
// A list: the values joined by "," (0 values: an empty value).
int ExportValue(const char* path, const char* section, const char* key, const int* values, int count);
int ExportValue(const char* path, const char* section, const char* key, const long* values, int count);

// The key's text, or `def` when the key (section, file) is missing; a key
// with an empty value gives the empty text. Read in full.
void import(const char* path, const char* section, const char* key, std::string& value,
            const std::string& def);
// A missing or empty value gives the default; otherwise the leading number
// of the text (0 when there is none): WORD as a signed number cut to 16 bits,
// DWORD as strtoul, float and double as atof (C locale).
void import(const char* path, const char* section, const char* key, uint16_t& value, uint16_t def);
void import(const char* path, const char* section, const char* key, int& value, int def);
void import(const char* path, const char* section, const char* key, long& value, long def);
void import(const char* path, const char* section, const char* key, uint32_t& value, uint32_t def);
void import(const char* path, const char* section, const char* key, float& value, float def);
void import(const char* path, const char* section, const char* key, double& value, double def);
// A list read into `values` of `size`: the non-empty items of the text split
// at ",", stored while they fit, the rest of the array filled with `def`.
// Gives the number of items in the text, which may exceed `size`.
int import(const char* path, const char* section, const char* key, int* values, int size, int def);
int import(const char* path, const char* section, const char* key, long* values, int size, long def);

} // namespace tamro
