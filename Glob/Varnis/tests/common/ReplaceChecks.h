#pragma once
// Checks after a writer that replaces one file over and over was killed
// (the rounds of RunCrashRounds whose writer starts at version `first`).
#include "common/CrashHarness.h"

#include <string>

namespace varnistest {

// The file holds `found`: with nothing confirmed the version before the
// round or the round's first, else the last confirmed one or the next.
// `before` becomes `found`.
void ExpectVersionAfterKill(const CrashRound& r, unsigned long first, unsigned long found, unsigned long& before);
// The folder holds only `path` and the temporary files a killed writer may
// leave beside it ("<path>.~..."), which are removed.
void ExpectOnlyFileAndTemporaries(const std::string& folder, const std::string& path);

} // namespace varnistest
