// The print lines of the distortion recordings and their harmonic triggers.
#include "common/DistTestTree.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// gtest builds a new fixture for each test, so a changed network mode, storage or harmonic
// selection in one test never reaches the next.
class DistortionPrintTest : public ::testing::Test {
protected:
    // The index picks the recording in the tree. A test has to pass the same one here as to
    // Stored() or Harmonic(), or it prints a recording it did not set up.
    std::vector<std::string> Print(int index) { return PrintedLines(tree.Rec(index)); }
    DistTree tree;
};

} // namespace

TEST_F(DistortionPrintTest, VoltageFourWire)
{
    tree.Net().NetMode = kNetFourWire;
    // One switch per row: row 0 is on, rows 1 and 2 are off. The 1 in the last place leaves no
    // trace in the output, because only three rows are printed. Thresholds follow a row only if it
    // is on, so L2N and L3N end with "Aus".
    tree.Stored(16).RecordingMode = {1, 0, 0, 1};
    const auto lines = Print(16);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "  Spannung", "    Mittelungszeit\t:\t10 ms", "    L1N\t:\tEin",
                         "    Schwellwert 1\t:\t110%", "    Schwellwert 2\t:\t104%", "    Schwellwert 3\t:\t96%",
                         "    Schwellwert 4\t:\t90%", "    Schwellwert 5\t:\t1%", "    Hysterese\t:\t2%",
                         "    L2N\t:\tAus", "    L3N\t:\tAus"}));
}

TEST_F(DistortionPrintTest, FrequencyRowIsNamedFInEveryNetwork)
{
    tree.Stored(18).RecordingMode = {1, 0, 0, 0};
    for (int nt : {0, 1, 3, 4}) {
        tree.Net().NetMode = nt;
        EXPECT_EQ(Print(18), (std::vector<std::string>{"  Frequenz", "    Mittelungszeit\t:\t10 s", "    f\t:\tEin",
                                                       "    Schwellwert 1\t:\t50.5Hz",
                                                       "    Schwellwert 2\t:\t49.5Hz"}))
            << nt;
    }
}

TEST_F(DistortionPrintTest, UnitPrefixesAndUnscaledOldFiles)
{
    tree.Net().NetMode = kNetThreeWire;
    auto& s = tree.Stored(17);
    s.RecordingMode = {1, 2, 0, 0};
    s.Timebase = 0xFFFF; // no row: no time line
    // Each threshold is divided by its unit factor, and the factor also picks the prefix: 1500 /
    // 1000 gives 1.5k and 2000000 / 1000000 gives 2M. A factor of 10 divides but has no prefix, so
    // 30 prints as 3A. The 2 in RecordingMode above does not count as on: L2 prints "Aus".
    s.TriggerValue[0] = {1500, 2000000, 7, 30, 0};
    s.UnitFactor[0] = {1000, 1000000, 1, 10, 1};
    EXPECT_EQ(Print(17), (std::vector<std::string>{"  Strom", "    L1\t:\tEin", "    Schwellwert 1\t:\t1.5kA",
                                                   "    Schwellwert 2\t:\t2MA", "    Schwellwert 3\t:\t7A",
                                                   "    Schwellwert 4\t:\t3A", "    Schwellwert 5\t:\t0A",
                                                   "    L2\t:\tAus", "    L3\t:\tAus"}));
    // A section without "UnitFactor" keys prints the thresholds unscaled.
    tree.Rec(17).Import(tree.File("old", "[KorDistortionRecordingStrom]\r\nRecordingMode=1\r\nTimebase=1\r\n"
                                         "TriggerValue0_0=1500\r\n"));
    // The factor 1000 set above must not survive the import, or this would print 1.5kA again.
    // Timebase=1 brings the time line back, which puts threshold 1 at index 3, behind heading,
    // time and L1.
    const auto lines = Print(17);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "    Schwellwert 1\t:\t1500A");
}

TEST_F(DistortionPrintTest, UnbalanceLabelsAndPowerSum)
{
    tree.Net().NetMode = kNetFourWire;
    tree.Stored(23).RecordingMode = {0, 1, 0, 0};
    tree.Stored(23).UnitFactor[1][0] = 1000; // not used for the unbalance
    EXPECT_EQ(Print(23), (std::vector<std::string>{
                             "  Unsymmetrie Strom und Spannung", "    Mittelungszeit\t:\t1 s",
                             "    Unsymmetrie Spannung\t:\tAus", "    Unsymmetrie Strom\t:\tEin",
                             "    Schwellwert 1\t:\t2%", "    Schwellwert 2\t:\t4%", "    Schwellwert 3\t:\t6%",
                             "    Schwellwert 4\t:\t8%", "    Schwellwert 5\t:\t10%"}));
    // Same tree, other network: the power recording has a single SUM row here. It was never
    // switched on, so no thresholds follow.
    tree.Net().NetMode = kNetThreeWire;
    EXPECT_EQ(Print(20), (std::vector<std::string>{"  Blindleistung", "    Mittelungszeit\t:\t1 s", "    SUM\t:\tAus"}));
}

TEST_F(DistortionPrintTest, HarmonicOrdersEightToALine)
{
    tree.Net().NetMode = kNetFourWire;
    auto& h = tree.Harmonic(25);
    tree.Stored(25).RecordingMode = {1, 0, 0, 0};
    for (int k = 0; k < 8; ++k)
        h.HarmonicSelection[k] = 1;
    // Each threshold holds a pair of values, and a zero in either place is left out: {1500, 0}
    // with factor 1000 prints "1.5kA", {0, 2} prints "2A", {3, 4} prints both with a comma.
    // Threshold 4 is not set and keeps its label with nothing behind it.
    h.HarmonicValue[0] = {1500, 0};
    h.HarmonicUnitFactor[0] = {1000, 1};
    h.HarmonicValue[1] = {0, 2};
    h.HarmonicValue[2] = {3, 4};
    auto lines = Print(25);
    // Six lines up to and including the list of orders, then eight thresholds.
    ASSERT_EQ(lines.size(), 6u + 8u);
    EXPECT_EQ(lines[2], "    L1\t:\tEin");
    EXPECT_EQ(lines[5], "    Harmonische\t:\t1,2,3,4,5,6,7,8,");
    EXPECT_EQ(lines[6], "    Schwellwert 1\t:\t1.5kA");
    EXPECT_EQ(lines[7], "    Schwellwert 2\t:\t2A");
    EXPECT_EQ(lines[8], "    Schwellwert 3\t:\t3A,4A");
    EXPECT_EQ(lines[9], "    Schwellwert 4\t:\t");
    // Index 8 is order 9, the first that no longer fits the line. It gets a continuation line of
    // its own, which moves the thresholds down by one, so index 6 now holds the 9. The full line
    // ends with a comma, the last one does not.
    h.HarmonicSelection[8] = 1;
    lines = Print(25);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6], " \t \t9");
    // The harmonic voltage prints in percent.
    tree.Harmonic(24).HarmonicSelection[2] = 1;
    lines = Print(24);
    // back() also checks that no line follows threshold 3.
    EXPECT_EQ(lines.back(), "    Schwellwert 3\t:\t5%,10%");
}
