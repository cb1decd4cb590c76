#pragma once
// Library state shared by the zone cache and the Windows-name functions.
#include <mutex>
#include <string>
#include <vector>

namespace zonaril {

// The one library lock: search path, cache, local zone and hook lists.
std::recursive_mutex& LibLock();

// Starts the library unless it runs already.
void EnsureStarted();

// The directories of the search path, in order, each ending in "/".
std::vector<std::string> SearchPath();

// The machine's local zone: TZ when set, else the zone /etc/localtime links
// to, else "UTC". Names under a search-path directory are made relative.
std::string LocalZoneName();

// Test seam: the link that names the machine's zone (nullptr: /etc/localtime).
void SetLocalTimeLinkPath(const char* path);

} // namespace zonaril
