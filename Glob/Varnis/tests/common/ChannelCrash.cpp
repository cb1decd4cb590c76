/*
 * Kills channel_writer repeatedly on one folder and reads its channels back directly from disk
 * after each kill. Confirmed lines collect in one set of seconds per channel, kept over all
 * rounds, so an early batch is checked again after each later crash. Reading turns blocks into a
 * map from second to values, which is then compared in two ways: confirmed seconds must be
 * present, and whatever is present must equal the values computed for it.
 */
#include "common/ChannelCrash.h"

#include "Varnis/GUID.h"
#include "Varnis/channel/VarnisChannel.h"
#include "common/CrashHarness.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace varnistest {

namespace {

// Everything a channel holds: second -> its values (floats, or events as
// previous/actual pairs), checked to be whole batches in time order.
using Stored = std::map<uint32_t, std::vector<float>>;

void ReadChannel(const std::string& folder, const GUID& guid, int c, Stored& out)
{
    CVarnisChannel ch;
    ASSERT_EQ(0, ch.Init(folder, guid, CrashChannelId(c), "", 0, 0, 0, 0)) << "channel " << c;
    const uint32_t base = CrashBase().GetSecondsSince1970();
    for (int b = 0; b < ch.GetBlockCount(); ++b) {
        SCOPED_TRACE("channel " + std::to_string(c) + " block " + std::to_string(b));
        if (b > 0) {
            ASSERT_LE(ch.GetEndTime(b - 1), ch.GetStartTime(b)) << "blocks out of time order";
        }
        CVarnisSample s;
        ASSERT_EQ(0, s.Init(&ch, b));
        if (s.GetNrOfValues() == 0)
            continue;
        if (IsFloatChannel(c)) {
            const uint32_t first = s.GetStartTime().GetSecondsSince1970() - base;
            // A block may hold several batches, but only whole ones: 30 floats from second 5 must
            // end at second 8. Dividing the index by 10 then gives each value its second.
            ASSERT_EQ(0u, s.GetNrOfValues() % kCrashFloatsPerBatch);
            ASSERT_EQ(s.GetNrOfValues() / kCrashFloatsPerBatch,
                      s.GetEndTime().GetSecondsSince1970() - base - first);
            for (uint32_t i = 0; i < s.GetNrOfValues(); ++i)
                out[first + i / kCrashFloatsPerBatch].push_back(s.GetFLOATArray()[i]);
        } else {
            for (uint32_t i = 0; i < s.GetNrOfValues(); ++i) {
                const SEvent& e = s.GetEvent(i);
                // Events are grouped by their own time, not by the block's start. Those of a batch
                // lie 0, 300 and 600 ms into its second, so all three land in one entry. Values
                // are appended, so a batch stored twice makes the entry too long and fails the
                // comparison.
                auto& v = out[e.GetTime() - base];
                v.push_back(e.GetPreviousValue());
                v.push_back(e.GetActualValue());
            }
        }
    }
}

std::vector<float> Expected(int c, uint32_t t)
{
    std::vector<float> v;
    if (IsFloatChannel(c)) {
        for (uint32_t i = 0; i < kCrashFloatsPerBatch; ++i)
            v.push_back(CrashValue(c, t, i));
    } else {
        // Neighbouring events share a value, as one's actual is the next one's previous: channel
        // 10 at second 5 gives 10005, 10005.125, 10005.125, 10005.25, 10005.25, 10005.375.
        for (uint32_t i = 0; i < kCrashEventsPerBatch; ++i) {
            v.push_back(CrashValue(c, t, i));
            v.push_back(CrashValue(c, t, i + 1));
        }
    }
    return v;
}

} // namespace

void RunChannelCrashTest(int kills)
{
    testsupport::TempDir dir;
    const GUID guid = CreateGUID();
    std::vector<std::set<uint32_t>> confirmed(kCrashChannels);
    CrashPlan plan;
    plan.kills = kills;
    RunCrashRounds(
        plan,
        [&](int) {
            return std::vector<std::string>{PeerPath("channel_writer"), dir.Path(), GUIDToString(guid)};
        },
        [&](const CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            for (const std::string& step : r.confirmed) {
                std::istringstream in(step);
                int c = -1;
                uint32_t t = 0;
                // The range check must come before c is used as an index. Output that is not a
                // channel and a second, such as an error line, fails here too.
                ASSERT_TRUE(in >> c >> t && c >= 0 && c < kCrashChannels) << step;
                confirmed[c].insert(t);
            }
            for (int c = 0; c < kCrashChannels; ++c) {
                Stored stored;
                ReadChannel(dir.Path(), guid, c, stored);
                // A failed ASSERT in ReadChannel leaves only that function, so without this the
                // checks below would run on a partly filled map.
                if (::testing::Test::HasFatalFailure())
                    return;
                for (uint32_t t : confirmed[c]) {
                    auto it = stored.find(t);
                    ASSERT_NE(stored.end(), it) << "channel " << c << " lost second " << t;
                }
                // Everything there is whole and right, confirmed or not.
                for (const auto& [t, values] : stored)
                    ASSERT_EQ(Expected(c, t), values) << "channel " << c << " second " << t;
            }
        });
}

} // namespace varnistest
