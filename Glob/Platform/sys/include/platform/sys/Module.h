#pragma once
// Where a loaded library or program lives.
#include <string>

namespace sys {

// Full path of the shared object (or program) that contains `address`;
// empty when it cannot be told.
std::string ModulePathOf(const void* address);
// Its directory, without the final "/".
std::string ModuleDirOf(const void* address);

} // namespace sys
