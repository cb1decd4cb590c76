#pragma once
// Where INI values go and come from: the write session of the path when one
// is open, else the file itself.
#include <optional>
#include <string>

namespace tamro::ini {

bool WriteValue(const std::string& path, const std::string& section, const std::string& key,
                const std::string& value);
std::optional<std::string> ReadValue(const std::string& path, const std::string& section,
                                     const std::string& key);

} // namespace tamro::ini
