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

// Where the machine's local zone comes from: TZ when set, else
// /etc/localtime. A zone name is loaded from the search path, a file (a copy
// of a zone file, or an absolute TZ outside the search path) directly; a TZ
// that loads as neither is read as a POSIX rule.
struct LocalZoneSource {
    std::string name; // the zone's name; "UTC" when nothing names a zone
    std::string file; // load this file under `name` instead of the search path
    std::string rule; // the TZ text to read as a rule when the zone does not load
};
LocalZoneSource ReadLocalZoneSource();

// The name of the machine's local zone (ReadLocalZoneSource().name).
std::string LocalZoneName();

// Test seam: the link that names the machine's zone (nullptr: /etc/localtime).
void SetLocalTimeLinkPath(const char* path);

} // namespace zonaril
