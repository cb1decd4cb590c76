// The device-state dialog's logic on controls in memory: the texts of each
// key's values, the capacity, the times in the PC's zone, a failed read,
// the bytes handed over, and help.
#include "common/ScopedZone.h"

#include "KorQDev/operate/DeviceStateDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kordev;

namespace {

// What a field shows when its key is missing, empty or holds an unknown word: 49 dashes.
const std::string kUnknown(49, '-');

std::string StatusFile(const std::string& lines) { return "[DeviceStatus]\r\n" + lines; }

// Plays the device: a test sets the file and the result code, and the source notes for each read
// whether a progress window was asked for.
class ScriptedStatus : public DeviceStatusSource {
public:
    uint32_t ReadDeviceStatus(std::string& bytes, bool withProgress) override
    {
        progress.push_back(withProgress);
        // On an error the caller's buffer stays untouched, so a test can tell a kept value from an
        // overwritten one.
        if (code == 0)
            bytes = file;
        return code;
    }
    std::string file;
    uint32_t code = 0;
    std::vector<bool> progress;
};

} // namespace

// The number in each case is the index into DeviceStateFields: 0 to 2 are recording type, state
// and buffer, 3 and 4 the oldest and newest value, 5 the capacity, 6 and 7 the entry counts.
// Keywords are compared with their case, so "running" is unknown. The counts are shown as they
// stand, even "viele", and only an empty one becomes dashes.
TEST(DeviceStateText, EachKeysValues)
{
    struct Case {
        const char* line;
        size_t field;
        std::string shown;
    } cases[] = {
        {"MeasRecordingType=NoMeasRecording", 0, "Keine Messung gestartet"},
        {"MeasRecordingType=Infinite", 0, "Messung gestartet"},
        {"MeasRecordingType=StartAtTime", 0, "Messung ab Zeitpunkt starten"},
        {"MeasRecordingType=Interval", 0, "Messung über Zeitintervall"},
        {"MeasRecordingType=interval", 0, kUnknown},
        {"MeasState=NotStarted", 1, "Messung nicht gestartet"},
        {"MeasState=Waiting", 1, "Wartend bis Zeitbedingung erfüllt"},
        {"MeasState=Running", 1, "Messung läuft"},
        {"MeasState=running", 1, kUnknown},
        {"MeasState=Stopped", 1, "Messung angehalten"},
        {"Buffer=Normal", 2, "OK"},
        {"Buffer=Overrun", 2, "Puffer übergelaufen"},
        {"Buffer=Full", 2, "Puffer voll"},
        {"Buffer=", 2, kUnknown},
        {"OldestMeasValue=", 3, kUnknown},
        {"OldestMeasValue=kein Datum", 3, kUnknown},
        {"NrOfPossibleEntries=100000", 6, "100000"},
        {"NrOfPossibleEntries=viele", 6, "viele"},
        {"NrOfUsedEntries=", 7, kUnknown},
        {"NrOfUsedEntries=42", 7, "42"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(StatusFileFields(StatusFile(std::string(k.line) + "\r\n"))[k.field], k.shown) << k.line;
    DeviceStateFields missing;
    missing.fill(kUnknown);
    EXPECT_EQ(StatusFileFields(StatusFile("")), missing) << "every missing key, the capacity too";
    // The key is valid but stands in another section, so it does not count.
    EXPECT_EQ(StatusFileFields("[Other]\r\nMeasState=Running\r\n"), missing);
}

// Seconds are split into days (T), hours, minutes and seconds, and parts that are zero are left
// out: 90061 = 86400 + 3600 + 60 + 1. The blank after a day, hour or minute part stays even at the
// end, as in "1 m ", and 0 gives an empty text. The largest 32-bit value is 49710 days with 23295
// s left over, which is 6 h 28 m 15 s.
TEST(DeviceStateText, Capacity)
{
    struct Case {
        const char* value;
        std::string shown;
    } cases[] = {
        {"90061", "1 T 1 h 1 m 1 s"}, {"60", "1 m "}, {"3600", "1 h "}, {"0", ""},
        {"86400", "1 T "},            {"59", "59 s"}, {"4294967295", "49710 T 6 h 28 m 15 s"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(FormatCapacity(k.value), k.shown) << k.value;
        EXPECT_EQ(StatusFileFields(StatusFile(std::string("MeasCapacity=") + k.value + "\r\n"))[5], k.shown);
    }
    // An empty value must not be converted as if it were the largest 32-bit number; it counts as
    // unknown.
    EXPECT_EQ(StatusFileFields(StatusFile("MeasCapacity=\r\n"))[5], kUnknown) << "not 49710 T 6 h 28 m 15 s";
}

TEST(DeviceStateText, TimesInThePcsZone)
{
    // The device's times are taken as UTC and shown in the zone of the PC. Berlin adds one hour in
    // winter and two in summer, so both seasons are checked, as well as a shift that crosses into
    // the next year.
    kortest::ScopedZoneAndLocale zone("Europe/Berlin", "C");
    EXPECT_EQ(FormatDeviceTime("2003-02-01 10:30:00"), "01-02-2003 11:30:00");
    EXPECT_EQ(FormatDeviceTime("2003-07-01 10:30:00"), "01-07-2003 12:30:00") << "summer time";
    EXPECT_EQ(FormatDeviceTime("2003-12-31 23:30:05"), "01-01-2004 00:30:05");
    // The formatter itself returns an empty text for something that is no time; the dashes come
    // later, from StatusFileFields.
    EXPECT_EQ(FormatDeviceTime(""), "");
    EXPECT_EQ(FormatDeviceTime("gestern"), "");
    const auto fields =
        StatusFileFields(StatusFile("OldestMeasValue=2003-02-01 10:30:00\r\nNewestMeasValue=2003-02-02 00:00:00\r\n"));
    EXPECT_EQ(fields[3], "01-02-2003 11:30:00");
    EXPECT_EQ(fields[4], "02-02-2003 01:00:00");
}

TEST(DeviceStateText, TheDevicesFormReadsAlikeUnderEveryLocale)
{
    for (const char* locale : {"C", "de_DE.utf8", "en_US.utf8"}) {
        kortest::ScopedZoneAndLocale zone("UTC", locale);
        // A locale that is not installed on the machine is skipped, since its case would prove
        // nothing.
        if (!zone.HaveLocale())
            continue;
        // The dotted form is day first under every locale: this is 2 January, even under en_US.
        // Seconds may be missing and then count as 0, while 30 February and hour 24 are refused
        // and not carried over into the next day.
        EXPECT_EQ(FormatDeviceTime("02.01.2024 10:30:05"), "02-01-2024 10:30:05") << locale;
        EXPECT_EQ(FormatDeviceTime("02.01.2024 10:30"), "02-01-2024 10:30:00") << locale;
        EXPECT_EQ(FormatDeviceTime("2024-01-02 10:30:05"), "02-01-2024 10:30:05") << locale;
        EXPECT_EQ(FormatDeviceTime("31.12.2037 23:59:59"), "31-12-2037 23:59:59") << locale;
        EXPECT_EQ(FormatDeviceTime("30.02.2024 10:30:05"), "") << locale;
        EXPECT_EQ(FormatDeviceTime("02.01.2024 24:00:00"), "") << locale;
    }
    kortest::ScopedZoneAndLocale english("UTC", "en_US.utf8");
    // Read as month/day because the locale is American: 1/2 is 2 January. This form is tried only
    // where the device's own form does not fit.
    if (english.HaveLocale())
        EXPECT_EQ(FormatDeviceTime("1/2/2024 10:30:05 AM"), "02-01-2024 10:30:05") << "the PC's form where the device's does not fit";
}

TEST(DeviceStateText, AFileOnDisk)
{
    testsupport::TempDir dir;
    const std::string path = dir / "status.ini";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is read.
    std::ofstream(path) << StatusFile("MeasState=Waiting\r\nNrOfUsedEntries=7\r\n");
    const DeviceStateFields fields = ShowStatusFile(path);
    EXPECT_EQ(fields[1], "Wartend bis Zeitbedingung erfüllt");
    EXPECT_EQ(fields[7], "7");
    EXPECT_EQ(ShowStatusFile(dir / "missing.ini")[1], kUnknown);
}

class DeviceStateDlgTest : public ::testing::Test {
protected:
    // The controls carry a placeholder text, so a test can see that OnInitDialog really clears
    // them. They are added before OnInitDialog runs, because it works on controls that must
    // already exist.
    DeviceStateDlgTest()
    {
        for (int id : kDeviceStateFieldIds)
            c.AddControl(id, "STATIC").text = "Vorlage";
        model.OnInitDialog();
    }
    tamro::MemoryPageControls c;
    ScriptedStatus source;
    // Declared last because it is built from the controls and the source, which have to exist
    // first.
    DeviceStateDlgModel model{c, source};
};

TEST_F(DeviceStateDlgTest, StartsEmptyThenShowsTheFileWithAProgressWindow)
{
    for (int id : kDeviceStateFieldIds)
        EXPECT_EQ(c.GetText(id), "") << id;
    source.file = StatusFile("MeasRecordingType=Interval\r\nMeasState=Waiting\r\nBuffer=Full\r\nMeasCapacity=60\r\n");
    model.OnReceiveStatus();
    // The button asks for exactly one read, and with the progress window.
    EXPECT_EQ(source.progress, std::vector<bool>{true});
    EXPECT_EQ(c.GetText(kStateKindText), "Messung über Zeitintervall");
    EXPECT_EQ(c.GetText(kStateMeasText), "Wartend bis Zeitbedingung erfüllt");
    EXPECT_EQ(c.GetText(kStateBufferText), "Puffer voll");
    EXPECT_EQ(c.GetText(kStateCapacityText), "1 m ");
    // The file has no such key. After a successful read each field is rewritten, so the empty text
    // gives way to the dashes.
    EXPECT_EQ(c.GetText(kStateOldestText), kUnknown);
}

TEST_F(DeviceStateDlgTest, AFailedReadKeepsTheFieldsSilently)
{
    source.file = StatusFile("MeasState=Running\r\n");
    model.OnReceiveStatus();
    // The second read fails although the file now says Stopped. The field must keep the text of
    // the first read, and the dialog shows no message of its own.
    source.code = 0x1000B;
    source.file = StatusFile("MeasState=Stopped\r\n");
    model.OnReceiveStatus();
    EXPECT_EQ(c.GetText(kStateMeasText), "Messung läuft");
    EXPECT_TRUE(c.Messages().empty());
}

TEST_F(DeviceStateDlgTest, TheBytesAreAppendedOnlyAfterASuccessfulRead)
{
    CGlbMem data;
    // The block is not empty at the start, so appending can be told from overwriting: after the
    // good read it holds "abc" followed by the file.
    data.AddTail(3, "abc");
    DeviceStateFields fields;
    source.code = 0x1000B;
    // The source's error code comes back unchanged and nothing is appended.
    EXPECT_EQ(ReadDeviceStatus(source, fields, &data, false), 0x1000Bu);
    EXPECT_EQ(data.GetSize(), 3u);
    source.code = 0;
    source.file = StatusFile("Buffer=Normal\r\n");
    EXPECT_EQ(ReadDeviceStatus(source, fields, &data, false), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetPtr()), data.GetSize()), "abc" + source.file);
    EXPECT_EQ(fields[2], "OK");
    EXPECT_EQ(source.progress, (std::vector<bool>{false, false}));
}

TEST_F(DeviceStateDlgTest, HelpOpensTopic0x20090)
{
    // The call with false reports the request as handled but opens nothing; only OnHelp leads to a
    // help call here. The topic 0x20090 is 0x20000 + 144.
    EXPECT_TRUE(model.OnHelpInfo(false));
    EXPECT_TRUE(c.HelpCalls().empty());
    model.OnHelp();
    ASSERT_EQ(c.HelpCalls().size(), 1u);
    EXPECT_EQ(c.HelpCalls()[0].data, 0x20000u + 144u);
}
