#pragma once
// The status window lines of the connection configurations.
#include <cstdint>
#include <string>

namespace kordev {

// The string `id` filled with the configuration's description.
void StatusLine(unsigned id, const std::string& description);
// That line and a line with the error text of `code`.
void StatusFailure(unsigned id, const std::string& description, uint32_t code);

} // namespace kordev
