/*
 * Kills writers of an archive's project file in two tests and loads the project after each kill.
 * The save test recognises the version by the archive's name and carries it from round to round.
 * The activation test has no versions; it checks that one of three sub-archives is active and that
 * switches were reported at all.
 */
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
            // Round 0 starts at version 1000000 and round 1 at 2000000, which keeps the rounds'
            // versions apart. The check below must pass the same start to ExpectVersionAfterKill.
            return std::vector<std::string>{PeerPath("archive_peer"), "save", project,
                                            std::to_string((round + 1) * 1000000ul)};
        },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            TestArchive archive;
            ASSERT_EQ(VARNIS_OK, archive.Init(project)) << testsupport::ReadFile(project);
            // Sub-archives 1 to 3 were written, so the next free number stays 4 as long as none is
            // lost or added.
            EXPECT_EQ(4u, archive.GetNextArchiveFolderNumber());
            EXPECT_TRUE(archive.IsRoundTripArchive());
            const auto found = ProjectVersionOfName(archive.GetName());
            ASSERT_TRUE(found.has_value()) << archive.GetName();
            ExpectVersionAfterKill(r, (r.round + 1) * 1000000ul, *found, before);
            // A killed writer may leave its temporary file; the project itself is whole.
            ExpectOnlyFileAndTemporaries(dir.Path(), project);
        });
}

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

void ExpectOneActiveOfThree(const std::string& project)
{
    // The text is read before Init loads the project, so the counts show what the writer left on
    // disk.
    const std::string text = testsupport::ReadFile(project);
    EXPECT_EQ(1u, Count(text, "Active=\"TRUE\"")) << text;
    EXPECT_EQ(2u, Count(text, "Active=\"FALSE\"")) << text;
    TestArchive archive;
    ASSERT_EQ(VARNIS_OK, archive.Init(project)) << text;
    EXPECT_EQ(4u, archive.GetNextArchiveFolderNumber());
    EXPECT_TRUE(archive.IsRoundTripArchive());
}

void WriteSmallRingProject(const std::string& project)
{
    std::vector<FolderElement> folders{{1, true}, {2}, {3}};
    for (FolderElement& f : folders) {
        f.mode = 1;
        // The limit is in MB, so the 1100000 bytes of a single writer step are more than a
        // sub-archive may hold.
        f.maximal = 1;
    }
    testsupport::WriteFile(project, ProjectXml("1", "Plant", "true", folders));
}

void RunActivationCrashTest(int kills)
{
    testsupport::TempDir dir;
    const std::string project = dir / "Plant.PQArch";
    WriteSmallRingProject(project);
    CrashPlan plan;
    plan.kills = kills;
    plan.maxDelay = std::chrono::microseconds(100000);
    // Summed over the rounds, because a single round may be killed before its first switch; a
    // total of 0 would mean that the test never saw one.
    size_t switches = 0;
    RunCrashRounds(
        plan,
        [&](int) { return std::vector<std::string>{PeerPath("archive_peer"), "activate", project}; },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            for (const std::string& step : r.confirmed)
                EXPECT_EQ("501", step.substr(step.find(' ') + 1)) << step;
            switches += r.confirmed.size();
            ExpectOneActiveOfThree(project);
        });
    EXPECT_GT(switches, 0u);
}

} // namespace varnistest
