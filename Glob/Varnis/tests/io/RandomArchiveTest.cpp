// Programs that write (directly and queued), read after a refresh, remove
// measuring points and clear the sub-archive they share, at once, in an
// order and at a pace drawn from a seed, each through a project of its own;
// one of them is killed now and then and started again. Afterwards every
// value a program stored directly is read back at its point's path, unless
// its point was removed (or the sub-archive cleared) after it or while it
// was stored; no read gave a wrong value and no call took long. A fixed
// seed and budget here; by hand VARNIS_RANDOM_SEED, VARNIS_RANDOM_OPS and
// VARNIS_RANDOM_KILLS run it longer.
#include "common/ArchiveFixture.h"
#include "common/CrashHarness.h"
#include "common/RandomArchive.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace varnistest;

uint32_t EnvOr(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? static_cast<uint32_t>(std::stoul(text)) : fallback;
}

struct Stored {
    int point, channel;
    uint32_t second;
    int64_t start, end;
};
struct Removed {
    int point;
    int64_t start, end;
};

// What the programs said.
struct Said {
    std::vector<Stored> stored;
    std::vector<Removed> removed;
    std::vector<std::string> faults; // "bad ..." and "slow ..." lines
};

class RandomArchiveTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        ::mkdir(FolderPath(1).c_str(), 0777);
        // Two projects over the one sub-archive.
        for (const char* name : {"a", "b"}) {
            const std::string dir = m_Dir / name;
            ::mkdir(dir.c_str(), 0777);
            FolderElement folder(1, true);
            folder.path = FolderPath(1);
            testsupport::WriteFile(dir + "/Plant.PQArch", ProjectXml("1", "Plant", "false", {folder}));
            projects_.push_back(dir + "/Plant.PQArch");
        }
    }

    // Takes one line of a program; false at its end.
    static bool Take(const std::string& line, Said& said)
    {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "w") {
            Stored s{};
            in >> s.point >> s.channel >> s.second >> s.start >> s.end;
            said.stored.push_back(s);
        } else if (kind == "r") {
            Removed r{};
            in >> r.point >> r.start >> r.end;
            said.removed.push_back(r);
        } else if (kind == "bad") {
            said.faults.push_back(line);
        } else if (kind == "slow") {
            uint32_t ms = 0;
            in >> ms;
            if (ms > 5000)
                said.faults.push_back(line);
        } else {
            return false;
        }
        return true;
    }

    std::unique_ptr<testsupport::ChildProcess> Start(int project, uint32_t writer, uint32_t seed, uint32_t ops,
                                                     bool oneChannel = false)
    {
        std::vector<std::string> args{PeerPath("random_peer"), projects_[static_cast<size_t>(project)],
                                      std::to_string(writer), std::to_string(seed), std::to_string(ops)};
        if (oneChannel)
            args.push_back("one");
        auto child = std::make_unique<testsupport::ChildProcess>(args);
        EXPECT_EQ("locked", child->ReadLine(60000));
        return child;
    }

    // Reads a program's lines to its end.
    static void ReadToEnd(testsupport::ChildProcess& child, Said& said)
    {
        for (;;) {
            const std::string line = child.ReadLine(120000);
            if (!Take(line, said)) {
                EXPECT_EQ("done", line);
                break;
            }
        }
        EXPECT_EQ(0, child.WaitFor(60000).value_or(-1));
    }

    // The values at the points' paths now, by point, channel and second;
    // each must be the one of its second.
    void ReadAll(std::map<std::tuple<int, int, uint32_t>, float>& found)
    {
        VRDBInstance reader = IVRDBRCreateInstance();
        ASSERT_EQ(0u, IVRDBRInitInstance(reader, projects_[0].c_str()));
        const uint32_t base = RandomBase().GetSecondsSince1970();
        for (int p = 0; p < kRandomPoints; ++p)
            for (int c = 0; c < kRandomChannels; ++c) {
                const GUID guid = RandomPoint(p);
                const SChannelID id = RandomChannel(c);
                const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS(), to = CPQUTCTimeStamp::MaxTS();
                CVarnisSample* read = nullptr;
                uint32_t count = 0;
                if (IVRDBRGetSamples(reader, &guid, &id, &from, &to, &read, &count) != 0)
                    continue;
                std::unique_ptr<CVarnisSample[]> owned(read);
                uint32_t bad = 0;
                float value = 0;
                EXPECT_TRUE(ValuesRight(owned.get(), count, p, c, bad, value))
                    << "point " << p << " channel " << c << " second " << bad << ": " << value;
                for (uint32_t i = 0; i < count; ++i)
                    for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k)
                        found[{p, c, owned[i].GetStartTime().GetSecondsSince1970() - base + k}] =
                            owned[i].GetFLOATArray()[k];
            }
        EXPECT_EQ(0u, IVRDBRDestroyInstance(reader));
    }

    std::vector<std::string> projects_;
};

TEST_F(RandomArchiveTest, StoredValuesAreReadBackUnlessTheirPointWasRemovedAfterThem)
{
    const uint32_t seed = EnvOr("VARNIS_RANDOM_SEED", 90);
    const uint32_t ops = EnvOr("VARNIS_RANDOM_OPS", 300);
    const uint32_t kills = std::min<uint32_t>(EnvOr("VARNIS_RANDOM_KILLS", 3), kRandomWriters - 2);
    std::mt19937 random(seed);
    Said said;
    // Writer 0 runs to its end; writers 1, 2 ... on the other project are
    // killed after a number of lines, the last one runs to its end.
    auto steady = Start(0, 0, seed, ops);
    for (uint32_t k = 0; k <= kills; ++k) {
        auto killed = Start(1, 1 + k, seed + 1 + k, ops);
        if (k == kills) {
            ReadToEnd(*killed, said);
            break;
        }
        for (uint32_t lines = random() % (ops / 2 + 1); lines > 0; --lines) {
            const std::string line = killed->ReadLine(120000);
            if (!Take(line, said))
                break;
        }
        killed->Kill();
    }
    ReadToEnd(*steady, said);
    EXPECT_TRUE(said.faults.empty()) << testing::PrintToString(said.faults);

    std::map<std::tuple<int, int, uint32_t>, float> found;
    ASSERT_NO_FATAL_FAILURE(ReadAll(found));
    size_t checked = 0;
    for (const Stored& s : said.stored) {
        // A removal that ended before the value was stored leaves it alone.
        bool mayBeGone = false;
        for (const Removed& r : said.removed)
            mayBeGone = mayBeGone || (r.point == s.point && r.end >= s.start);
        if (mayBeGone)
            continue;
        ++checked;
        EXPECT_EQ(1u, found.count({s.point, s.channel, s.second}))
            << "point " << s.point << " channel " << s.channel << " second " << s.second;
    }
    EXPECT_GT(checked, 0u) << said.stored.size() << " stored, " << said.removed.size() << " removals";
}

// Two programs that each hold the archive for writing store into one
// channel, directly and queued, in turns drawn from a seed: neither keeps
// the other waiting, and every value stored directly is read back.
TEST_F(RandomArchiveTest, TwoHoldersOfOneChannelKeepEachOtherWaitingNoLonger)
{
    const uint32_t seed = EnvOr("VARNIS_RANDOM_SEED", 90);
    const uint32_t ops = EnvOr("VARNIS_RANDOM_OPS", 300);
    Said said;
    auto first = Start(0, 0, seed, ops, true);
    auto second = Start(1, 1, seed + 1, ops, true);
    ReadToEnd(*first, said);
    ReadToEnd(*second, said);
    EXPECT_TRUE(said.faults.empty()) << testing::PrintToString(said.faults);
    EXPECT_TRUE(said.removed.empty());
    std::map<std::tuple<int, int, uint32_t>, float> found;
    ASSERT_NO_FATAL_FAILURE(ReadAll(found));
    for (const Stored& s : said.stored)
        EXPECT_EQ(1u, found.count({s.point, s.channel, s.second})) << s.second;
    EXPECT_GT(said.stored.size(), ops / 2);
}

// A program that finds a channel made by another program since it looked
// writes behind that program's values, not over them.
TEST_F(RandomArchiveTest, AChannelAnotherProgramMadeKeepsItsValues)
{
    VRDBInstance a = IVRDBMCreateInstance(), b = IVRDBMCreateInstance();
    ASSERT_EQ(0u, IVRDBMInitInstance(a, projects_[0].c_str()));
    ASSERT_EQ(0u, IVRDBMInitInstance(b, projects_[1].c_str()));
    const GUID guid = RandomPoint(0);
    const SChannelID id = RandomChannel(0);
    auto write = [&](VRDBInstance program, uint32_t second) {
        const float value = RandomValue(0, 0, second);
        CVarnisSampleArray samples;
        samples.Add(new CVarnisSample(RandomBase() + CPQMSecTimeSpan(second, 0), CPQMSecTimeSpan(1, 0), 1, &value));
        EXPECT_EQ(0u, IVRDBMAddSample(program, &guid, &id, &samples)) << second;
    };
    // b knows the channel, and after a refresh that it has no files.
    write(b, 0);
    ASSERT_EQ(0u, IVRDBMRemoveMeasuringPoint(a, guid));
    ASSERT_EQ(0u, IVRDBRRefresh(b));
    write(a, 1);
    write(b, 2);
    write(a, 3);
    for (VRDBInstance program : {a, b})
        EXPECT_EQ(0u, IVRDBMDestroyInstance(program));
    VRDBInstance reader = IVRDBRCreateInstance();
    ASSERT_EQ(0u, IVRDBRInitInstance(reader, projects_[0].c_str()));
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS(), to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* read = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(0u, IVRDBRGetSamples(reader, &guid, &id, &from, &to, &read, &count));
    std::unique_ptr<CVarnisSample[]> owned(read);
    std::vector<uint32_t> seconds;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k)
            seconds.push_back(owned[i].GetStartTime().GetSecondsSince1970() - RandomBase().GetSecondsSince1970() + k);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), seconds);
    uint32_t bad = 0;
    float value = 0;
    EXPECT_TRUE(ValuesRight(owned.get(), count, 0, 0, bad, value)) << bad << ": " << value;
    EXPECT_EQ(0u, IVRDBRDestroyInstance(reader));
}

} // namespace

