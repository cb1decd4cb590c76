#pragma once
// Start of the configuration framework library: its resources enter the
// process's resource chain, with the language resource library of the
// user's language in front of the built-in German ones.
#include <string>

// Registers the library in res::ResourceChain with the language resource
// library "<library path without extension><code>.so" when that loads, else
// with the built-in resources alone, silently. Called once at start-up; a
// later call registers again with the new code.
void InitTamro32DLL(const std::string& code);

namespace tamro {

inline constexpr const char* kModuleName = "Tamro32";

// The lazy start: registers the built-in resources unless the library was
// started already.
void EnsureStarted();

// A string of this library (its language library, then its built-in table);
// empty when it has none of that id.
std::string LoadString(unsigned id);

} // namespace tamro
