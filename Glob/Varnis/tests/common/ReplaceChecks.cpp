/*
 * Judges what a killed writer left: whether the version found fits the steps it confirmed, and
 * whether its folder holds nothing unexpected.
 */
#include "common/ReplaceChecks.h"

#include "Varnis/FileHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnistest {

void ExpectVersionAfterKill(const CrashRound& r, unsigned long first, unsigned long found, unsigned long& before)
{
    if (r.confirmed.empty()) {
        EXPECT_TRUE(found == before || found == first) << found;
    } else {
        const unsigned long last = std::stoul(r.confirmed.back());
        // The save after the last report may have finished too: after 7, both 7 and 8 pass.
        EXPECT_TRUE(found == last || found == last + 1) << found << " after " << last;
    }
    before = found;
}

void ExpectOnlyFileAndTemporaries(const std::string& folder, const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    std::vector<std::string> names;
    FindFiles(folder, names, "*", false);
    for (const auto& n : names)
        EXPECT_TRUE(n == path || n.find(name + ".~") != std::string::npos) << n;
    RemoveFiles(folder, name + ".~*");
}

} // namespace varnistest
