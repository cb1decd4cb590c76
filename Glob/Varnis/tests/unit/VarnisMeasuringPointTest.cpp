/*
 * Checks how a measuring point keeps its parameters over time, and how it lists and saves them.
 * Each insertion is filed under a whole second and holds just the values that differ from those
 * already in force, so reading at a time may have to go back through earlier maps. Most tests
 * store a few DWORD values with one helper and read them with another, then look at the time
 * stamps or the raw map to tell a stored change from an inherited value. The later tests cover the
 * text listings, the older key format and the byte size of a saved point.
 */
#include "Varnis/mpoint/VarnisMeasuringPointVisitor.h"
#include "common/TestMeasuringPoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varnistest::TestMeasuringPoint;

CPQUTCTimeStamp At(uint32_t seconds, uint16_t ms = 0)
{
    return SVarnisTimeStampInMsec(seconds, ms).GetUTCTimeStamp();
}

const SChannelID kChannel(0x0301ff03ul);

// Stores a set of name -> DWORD values of the measuring point itself at `time`.
void Store(CVarnisMeasuringPoint& mp, uint32_t time, const std::vector<std::pair<std::string, uint32_t>>& values,
           const SChannelID& id = CVarnisParameterSet::MeasuringPointId())
{
    // A fresh set for each call, so the map filed at this time can come from these values alone
    // and not from an earlier call.
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    for (const auto& [name, value] : values)
        set.SetParameter(id, name, value);
    mp.InsertParameterSet(set, At(time));
}

// Channel id 0 addresses the measuring point itself, the place where Store puts values by default.
// The start value 0xDEAD makes a failed read stand out in the comparison that follows, since the
// EXPECT lets the test go on.
uint32_t Dword(const CVarnisParameterSet& set, const std::string& name, const SChannelID& id = SChannelID(0ul))
{
    uint32_t v = 0xDEAD;
    EXPECT_EQ(set.GetParameter(id, name, v), VARNIS_OK) << name;
    return v;
}

TEST(VarnisMeasuringPointTest, CompleteSetMergesTheMapsInTimeOrder)
{
    TestMeasuringPoint mp;
    Store(mp, 1000, {{"A", 1}, {"B", 2}});
    Store(mp, 2000, {{"A", 3}});
    CVarnisParameterSet complete = mp.GetCompleteParameterSet();
    ASSERT_TRUE(complete.IsValid());
    // A comes from the newer map and B, which the second insertion did not mention, from the older
    // one; the merged set is valid from the newest time.
    EXPECT_EQ(Dword(complete, "A"), 3u);
    EXPECT_EQ(Dword(complete, "B"), 2u);
    EXPECT_EQ(complete.GetTimeOfValidity(), At(2000));
    // The stored map of t2 holds only the change.
    EXPECT_EQ(mp.GetChannelMap(2000)->at(0).size(), 1u);
}

TEST(VarnisMeasuringPointTest, SetInForceIsTheNewestNotAfterTheTime)
{
    TestMeasuringPoint mp;
    EXPECT_FALSE(mp.GetParameterSet(At(1000)).IsValid());
    EXPECT_FALSE(mp.GetCompleteParameterSet().IsValid());
    Store(mp, 1000, {{"A", 1}});
    Store(mp, 2000, {{"A", 2}});
    // Times between two sets belong to the earlier one: 1999.999 s still gives the set of 1000,
    // and 2000.500 s gives the set of 2000 with its validity at the full second. 999.999 s lies
    // before the first set and gives an invalid one.
    struct Case {
        uint32_t seconds;
        uint16_t ms;
        bool valid;
        uint32_t validFrom;
        uint32_t a;
    } cases[] = {{999, 999, false, 0, 0}, {1000, 0, true, 1000, 1}, {1999, 999, true, 1000, 1},
                 {2000, 500, true, 2000, 2}, {90000, 0, true, 2000, 2}};
    for (const Case& c : cases) {
        CVarnisParameterSet set = mp.GetParameterSet(At(c.seconds, c.ms));
        ASSERT_EQ(set.IsValid(), c.valid) << c.seconds;
        // An invalid set has neither a time nor values to compare.
        if (!c.valid)
            continue;
        EXPECT_EQ(set.GetTimeOfValidity(), At(c.validFrom)) << c.seconds;
        EXPECT_EQ(Dword(set, "A"), c.a) << c.seconds;
    }
    EXPECT_EQ(mp.GetChannelMap(999), nullptr);
    // Looking up a map by second follows the same rule as looking up a set: 1500 finds the map of
    // 1000, and both ways lead to the same object, not to a copy. Before the first set there is no
    // map, hence null above.
    EXPECT_EQ(mp.GetChannelMap(1500), mp.GetParameterSet(At(1500)).GetChannelMap());
}

TEST(VarnisMeasuringPointTest, InsertingAtAnExistingSecondMergesAndBeforeAllGoesToTheFront)
{
    TestMeasuringPoint mp;
    Store(mp, 2000, {{"A", 1}});
    // The same second again, but for a channel: the value joins the existing map and no second
    // time stamp appears.
    Store(mp, 2000, {{"B", 2}}, kChannel);
    EXPECT_EQ(mp.GetTimeStampArray(), std::vector<uint32_t>{2000});
    EXPECT_EQ(Dword(mp.GetParameterSet(At(2000)), "B", kChannel), 2u);

    // An older time is put in front so that the stamps stay ascending. The set of 2000 has its own
    // A and keeps 1; the 7 is seen from 1000 until then.
    Store(mp, 1000, {{"A", 7}});
    EXPECT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(Dword(mp.GetParameterSet(At(1000)), "A"), 7u);
    EXPECT_EQ(Dword(mp.GetParameterSet(At(2000)), "A"), 1u);

    // Nothing for the invalid set.
    CVarnisParameterSet invalid = CVarnisParameterSet::GetInvalidHandle();
    mp.InsertParameterSet(invalid, At(3000));
    EXPECT_EQ(mp.GetTimeStampArray().size(), 2u);
}

TEST(VarnisMeasuringPointTest, UnchangedValuesLaterAddAnEmptyChangeMap)
{
    TestMeasuringPoint mp;
    Store(mp, 1000, {{"A", 1}});
    // A equals the value in force, so nothing is left to store, yet the second is still recorded
    // with an empty map.
    Store(mp, 2000, {{"A", 1}});
    ASSERT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{1000, 2000}));
    EXPECT_TRUE(mp.GetChannelMap(2000)->empty());
    // The set at t2 still finds the value through the earlier map.
    EXPECT_EQ(Dword(mp.GetParameterSet(At(2000)), "A"), 1u);
}

TEST(VarnisMeasuringPointTest, CopyingTheLastSetTakesTheNewestMapAtItsTime)
{
    TestMeasuringPoint from, to;
    // The point named "from" is the target in this call and the empty "to" is the source.
    from.CopyLastSetOfParameterFrom(to); // nothing there: nothing happens
    EXPECT_TRUE(from.GetTimeStampArray().empty());
    Store(from, 1000, {{"A", 1}, {"B", 2}});
    Store(from, 2000, {{"A", 3}});
    // Takes over the newest map alone, at its own time: A = 3 arrives, while B, stored only in the
    // map of 1000, does not. The pointer comparison below shows that the target has its own map.
    to.CopyLastSetOfParameterFrom(from);
    EXPECT_EQ(to.GetTimeStampArray(), std::vector<uint32_t>{2000});
    EXPECT_EQ(*to.GetChannelMap(2000), *from.GetChannelMap(2000));
    EXPECT_NE(to.GetChannelMap(2000), from.GetChannelMap(2000));
    EXPECT_EQ(from.GetTimeStampArray().size(), 2u);
}

TEST(VarnisMeasuringPointTest, OverviewListsTheNameOnlyWhereOneIsStored)
{
    TestMeasuringPoint mp;
    Store(mp, 0, {{"A", 1}});
    CVarnisParameterSet named = CVarnisParameterSet::CreateParameterSet();
    named.SetParameter("MeasuringPointName", std::string("Feeder 3"));
    // 86400 seconds are one day, so this block starts on Jan 2. The block at second 0 has no name
    // stored and shows just its start time.
    mp.InsertParameterSet(named, At(86400));
    std::vector<std::string> lines;
    CVarnisMeasuringPointVisitor().VisitAndDumpOverview(mp, lines);
    const std::string sep(85, '-');
    const std::vector<std::string> expected = {
        sep,
        "CVarnisMeasuringPoint",
        "Path                  : ",
        sep,
        "StartTime             : Thu Jan  1 00:00:00 1970(UTC)",
        sep,
        "StartTime             : Fri Jan  2 00:00:00 1970(UTC)",
        "  MeasuringPointName                              = <STRING>Feeder 3</STRING>",
        sep,
    };
    EXPECT_EQ(lines, expected);
}

TEST(VarnisMeasuringPointTest, ContentListsSortedParametersPerChannel)
{
    TestMeasuringPoint mp;
    // Stored out of alphabetical order to show that the listing sorts by name. The channel value
    // goes to the same second, so both groups appear under one start time, the point's own
    // parameters first.
    Store(mp, 0, {{"Zeta", 1}, {"Alpha", 2}});
    Store(mp, 0, {{"Unit", 3}}, kChannel);
    std::vector<std::string> lines;
    CVarnisMeasuringPointVisitor().VisitAndDumpContent(mp, lines);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[2], "GUID                  : 00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(lines[6], "  MeasuringPoint-Parameter 'Alpha'                = <DWORD>2</DWORD>");
    EXPECT_EQ(lines[7], "  MeasuringPoint-Parameter 'Zeta'                 = <DWORD>1</DWORD>");
    EXPECT_EQ(lines[8], "ChannelID             : 0301ff03");
    // Just the label is compared; the text after it is left open.
    EXPECT_EQ(lines[9].substr(0, 24), "  CharacteristicType  : ");
    EXPECT_EQ(lines[12], "  Channel-Parameter 'Unit'                        = <DWORD>3</DWORD>");
    EXPECT_EQ(lines.back(), std::string(85, '-'));

    std::vector<std::string> channel;
    // The listing for one channel prints the parameter line exactly as the full listing does.
    CVarnisMeasuringPointVisitor().VisitAndDumpContentPerChannel(mp, kChannel, channel);
    ASSERT_EQ(channel.size(), 8u);
    EXPECT_EQ(channel[6], lines[12]);
}

TEST(VarnisMeasuringPointTest, LocalDateTimeUsesTheComputersZoneNotAStoredOne)
{
    TestMeasuringPoint mp;
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    // The stored zone must have no effect: the result is compared with the plain local conversion
    // and with the name of a default-built zone.
    set.SetParameter("TimeZoneName", std::string("Asia/Tokyo"));
    mp.InsertParameterSet(set, At(0));
    const CPQUTCTimeStamp t = At(1700000000);
    const CPQLocalTimeStamp local = mp.GetLocalDateTime(t);
    EXPECT_EQ(local.GetSecondsSince1970(), t.ToLocalTime().GetSecondsSince1970());
    EXPECT_EQ(local.GetTimeZoneInformation().GetName(), CPQTimeZoneInformation().GetName());
}

// A key holds the time and the channel as eight hex digits each, then a parameter number that is
// translated to a name. 80000000 is 2147483648, which a signed 32-bit number could not hold, and
// 0000ffff is 65535. Building the key from the parsed numbers gives the same text again.
TEST(VarnisMeasuringPointTest, VersionZeroKeysTakeTheTopBitAndNameTheParameter)
{
    uint32_t time = 0, channel = 0;
    std::string name;
    ASSERT_EQ(TestMeasuringPoint::ParseParameterPath("TIME80000000_CHANNEL0000ffff_PARAMETER2", time,
                                                            channel, name),
              VARNIS_OK);
    EXPECT_EQ(time, 2147483648u);
    EXPECT_EQ(channel, 65535u);
    EXPECT_EQ(name, "NominalValue");
    EXPECT_EQ(TestMeasuringPoint::CreateParameterPath(time, channel, 2),
              "TIME80000000_CHANNEL0000ffff_PARAMETER2");

    struct Case {
        const char* key;
        EVarnisErrors rc;
        const char* name;
    } cases[] = {
        {"TIME00000001_CHANNEL00000000_PARAMETER1", VARNIS_OK, "IntervalTimeInMSec"},
        {"TIME00000001_CHANNEL00000000_PARAMETER3", VARNIS_OK, "Unit"},
        {"TIME00000001_CHANNEL00000000_PARAMETER0", VARNIS_OK, "???"},
        {"TIME00000001_CHANNEL00000000_PARAMETER9", VARNIS_OK, ""},
        {"TIME00000001XCHANNEL00000000_PARAMETER1", VARNIS_INVALID, ""},
        {"TIME00000001_CHANNEL00000000_PARAM", VARNIS_INVALID, ""},
        {"TIME", VARNIS_INVALID, ""},
        {"", VARNIS_INVALID, ""},
    };
    for (const Case& c : cases) {
        // Preset so that the empty name expected for number 9 shows the parser really wrote it.
        // For a refused key the name is not compared.
        name = "unchanged";
        EXPECT_EQ(TestMeasuringPoint::ParseParameterPath(c.key, time, channel, name), c.rc) << c.key;
        if (c.rc == VARNIS_OK) {
            EXPECT_EQ(name, c.name) << c.key;
        }
    }
}

TEST(VarnisMeasuringPointTest, SaveDropsANewestMapEqualToTheOneBefore)
{
    TestMeasuringPoint mp;
    Store(mp, 1000, {{"A", 1}});
    Store(mp, 2000, {{"A", 1}}); // empty change map
    Store(mp, 3000, {{"A", 1}}); // another one
    ASSERT_EQ(mp.GetTimeStampArray().size(), 3u);
    std::string bytes;
    // Saving changes the point itself: the empty map of 3000 is removed. Just the newest one goes,
    // as the map of 2000 is empty too and stays.
    ASSERT_EQ(mp.SaveVersion2(bytes), VARNIS_OK);
    EXPECT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{1000, 2000}));
    // Header, N, (t, C=1, id, P=1, "A", value), (t, C=0), end marker.
    const std::string value = "<DWORD>1</DWORD>";
    // With 16 characters in the value, the first map takes 4+4+4+4 + 4+1 + 4+16 = 41 bytes and the
    // empty one 8. Together with 36 for the header, 4 for N and 11 for the end marker that makes
    // 100.
    EXPECT_EQ(bytes.size(), 36u + 4 + (4 + 4 + 4 + 4 + 4 + 1 + 4 + value.size()) + 8 + 11);
}

} // namespace
