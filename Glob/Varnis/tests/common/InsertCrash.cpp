/*
 * Writes a channel of spaced one-second blocks, lets a peer process insert further batches until
 * it is killed, and reads the files back after each kill. The set of confirmed seconds starts with
 * the blocks written here and grows over the rounds, since they all work on the same folder and
 * GUID. A round's check first adds the seconds the writer reported, then verifies block headers,
 * values and file sizes, and last looks for confirmed seconds that were not stored. Stored but
 * unconfirmed batches are accepted, because a kill may fall between a save and its report.
 */
#include "common/InsertCrash.h"

#include "Varnis/GUID.h"
#include "Varnis/channel/VarnisChannel.h"
#include "common/CrashHarness.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace varnistest {

namespace {

void WriteFirstBlocks(const std::string& folder, const GUID& guid)
{
    CVarnisChannel ch;
    ASSERT_EQ(0, ch.Create(folder, guid, InsertChannelId(), "", 0, 0, 0, 0));
    for (int j = 0; j < kInsertBlocks; ++j)
        ASSERT_EQ(0, InsertBatch(InsertFirstSecond(j)).Save(ch));
    ASSERT_EQ(0, ch.Close());
    // ReadChannel expects one batch in each block, so batches merged into a common block would
    // already fail here.
    ASSERT_EQ(kInsertBlocks, ch.GetBlockCount());
}

// Reads the channel as a reader finds it: blocks in time order, each one
// whole batch whose values are right, and the records of the data file
// covered by the blocks without a gap or an overlap. The seconds stored.
std::set<int32_t> ReadChannel(const std::string& folder, const GUID& guid)
{
    std::set<int32_t> stored;
    CVarnisChannel ch;
    EXPECT_EQ(0, ch.Init(folder, guid, InsertChannelId(), "", 0, 0, 0, 0));
    const std::string dat = testsupport::ReadFile(ch.GetFileName() + ".Dat");
    std::vector<std::pair<uint64_t, uint64_t>> records; // data position, end
    const int blocks = ch.GetBlockCount();
    for (int b = 0; b < blocks; ++b) {
        // Plain checks: thousands of blocks a round, in the sanitizer builds too.
        const int32_t second = InsertSecond(ch.GetStartTime(b));
        const uint64_t at = ch.GetDataPosition(b);
        const uint64_t end = at + uint64_t{ch.GetNrOfValues(b)} * sizeof(float);
        // The previous block must end before this one starts, not just at its start: block 0
        // covers seconds 0 to 1 and block 1 starts at 4.
        const bool ordered = b == 0 || InsertSecond(ch.GetEndTime(b - 1)) < second;
        if (!ordered || InsertSecond(ch.GetEndTime(b)) != second + 1 || ch.GetFormatId(b) != FID_Float ||
            ch.GetNrOfValues(b) != kInsertValuesPerBatch || at < CVarnisChannelDataFile::HeaderSize ||
            end > dat.size()) {
            ADD_FAILURE() << "block " << b << " of " << blocks << (ordered ? "" : ", out of time order,")
                          << " from " << second << " to " << InsertSecond(ch.GetEndTime(b)) << ": format "
                          << ch.GetFormatId(b) << ", " << ch.GetNrOfValues(b) << " values at " << at
                          << " in a data file of " << dat.size();
            return {};
        }
        // The checks above make this copy fit: the block has exactly the 4 values of the array,
        // and its 16 bytes end within the data read.
        float v[kInsertValuesPerBatch];
        std::memcpy(v, dat.data() + at, sizeof v);
        for (uint32_t i = 0; i < kInsertValuesPerBatch; ++i)
            if (v[i] != InsertValue(second, i)) {
                ADD_FAILURE() << "block " << b << " of " << blocks << ", second " << second << ": value " << i
                              << " is " << v[i] << " instead of " << InsertValue(second, i);
                return {};
            }
        records.emplace_back(at, end);
        stored.insert(second);
    }
    // Each block takes 25 bytes in the samples file, so 3000 blocks must give 75000 bytes behind
    // the header.
    EXPECT_EQ(CVarnisChannelSamplesFile::HeaderSize + 25u * records.size(),
              testsupport::ReadFile(ch.GetFileName() + ".Sam").size())
        << "bytes in the samples file behind its last block";
    // Blocks come in time order, which need not be the order of their data. Sorted by position,
    // each record must start where the one before it ended; a later start is a gap, an earlier one
    // an overlap.
    std::sort(records.begin(), records.end());
    uint64_t covered = CVarnisChannelDataFile::HeaderSize;
    for (const auto& [at, end] : records) {
        if (at != covered) {
            ADD_FAILURE() << "records from " << std::min(covered, at) << " to " << std::max(covered, at)
                          << (at > covered ? " belong to no block" : " belong to two blocks");
            return {};
        }
        covered = end;
    }
    return stored;
}

} // namespace

void RunInsertCrashTest(int kills)
{
    testsupport::TempDir dir;
    const GUID guid = CreateGUID();
    std::set<int32_t> confirmed;
    WriteFirstBlocks(dir.Path(), guid);
    // A failed ASSERT_EQ in WriteFirstBlocks leaves only that function, so the failure has to be
    // asked for here before any writer starts.
    if (::testing::Test::HasFatalFailure())
        return;
    for (int j = 0; j < kInsertBlocks; ++j)
        confirmed.insert(InsertFirstSecond(j));
    CrashPlan plan;
    plan.kills = kills;
    // The kill falls after a few inserts, at any moment of the next ones.
    plan.stepsBeforeKill = {1, 2};
    plan.maxDelay = std::chrono::microseconds(20000);
    RunCrashRounds(
        plan,
        [&](int) {
            return std::vector<std::string>{PeerPath("insert_writer"), dir.Path(), GUIDToString(guid)};
        },
        [&](const CrashRound& r) {
            if (::testing::Test::HasFailure())
                return; // the rounds after the first failure run unchecked
            SCOPED_TRACE("round " + std::to_string(r.round) + ", seed " + std::to_string(r.seed));
            for (const std::string& step : r.confirmed) {
                // The whole line must be a number: "12x" converts to 12 but uses 2 of 3
                // characters, and text that stoi throws on leaves `used` at 0.
                size_t used = 0;
                int32_t second = 0;
                try {
                    second = std::stoi(step, &used);
                } catch (const std::exception&) {
                }
                ASSERT_TRUE(used > 0 && used == step.size()) << "writer said: " << step;
                confirmed.insert(second);
            }
            const std::set<int32_t> stored = ReadChannel(dir.Path(), guid);
            // After a failure ReadChannel may have returned an empty set, which would report every
            // confirmed second as lost.
            if (::testing::Test::HasFailure())
                return;
            size_t lost = 0;
            for (int32_t second : confirmed)
                if (!stored.count(second) && ++lost <= 5)
                    ADD_FAILURE() << "second " << second << " lost";
            EXPECT_EQ(0u, lost) << "confirmed batches lost of " << confirmed.size();
        });
}

} // namespace varnistest
