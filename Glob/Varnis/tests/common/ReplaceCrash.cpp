/*
 * Seeds one file with version 0, then has a peer process replace it until killed, round after
 * round, and checks what is left. All rounds share the path, so each starts from what the last
 * kill left.
 */
#include "common/ReplaceCrash.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisFile.h"
#include "common/CrashHarness.h"
#include "common/FileVersions.h"
#include "common/ReplaceChecks.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace varnistest {

void RunReplaceCrashTest(int kills)
{
    testsupport::TempDir dir;
    const std::string path = dir / "ConfData.Inf";
    ReplaceFileAtomically(path, FileVersion(0));
    unsigned long before = 0; // the version on disk when a round starts
    CrashPlan plan;
    plan.kills = kills;
    RunCrashRounds(
        plan,
        [&](int round) {
            // Round 0 passes 1000000, round 1 2000000; the check below must use the same number.
            return std::vector<std::string>{PeerPath("varnis_peer"), "replace", path,
                                            std::to_string((round + 1) * 1000000ul)};
        },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            const auto found = WhichVersion(testsupport::ReadFile(path));
            // Leaves only this callback, before an empty result would be dereferenced.
            ASSERT_TRUE(found.has_value()) << "a mix of versions or a cut one";
            ExpectVersionAfterKill(r, (r.round + 1) * 1000000ul, *found, before);
            // A killed writer may leave its temporary file; the file itself is whole.
            ExpectOnlyFileAndTemporaries(dir.Path(), path);
        });
}

} // namespace varnistest
