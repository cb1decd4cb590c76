#pragma once
// Internal hooks of the error-text registry.

namespace zel::err {

// Forgets every component, the started state and the default language, so a
// test can start the registry again from another directory.
void ResetForTests();

} // namespace zel::err
