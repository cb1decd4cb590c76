#include "common/SampleCrash.h"

#include "common/ArchiveFixture.h"
#include "common/ArchiveSamples.h"
#include "common/CrashHarness.h"
#include "common/ProjectCrash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace varnistest {

namespace {

// The rounds' writers begin this far apart: none reaches the next one's first second.
constexpr uint32_t kRoundSeconds = 2000000;
constexpr int kFolders = 3;

struct Step {
    int channel = -1;
    uint32_t second = 0;
    int folder = 0;
    int movesAfter = 0; // changes of the active sub-archive among later steps
};

Step ParseStep(const std::string& line)
{
    Step s;
    std::istringstream in(line);
    if (!(in >> s.channel >> s.second >> s.folder) || s.channel < 0 || s.channel >= kSampleCrashChannels)
        ADD_FAILURE() << "writer said: " << line;
    return s;
}

// Counts, for each step, the moves to another sub-archive after it; the
// number of moves in all.
int CountMoves(std::vector<Step>& steps)
{
    int moves = 0;
    for (size_t i = steps.size(); i-- > 0;) {
        steps[i].movesAfter = moves;
        if (i > 0 && steps[i - 1].folder != steps[i].folder)
            ++moves;
    }
    return moves;
}

// A confirmed sample reads back whole, or (all of it) is gone because the
// writer has since been in both other sub-archives: the ring may have
// cleared its own on the way back. `stored` holds the seconds read, ascending.
void CheckStep(const Step& s, const std::vector<uint32_t>& stored)
{
    const auto first = std::lower_bound(stored.begin(), stored.end(), s.second);
    const auto end = std::lower_bound(first, stored.end(), s.second + kSampleCrashSeconds);
    const size_t found = static_cast<size_t>(end - first);
    if (found == kSampleCrashSeconds)
        return;
    EXPECT_EQ(0u, found) << "channel " << s.channel << " second " << s.second << " partly lost";
    EXPECT_GE(s.movesAfter, kFolders - 1)
        << "channel " << s.channel << " second " << s.second << " in sub-archive " << s.folder
        << " lost, with only " << s.movesAfter << " moves after it";
}

// The seconds the archive gives for a channel, each value checked; fails
// unless they come strictly ascending.
std::vector<uint32_t> ReadChannel(CVarnisArchive& archive, const GUID& point, int c, uint32_t end)
{
    if (!archive.GetMeasuringPointConnector(point))
        return {}; // nothing written yet
    SecondValues read;
    ReadSeconds(archive, point, c, 0, end, read);
    std::vector<uint32_t> stored;
    stored.reserve(read.size());
    for (const auto& [t, v] : read) {
        if (!stored.empty() && stored.back() >= t) {
            ADD_FAILURE() << "channel " << c << " out of order at second " << t;
            return {};
        }
        if (v != SampleValue(c, t)) {
            ADD_FAILURE() << "channel " << c << " second " << t << ": " << v << " instead of "
                          << SampleValue(c, t);
            return {};
        }
        stored.push_back(t);
    }
    return stored;
}

} // namespace

void RunSampleCrashTest(int kills)
{
    testsupport::TempDir dir;
    const std::string project = dir / "Plant.PQArch";
    WriteSmallRingProject(project);
    const GUID point = StringToGUID(kSampleCrashPoint);
    std::vector<Step> steps;
    CrashPlan plan;
    plan.kills = kills;
    plan.maxDelay = std::chrono::microseconds(200000);
    // Each round writes a few hundred samples before it is killed, also on a
    // loaded machine (under a sanitizer, rounds killed by time alone left
    // the ring switched only once): about one switch in 450 samples.
    plan.stepsBeforeKill = {100, 400};
    RunCrashRounds(
        plan,
        [&](int round) {
            return std::vector<std::string>{PeerPath("sample_writer"), project,
                                            std::to_string(uint32_t(round) * kRoundSeconds)};
        },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            for (const std::string& line : r.confirmed)
                steps.push_back(ParseStep(line));
            CountMoves(steps);
            ExpectOneActiveOfThree(project);
            TestArchive archive;
            ASSERT_EQ(VARNIS_OK, archive.Init(project));
            const uint32_t end = uint32_t(r.round + 1) * kRoundSeconds;
            for (int c = 0; c < kSampleCrashChannels && !::testing::Test::HasFailure(); ++c) {
                const std::vector<uint32_t> stored = ReadChannel(archive, point, c, end);
                for (const Step& s : steps)
                    if (s.channel == c && !::testing::Test::HasFailure())
                        CheckStep(s, stored);
            }
        });
    // The sub-archives were switched, and round again.
    EXPECT_GE(CountMoves(steps), kFolders) << steps.size() << " samples confirmed";
}

} // namespace varnistest
