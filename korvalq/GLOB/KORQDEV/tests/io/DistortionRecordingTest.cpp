// The distortion recordings and their harmonic triggers on real files: the
// defaults, their sections of the device configuration file, their keys of
// section "EventRecording" of the device parameter file.
#include "common/DistTestTree.h"

#include "KorQDev/KorQDev.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Names the section in which the parameter-file checks look. The configuration-file checks use one
// section for each recording instead, built from "KorDistortionRecording" and its suffix.
constexpr const char* kParams = "EventRecording";

// Every test gets a tree of its own, so values set through Stored, Harmonic or Net do not reach
// the next test. The tests change stored values, send them through Export and Import of
// Rec(index), and look at the same references again.
class DistortionRecordingTest : public ::testing::Test {
protected:
    std::vector<std::string> Keys(int index) { return RecTree::Keys(tree.Write(index), kParams); }
    DistTree tree;
};

// Missing columns become 0, so Row(50.5, 49.5) is {50.5, 49.5, 0, 0, 0}. Comparing a whole row
// therefore also checks that the columns a quantity does not use are zero.
std::array<double, 5> Row(double a, double b = 0, double c = 0, double d = 0, double e = 0)
{
    return {a, b, c, d, e};
}

} // namespace

TEST_F(DistortionRecordingTest, IndexGivesSuffixKeyUnitAndDefaults)
{
    const struct {
        int index;
        const char* suffix;
        const char* key;
        const char* unit;
        // What GetQuantityKey reports through its second argument. A stored row has five columns
        // whatever the count is: index 18 has a count of 2, and its last three columns stay 0.
        int count;
        uint32_t timebase;
        std::array<int, 4> modes;
        std::array<double, 5> row0;
        double hysteresis0;
    } cases[] = {
        {16, "Spannung", "U", "%", 5, 1, {1, 1, 1, 0}, Row(110, 104, 96, 90, 1), 2.0},
        {17, "Strom", "I", "A", 5, 1, {0, 0, 0, 0}, Row(0), 0},
        {18, "Frequenz", "f", "Hz", 2, 19, {0, 0, 0, 0}, Row(50.5, 49.5), 0},
        {19, "Wirkleistung", "P", "W", 2, 15, {0, 0, 0, 0}, Row(0), 0},
        {20, "Blindleistung", "Q", "var", 2, 15, {}, Row(0), 0},
        {21, "Scheinleistung", "S", "VA", 2, 15, {}, Row(0), 0},
        {22, "Leistungsfaktor", "PHI", "", 2, 15, {}, Row(0.9, 0.8), 0},
        {23, "Symmetrie Strom und Spannung", "SYM", "%", 5, 15, {}, Row(2, 4, 6, 8, 10), 0},
        {24, "Oberschwingungsspannung", "HU", "%", 2, 15, {}, Row(0), 0},
        {25, "Oberschwingungsstrom", "HI", "A", 2, 15, {}, Row(0), 0},
        {26, "THD", "THDU", "%", 2, 26, {}, Row(8), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        auto& rec = tree.Rec(c.index);
        EXPECT_EQ(rec.GetSectionSuffix(), c.suffix);
        std::string unit;
        // Starts at a value no case expects, so a count that GetQuantityKey leaves unset fails the
        // comparison below.
        int count = -1;
        EXPECT_EQ(rec.GetQuantityKey(unit, count), c.key);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(count, c.count);
        const auto& s = tree.Stored(c.index);
        EXPECT_EQ(s.Timebase, c.timebase);
        EXPECT_EQ(s.RecordingMode, c.modes);
        EXPECT_EQ(s.TriggerValue[0], c.row0);
        EXPECT_EQ(s.TriggerHysteresis[0], c.hysteresis0);
        // Samples a cell far from the first one, because the default factor of 1 has to reach the
        // later rows and columns too.
        EXPECT_EQ(s.UnitFactor[3][4], 1.0);
        // Only the harmonic recordings own a child object. For the others Harmonic() is null, so
        // callers must check it first.
        EXPECT_EQ(rec.Harmonic() != nullptr, IsDistHarmonicRecording(c.index));
    }
    // The voltage defaults leave the fourth row at zero, in step with the fourth recording mode
    // being 0, while the symmetry defaults fill that row like the first.
    EXPECT_EQ(tree.Stored(16).TriggerValue[3], Row(0));
    EXPECT_EQ(tree.Stored(23).TriggerValue[3], Row(2, 4, 6, 8, 10));
    XCfgManager manager;
    KorDistortionRecording none(&manager);
    EXPECT_EQ(none.GetIndex(), 0);
    EXPECT_EQ(none.GetName(), "KorDistortionRecording");
    EXPECT_EQ(none.GetSectionSuffix(), "");
    // One past the last index of the table. Both outputs must be overwritten even though there is
    // no key: "x" becomes empty and -1 becomes 0.
    none.SetIndex(27);
    std::string unit = "x";
    int count = -1;
    EXPECT_EQ(none.GetQuantityKey(unit, count), "");
    EXPECT_EQ(unit, "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(none.IsConfigurable(), 1);
    DistHarmonic child(&manager);
    EXPECT_EQ(child.GetName(), "DistHarmonic");
    EXPECT_EQ(child.IsConfigurable(), 0);
    KorCfgDistortionRecordingDataStorage constructed;
    // A freshly constructed storage has 15, but index 16 shows 1 and index 18 shows 19 in the
    // table above. The defaults for an index are thus set after construction.
    EXPECT_EQ(constructed.Timebase, 15u);
}

// The two harmonic children have the same layout but not the same defaults: the one below
// recording 24 gets limits for each order, the one below 25 gets zeros.
TEST_F(DistortionRecordingTest, HarmonicDefaultsFollowTheParentsName)
{
    const auto& u = tree.Harmonic(24);
    const auto& i = tree.Harmonic(25);
    const struct {
        int order;
        double first;
    } limits[] = {{1, 0}, {2, 2}, {3, 5}, {4, 1}, {5, 6}, {6, 0.5}, {7, 5}, {9, 1.5}, {11, 3.5}, {13, 3},
                  {15, 0.5}, {17, 2}, {19, 1.5}, {21, 0.5}, {23, 1.5}, {24, 0.5}, {25, 1.5}, {26, 0}, {40, 0}};
    for (const auto& l : limits) {
        SCOPED_TRACE(l.order);
        // Orders count from 1 and the arrays from 0. The second limit is twice the first: order 5
        // is found at index 4 and holds {6, 12}.
        EXPECT_EQ(u.HarmonicValue[l.order - 1], (std::array<double, 2>{l.first, 2 * l.first}));
        EXPECT_EQ(i.HarmonicValue[l.order - 1], (std::array<double, 2>{0, 0}));
        EXPECT_EQ(u.HarmonicUnitFactor[l.order - 1], (std::array<double, 2>{1, 1}));
    }
    for (int k = 0; k < kDistOrders; ++k)
        EXPECT_EQ(u.HarmonicSelection[k] + i.HarmonicSelection[k], 0);
    // Parent and child have configuration data of their own, told apart by these ids.
    EXPECT_EQ(tree.Rec(24).Harmonic()->GetCfgData()->Id(), 3024);
    EXPECT_EQ(tree.Rec(24).GetCfgData()->Id(), 18821);
}

TEST_F(DistortionRecordingTest, VoltageThresholdsAreVoltsInTheConfigurationFile)
{
    // The thresholds are stored in percent of this voltage but written in volts: 110 percent of
    // 230 gives the 253 expected below.
    tree.Net().NominalVoltage = 230;
    const std::string path = tree.File("kqd");
    ASSERT_EQ(tree.Rec(16).Export(path), 1);
    const char* section = "KorDistortionRecordingSpannung";
    EXPECT_EQ(DistTree::Read(path, section, "TriggerValue0_0"), "253.");
    // The hysteresis is not converted. It stays 2 in the file although the thresholds beside it
    // become volts.
    EXPECT_EQ(DistTree::Read(path, section, "TriggerHysteresis0"), "2.");
    EXPECT_EQ(DistTree::Read(path, section, "RecordingMode"), "1,1,1,0");
    EXPECT_EQ(DistTree::Read(path, section, "Timebase"), "1");
    const auto keys = RecTree::Keys(path, section);
    // Guards the access to keys[12]. Each threshold is followed by its factor, so the five pairs
    // of row 0 take the places 2 to 11 and the hysteresis comes at 12.
    ASSERT_GE(keys.size(), 13u);
    EXPECT_EQ(keys[2].substr(0, keys[2].find('=')), "TriggerValue0_0");
    EXPECT_EQ(keys[3].substr(0, keys[3].find('=')), "UnitFactor0_0");
    EXPECT_EQ(keys[12].substr(0, keys[12].find('=')), "TriggerHysteresis0");

    auto& s = tree.Stored(16);
    // Clears the thresholds and spoils one factor, so that the values checked below can only come
    // from the import.
    s.TriggerValue = {};
    s.UnitFactor[0][0] = 1000;
    tree.Rec(16).Import(path);
    EXPECT_EQ(s.TriggerValue[0][0], 110);
    const double percent[] = {110, 104, 96, 90, 1};
    // Going to volts and back may round, for example 104 to 239.2 and back to 104, hence the
    // tolerance.
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(s.TriggerValue[1][j], percent[j], 1e-12) << j;
    EXPECT_EQ(s.TriggerHysteresis[0], 2.0);
    EXPECT_EQ(s.UnitFactor[0][0], 1.0);
}

// The suffix goes into the section name as it is, blanks included. In a key such as
// TriggerValue0_4 the first number is the row and the second the column, both from 0.
TEST_F(DistortionRecordingTest, SectionNamesAndMissingFactorsReadAsOne)
{
    const std::string path = tree.File("kqd");
    ASSERT_EQ(tree.Rec(23).Export(path), 1);
    ASSERT_EQ(tree.Rec(26).Export(path), 1);
    EXPECT_EQ(DistTree::Read(path, "KorDistortionRecordingSymmetrie Strom und Spannung", "TriggerValue0_4"), "10.");
    EXPECT_EQ(DistTree::Read(path, "KorDistortionRecordingTHD", "TriggerValue2_0"), "8.");
    EXPECT_EQ(DistTree::Read(path, "KorDistortionRecordingTHD", "TriggerHysteresis0"), "<none>");

    // A section without "UnitFactor" keys (or with 0) reads factors of 1.
    const std::string old = tree.File(
        "old", "[KorDistortionRecordingStrom]\r\nRecordingMode=1\r\nTriggerValue0_0=1500\r\nUnitFactor0_1=0\r\n");
    auto& s = tree.Stored(17);
    // Set to 1000 beforehand, so that factors of 1 prove that the import replaces what was stored
    // and does not just leave missing keys alone.
    s.UnitFactor[0] = {1000, 1000, 1000, 1000, 1000};
    tree.Rec(17).Import(old);
    EXPECT_EQ(s.UnitFactor[0], Row(1, 1, 1, 1, 1));
    EXPECT_EQ(s.TriggerValue[0][0], 1500);
    // The import has a fallback of its own for a missing time base: 13 is neither the default 1 of
    // this recording nor the 15 of a new storage.
    EXPECT_EQ(s.Timebase, 13u);
    // A list that is too short fills from the left, and the remaining modes become 0.
    EXPECT_EQ(s.RecordingMode, (std::array<int, 4>{1, 0, 0, 0}));
}

TEST_F(DistortionRecordingTest, CurrentFactorsRoundTrip)
{
    auto& s = tree.Stored(17);
    s.TriggerValue[1] = Row(1500, 2000);
    s.UnitFactor[1] = {1000, 1, 1, 1, 1};
    const std::string path = tree.File("kqd");
    ASSERT_EQ(tree.Rec(17).Export(path), 1);
    // Back to zeros and ones before reading. The threshold 1500 must return as 1500 beside its
    // factor 1000, not multiplied or divided by it.
    s.TriggerValue = {};
    s.UnitFactor = KorDistortionRecordingValues::Ones();
    tree.Rec(17).Import(path);
    EXPECT_EQ(s.TriggerValue[1], Row(1500, 2000));
    EXPECT_EQ(s.UnitFactor[1][0], 1000);
}

TEST_F(DistortionRecordingTest, NonPositiveNominalVoltageKeepsThresholdsUnconverted)
{
    // Percent cannot be turned into volts without a positive nominal voltage, so 110 has to stay
    // 110 in both files and in both directions.
    for (double nominal : {0.0, -5.0}) {
        SCOPED_TRACE(nominal);
        tree.Net().NominalVoltage = nominal;
        tree.Net().NetMode = kNetFourWire;
        // Gives each round its own file: 0.0 yields "kqd1" and -5.0 yields "kqd0".
        const std::string path = tree.File("kqd" + std::to_string(nominal > -1));
        ASSERT_EQ(tree.Rec(16).Export(path), 1);
        EXPECT_EQ(DistTree::Read(path, "KorDistortionRecordingSpannung", "TriggerValue0_0"), "110.");
        tree.Rec(16).Import(path);
        EXPECT_EQ(tree.Stored(16).TriggerValue[0], Row(110, 104, 96, 90, 1));
        const std::string par = tree.Write(16);
        EXPECT_EQ(DistTree::Read(par, kParams, "UTHL1"), "110,104,96,90,1");
        EXPECT_EQ(DistTree::Read(par, kParams, "UHYL1"), "2");
        // Reads back the parameter file just written. A conversion done on reading alone would
        // show up here as a changed threshold.
        tree.Rec(16).ReadASCIIParams(par);
        EXPECT_EQ(tree.Stored(16).TriggerValue[0], Row(110, 104, 96, 90, 1));
        EXPECT_EQ(tree.Stored(16).TriggerHysteresis[0], 2.0);
    }
}

TEST_F(DistortionRecordingTest, ExportStopsAtTheFirstFailure)
{
    // The directory "missing" does not exist, so the file cannot be created. Export reports this
    // with 0, where the other tests expect 1.
    EXPECT_EQ(tree.Rec(24).Export(tree.File("dir") + "/missing/geraet.kqd"), 0);
}

TEST_F(DistortionRecordingTest, HarmonicKeysInTheParentsSection)
{
    auto& h = tree.Harmonic(25);
    // Index 6 is order 7. Only this entry differs from the defaults, which makes a shifted index
    // visible.
    h.HarmonicSelection[6] = 1;
    h.HarmonicValue[6] = {0, 2};
    h.HarmonicUnitFactor[6] = {1000, 1};
    tree.Stored(25).TriggerValue[0][0] = 7; // not written for a harmonic recording
    const std::string path = tree.File("kqd");
    ASSERT_EQ(tree.Rec(25).Export(path), 1);
    const char* section = "KorDistortionRecordingOberschwingungsstrom";
    EXPECT_EQ(DistTree::Read(path, section, "TriggerValue0_0"), "<none>");
    const auto keys = RecTree::Keys(path, section);
    // Three leading keys, then 40 orders with two values and two factors each, which makes 160.
    ASSERT_EQ(keys.size(), 3u + 160u);
    EXPECT_EQ(keys[3], "HarmonicValue0_1=0.");
    EXPECT_EQ(keys[5], "HarmonicUnitFactor0_1=1.");
    EXPECT_EQ(keys[6], "HarmonicUnitFactor0_2=1.");
    EXPECT_EQ(DistTree::Read(path, section, "HarmonicSelection").substr(0, 14), "0,0,0,0,0,0,1,");
    // The order counts from 0 in the key but the level from 1, so HarmonicUnitFactor6_1 is
    // HarmonicUnitFactor[6][0].
    EXPECT_EQ(DistTree::Read(path, section, "HarmonicUnitFactor6_1"), "1000.");

    // Assigns only the base part that holds the harmonic values; the rest of the object keeps its
    // state.
    static_cast<KorDistHarmonicValues&>(h) = KorDistHarmonicValues{};
    h.HarmonicUnitFactor[3] = {5, 5};
    tree.Rec(25).Import(path);
    EXPECT_EQ(h.HarmonicSelection[6], 1);
    EXPECT_EQ(h.HarmonicValue[6], (std::array<double, 2>{0, 2}));
    EXPECT_EQ(h.HarmonicUnitFactor[6], (std::array<double, 2>{1000, 1}));
    EXPECT_EQ(h.HarmonicUnitFactor[3], (std::array<double, 2>{1, 1}));

    // Missing or zero factors read as 1.
    tree.Rec(25).Import(tree.File("old", std::string("[") + section + "]\r\nHarmonicUnitFactor6_1=0\r\n"));
    EXPECT_EQ(h.HarmonicUnitFactor[6], (std::array<double, 2>{1, 1}));
    // The selection is missing from this file as well and falls back to 0, although the import
    // before had set it to 1.
    EXPECT_EQ(h.HarmonicSelection[6], 0);
}
