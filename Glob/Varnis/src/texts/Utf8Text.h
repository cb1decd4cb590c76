#pragma once
// Texts that callers give the archive (names, parameter names and values):
// UTF-8, with Windows-1252 taken where the bytes are not UTF-8.
#include <string>
#include <string_view>

namespace varnis {

// Valid UTF-8 sequences as they are; every other byte read as Windows-1252.
std::string Utf8Text(std::string_view bytes);

} // namespace varnis
