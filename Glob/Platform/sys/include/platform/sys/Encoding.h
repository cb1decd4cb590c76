#pragma once
// The 8-bit code pages of the files shared with devices and existing
// installations, converted to and from UTF-8 at the boundary.
#include <string>
#include <string_view>

namespace sys {

enum class Codepage { Windows1252, Windows1250 };

// Bytes the code page leaves undefined come through as the C1 control of the
// same number, so nothing is lost.
std::string ToUtf8(std::string_view bytes, Codepage cp);
// Characters the code page cannot hold, and bytes that are not UTF-8,
// become '?'.
std::string FromUtf8(std::string_view utf8, Codepage cp);

} // namespace sys
