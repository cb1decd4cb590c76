#pragma once
// The recorder's OEM code page (CP850) on the line.
#include <string>
#include <string_view>

namespace TelquistInternas {

// False when a character has no place in CP850 (or the text is not UTF-8).
bool Utf8ToOem(std::string_view utf8, std::string& oem);
// Windows-1252 bytes to CP850; false for a character CP850 lacks.
bool AnsiToOem(std::string_view ansi, std::string& oem);
// CP850 to Windows-1252; a character Windows-1252 lacks becomes '?'.
std::string OemToAnsi(std::string_view oem);

} // namespace TelquistInternas
