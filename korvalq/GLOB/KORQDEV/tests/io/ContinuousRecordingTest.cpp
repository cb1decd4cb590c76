// The continuous recordings on real files: their sections of the device
// configuration file, their keys of the device parameter file and their
// print lines.
#include "common/RecTestTree.h"

#include "KorQDev/KorQDev.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Checks what the continuous recordings put into files and print lines, and what they take back
// from files. The fixture owns a tree of recordings whose stored values a test changes directly;
// it then runs Export and Import for the configuration file, MakeASCIIParams and ReadASCIIParams
// for the parameter file, or the print. The network mode in the same tree decides which rows go
// out and what they are called, so it must be set before the write or print. A row's mode is 0 for
// off, 1 for on and 2 for on with MIN/MAX values.
constexpr const char* kParams = "ContinuousRecording";

class ContinuousRecordingTest : public ::testing::Test {
protected:
    // The parameter file written by one recording.
    std::string Write(int index, const std::string& name = "par")
    {
        const std::string path = tree.File(name);
        tree.Rec(index).MakeASCIIParams(path);
        return path;
    }
    // Puts the section's heading before bare key lines, so the tables below need to hold only the
    // keys.
    std::string Params(const std::string& text) { return tree.File("in", "[ContinuousRecording]\r\n" + text); }
    RecTree tree;
};

} // namespace

TEST_F(ContinuousRecordingTest, IndexGivesSuffixKeyWordAndDefaults)
{
    // One value stands for the whole list of orders: recording 12 starts with all of them on, the
    // others with none.
    const struct {
        int index;
        const char* suffix;
        const char* key;
        uint32_t timebase;
        std::array<int, 4> modes;
        int harmonics;
    } cases[] = {
        {1, "Spannung", "U", 26, {1, 1, 1, 2}, 0},
        {3, "Strom", "I", 26, {0, 0, 0, 0}, 0},
        {4, "Frequenz", "f", 19, {1, 0, 0, 0}, 0},
        {5, "Wirkleistung", "P", 26, {0, 0, 0, 0}, 0},
        {8, "Leistungsfaktor", "PHI", 26, {0, 0, 0, 0}, 0},
        {9, "Symmetrie Strom und Spannung", "SYM", 26, {1, 0, 0, 0}, 0},
        {10, "Flicker Kurzzeit", "FS", 30, {0, 0, 0, 0}, 0},
        {11, "Flicker Langzeit", "FL", 31, {1, 1, 1, 1}, 0},
        {12, "Oberschwingungsspannung", "HU", 26, {1, 1, 1, 1}, 1},
        {13, "Oberschwingungsstrom", "HI", 26, {0, 0, 0, 0}, 0},
        {14, "THD", "THDU", 26, {1, 1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(tree.Rec(c.index).GetSectionSuffix(), c.suffix);
        EXPECT_EQ(tree.Rec(c.index).GetQuantityKey(), c.key);
        const auto& s = tree.Stored(c.index);
        EXPECT_EQ(s.Timebase, c.timebase);
        EXPECT_EQ(s.RecordingMode, c.modes);
        for (int h : s.Harmonics)
            EXPECT_EQ(h, c.harmonics);
    }
    XCfgManager manager;
    // A recording made outside the tree has index 0 until SetIndex is called. Index 2 belongs to
    // no quantity, so its suffix and key stay empty.
    KorContinuousRecording none(&manager);
    EXPECT_EQ(none.GetIndex(), 0);
    EXPECT_EQ(none.GetName(), "KorContinuousRecording");
    none.SetIndex(2);
    EXPECT_EQ(none.GetSectionSuffix(), "");
    EXPECT_EQ(none.GetQuantityKey(), "");
    KorCfgContinuousRecordingDataStorage constructed;
    // A bare storage starts with code 24; the 26, 19, 30 and 31 in the table come with the index.
    EXPECT_EQ(constructed.Timebase, 24u);
}

TEST_F(ContinuousRecordingTest, ConfigurationFileSectionRoundTrip)
{
    auto& s = tree.Stored(12);
    s.Timebase = 0xFFFFFFFFu; // a code no row has: the file keeps its low 16 bits
    s.RecordingMode = {2, 0, 1, 0};
    s.Harmonics.fill(0);
    // The list counts from 0 and the orders from 1, so element 4 is order 5.
    s.Harmonics[4] = 1;
    const std::string path = tree.File("kqd");
    ASSERT_EQ(tree.Rec(12).Export(path), 1);
    // Both recordings go into one file, so the second export must leave the section of the first
    // in place.
    ASSERT_EQ(tree.Rec(1).Export(path), 1);
    EXPECT_EQ(RecTree::Read(path, "KorContinuousRecordingOberschwingungsspannung", "Timebase"), "65535");
    EXPECT_EQ(RecTree::Read(path, "KorContinuousRecordingOberschwingungsspannung", "RecordingMode"), "2,0,1,0");
    EXPECT_EQ(RecTree::Read(path, "KorContinuousRecordingSpannung", "Harmonics"), "<none>");
    const std::string harmonics = RecTree::Read(path, "KorContinuousRecordingOberschwingungsspannung", "Harmonics");
    // Ten characters cover the first five flags with their commas, and the fifth of them is order
    // 5.
    EXPECT_EQ(harmonics.substr(0, 10), "0,0,0,0,1,");

    // Different values are stored before the import, so that the checks below can only pass on
    // what was read from the file.
    s.Timebase = 26;
    s.RecordingMode = {};
    s.Harmonics.fill(0);
    tree.Rec(12).Import(path);
    // 0xFFFFFFFF does not survive the round trip: 0xFFFFFFFF & 0xFFFF = 65535 is what the file
    // holds.
    EXPECT_EQ(s.Timebase, 65535u);
    EXPECT_EQ(s.RecordingMode, (std::array<int, 4>{2, 0, 1, 0}));
    EXPECT_EQ(s.Harmonics[4], 1);
    EXPECT_EQ(s.Harmonics[0], 0);
}

TEST_F(ContinuousRecordingTest, MissingSectionGivesCode19RowsOffNoOrder)
{
    const std::string path = tree.File("kqd", "[Other]\r\nX=1\r\n");
    for (int index : {1, 12}) {
        // The import does not keep the values the tree starts with. Recording 1 goes from code 26
        // and modes 1,1,1,2 to code 19 with its rows off, and recording 12 loses its orders as
        // well.
        tree.Rec(index).Import(path);
        const auto& s = tree.Stored(index);
        EXPECT_EQ(s.Timebase, 19u);
        EXPECT_EQ(s.RecordingMode, (std::array<int, 4>{}));
        for (int h : s.Harmonics)
            EXPECT_EQ(h, 0);
    }
}

TEST_F(ContinuousRecordingTest, ExportStopsAtTheFirstFailure)
{
    EXPECT_EQ(tree.Rec(1).Export(tree.File("dir") + "/missing/geraet.kqd"), 0);
}

TEST_F(ContinuousRecordingTest, FourWireVoltageKeys)
{
    tree.Net().NetMode = kNetFourWire;
    // Rows that are off are missing from the list and get no MIN/MAX key. For the others the key
    // is 1 only with mode 2, so 1,2,1,0 gives 0 for L1, 1 for L2 and 0 for L3. Code 26 goes out as
    // 600 seconds.
    tree.Stored(1).RecordingMode = {1, 2, 1, 0};
    tree.Stored(1).Timebase = 26;
    const std::string path = Write(1);
    EXPECT_EQ(RecTree::Keys(path, kParams),
              (std::vector<std::string>{"U=L1,L2,L3", "UMinMaxL1=0", "UMinMaxL2=1", "UMinMaxL3=0", "UTime=600"}));
}

TEST_F(ContinuousRecordingTest, HarmonicVoltageKeys)
{
    tree.Net().NetMode = kNetFourWire;
    auto& s = tree.Stored(12);
    s.RecordingMode = {2, 0, 0, 0};
    s.Harmonics.fill(0);
    // Elements 0, 2 and 4 are orders 1, 3 and 5, and HUSet lists the orders, not the elements.
    s.Harmonics[0] = s.Harmonics[2] = s.Harmonics[4] = 1;
    const std::string path = Write(12);
    EXPECT_EQ(RecTree::Keys(path, kParams),
              (std::vector<std::string>{"HU=L1", "HUMinMaxL1=1", "HUTime=600", "HUSet=1,3,5"}));
}

TEST_F(ContinuousRecordingTest, ThreeWireRowNamesAndPowerSum)
{
    tree.Net().NetMode = kNetThreeWire;
    tree.Stored(1).RecordingMode = {1, 1, 1, 0};
    EXPECT_EQ(RecTree::Read(Write(1, "u"), kParams, "U"), "L12,L23,L31");
    // The first three rows are on as well, but in a three-wire network the power has only its sum
    // row, in the file and in print.
    tree.Stored(5).RecordingMode = {1, 1, 1, 2};
    const std::string path = Write(5, "p");
    EXPECT_EQ(RecTree::Keys(path, kParams), (std::vector<std::string>{"P=SUM", "PMinMaxSUM=1", "PTime=600"}));
    const auto lines = RecTree::Print(tree.Rec(5));
    EXPECT_EQ(lines, (std::vector<std::string>{"  Aufzeichnung 5", "    Mittelungszeit\t:\t10 min",
                                               "    SUM\t:\tEin mit MIN/MAX-Werten"}));
}

TEST_F(ContinuousRecordingTest, SymmetryKeysAndSinglePhase)
{
    tree.Net().NetMode = kNetFourWire;
    // The two rows, voltage and current, each have a key group of their own, with the time written
    // twice. Mode 2 gives SYMUMinMaxON=1 and mode 1 gives SYMIMinMaxON=0. A single-phase network
    // has no symmetry, so nothing is written although the rows are on.
    tree.Stored(9).RecordingMode = {2, 1, 0, 0};
    EXPECT_EQ(RecTree::Keys(Write(9, "sym4"), kParams),
              (std::vector<std::string>{"SYMU=ON", "SYMUMinMaxON=1", "SYMUTime=600", "SYMI=ON", "SYMIMinMaxON=0",
                                        "SYMITime=600"}));
    tree.Net().NetMode = kNetSinglePhase;
    EXPECT_TRUE(RecTree::Keys(Write(9, "sym1"), kParams).empty());
}

TEST_F(ContinuousRecordingTest, AllRowsOffWriteNoKeyNotEvenTheTime)
{
    tree.Net().NetMode = kNetFourWire;
    for (int index : kContinuousIndices) {
        tree.Stored(index).RecordingMode = {};
        EXPECT_TRUE(RecTree::Keys(Write(index, "off" + std::to_string(index)), kParams).empty()) << index;
    }
}

TEST_F(ContinuousRecordingTest, CodeWithoutRowWritesNoTimeKey)
{
    tree.Stored(1).Timebase = 65535;
    const std::string path = Write(1);
    EXPECT_EQ(RecTree::Read(path, kParams, "U"), "L12,L23,L31");
    // The rows are still written; only the time is left out, because code 65535 stands for no
    // known time.
    EXPECT_EQ(RecTree::Read(path, kParams, "UTime"), "<none>");
    // Sub-second time bases go out as 0.
    tree.Stored(1).Timebase = 12;
    EXPECT_EQ(RecTree::Read(Write(1, "sub"), kParams, "UTime"), "0");
}

TEST_F(ContinuousRecordingTest, ReadingTimesGivesTheFirstRow)
{
    const struct {
        int index;
        const char* text;
        uint32_t before, after;
    } cases[] = {
        {1, "U=L1\r\nUTime=600\r\n", 19, 26},       {10, "FS=L1\r\nFSTime=600\r\n", 30, 26},
        {1, "U=L1\r\nUTime=0\r\n", 17, 17},         {1, "U=L1\r\nUTime=7\r\n", 17, 17},
        {1, "U=L1\r\n", 21, 21},                    {1, "U=L1\r\nUTime=7200\r\n", 19, 31},
        {9, "SYMUTime=60\r\n", 26, 22},             {9, "SYMITime=60\r\n", 26, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The code stored before differs from the expected one where the key must change it. With
        // 0, with 7 or without a time key the old code is still there afterwards. For the symmetry
        // only SYMUTime counts: SYMITime=60 leaves 26, while SYMUTime=60 gives 22.
        tree.Stored(c.index).Timebase = c.before;
        tree.Rec(c.index).ReadASCIIParams(Params(c.text));
        EXPECT_EQ(tree.Stored(c.index).Timebase, c.after);
    }
}

TEST_F(ContinuousRecordingTest, ReadingRowsAndMinMax)
{
    const struct {
        int index;
        const char* text;
        std::array<int, 4> modes;
    } cases[] = {
        {1, "U=L1,L2,L3\r\nUMinMaxL2=1\r\n", {1, 2, 1, 0}},
        {1, "U=L12,L31\r\nUMinMaxL31=1\r\n", {1, 0, 2, 0}},
        {1, "U=X\r\n", {0, 0, 0, 0}},
        // Items too short to name a row are ignored.
        {1, "U=L,,X,L2\r\n", {0, 1, 0, 0}},
        {3, "I=SUM\r\nIMinMaxSUM=1\r\n", {0, 0, 0, 2}},
        {4, "f=ON\r\nfMinMaxON=1\r\n", {2, 0, 0, 0}},
        {10, "FS=L1,L2\r\nFSMinMaxL1=1\r\n", {1, 1, 0, 0}},
        {9, "SYMU=ON\r\nSYMUMinMaxON=3\r\n", {2, 0, 0, 0}},
        {9, "SYMU=ON\r\nSYMI=ON\r\nSYMIMinMaxON=0\r\n", {1, 1, 0, 0}},
        {9, "SYMU=on\r\n", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All rows start at 2, so a row the text does not name must be cleared by the reading. A
        // named row becomes 1, or 2 if its MIN/MAX key is not 0; the value 3 in the SYMU case also
        // gives 2. For flicker the MIN/MAX key has no effect, and L12 and L31 name the same rows
        // as L1 and L3.
        tree.Stored(c.index).RecordingMode = {2, 2, 2, 2};
        tree.Rec(c.index).ReadASCIIParams(Params(c.text));
        EXPECT_EQ(tree.Stored(c.index).RecordingMode, c.modes);
    }
}

TEST_F(ContinuousRecordingTest, ReadingTheOrders)
{
    const struct {
        const char* set;
        std::vector<int> orders;
    } cases[] = {{"1,3,5", {1, 3, 5}}, {"0,5", {}}, {"5,0,7", {5}}, {"99", {}}, {"40,41,2", {2, 40}}, {"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // All orders start on, so the reading has to clear those not listed. A 0 ends the list,
        // which is why 5,0,7 gives only 5, while an order out of range is merely passed over:
        // 40,41,2 still gives 2 and 40.
        tree.Stored(12).Harmonics.fill(1);
        tree.Rec(12).ReadASCIIParams(Params(std::string("HU=L1\r\nHUSet=") + c.set + "\r\n"));
        std::vector<int> orders;
        for (int k = 0; k < kHarmonicOrders; ++k)
            if (tree.Stored(12).Harmonics[k])
                orders.push_back(k + 1);
        EXPECT_EQ(orders, c.orders);
    }
}

TEST_F(ContinuousRecordingTest, WrittenKeysReadBack)
{
    tree.Net().NetMode = kNetFourWire;
    for (int index : kContinuousIndices) {
        SCOPED_TRACE(index);
        auto& s = tree.Stored(index);
        // This is a copy, whereas s refers to the stored values that the reading below changes.
        const KorContinuousRecordingValues written = s;
        const std::string path = Write(index, "rt" + std::to_string(index));
        s.RecordingMode = {};
        tree.Rec(index).ReadASCIIParams(path);
        // Flicker rows lose their MIN/MAX; the harmonic current's sum row is
        // off by default anyway.
        auto expected = written.RecordingMode;
        if (IsFlickerRecording(index))
            for (int& m : expected)
                m = m ? 1 : 0;
        // These recordings have no sum row in a four-wire network. The voltage starts with 2 in
        // its fourth row, which is not written and so comes back as 0.
        if (index == kRecVoltage || IsFlickerRecording(index) || index == kRecHarmonicU || index == kRecThd)
            expected[3] = 0;
        // Frequency and symmetry use no more than the first two rows.
        if (index == kRecFrequency || index == kRecSymmetry)
            for (int r = 2; r < 4; ++r)
                expected[r] = 0;
        EXPECT_EQ(s.RecordingMode, expected);
        EXPECT_EQ(s.Harmonics, written.Harmonics);
    }
}

TEST_F(ContinuousRecordingTest, PrintLines)
{
    tree.Net().NetMode = kNetFourWire;
    EXPECT_EQ(RecTree::Print(tree.Rec(1)),
              (std::vector<std::string>{"  Aufzeichnung 1", "    Mittelungszeit\t:\t10 min", "    L1N\t:\tEin",
                                        "    L2N\t:\tEin", "    L3N\t:\tEin"}));
    EXPECT_EQ(RecTree::Print(tree.Rec(4)),
              (std::vector<std::string>{"  Aufzeichnung 4", "    Mittelungszeit\t:\t10 s", "    f\t:\tEin"}));
    EXPECT_EQ(RecTree::Print(tree.Rec(9)),
              (std::vector<std::string>{"  Aufzeichnung 9", "    Mittelungszeit\t:\t10 min",
                                        "    Unsymmetrie Spannung\t:\tEin", "    Unsymmetrie Strom\t:\tAus"}));
    // Flicker: no averaging time.
    EXPECT_EQ(RecTree::Print(tree.Rec(11)).size(), 4u);
    tree.Net().NetMode = kNetSinglePhase;
    // With a single phase only L1 is printed, so the 2 in the sum row must not show up.
    tree.Stored(5).RecordingMode = {1, 0, 0, 2};
    EXPECT_EQ(RecTree::Print(tree.Rec(5)),
              (std::vector<std::string>{"  Aufzeichnung 5", "    Mittelungszeit\t:\t10 min", "    L1\t:\tEin"}));
    tree.Net().NetMode = kNetThreeWire;
    // A mode outside 0 to 2 is printed as its number, and a code without a known time drops the
    // line of the averaging time.
    tree.Stored(3).RecordingMode = {1, 7, 0, 0};
    tree.Stored(3).Timebase = 65535;
    EXPECT_EQ(RecTree::Print(tree.Rec(3)),
              (std::vector<std::string>{"  Aufzeichnung 3", "    L1\t:\tEin", "    L2\t:\t7", "    L3\t:\tAus"}));
}

TEST_F(ContinuousRecordingTest, PrintedOrdersEightToALine)
{
    const struct {
        int count;
        std::vector<std::string> lines;
    } cases[] = {
        {3, {"    Harmonische\t:\t1,2,3"}},
        {8, {"    Harmonische\t:\t1,2,3,4,5,6,7,8,"}},
        {10, {"    Harmonische\t:\t1,2,3,4,5,6,7,8,", " \t \t9,10"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        auto& s = tree.Stored(12);
        s.Harmonics.fill(0);
        for (int k = 0; k < c.count; ++k)
            s.Harmonics[k] = 1;
        auto lines = RecTree::Print(tree.Rec(12));
        lines.erase(lines.begin(), lines.begin() + 5); // name, time, three rows
        EXPECT_EQ(lines, c.lines) << c.count;
    }
}
