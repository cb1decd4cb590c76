#include "common/ProjectCrash.h"

#include "Varnis/FileHelpers.h"
#include "common/ArchiveFixture.h"
#include "common/CrashHarness.h"
#include "common/ReplaceChecks.h"

#include <gtest/gtest.h>

namespace varnistest {

void RunProjectCrashTest(int kills)
{
    testsupport::TempDir dir;
    const std::string project = dir / "Plant.PQArch";
    testsupport::WriteFile(project, ProjectXml("1", ProjectNameVersion(0), "true", {{1, true}, {2}, {3}}));
    unsigned long before = 0; // the version on disk when a round starts
    CrashPlan plan;
    plan.kills = kills;
    RunCrashRounds(
        plan,
        [&](int round) {
            return std::vector<std::string>{PeerPath("archive_peer"), "save", project,
                                            std::to_string((round + 1) * 1000000ul)};
        },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            TestArchive archive;
            ASSERT_EQ(VARNIS_OK, archive.Init(project)) << testsupport::ReadFile(project);
            EXPECT_EQ(4u, archive.GetNextArchiveFolderNumber());
            EXPECT_TRUE(archive.IsRoundTripArchive());
            const auto found = ProjectVersionOfName(archive.GetName());
            ASSERT_TRUE(found.has_value()) << archive.GetName();
            ExpectVersionAfterKill(r, (r.round + 1) * 1000000ul, *found, before);
            // A killed writer may leave its temporary file; the project itself is whole.
            ExpectOnlyFileAndTemporaries(dir.Path(), project);
        });
}

} // namespace varnistest
