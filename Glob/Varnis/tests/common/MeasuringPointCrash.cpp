/*
 * Saves version 0 of a measuring point's configuration, then lets a peer process save further ones
 * until it is killed, and compares the file byte for byte with the versions that may be there. The
 * file must then also load and give the same version as a parameter. The version found is carried
 * into the next round, where it stands in for the last confirmed one if the writer reports none.
 */
#include "common/MeasuringPointCrash.h"

#include "Varnis/FileHelpers.h"
#include "common/CrashHarness.h"
#include "common/TestMeasuringPoint.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

namespace varnistest {

void RunMeasuringPointCrashTest(int kills)
{
    testsupport::TempDir dir;
    const std::string guid = "6B29FC40-CA47-1067-B31D-00DD010662DA";
    const std::string folder = dir / guid;
    const std::string path = folder + "/ConfData.Inf";
    {
        TestMeasuringPoint mp;
        ASSERT_EQ(mp.Init(StringToGUID(guid), dir.Path()), VARNIS_OK);
        StoreMeasuringPointVersion(mp, 0);
        ASSERT_EQ(mp.Save(), VARNIS_OK);
    }
    unsigned long before = 0; // the version on disk when a round starts
    CrashPlan plan;
    plan.kills = kills;
    RunCrashRounds(
        plan, [&](int) { return std::vector<std::string>{PeerPath("mpoint_peer"), "save", dir.Path(), guid}; },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            // With 5 confirmed last, the file may hold 5 or 6, as the save of 6 can finish before
            // its report. Finding 6 makes `before` 6, so a next round without reports accepts 6 or
            // 7.
            const unsigned long last = r.confirmed.empty() ? before : std::stoul(r.confirmed.back());
            const std::string content = testsupport::ReadFile(path);
            const bool old = content == MeasuringPointFileVersion(last);
            const bool next = content == MeasuringPointFileVersion(last + 1);
            ASSERT_TRUE(old || next) << "neither version " << last << " nor the next: " << content.size()
                                     << " bytes";
            before = old ? last : last + 1;

            TestMeasuringPoint mp;
            ASSERT_EQ(mp.Init(StringToGUID(guid), dir.Path()), VARNIS_OK);
            uint32_t version = 0;
            ASSERT_EQ(mp.GetCompleteParameterSet().GetParameter("Version", version), VARNIS_OK);
            EXPECT_EQ(version, before);
            // A killed writer may leave its temporary file.
            RemoveFiles(folder, "ConfData.Inf.~*");
        });
}

} // namespace varnistest
