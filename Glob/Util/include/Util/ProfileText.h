#pragma once
// Lines and INI look-ups over a text held in memory.
#include <string>

// The next line of `text` (at most `length` bytes looked at): up to the first
// NUL, LF or CR, trimmed of white space at both ends. The line ends behind it
// are passed over (blank lines vanish; a NUL is passed over and stops that);
// `used` becomes the number of bytes from `text` to there.
std::string ReadLn(const char* text, unsigned long& used, unsigned long length);

// The value of `key` in `section` of the INI text: the first section line
// "[name]" whose name equals `section` without regard to case (no blanks are
// trimmed inside the brackets), then the first line up to the next "[" line
// that starts with `key` (literally, without regard to case), optional blanks
// or tabs and "=". The value is trimmed and loses one pair of enclosing equal
// quotes. False when nothing is found or `section` or `key` is empty.
bool FindProfileString(const char* text, unsigned long length, const char* section, const char* key,
                       std::string& value);
