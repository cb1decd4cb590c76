/*
 * Starts capi_writer on the same archive round after round and, once the harness has killed it,
 * opens the archive through the C interface to compare it with what was confirmed. A round folds
 * the confirmed lines into two running maxima, takes and releases the archive lock, then reads the
 * channels. Archive and maxima outlive the rounds, so whatever one round confirmed must still read
 * back in the later ones.
 */
#include "common/CApiCrash.h"

#include "common/ArchiveFixture.h"
#include "common/CrashHarness.h"
#include "common/ProfileFiles.h"

#include "Varnis/VarnisApp.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

namespace varnistest {

namespace {

// The measuring point is in the archive: a writer killed before its first
// unlock may not have made it yet.
bool KnowsCrashPoint(VRDBInstance archive)
{
    const GUID point = CApiCrashPoint();
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    return IVRDBRGetMeasuringPointTimeRange(archive, &point, &first, &last) != VARNIS_INVALID;
}

// Every value of the channel from the base on: 0, 1, 2 ... without a gap.
uint32_t ContinuousSeconds(VRDBInstance archive, const SChannelID& channel, const CrashRound& r)
{
    const GUID point = CApiCrashPoint();
    const CPQUTCTimeStamp from = CApiCrashBase();
    const CPQUTCTimeStamp to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* samples = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(0u, IVRDBRGetSamples(archive, &point, &channel, &from, &to, &samples, &count))
        << "round " << r.round << " seed " << r.seed << "\n"
        << ErrorLogText();
    // Owned before the loop, as the return at a gap would otherwise leak the array.
    std::unique_ptr<CVarnisSample[]> owned(samples);
    uint32_t seconds = 0;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k) {
            // The count runs on across sample borders: values 0, 1, 2, 4 return 3, which the
            // caller then finds short of the confirmed count. No samples at all return 0.
            if (owned[i].GetFLOATArray()[k] != static_cast<float>(seconds))
                return seconds;
            ++seconds;
        }
    return seconds;
}

} // namespace

void RunCApiCrashTest(int kills, CApiPace pace)
{
    ASSERT_TRUE(StartVarnis());
    testsupport::TempDir dir;
    const std::string project = dir / "Plant.PQArch";
    ::mkdir((dir / "PQArch01").c_str(), 0777);
    testsupport::WriteFile(project, ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
    CrashPlan plan;
    plan.kills = kills;
    // The wait before the kill is random up to this limit. At the steady pace of an unlock every
    // 100 ms, a round can thus end before its first confirmation or after several.
    plan.maxDelay = std::chrono::microseconds(400000);
    uint32_t confirmed = 0; // by any round so far: later rounds must keep it
    uint32_t direct = 0;    // the same of the directly stored channel
    RunCrashRounds(
        plan,
        [&](int) {
            std::vector<std::string> argv{PeerPath("capi_writer"), project};
            if (pace == CApiPace::Burst)
                argv.push_back("burst");
            else if (pace == CApiPace::Mixed)
                argv.push_back("mixed");
            return argv;
        },
        [&](const CrashRound& r) {
            for (const std::string& step : r.confirmed) {
                // "d250" raises direct to 250, "1000" raises confirmed to 1000. Taking the maximum
                // keeps the highest count of earlier rounds when a writer dies before confirming
                // more.
                if (step.rfind('d', 0) == 0)
                    direct = std::max(direct, static_cast<uint32_t>(std::stoul(step.substr(1))));
                else
                    confirmed = std::max(confirmed, static_cast<uint32_t>(std::stoul(step)));
            }
            VRDBInstance archive = IVRDBRCreateInstance();
            ASSERT_EQ(0u, IVRDBRInitInstance(archive, project.c_str()))
                << "round " << r.round << " seed " << r.seed;
            // The dead writer's lock is gone at once: no opening retries.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(0u, IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0))
                << "round " << r.round << " seed " << r.seed;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            EXPECT_EQ(0u, IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0));
            // With nothing confirmed the point may be missing, and reading it would count as a
            // failure. If it is there, the comparison with 0 cannot fail, but the read itself must
            // still succeed.
            if (confirmed > 0 || KnowsCrashPoint(archive))
                EXPECT_GE(ContinuousSeconds(archive, CApiCrashChannel(), r), confirmed)
                    << "round " << r.round << " seed " << r.seed;
            if (direct > 0)
                EXPECT_GE(ContinuousSeconds(archive, CApiCrashDirectChannel(), r), direct)
                    << "direct, round " << r.round << " seed " << r.seed;
            EXPECT_EQ(0u, IVRDBRDestroyInstance(archive));
        });
}

} // namespace varnistest
