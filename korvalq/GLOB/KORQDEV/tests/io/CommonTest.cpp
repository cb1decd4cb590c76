// Common measurement settings: the device configuration file's section, the
// device parameter file's section with the time-base codes, the getters and
// the print lines, on real files, in a tree with the network parameters.
#include "common/KorTestTree.h"
#include "common/ScopedZone.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"
#include "KorQDev/net/KorPrConnection.h"

#include "Tamro32/ini/IniValues.h"

#include "Util/Line.h"
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kortest;

namespace {

// Builds a stamp from UTC date parts. The seconds default to 0 because neither file form keeps
// them, so a time read back compares equal to one built here.
CPQUTCTimeStamp Utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(year, month, day, hour, minute, second, 0);
}

// The common settings sit in one tree with the network parameters, whose frequency decides which
// time-base table applies. Tests change the live values through Stored() and SetFrequency(), then
// look at the files, getters or print lines.
class CommonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kordev::EnsureStarted();
        auto n = std::make_unique<KorPrConnection>(&manager);
        n->SetName(kordev::LoadString(kordev::kNetworkNameId));
        // The plain pointer is taken before the object is moved into the tree, which leaves n
        // empty. It does not own the object.
        net = n.get();
        auto c = std::make_unique<KorCommon>(&manager);
        c->SetName(kordev::LoadString(kordev::kCommonNameId));
        common = c.get();
        root.Add(std::move(n));
        root.Add(std::move(c));
        // The children are not initialized one by one, so this call must come after both have been
        // added.
        root.Initialize();
    }
    void TearDown() override
    {
        for (const auto& f : files)
            std::remove(f.c_str());
    }
    // Writes the text byte for byte, so "\r\n" stays as given, and closes the file before
    // returning. The same name gives the same path and replaces the old content, which lets loops
    // reuse "kqd" or "par". A path noted twice is harmless, since the result of the second remove
    // is ignored.
    std::string File(const std::string& name, const std::string& text = {})
    {
        const std::string path = dir.Path() + "." + name;
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
        return path;
    }
    std::string Read(const std::string& path, const char* section, const char* key)
    {
        std::string value;
        tamro::import(path.c_str(), section, key, value, "<none>");
        return value;
    }
    // Writable access to the values the getters read. The cast is unchecked and relies on common
    // being a KorCommon.
    KorCfgCommonDataStorage& Stored() { return *static_cast<KorCfgCommon*>(common->GetCfgData())->Values(); }
    void SetFrequency(int code)
    {
        // Code 1 selects the 50 Hz table and code 2 the other one: time base 13 is 16 in the first
        // and 24 in the second.
        static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values()->Frequency = code;
    }
    std::vector<std::string> PrintLines()
    {
        ui::FakeDrawContext dc(2000, 3000);
        LinePrinter printer(&dc);
        common->GetPrintLines(&printer);
        std::vector<std::string> lines;
        // The texts are copied out because the printer and its lines end with this function.
        for (const auto& l : printer.Lines())
            lines.push_back(l->GetText());
        return lines;
    }

    TempInfoFile dir; // a temporary directory for the files
    std::vector<std::string> files;
    // Declared before root, so the manager outlives the tree built on it.
    XCfgManager manager;
    RootCtr root{&manager};
    KorPrConnection* net = nullptr;
    KorCommon* common = nullptr;
};

} // namespace

TEST_F(CommonTest, NewStorageAndMissingSectionHaveTheirOwnDefaults)
{
    // New storage starts with codes 7 and 15, while an import without the section gives 1 and 19.
    // The two sets of defaults differ on purpose in this test and must not be merged unnoticed.
    EXPECT_EQ(common->GetTimebaseContinuousUI(), 7);
    EXPECT_EQ(common->GetTimebaseContinuous(), 15);
    EXPECT_EQ(common->GetRecordingMode(), 0);
    const auto now = CPQUTCTimeStamp::GetCurrentUTCTime().GetSecondsSince1970();
    // The start is taken from the clock when the storage is made, hence the tolerance of 60
    // seconds. The stop has no tolerance: it lies exactly 7 days later, 604800 seconds.
    EXPECT_NEAR(double(Stored().RecordingStart.GetSecondsSince1970()), double(now), 60.0);
    EXPECT_EQ(Stored().RecordingStop.GetSecondsSince1970() - Stored().RecordingStart.GetSecondsSince1970(),
              7u * 86400u);

    // Set to 1 so that the fall back to 0 can be seen.
    Stored().FlickerMode = Stored().PowerMode = Stored().StorageMode = 1;
    common->Import(File("kqd", "[Other]\r\nX=1\r\n"));
    EXPECT_EQ(common->GetTimebaseContinuousUI(), 1);
    EXPECT_EQ(common->GetTimebaseContinuous(), 19);
    EXPECT_EQ(common->GetFlickerMode(), 0);
    EXPECT_EQ(common->GetPowerMode(), 0);
    EXPECT_EQ(common->GetStorageMode(), 0);
}

TEST_F(CommonTest, ConfigurationFileRoundTripDropsSeconds)
{
    Stored().RecordingMode = 2;
    Stored().RecordingStart = Utc(2005, 3, 15, 9, 7, 42);
    // The seconds are cut off, not rounded: 23:59:59 is written as 23,59 and does not move to the
    // next day.
    Stored().RecordingStop = Utc(2005, 12, 1, 23, 59, 59);
    Stored().TimebaseContinuousUI = 13;
    const std::string path = File("kqd");
    ASSERT_NE(common->Export(path), 0);
    EXPECT_EQ(Read(path, "KorCommon", "RecordingStart"), "15,3,2005,9,7");
    EXPECT_EQ(Read(path, "KorCommon", "RecordingStop"), "1,12,2005,23,59");

    // A second manager and object share nothing with the first, so what they hold after the import
    // came through the file or from their own defaults.
    XCfgManager other;
    KorCommon back(&other);
    back.Initialize();
    back.Import(path);
    const auto& s = *static_cast<KorCfgCommon*>(back.GetCfgData())->Values();
    EXPECT_EQ(s.RecordingMode, 2);
    EXPECT_EQ(s.RecordingStart, Utc(2005, 3, 15, 9, 7));
    EXPECT_EQ(s.RecordingStart.GetSecondsSince1970() % 60, 0u);
    EXPECT_EQ(s.RecordingStart.GetMilliseconds(), 0);
    EXPECT_EQ(s.RecordingStop, Utc(2005, 12, 1, 23, 59));
    EXPECT_EQ(s.TimebaseContinuousUI, 13);
    // 15 shows that the key was written, as an import without it would have given 19.
    EXPECT_EQ(s.TimebaseContinuous, 15);
}

TEST_F(CommonTest, ExportStopsAtTheFirstFailedWrite)
{
    // The folders in this path do not exist, so the first write fails and Export returns 0.
    EXPECT_EQ(common->Export(dir.Path() + ".missing/sub/geraet.kqd"), 0);
}

// Times that form no date of the stamps' range leave the stored time (the
// stamp would wrap them into another time).
TEST_F(CommonTest, UnfitTimesLeaveTheStoredTime)
{
    const auto stored = Utc(2010, 6, 1, 12, 0);
    // Besides texts with missing parts or letters, these hold day 0, 31 February, month 13, hour
    // 24 and minute 60. The years 1969 and 2106 lie just outside the accepted 1970 to 2105.
    const char* kqdTimes[] = {"", "15,3,2005", "15,3,2005,9", "0,3,2005,9,0", "31,2,2005,9,0", "15,13,2005,9,0",
                              "15,3,1969,9,0", "15,3,2106,9,0", "15,3,2005,24,0", "15,3,2005,9,60", "x,y,z,1,2"};
    for (const char* text : kqdTimes) {
        SCOPED_TRACE(text);
        Stored().RecordingStart = stored;
        common->Import(File("kqd", std::string("[KorCommon]\r\nRecordingStart=") + text + "\r\n"));
        EXPECT_EQ(Stored().RecordingStart, stored);
    }
    // This form takes colons only, so the dotted form used in print is refused. 2005 is no leap
    // year, which rules out its 29 February; the same day in 2004 is accepted below.
    const char* paramTimes[] = {"", "15:03:2005", "15.03.2005 09:00", "29:02:2005:09:00", "01:01:2106:00:00",
                                "01:01:1969:00:00", "01:01:2005:25:00"};
    for (const char* text : paramTimes) {
        SCOPED_TRACE(text);
        Stored().RecordingStart = stored;
        common->ReadASCIIParams(
            File("par", std::string("[GlobalMeasurement]\r\nRecordingMode=1\r\nRecordingStart=") + text + "\r\n"));
        // The new mode shows that the section was read and that only its time was refused.
        EXPECT_EQ(Stored().RecordingMode, 1);
        EXPECT_EQ(Stored().RecordingStart, stored);
    }
    // The edges of the range are dates.
    common->Import(File("kqd", "[KorCommon]\r\nRecordingStart=31,12,2105,23,59\r\nRecordingStop=1,1,1970,0,0\r\n"));
    EXPECT_EQ(Stored().RecordingStart, Utc(2105, 12, 31, 23, 59));
    // The first second of 1970 is a valid time with the value 0, so 0 cannot be used to mean "no
    // time".
    EXPECT_EQ(Stored().RecordingStop.GetSecondsSince1970(), 0u);
    common->ReadASCIIParams(File("par", "[GlobalMeasurement]\r\nRecordingMode=1\r\nRecordingStart=29:02:2004:07:05\r\n"));
    EXPECT_EQ(Stored().RecordingStart, Utc(2004, 2, 29, 7, 5));
}

TEST_F(CommonTest, ParameterFileWritesTimesByRecordingMode)
{
    Stored().RecordingStart = Utc(2005, 3, 5, 9, 7);
    Stored().RecordingStop = Utc(2005, 4, 1, 0, 0);
    struct Case {
        int mode;
        const char *start, *stop;
    };
    // Mode 0 writes neither time, mode 1 the start and mode 2 both. Here the parts are padded and
    // split by colons, 05:03:2005:09:07, while the configuration file has them unpadded with
    // commas.
    for (const Case& c : {Case{0, "<none>", "<none>"}, Case{1, "05:03:2005:09:07", "<none>"},
                          Case{2, "05:03:2005:09:07", "01:04:2005:00:00"}}) {
        SCOPED_TRACE(c.mode);
        Stored().RecordingMode = c.mode;
        // One file per mode, as a time key left by an earlier mode would hide that the current one
        // wrote none.
        const std::string path = File("par" + std::to_string(c.mode));
        common->MakeASCIIParams(path);
        EXPECT_EQ(Read(path, "GlobalMeasurement", "RecordingMode"), std::to_string(c.mode));
        EXPECT_EQ(Read(path, "GlobalMeasurement", "RecordingStart"), c.start);
        EXPECT_EQ(Read(path, "GlobalMeasurement", "RecordingStop"), c.stop);
    }
    // Mode 1 reads only the start; the stop stays.
    const auto stop = Stored().RecordingStop;
    common->ReadASCIIParams(File("par", "[GlobalMeasurement]\r\nRecordingMode=1\r\nRecordingStart=01:02:2006:03:04\r\n"
                                        "RecordingStop=01:02:2007:03:04\r\n"));
    EXPECT_EQ(Stored().RecordingStart, Utc(2006, 2, 1, 3, 4));
    EXPECT_EQ(Stored().RecordingStop, stop);
}

TEST_F(CommonTest, ParameterFileKeysInOrder)
{
    Stored().FlickerMode = 1;
    Stored().StorageMode = 1;
    const std::string path = File("par");
    common->MakeASCIIParams(path);
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the whole file is read, including its
    // line ends.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // StorageMode appears under the key OverwriteMem. The time keys are absent because the mode is
    // 0, and the base times 10 and 1 belong to the new storage's codes 7 and 15.
    EXPECT_EQ(text, "[GlobalMeasurement]\r\nFlickerMode=1\r\nPowerMode=0\r\nRecordingMode=0\r\nOverwriteMem=1\r\n"
                    "BaseTimeUI=10\r\nBaseTime=1\r\n");
}

TEST_F(CommonTest, BaseTimesReadBackAsTheFirstRow)
{
    struct Case {
        int frequency;
        const char* key;
        int value;
        int code; // expected, from 99
    };
    // BaseTime does not depend on the frequency here: 600 gives code 26 with both. BaseTimeUI
    // does: 16 is code 13 at frequency 1 but code 9 at 2. 32320 and 864000 % 65536 = 12032 are
    // what 360000 and 864000 leave in sixteen bits; such wrapped values match no row, so the code
    // stays.
    const Case cases[] = {
        {1, "BaseTime", 600, 26},   {1, "BaseTime", 7200, 31},  {2, "BaseTime", 600, 26},
        {1, "BaseTimeUI", 16, 13},  {2, "BaseTimeUI", 16, 9},   {1, "BaseTimeUI", 32320, 99},
        {1, "BaseTime", 7, 99},     {1, "BaseTimeUI", 1, 1},    {2, "BaseTimeUI", 864000 % 65536, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value) + " at " + std::to_string(c.frequency));
        SetFrequency(c.frequency);
        // 99 marks a code the reader did not touch.
        Stored().TimebaseContinuousUI = Stored().TimebaseContinuous = 99;
        common->ReadASCIIParams(
            File("par", "[GlobalMeasurement]\r\n" + std::string(c.key) + "=" + std::to_string(c.value) + "\r\n"));
        const bool ui = std::string(c.key) == "BaseTimeUI";
        EXPECT_EQ(ui ? common->GetTimebaseContinuousUI() : common->GetTimebaseContinuous(), c.code);
        // The missing other key reads as 1.
        EXPECT_EQ(ui ? common->GetTimebaseContinuous() : common->GetTimebaseContinuousUI(), ui ? 15 : 1);
    }
}

TEST_F(CommonTest, BaseTimeUIBeyondSixteenBitsOrWithoutRowIsNotWritten)
{
    struct Case {
        int frequency, code;
        const char* written;
    };
    // Code 26 at frequency 1 gives 60000, which still fits below 65536 and is written. A larger
    // value is left out rather than wrapped into a wrong one. Code 13 shows the frequency at work:
    // 16 steps of 10 ms make 160 ms, 24 steps of 1/120 s make 200 ms.
    const Case cases[] = {{1, 29, "<none>"}, {2, 29, "<none>"}, {1, 28, "<none>"}, {1, 27, "<none>"},
                          {2, 25, "43200"},  {1, 26, "60000"},  {1, 13, "16"},     {2, 13, "24"},
                          {1, 14, "<none>"}, {1, 1, "1"},       {1, 31, "<none>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.frequency));
        SetFrequency(c.frequency);
        Stored().TimebaseContinuousUI = c.code;
        Stored().TimebaseContinuous = c.code;
        const std::string path = File("par" + std::to_string(c.frequency) + "_" + std::to_string(c.code));
        common->MakeASCIIParams(path);
        EXPECT_EQ(Read(path, "GlobalMeasurement", "BaseTimeUI"), c.written);
    }
    SetFrequency(1);
    Stored().TimebaseContinuous = 31;
    const std::string path = File("par31");
    common->MakeASCIIParams(path);
    EXPECT_EQ(Read(path, "GlobalMeasurement", "BaseTime"), "7200");
    // The same file is used again on purpose. Code 14 writes no BaseTime and the writer does not
    // clear the old section, so the 7200 of code 31 remains.
    Stored().TimebaseContinuous = 14;
    common->MakeASCIIParams(path);
    EXPECT_EQ(Read(path, "GlobalMeasurement", "BaseTime"), "7200"); // no row: not written again
}

TEST_F(CommonTest, PrintLinesShowUtc)
{
    std::optional<ScopedZoneAndLocale> zone;
    // In Berlin these times would read 10:07 and, in summer time, 00:00 on 2 July. The expected
    // lines keep 09:07 and 22:00, so a slip into local time would show.
    zone.emplace("Europe/Berlin", "C");
    Stored().RecordingMode = 2;
    Stored().RecordingStart = Utc(2005, 3, 15, 9, 7);
    Stored().RecordingStop = Utc(2005, 7, 1, 22, 0);
    Stored().TimebaseContinuousUI = 13;
    const std::vector<std::string> expected = {
        "allgemeine Messeinstellungen:",
        "  Flickerwerte berechnen als\t:\tPst, Plt",
        "  Methode der Leistungsberechnung\t:\tklassisch",
        "  Aufzeichnen\t:\tZeitraum",
        "  Aufzeichnungsbeginn\t:\t15.03.2005 09:07",
        "  Aufzeichnungsende\t:\t01.07.2005 22:00",
        "  Speicherbetriebsart\t:\tnicht überschreiben",
        "  Zeitbasis für kontinuierliche",
        "  Messung mit MIN/MAX-Werten",
        "    für Spannung und Strom\t:\t160 ms",
        "    für sonstige Größen\t:\t1 s",
    };
    EXPECT_EQ(PrintLines(), expected);
    // The zone is held in an optional so that it can end here; the lines below contain no times.
    zone.reset();

    Stored().RecordingMode = 0;
    Stored().FlickerMode = Stored().PowerMode = Stored().StorageMode = 1;
    SetFrequency(2);
    const auto lines = PrintLines();
    // Mode 0 drops the lines for start and stop, so 11 lines become 9 and the voltage and current
    // line moves from index 9 to 7.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "  Flickerwerte berechnen als\t:\tAst, Alt");
    EXPECT_EQ(lines[2], "  Methode der Leistungsberechnung\t:\tmodern");
    EXPECT_EQ(lines[3], "  Aufzeichnen\t:\tsofort");
    EXPECT_EQ(lines[4], "  Speicherbetriebsart\t:\tüberschreiben");
    EXPECT_EQ(lines[7], "    für Spannung und Strom\t:\t200 ms");
}

TEST_F(CommonTest, WithoutNetworkParametersTheFiftyHertzTableApplies)
{
    // This object has no tree and so no network parameters to ask for a frequency. Code 13 then
    // gives 16, as at frequency 1, and not 24.
    XCfgManager other;
    KorCommon alone(&other);
    alone.Initialize();
    static_cast<KorCfgCommon*>(alone.GetCfgData())->Values()->TimebaseContinuousUI = 13;
    const std::string path = File("alone");
    alone.MakeASCIIParams(path);
    EXPECT_EQ(Read(path, "GlobalMeasurement", "BaseTimeUI"), "16");
}
