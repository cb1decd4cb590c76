// Network parameters: the device configuration file's section, the device
// parameter file's section, the getters and the print lines, on real files.
#include "common/KorTestTree.h"

#include "KorQDev/net/KorPrConnection.h"

#include "Tamro32/ini/IniValues.h"

#include "Util/Line.h"
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kortest;

namespace {

// Each test gets freshly initialized network parameters. File notes each path it creates and
// TearDown removes those files, so a test needs no clean-up of its own.
class PrConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { net.Initialize(); }

    std::string File(const std::string& name, const std::string& text = {})
    {
        // The name is added after a dot without a separator, so the file lies beside dir.Path()
        // and not below it. That is why every path is recorded for removal.
        const std::string path = dir.Path() + "." + name;
        // Binary mode keeps the \r\n of the texts unchanged. The temporary stream closes at the
        // end of the statement, so the file is complete before its path is used.
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const auto& f : files)
            std::remove(f.c_str());
    }
    std::string Read(const std::string& path, const char* section, const char* key)
    {
        std::string value;
        tamro::import(path.c_str(), section, key, value, "<none>");
        return value;
    }

    TempInfoFile dir; // a temporary directory for the files
    std::vector<std::string> files;
    XCfgManager manager;
    KorPrConnection net{&manager};
};

} // namespace

TEST_F(PrConnectionTest, NewStorageAndMissingSectionHaveTheirOwnDefaults)
{
    EXPECT_EQ(net.GetNetMode(), kordev::kNetThreeWire);
    EXPECT_EQ(net.GetNominalVoltage(), 10000.0);
    EXPECT_EQ(net.GetConvU(), 1);
    EXPECT_EQ(net.GetConvVoltagePrimary(), 10000.0);
    EXPECT_EQ(net.GetConvVoltageSecondary(), 280.0);

    // Import does not keep old values for missing keys: without its section the nominal voltage
    // goes from 10000 to 230 and ConvU from 1 to 0.
    net.Import(File("kqd", "[Other]\r\nX=1\r\n"));
    EXPECT_EQ(net.GetFrequency(), 1);
    EXPECT_EQ(net.GetNetMode(), kordev::kNetFourWire);
    EXPECT_EQ(net.GetNominalVoltage(), 230.0);
    EXPECT_EQ(net.GetConvU(), 0);
    EXPECT_EQ(net.GetConvI(), 0);
    EXPECT_EQ(net.GetConvVoltagePrimary(), 1000.0);
    EXPECT_EQ(net.GetConvVoltageSecondary(), 100.0);
    EXPECT_EQ(net.GetConvCurrentPrimary(), 1000.0);
    EXPECT_EQ(net.GetConvCurrentSecondary(), 1.0);
}

TEST_F(PrConnectionTest, NetModeCodesReadAndWriteBack)
{
    const struct {
        const char* code;
        // Several file codes share one mode, so a rewrite normalizes them: "2" reads as 3 and
        // comes back as "1". The unknown "7" reads as 0, which is written as "3".
        int read;
        const char* written;
    } cases[] = {{"0", 1, "0"}, {"1", 3, "1"}, {"2", 3, "1"}, {"3", 4, "3"}, {"4", 4, "3"}, {"7", 0, "3"}};
    for (const auto& c : cases) {
        const std::string in = File(std::string("in") + c.code, std::string("[KorPrConnection]\r\nNetMode=") + c.code + "\r\n");
        net.Import(in);
        EXPECT_EQ(net.GetNetMode(), c.read) << c.code;
        const std::string out = File(std::string("out") + c.code);
        ASSERT_EQ(net.Export(out), 1);
        EXPECT_EQ(Read(out, "KorPrConnection", "NetMode"), c.written) << c.code;
    }
}

TEST_F(PrConnectionTest, OnlyExactNoMeansNoTransformer)
{
    // The comparison is case-sensitive. "no" counts as a transformer, and Export then writes
    // "Yes", so the spelling read in is not preserved.
    net.Import(File("kqd", "[KorPrConnection]\r\nConvU=no\r\nConvI=No\r\n"));
    EXPECT_EQ(net.GetConvU(), 1);
    EXPECT_EQ(net.GetConvI(), 0);
    const std::string out = File("out");
    ASSERT_EQ(net.Export(out), 1);
    EXPECT_EQ(Read(out, "KorPrConnection", "ConvU"), "Yes");
    EXPECT_EQ(Read(out, "KorPrConnection", "ConvI"), "No");
}

TEST_F(PrConnectionTest, ParameterFileRoundTripAndUnknownCodesKeepTheValue)
{
    const std::string par = File("par");
    net.MakeASCIIParams(par);
    EXPECT_EQ(Read(par, "NetworkParameter", "Type"), "2");
    EXPECT_EQ(Read(par, "NetworkParameter", "Frequency"), "50");
    EXPECT_EQ(Read(par, "NetworkParameter", "ConvUSec"), "280");

    // Unlike Import, this reader leaves a value alone when its code is unknown: Type=9 and
    // Frequency=55 change nothing. The rest of the section is still read, so ConvUPrim becomes
    // 20000.
    net.ReadASCIIParams(File("odd", "[NetworkParameter]\r\nType=9\r\nFrequency=55\r\nConvUPrim=20000\r\n"));
    EXPECT_EQ(net.GetFrequency(), 1);
    EXPECT_EQ(net.GetNetMode(), kordev::kNetThreeWire);
    EXPECT_EQ(net.GetConvVoltagePrimary(), 20000.0);

    net.ReadASCIIParams(File("sixty", "[NetworkParameter]\r\nType=3\r\nFrequency=60\r\n"));
    EXPECT_EQ(net.GetFrequency(), 2);
    EXPECT_EQ(net.GetNetMode(), kordev::kNetFourWire);
}

TEST_F(PrConnectionTest, PrepareConvertionTakesThePrimaryOnlyWithATransformer)
{
    net.PrepareConvertion();
    EXPECT_EQ(net.GetNominalVoltage(), 10000.0);
    // With ConvU=No the primary of 20000 is ignored and the nominal voltage stays at the 400 from
    // the file.
    net.Import(File("kqd", "[KorPrConnection]\r\nConvU=No\r\nNominalVoltage=400\r\nConvVoltagePrimary=20000\r\n"));
    net.PrepareConvertion();
    EXPECT_EQ(net.GetNominalVoltage(), 400.0);
}

TEST_F(PrConnectionTest, PrintLines)
{
    ui::FakeDrawContext dc(2000, 3000);
    LinePrinter printer(&dc);
    net.GetPrintLines(&printer);
    std::vector<std::string> lines;
    for (const auto& l : printer.Lines())
        lines.push_back(l->GetText());
    // Voltages are stored in volts and printed in kilovolts, so 280 becomes 0.28 kV. A transformer
    // that is present adds its primary and secondary lines; the absent current transformer prints
    // one line only.
    const std::vector<std::string> expected = {
        "Netzwerkparameter:", "  Netzart\t:\tDreileiter, beliebige Belastung", "  Netzfrequenz\t:\t50 Hz",
        "  Spannungswandler\t:\tJa", "  Primärspannung\t:\t10 kV", "  Sekundärspannung\t:\t0.28 kV",
        "  Stromwandler\t:\tNein"};
    EXPECT_EQ(lines, expected);
}
