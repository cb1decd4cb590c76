#pragma once
// Internal hooks of the logging state.
#include <string>

namespace zel::log {

// Name of the shared segment used for the library file at `modulePath`.
std::string SegmentNameFor(const std::string& modulePath);
// Forgets the process's logging state and leaves the shared table, so that a
// test can start again with another library path.
void ResetProcessState();

} // namespace zel::log
