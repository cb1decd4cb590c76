// The device's files on disk: the device configuration file (Import,
// Export), the device parameter and connection-settings files, and the
// parameter print-out.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"
#include "common/KorTestFiles.h"
#include "common/ScopedZone.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinaryOutput.h"
#include "KorQDev/conn/KorDevConnection.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/common/KorCommon.h"

#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ini/IniValues.h"
#include "Tamro32/status/StatusWnd.h"

#include "Util/File.h"
#include "Util/Line.h"
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"
#include "zonaril/Zone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>

using kordev::ConnectionKind;
using kortest::TempFiles;

namespace {

// The tests send device settings through files and compare what comes back, mostly as whole texts.
// A device is changed, exported, imported into a second device and exported again, so a value lost
// on the way shows as a difference in the bytes. Connection configurations come from a fake
// manager that is installed as the program's single instance while a test runs. Zone and locale
// are also state of the program; scoped objects set them and must live as long as the code that
// converts times.
constexpr const char* kPcSection = "KorPCConnection";

// A configuration of a fake kind that keeps keys of its own in the file.
class KeyedCfg : public kortest::FakeCfg {
public:
    using FakeCfg::FakeCfg;
    // The kind is not read here, since it was fixed when the object was made. A missing address
    // gives 3, a missing name or key an empty text.
    void Import(const std::string& path) override
    {
        tamro::import(path.c_str(), kPcSection, "Address", serial.address, 3);
        tamro::import(path.c_str(), kPcSection, "PortName", serial.portName, "");
        tamro::import(path.c_str(), kPcSection, "FakeKey", fakeKey, "");
    }
    int Export(const std::string& path) override
    {
        const char* p = path.c_str();
        // The chain stops at the first value that cannot be written, and the result is then 0,
        // otherwise 1.
        return tamro::ExportValue(p, kPcSection, "Connection", kordev::ConnectionClassName(GetKind())) &&
               tamro::ExportValue(p, kPcSection, "Address", serial.address) &&
               tamro::ExportValue(p, kPcSection, "PortName", serial.portName) &&
               tamro::ExportValue(p, kPcSection, "FakeKey", fakeKey);
    }
    void GetPrintLines(LinePrinter* printer) override
    {
        // This kind prints a single line, where a device without connection prints two; the
        // print-out test counts on that.
        Line line(("Verbindung\t:\t" + description).c_str(), LineAttribute{});
        printer->AddLine(line);
    }
    std::string fakeKey;
};

class KeyedManager : public kortest::FakeConnectionManager {
public:
    // Counts the configurations made, so a test can tell whether an import got as far as asking
    // for one.
    int made = 0;

protected:
    std::unique_ptr<CConnectionCfg> MakeConnectionCfg(ConnectionKind kind) override
    {
        ++made;
        return std::make_unique<KeyedCfg>(kind);
    }
};

class DeviceFilesTest : public ::testing::Test {
protected:
    // The members exist before this body runs, so the instance is never set to an unfinished
    // manager. The destructor puts the other one back while both are still alive.
    DeviceFilesTest() { CKorQDevConnectionmanager::SetInstance(&keyed); }
    ~DeviceFilesTest() override { CKorQDevConnectionmanager::SetInstance(&comm.manager); }

    // The device gets a serial connection of the fake kind.
    static KeyedCfg& Serial(KorDevice& device, KeyedManager& manager)
    {
        // The kind is forced for this one call and the switch taken back, so that later
        // configurations are not forced to be serial.
        manager.chooseNext = true;
        manager.next = ConnectionKind::Serial;
        device.ConfigureConnection(1, 0);
        manager.chooseNext = false;
        // The cast to a reference throws if the device holds a configuration of another class, so
        // no caller goes on with a wrong one.
        return dynamic_cast<KeyedCfg&>(*device.GetConnectionCfg());
    }

    void StartAcrossLocales(const char* reader);

    // Destruction runs upwards from the last member: the keyed manager goes before the fake
    // communication whose manager is the instance again by then.
    kortest::ScopedFakeComm comm;
    KeyedManager keyed;
    XCfgManager manager;
    TempFiles files;
};

// The section names of an INI text in their order.
std::vector<std::string> Sections(const std::string& text)
{
    // The name ends at the first ']', which also drops the '\r' left by getline: "[Settings]\r"
    // gives "Settings". A section that occurs twice is listed twice, so a comparison with the
    // expected order finds it.
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 1 && line[0] == '[')
            names.push_back(line.substr(1, line.find(']') - 1));
    return names;
}

// Each section's lines.
std::map<std::string, std::vector<std::string>> SectionLines(const std::string& text)
{
    // Lines keep their '\r'. Those before the first header go under the empty name, and a repeated
    // section adds to the same list.
    std::map<std::string, std::vector<std::string>> sections;
    std::string current;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line[0] == '[')
            current = line.substr(1, line.find(']') - 1);
        else
            sections[current].push_back(line);
    }
    return sections;
}

// The zone library's local zone for the object's lifetime (tests never
// change the machine's zone).
class ScopedLocalZone {
public:
    // A zone the library does not know leaves Ok() false. Tests have to check it, or they would
    // compare times in a different zone.
    explicit ScopedLocalZone(const char* zone) { ok_ = tzd_setlocalzone(zone) == 0; }
    ~ScopedLocalZone() { tzd_forgetlocalzone(); }
    // A copy would forget the zone a second time, possibly while the first object still needs it.
    ScopedLocalZone(const ScopedLocalZone&) = delete;
    ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

unsigned Mode(const std::string& path)
{
    struct stat st {};
    // The mask keeps the set-id and sticky bits too, so an unexpected one makes the comparison
    // fail. A file that cannot be examined gives 0.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

template <class T>
T& Comp(KorDevice& device, unsigned nameId)
{
    return dynamic_cast<T&>(*kordev::FindComp(&device, nameId));
}

// A value of every component differs from a new device's.
void ChangeAll(KorDevice& device)
{
    // Everything is switched on first, then network, modes, password and outputs get values of
    // their own. The round trip checks section by section that this was enough; a new component
    // with its own section must be changed here as well.
    kortest::EnableAll(device);
    // Frequency code 2 is 60 Hz, which the round trip later reads back as the nominal frequency.
    kortest::SetNetwork(device, kordev::kNetFourWire, 2);
    kortest::SetModes(device, 1, 1);
    auto& conn = Comp<KorDevConnection>(device, kordev::kDevConnectionNameId);
    static_cast<KorCfgDevConnection*>(conn.GetCfgData())->Values()->Password = "4711";
    // The blank belongs to the component's name, which is the loaded text followed by " 1" or "
    // 2".
    for (const char* n : {" 1", " 2"}) {
        auto* out = dynamic_cast<KorBinaryOutput*>(device.GetComp(kordev::LoadString(kordev::kBinaryOutputNameId) + n));
        auto* values = static_cast<KorCfgBinaryOutput*>(out->GetCfgData())->Values();
        values->BinaryOpMode = kordev::kBinCosPhi;
        values->cosphi = 0.9;
    }
}

// The first three sections belong to the device itself and the components begin at index 3, where
// the round trip starts comparing. The names contain blanks where the recording's title does.
// Flicker and work occur among the continuous recordings only.
const std::vector<std::string> kSectionOrder = {
    "KorPCConnection",
    "DataTransfer",
    "TimeSync",
    "KorDevConnection",
    "KorPrConnection",
    "KorBinaryOutput1",
    "KorBinaryOutput2",
    "KorCommon",
    "KorContinuousRecordingSpannung",
    "KorContinuousRecordingStrom",
    "KorContinuousRecordingFrequenz",
    "KorContinuousRecordingWirkleistung",
    "KorContinuousRecordingBlindleistung",
    "KorContinuousRecordingScheinleistung",
    "KorContinuousRecordingLeistungsfaktor",
    "KorContinuousRecordingSymmetrie Strom und Spannung",
    "KorContinuousRecordingFlicker Kurzzeit",
    "KorContinuousRecordingFlicker Langzeit",
    "KorContinuousRecordingOberschwingungsspannung",
    "KorContinuousRecordingOberschwingungsstrom",
    "KorContinuousRecordingTHD",
    "KorWorkRecordingArbeit",
    "KorDistortionRecordingSpannung",
    "KorDistortionRecordingStrom",
    "KorDistortionRecordingFrequenz",
    "KorDistortionRecordingWirkleistung",
    "KorDistortionRecordingBlindleistung",
    "KorDistortionRecordingScheinleistung",
    "KorDistortionRecordingLeistungsfaktor",
    "KorDistortionRecordingSymmetrie Strom und Spannung",
    "KorDistortionRecordingOberschwingungsspannung",
    "KorDistortionRecordingOberschwingungsstrom",
    "KorDistortionRecordingTHD",
};

} // namespace

TEST_F(DeviceFilesTest, ExportOfANewDeviceWritesTheSectionsInOrderForItsOwnerOnly)
{
    KorDevice device(&manager);
    // The name has no extension, so Export() has to add ".kqd"; the last check makes sure that no
    // second file appears under the bare name.
    const std::string path = files.Path("neu");
    EXPECT_EQ(device.Export(path), 1);
    const std::string text = TempFiles::Bytes(path + ".kqd");
    EXPECT_EQ(Sections(text), kSectionOrder);
    // Checking the beginning as text also fixes the line ends and shows that a device without
    // connection writes the class name as its only key there.
    EXPECT_EQ(text.rfind("[KorPCConnection]\r\nConnection=CNoConnectionCfg\r\n[DataTransfer]\r\n", 0), 0u) << text;
    EXPECT_EQ(Mode(path + ".kqd"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(path)) << "written under the extension only";
}

TEST_F(DeviceFilesTest, ExportKeepsTheModeOfAnExistingFile)
{
    KorDevice device(&manager);
    const std::string path = files.File("alt.kqd", "[Fremd]\r\nx=1\r\n");
    // 0640 differs from the 0600 of a new file, so a file that was replaced without taking over
    // its mode would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(device.Export(path), 1);
    EXPECT_EQ(Mode(path), 0640u);
}

TEST_F(DeviceFilesTest, RoundTripKeepsEveryValueAndForeignKeys)
{
    // The zone is set twice, for the C library and for the zone library, so that the expected
    // local time does not depend on the machine.
    kortest::ScopedZoneAndLocale zone{"Europe/Berlin", "C"};
    ScopedLocalZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.Ok());
    KorDevice a(&manager);
    ChangeAll(a);
    KeyedCfg& cfg = Serial(a, keyed);
    cfg.serial.address = 7;
    cfg.serial.portName = "/dev/ttyUSB3";
    cfg.fakeKey = "fremde Art";
    SDataTransferInfo info;
    // The file holds whole seconds. The 678 milliseconds are there to show that they are dropped
    // and come back as 0.
    info.Start = CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 7, 3, 12, 30, 45, 678);
    info.Interval = CPQMSecTimeSpan(15 * 60, 0);
    info.RingBufferSize = 4096;
    a.SetDataTransferInfo(info);
    a.SetTimeSync(true, 30, false);

    // An unchanged device gives the sections to compare with.
    KorDevice fresh(&manager);
    const std::string defaults = files.Path("default.kqd");
    ASSERT_EQ(fresh.Export(defaults), 1);

    // The file already holds an extra key in a known section and a whole section the device does
    // not know. Export() has to write into this content and not start anew.
    const std::string path = files.File("geraet.kqd", "[DataTransfer]\r\nExtra=5\r\n[Fremd]\r\nx=1\r\n");
    ASSERT_EQ(a.Export(path), 1);
    const std::string written = TempFiles::Bytes(path);
    EXPECT_EQ(TempFiles::Value(path, "DataTransfer", "Extra"), "5");
    EXPECT_EQ(TempFiles::Value(path, "Fremd", "x"), "1");
    EXPECT_EQ(TempFiles::Value(path, "DataTransfer", "Start"), "03.07.2026 14:30:45"); // summer time
    EXPECT_EQ(TempFiles::Value(path, "DataTransfer", "SizeRingBuffer"), "4096");
    // Every component's section differs from a new device's.
    auto changed = SectionLines(written);
    // Both maps are filled from real exports. Were a section absent from both, the lookup would
    // create two empty lists, and the comparison for inequality would fail as it should.
    auto unchanged = SectionLines(TempFiles::Bytes(defaults));
    for (size_t i = 3; i < kSectionOrder.size(); ++i)
        EXPECT_NE(changed[kSectionOrder[i]], unchanged[kSectionOrder[i]]) << kSectionOrder[i];

    KorDevice b(&manager);
    b.Import(path);
    // The configuration must be of the manager's class again, since only that class reads
    // "FakeKey".
    auto* read = dynamic_cast<KeyedCfg*>(b.GetConnectionCfg());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetKind(), ConnectionKind::Serial);
    EXPECT_EQ(read->serial.address, 7);
    EXPECT_EQ(read->serial.portName, "/dev/ttyUSB3");
    EXPECT_EQ(read->fakeKey, "fremde Art");
    SDataTransferInfo back;
    b.GetDataTransferInfo(back);
    // Only the seconds are compared, because the milliseconds were lost in the text.
    EXPECT_EQ(back.Start.GetSecondsSince1970(), info.Start.GetSecondsSince1970());
    EXPECT_EQ(back.Start.GetMilliseconds(), 0);
    EXPECT_EQ(back.Interval.GetDWTime(), 15u * 60u);
    EXPECT_EQ(back.RingBufferSize, 4096);
    EXPECT_TRUE(b.GetTimeSyncEnabled());
    EXPECT_EQ(b.GetTimeSyncInterval(), 30u);
    EXPECT_FALSE(b.GetTimeSyncNoConnection());
    EXPECT_EQ(b.GetNominalFrequency(), 60);

    // B writes the same file back, byte for byte.
    const std::string again = files.File("wieder.kqd", "[DataTransfer]\r\nExtra=5\r\n[Fremd]\r\nx=1\r\n");
    // The second file starts with the same foreign content as the first; otherwise the bytes would
    // differ even with equal values.
    ASSERT_EQ(b.Export(again), 1);
    EXPECT_EQ(TempFiles::Bytes(again), written);
}

TEST_F(DeviceFilesTest, AMissingFileThrowsCause2AndChangesNothing)
{
    KorDevice device(&manager);
    Serial(device, keyed);
    CConnectionCfg* before = device.GetConnectionCfg();
    // The number of listed configurations and the number made are noted after the serial one
    // exists, so any change below comes from Import().
    const size_t listed = keyed.GetCount();
    const int made = keyed.made;
    // This file exists, but its extension is in capitals. It must not be taken for "x.kqd", nor
    // does ".KQD" count as the extension.
    files.File("x.KQD", "[KorPCConnection]\r\nConnection=2\r\n");
    // The names stand for a missing extension, one in capitals, and a directory that does not
    // exist.
    for (const char* name : {"x", "x.KQD", "fehlt/x.kqd"}) {
        SCOPED_TRACE(name);
        try {
            device.Import(files.Path(name));
            // Without this line an import that throws nothing would pass the test.
            ADD_FAILURE() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::fileNotFound);
            EXPECT_EQ(e.GetOsError(), -1);
            // The exception names the file that was really looked for: "x" gives "x.kqd", "x.KQD"
            // gives "x.KQD.kqd", and "fehlt/x.kqd" stays as it is.
            const std::string expected = files.Path(name) + (std::string(name).ends_with(".kqd") ? "" : ".kqd");
            EXPECT_EQ(e.GetFileName(), expected);
        }
        // The same pointer means that the old configuration was kept, not replaced by an equal
        // one.
        EXPECT_EQ(device.GetConnectionCfg(), before);
        EXPECT_EQ(keyed.GetCount(), listed);
        EXPECT_EQ(keyed.made, made) << "the manager is asked only once the file was found";
    }
    // "x.KQD" names "x.KQD.kqd".
    files.File("x.KQD.kqd", "[KorPCConnection]\r\nConnection=CModemConnectionCfg\r\n");
    device.Import(files.Path("x.KQD"));
    EXPECT_TRUE(device.IsModemConnection());
    // One configuration came and one went, so the number stays the same.
    EXPECT_EQ(keyed.GetCount(), listed) << "the old configuration was released";
}

TEST_F(DeviceFilesTest, AFileWithOnlyTheConnectionReadsTheDefaults)
{
    KorDevice device(&manager);
    SDataTransferInfo info;
    // Each value set here differs from its default, so the checks below prove that missing keys
    // overwrite the old values and do not leave them.
    info.Start = CPQUTCTimeStamp::CreateUTCTimeStamp2000();
    info.Interval = CPQMSecTimeSpan(3600, 0);
    info.RingBufferSize = 9;
    device.SetDataTransferInfo(info);
    device.SetTimeSync(true, 5, false);
    // The kind may also be given as a number; 2 is the serial connection.
    const std::string path = files.File("nur.kqd", "[KorPCConnection]\r\nConnection=2\r\n");
    // A missing "Start" gives the present time. The clock is read before and after the import, and
    // the result has to lie between.
    const uint32_t before = CPQUTCTimeStamp::GetCurrentUTCTime().GetSecondsSince1970();
    device.Import(path);
    const uint32_t after = CPQUTCTimeStamp::GetCurrentUTCTime().GetSecondsSince1970();
    EXPECT_TRUE(device.IsSerialConnection());
    device.GetDataTransferInfo(info);
    EXPECT_GE(info.Start.GetSecondsSince1970(), before);
    EXPECT_LE(info.Start.GetSecondsSince1970(), after);
    EXPECT_EQ(info.Interval.GetDWTime(), 60u);
    EXPECT_EQ(info.RingBufferSize, 0);
    EXPECT_FALSE(device.GetTimeSyncEnabled());
    EXPECT_EQ(device.GetTimeSyncInterval(), 1440u);
    EXPECT_TRUE(device.GetTimeSyncNoConnection());
}

TEST_F(DeviceFilesTest, StartTextsOfOtherFormsAndBadOnes)
{
    kortest::ScopedZoneAndLocale zone{"Europe/Berlin", "C"};
    ScopedLocalZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.Ok());
    // Berlin is one hour ahead of UTC in December, so 13:05 in the texts is 12:05 here.
    const uint32_t winter = CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 12, 15, 12, 5, 0, 0).GetSecondsSince1970();
    // "now" marks texts that are refused and replaced by the present time. The 31st of February is
    // not carried over into March, and text after a valid time spoils the whole entry.
    const struct {
        const char* text;
        bool now;
    } cases[] = {
        {"15.12.2026 13:05:00", false},
        {"12/15/26 13:05:00", false}, // an older file in the C locale's form
        {"31.02.2026 13:05:00", true},
        {"gestern", true},
        {"15.12.2026 13:05:00 und mehr", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KorDevice device(&manager);
        SDataTransferInfo info;
        // The start in the year 2000 lies before both expected results, so a value that was simply
        // left alone fails in either case.
        info.Start = CPQUTCTimeStamp::CreateUTCTimeStamp2000();
        device.SetDataTransferInfo(info);
        const uint32_t before = CPQUTCTimeStamp::GetCurrentUTCTime().GetSecondsSince1970();
        device.Import(files.File("start.kqd", std::string("[DataTransfer]\r\nStart=") + c.text + "\r\n"));
        device.GetDataTransferInfo(info);
        if (c.now)
            EXPECT_GE(info.Start.GetSecondsSince1970(), before);
        else
            EXPECT_EQ(info.Start.GetSecondsSince1970(), winter);
    }
}

// "Start" written under de_DE.UTF-8, read under `reader`; skipped when a
// locale is not installed (none is made for the test).
void DeviceFilesTest::StartAcrossLocales(const char* reader)
{
    // Both locales are tried before anything is written. The skip leaves only this function, so
    // the tests call it as their last statement.
    for (const char* name : {"de_DE.UTF-8", reader}) {
        kortest::ScopedZoneAndLocale probe{"Europe/Berlin", name};
        if (!probe.HaveLocale())
            GTEST_SKIP() << "locale " << name << " is not installed here; the test needs it";
    }
    ScopedLocalZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.Ok());
    const std::string path = files.Path("locale.kqd");
    const auto start = CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 12, 15, 12, 5, 9, 0);
    {
        // The inner block ends the German locale before the reader's is set; the two objects must
        // not overlap.
        kortest::ScopedZoneAndLocale zone{"Europe/Berlin", "de_DE.UTF-8"};
        KorDevice writer(&manager);
        SDataTransferInfo info;
        // The other transfer settings are fetched first, so that only the start changes when they
        // are set again.
        writer.GetDataTransferInfo(info);
        info.Start = start;
        writer.SetDataTransferInfo(info);
        ASSERT_EQ(writer.Export(path), 1);
    }
    kortest::ScopedZoneAndLocale zone{"Europe/Berlin", reader};
    KorDevice device(&manager);
    device.Import(path);
    SDataTransferInfo info;
    device.GetDataTransferInfo(info);
    EXPECT_EQ(info.Start.GetSecondsSince1970(), start.GetSecondsSince1970());
    // The text in the file is the same whatever locale is set: 12:05:09 UTC written as Berlin
    // time, day first.
    EXPECT_EQ(TempFiles::Value(path, "DataTransfer", "Start"), "15.12.2026 13:05:09");
}

TEST_F(DeviceFilesTest, StartWrittenUnderDeDeReadsTheSameUnderEnUs) { StartAcrossLocales("en_US.UTF-8"); }

TEST_F(DeviceFilesTest, StartWrittenUnderDeDeReadsTheSameUnderC) { StartAcrossLocales("C"); }

TEST_F(DeviceFilesTest, AFailedWriteLeavesTheFileAsItWas)
{
    KorDevice device(&manager);
    auto& conn = Comp<KorDevConnection>(device, kordev::kDevConnectionNameId);
    // A line break cannot be kept in a one-line INI value, so this password makes the export fail.
    // Its section is the fourth, so three sections come before the failure, and still none of them
    // may reach the file.
    static_cast<KorCfgDevConnection*>(conn.GetCfgData())->Values()->Password = "zwei\nZeilen";
    const std::string path = files.File("alt.kqd", "[Fremd]\r\nx=1\r\n");
    EXPECT_EQ(device.Export(path), 0);
    EXPECT_EQ(TempFiles::Bytes(path), "[Fremd]\r\nx=1\r\n");
    // With no file there before, a failed export must not leave a partial one behind.
    EXPECT_EQ(device.Export(files.Path("neu.kqd")), 0);
    EXPECT_FALSE(std::filesystem::exists(files.Path("neu.kqd")));
}

TEST_F(DeviceFilesTest, AFileThatCannotBeWrittenGivesZero)
{
    KorDevice device(&manager);
    EXPECT_EQ(device.Export(files.Path("fehlt/neu.kqd")), 0);
    // A missing directory is an error and is not created on the way.
    EXPECT_FALSE(std::filesystem::exists(files.Path("fehlt")));
}

TEST_F(DeviceFilesTest, ImportReportsToTheStatusWindow)
{
    int parent = 0;
    StatusWnd::Instance()->Create(&parent);
    KorDevice device(&manager);
    // An empty file is enough for an import without error.
    const std::string path = files.File("status.kqd", "");
    device.Import(files.Path("status"));
    EXPECT_THROW(device.Import(files.Path("fehlt")), CFileException);
    // The message shows the name as the caller gave it, without ".kqd". It also appears for the
    // missing file, so it is sent before the file is looked for.
    EXPECT_EQ(TvStatusDialog::Instance()->Window()->GetText(),
              "Gerät " + files.Path("status") + " importieren.\r\nGerät " + files.Path("fehlt") + " importieren.");
    // Both objects outlive the test unless deleted, and their text would then be found by the next
    // test that reads the window.
    TvSingleton::Delete(StatusWnd::RuntimeClass());
    TvSingleton::Delete(TvStatusDialog::RuntimeClass());
}

// The device parameter and connection-settings files.

TEST_F(DeviceFilesTest, ParameterFilesHoldTheirSections)
{
    KorDevice device(&manager);
    const std::string params = files.File("params.ini");
    device.MakeASCIIParams(params);
    EXPECT_EQ(Sections(TempFiles::Bytes(params)),
              (std::vector<std::string>{"NetworkParameter", "GlobalMeasurement", "BinaryOutput1", "BinaryOutput2",
                                        "ContinuousRecording", "EventRecording"}));
    const std::string comm = files.File("comm.ini");
    device.MakeCommParams(comm);
    EXPECT_EQ(Sections(TempFiles::Bytes(comm)), std::vector<std::string>{"Settings"});
}

TEST_F(DeviceFilesTest, ParametersRoundTrip)
{
    KorDevice a(&manager);
    ChangeAll(a);
    const std::string params = files.File("params.ini");
    a.MakeASCIIParams(params);
    const std::string comm = files.File("comm.ini");
    a.MakeCommParams(comm);
    KorDevice b(&manager);
    // The second device is new, so whatever its files share with the first ones beyond the
    // defaults was read from them.
    b.ReadASCIIParams(params);
    b.ReadCommParams(comm);
    const std::string again = files.File("again.ini"), commAgain = files.File("commAgain.ini");
    b.MakeASCIIParams(again);
    b.MakeCommParams(commAgain);
    EXPECT_EQ(TempFiles::Bytes(again), TempFiles::Bytes(params));
    EXPECT_EQ(TempFiles::Bytes(commAgain), TempFiles::Bytes(comm));
    // Equal files could both lack the password; this check rules that out.
    EXPECT_EQ(TempFiles::Value(commAgain, "Settings", "Password"), "4711");
}

TEST_F(DeviceFilesTest, ANetworkFrequencyOf60HzIsReadBeforeTheOthers)
{
    KorDevice device(&manager);
    auto& common = Comp<KorCommon>(device, kordev::kCommonNameId);
    // The code must be a different one at first, or the last check would prove nothing.
    ASSERT_NE(common.GetTimebaseContinuousUI(), 13);
    // 24 half periods are 200 ms (code 13) at 60 Hz and no time base at 50 Hz.
    device.ReadASCIIParams(
        files.File("60.ini", "[NetworkParameter]\r\nFrequency=60\r\n[GlobalMeasurement]\r\nBaseTimeUI=24\r\n"));
    // At 50 Hz a half period is 10 ms and 24 of them 240 ms. Code 13 can therefore only result if
    // the frequency was in force before "BaseTimeUI" was looked up.
    EXPECT_EQ(device.GetNominalFrequency(), 60);
    EXPECT_EQ(common.GetTimebaseContinuousUI(), 13);
}

// The parameter print-out.

namespace {

std::vector<std::string> Printed(const std::function<void(LinePrinter*)>& print)
{
    ui::FakeDrawContext dc(2000, 3000);
    LinePrinter printer(&dc);
    print(&printer);
    // The texts are copied out because the printer and its lines end with this function.
    std::vector<std::string> lines;
    for (const auto& l : printer.Lines())
        lines.push_back(l->GetText());
    return lines;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines)
{
    to.insert(to.end(), lines.begin(), lines.end());
}

} // namespace

TEST_F(DeviceFilesTest, PrintLinesOfTheParametersInTheDevicesOrder)
{
    KorDevice device(&manager);
    ChangeAll(device);
    const auto& containers = device.GetChildren();
    // The order of the containers is fixed: basic settings, continuous recordings, recordings at a
    // disturbance. The casts below throw if a child is no container.
    ASSERT_EQ(containers.size(), 3u);
    const auto& basics = dynamic_cast<TvCfgCtr&>(*containers[0]).GetChildren();
    const auto& continuous = dynamic_cast<TvCfgCtr&>(*containers[1]).GetChildren();
    const auto& distortion = dynamic_cast<TvCfgCtr&>(*containers[2]).GetChildren();

    // The lines of the configuration without connection, then the blank line.
    std::vector<std::string> expected{"Geräteverbindung:", "  Anschlußart\t:\tkeine Verbindung", " "};
    for (size_t i = 1; i < basics.size(); ++i) { // the device connection is left out
        Append(expected, kortest::PrintedLines(*basics[i]));
        expected.push_back(" ");
    }
    expected.push_back("kontinuierliche Messungen:");
    // The last recording is left to the line after the loop, since no blank line follows it before
    // the next heading. Writing i + 1 on the left avoids size() - 1, which would wrap round for an
    // empty list.
    for (size_t i = 0; i + 1 < continuous.size(); ++i) {
        Append(expected, kortest::PrintedLines(*continuous[i]));
        expected.push_back(" ");
    }
    Append(expected, kortest::PrintedLines(*continuous.back()));
    expected.push_back("Messungen bei Störung:");
    // Here the blank line comes before each part but the first, so the print-out does not end with
    // one.
    for (size_t i = 0; i < distortion.size(); ++i) {
        if (i > 0)
            expected.push_back(" ");
        Append(expected, kortest::PrintedLines(*distortion[i]));
    }
    const auto lines = Printed([&](LinePrinter* p) { device.GetPrintLinesPar(p); });
    EXPECT_EQ(lines, expected);
    EXPECT_NE(lines.back(), " ");
    for (const std::string& line : lines) {
        // ChangeAll() set this password, so it would be found if any part printed it.
        EXPECT_EQ(line.find("4711"), std::string::npos) << "no password: " << line;
        EXPECT_EQ(line.find("Gerätekennwort"), std::string::npos) << "no device-side settings: " << line;
    }

    Serial(device, keyed).description = "COM3";
    const auto withConnection = Printed([&](LinePrinter* p) { device.GetPrintLinesPar(p); });
    // The configuration's one line takes the place of the two for a device without connection; all
    // the rest keeps its length.
    ASSERT_EQ(withConnection.size(), lines.size() - 1);
    EXPECT_EQ(withConnection[0], "Verbindung\t:\tCOM3");
    EXPECT_EQ(withConnection[1], " ");
}
