#pragma once
// The decimal fields of the device's ASCII objects: a value written as
// exactly n digits, and n characters read back as a number.
#include <cstdint>
#include <string>

namespace kordev {

// `value` as exactly `digits` digits, zero-padded on the left; digits above
// the last one are dropped (the value is taken modulo 10^digits).
void WriteDecimal(char* out, uint64_t value, unsigned digits);
std::string FormatDecimal(uint64_t value, unsigned digits);

// The number that the first `digits` characters at `text` give as atol reads
// them: leading blanks, a sign, then digits up to the first other character;
// 0 when no digit comes. Nothing past the `digits` characters is looked at.
long ReadDecimal(const char* text, unsigned digits);

} // namespace kordev
