#pragma once
// The archive library's own strings, whichever module asks.
#include <string>

namespace varnis {

// The name under which the library registers its resources in the chain.
inline constexpr const char* kResourceName = "Varnis";

// The chain's "Varnis" entry (language library, then built-in table), the
// library started first; while the library is not registered (its start
// failed), its built-in (German) table. Empty when the id has no string.
std::string LoadVarnisString(unsigned id);

} // namespace varnis
