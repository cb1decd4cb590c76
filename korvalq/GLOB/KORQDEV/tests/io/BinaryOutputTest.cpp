// Binary outputs: the device configuration file's section, the device
// parameter file's section and the print lines, on real files.
#include "common/KorTestFiles.h"
#include "common/KorTestTree.h"

#include "KorQDev/binout/KorBinaryOutput.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Two outputs share one manager. A test changes values through Stored() and checks the effect in
// Values(), in keys read back from temporary files, or in the printed lines.
class BinaryOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number is set before Initialize because the default mode depends on it: kBinActive
        // for output 1, kBinVoltageDip for output 2.
        out1.SetNumber(1);
        out1.Initialize();
        out2.SetNumber(2);
        out2.Initialize();
    }
    std::string File(const std::string& name, const std::string& text = {}) { return files.File(name, text); }
    static std::string Read(const std::string& path, const char* section, const char* key)
    {
        return TempFiles::Value(path, section, key);
    }
    static std::vector<std::string> Lines(KorBinaryOutput& out) { return PrintedLines(out); }
    // Gives writable access to the live values that Values() then shows. The cast is unchecked, so
    // GetCfgData() must return a KorCfgBinaryOutput.
    KorBinaryOutputValues& Stored(KorBinaryOutput& out)
    {
        return *static_cast<KorCfgBinaryOutput*>(out.GetCfgData())->Values();
    }

    TempFiles files;
    XCfgManager manager;
    // Declared after the manager whose address they take, so they are destroyed before it.
    KorBinaryOutput out1{&manager}, out2{&manager};
};

} // namespace

TEST_F(BinaryOutputTest, NewOutputsTakeTheirModeByNumber)
{
    EXPECT_EQ(out1.Values().BinaryOpMode, kBinActive);
    EXPECT_EQ(out2.Values().BinaryOpMode, kBinVoltageDip);
    EXPECT_EQ(out2.Values().Power, 0.0);
    EXPECT_EQ(out2.Values().cosphi, 0.85);
    EXPECT_EQ(out2.Values().VoltageInPercent, 90.0);
    EXPECT_EQ(out2.GetCfgData()->GetName(), "KorCfgBinaryOutput");
    EXPECT_EQ(out2.GetCfgData()->Id(), 18815);
}

TEST_F(BinaryOutputTest, NewOutput2PrintsTheVoltageDipAndItsThreshold)
{
    const std::vector<std::string> expected = {"Binärausgang 2:", "  Ausgabe\t:\tSpannungseinbruch (%)",
                                               "  Schwellwert\t:\t90"};
    EXPECT_EQ(Lines(out2), expected);
    const std::vector<std::string> first = {"Binärausgang 1:", "  Ausgabe\t:\tKORVAL Q aktiv"};
    EXPECT_EQ(Lines(out1), first);
}

TEST_F(BinaryOutputTest, PrintLinesByMode)
{
    // Both values are set once and the mode picks what is printed: modes 2, 3, 5 and 6 show Power
    // as 1.5 and mode 8 shows cosphi as -0.5. Modes 0 and 7 have no value line, and 12, which has
    // no text, prints as its number.
    Stored(out1).Power = 1.5;
    Stored(out1).cosphi = -0.5;
    const struct {
        int mode;
        std::vector<std::string> tail;
    } cases[] = {
        {0, {"  Ausgabe\t:\tAus"}},
        {2, {"  Ausgabe\t:\tWirkarbeit Bezug pro Impuls (kWh)", "  kWh/Impuls\t:\t1.5"}},
        {3, {"  Ausgabe\t:\tWirkarbeit Abgabe pro Impuls (kWh)", "  kWh/Impuls\t:\t1.5"}},
        {5, {"  Ausgabe\t:\tBlindarbeit Abgabe pro Impuls (kvar)", "  kvarh/Impuls\t:\t1.5"}},
        {6, {"  Ausgabe\t:\tScheinarbeit Abgabe pro Impuls (kVA)", "  kVAh/Impuls\t:\t1.5"}},
        {7, {"  Ausgabe\t:\tLeistung Bezug/Abgabe"}},
        {8, {"  Ausgabe\t:\tSchwellwert cos phi", "  Schwellwert\t:\t-0.5"}},
        {12, {"  Ausgabe\t:\t12"}},
    };
    for (const auto& c : cases) {
        Stored(out1).BinaryOpMode = c.mode;
        std::vector<std::string> expected = {"Binärausgang 1:"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Lines(out1), expected) << c.mode;
    }
}

TEST_F(BinaryOutputTest, ConfigurationFileSectionAndItsDefaults)
{
    Stored(out2).BinaryOpMode = kBinCosPhi;
    Stored(out2).cosphi = 0.9;
    const std::string kqd = File("kqd");
    ASSERT_EQ(out2.Export(kqd), 1);
    EXPECT_EQ(Read(kqd, "KorBinaryOutput2", "BinaryOpMode"), "8");
    EXPECT_EQ(Read(kqd, "KorBinaryOutput2", "cosphi"), "0.9");
    // Export writes the section of its own number, so output 1's section is still absent from this
    // file.
    EXPECT_EQ(Read(kqd, "KorBinaryOutput1", "BinaryOpMode"), "<none>");

    out1.Import(kqd); // its own section is missing
    EXPECT_EQ(out1.Values().BinaryOpMode, kBinActive);
    // The import default is 1.0, while a new output 2 starts with 0.85: the two sets of defaults
    // are separate.
    EXPECT_EQ(out1.Values().cosphi, 1.0);
    EXPECT_EQ(out1.Values().VoltageInPercent, 90.0);
    EXPECT_EQ(out1.Values().Power, 0.0);

    // Cleared first, so that 0.9 can only have come from the file.
    Stored(out2).cosphi = 0;
    out2.Import(kqd);
    EXPECT_EQ(out2.Values().BinaryOpMode, kBinCosPhi);
    EXPECT_EQ(out2.Values().cosphi, 0.9);

    out2.Import(File("nomode", "[KorBinaryOutput2]\r\nPower=2\r\n"));
    // A missing mode reads as kBinActive even for output 2, which starts as a voltage dip and held
    // kBinCosPhi until this import.
    EXPECT_EQ(out2.Values().BinaryOpMode, kBinActive);
    EXPECT_EQ(out2.Values().Power, 2.0);
}

TEST_F(BinaryOutputTest, ExportStopsAtAFailedWrite)
{
    EXPECT_EQ(out1.Export(files.Path("missing/out.kqd")), 0);
}

TEST_F(BinaryOutputTest, ParameterFileWritesTheValueOfTheModeOnly)
{
    const std::string par = File("par");
    out2.MakeASCIIParams(par);
    // The single key Value holds whatever field the mode uses: mode 9 writes VoltageInPercent,
    // here 90. Mode 1 uses none, so output 1 gets no such key.
    EXPECT_EQ(Read(par, "BinaryOutput2", "Mode"), "9");
    EXPECT_EQ(Read(par, "BinaryOutput2", "Value"), "90");
    out1.MakeASCIIParams(par);
    EXPECT_EQ(Read(par, "BinaryOutput1", "Mode"), "1");
    EXPECT_EQ(Read(par, "BinaryOutput1", "Value"), "<none>");

    KorBinaryOutput third(&manager);
    // Number 3 has no section of its own; its values land in BinaryOutput2. It needs a fresh file,
    // as the first one already holds output 2's keys there.
    third.SetNumber(3);
    third.Initialize();
    Stored(third).BinaryOpMode = kBinReactiveImport;
    Stored(third).Power = 0.25;
    const std::string other = File("other");
    third.MakeASCIIParams(other);
    EXPECT_EQ(Read(other, "BinaryOutput2", "Mode"), "4");
    EXPECT_EQ(Read(other, "BinaryOutput2", "Value"), "0.25");
}

TEST_F(BinaryOutputTest, ParameterFileReadsTheValueOfTheModeJustRead)
{
    out1.ReadASCIIParams(File("empty", "[Other]\r\nX=1\r\n"));
    // A missing mode reads as kBinOff here, whereas Import takes kBinActive.
    EXPECT_EQ(out1.Values().BinaryOpMode, kBinOff);

    const KorBinaryOutputValues before = out2.Values();
    // Mode 7 uses no value, so Value=5 is ignored and the three fields keep what they had.
    out2.ReadASCIIParams(File("seven", "[BinaryOutput2]\r\nMode=7\r\nValue=5\r\n"));
    EXPECT_EQ(out2.Values().BinaryOpMode, kBinDirection);
    EXPECT_EQ(out2.Values().Power, before.Power);
    EXPECT_EQ(out2.Values().cosphi, before.cosphi);
    EXPECT_EQ(out2.Values().VoltageInPercent, before.VoltageInPercent);

    out2.ReadASCIIParams(File("eight", "[BinaryOutput2]\r\nMode=8\r\nValue=-0.7\r\n"));
    // The mode is read before the value: -0.7 goes to the field of mode 8, not by the mode 7 held
    // until now.
    EXPECT_EQ(out2.Values().cosphi, -0.7);
    EXPECT_EQ(out2.Values().VoltageInPercent, before.VoltageInPercent);

    const struct {
        const char* mode;
        double KorBinaryOutputValues::*field;
        double def;
    } missing[] = {{"3", &KorBinaryOutputValues::Power, 0.0},
                   {"8", &KorBinaryOutputValues::cosphi, 1.0},
                   {"9", &KorBinaryOutputValues::VoltageInPercent, 90.0}};
    for (const auto& m : missing) {
        // 42 is none of the defaults, so a field the reader left alone would be noticed.
        Stored(out2).*m.field = 42;
        out2.ReadASCIIParams(File(std::string("m") + m.mode, std::string("[BinaryOutput2]\r\nMode=") + m.mode + "\r\n"));
        EXPECT_EQ(out2.Values().*m.field, m.def) << m.mode;
    }
}
