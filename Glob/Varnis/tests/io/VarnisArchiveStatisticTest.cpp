// The archive's reports: the statistic lines of a sub-archive and of the
// whole archive, the forecast of when the active sub-archive is full, and
// the dump of the project with its XML tree. Free disk space comes from an
// injected probe and the current time from a recording clock.
#include "Varnis/FileHelpers.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchiveVisitor.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"
#include "common/ArchiveFixture.h"
#include "common/SleepRecorder.h"
#include "common/TimeStampPrint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;

constexpr uint64_t kMB = 1024 * 1024;
const GUID kPoint = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);
const std::string kIndent(10, ' ');

// `seconds` after 2004-06-01 10:30:15 UTC.
CPQUTCTimeStamp At(uint32_t seconds)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(1086085815u + seconds, 0);
}

std::string Local(const CPQUTCTimeStamp& t)
{
    return t.ToLocalTime().Format(81);
}

// A file of `bytes` that takes no room on the disk.
void SparseFile(const std::string& path, off_t bytes)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(0, ::ftruncate(fd, bytes));
    ::close(fd);
}

class StatisticTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        SetVarnisLanguage("de");
        SetAvailableDiskSpaceProbe([this](const std::string&) { return freeBytes; });
    }
    void TearDown() override
    {
        SetAvailableDiskSpaceProbe(nullptr);
        SetVarnisLanguage("");
    }

    void Open(const std::vector<FolderElement>& folders)
    {
        for (const FolderElement& f : folders)
            ::mkdir(FolderPath(f.number).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", "false", folders));
        ASSERT_EQ(VARNIS_OK, archive.Init(Project()));
    }
    // One one-second value at each of `seconds` into the active sub-archive.
    void Write(const std::vector<uint32_t>& seconds)
    {
        for (uint32_t s : seconds) {
            const float value = static_cast<float>(s);
            ASSERT_EQ(VARNIS_OK,
                      archive.SaveSamples(kPoint, kChannel, CVarnisSample(At(s), CPQMSecTimeSpan(1, 0), 1, &value)));
        }
    }
    // A fresh archive object over the project, as a dialog would open it.
    std::vector<std::string> FolderStatistic(int number)
    {
        varnistest::TestArchive reader;
        EXPECT_EQ(VARNIS_OK, reader.Init(Project()));
        std::vector<std::string> lines;
        CVarnisArchiveFolderVisitor().VisitAndPrintStatistic(*reader.Folder(number), lines);
        return lines;
    }

    uint64_t freeBytes = 200 * kMB;
    varnistest::TestArchive archive;
    varnistest::SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
};

// Used bytes count whole 4096-byte blocks plus one per file: a file of 255
// blocks uses 1048576 bytes, one of 256 blocks 1052672.
TEST_F(StatisticTest, UsedSpacePrintsInBytesKiloBytesOrMegaBytes)
{
    struct Case {
        off_t fileBytes; // -1: no file
        const char* shown;
    };
    const Case cases[] = {
        {-1, "0 Bytes"},
        {0, "4 kB"},
        {255 * 4096, "1024 kB"},
        {256 * 4096, "1 MB"},
        {1536 * 4096 + 4095, "6 MB"},
    };
    Open({FolderElement(1, true), FolderElement(2)});
    const std::string point = FolderPath(2) + "/" + GUIDToString(kPoint);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        RemoveFile(point + "/00010001.dat");
        if (c.fileBytes >= 0) {
            CreateFolderPath(point + "/");
            SparseFile(point + "/00010001.dat", c.fileBytes);
        }
        const std::vector<std::string> lines = FolderStatistic(2);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(kIndent + "Gesamter belegter Speicher:" + c.shown, lines[2]);
    }
}

// An inactive sub-archive: number, available and used space, then per
// measuring point a blank line, its name and its data range here; a
// measuring point without data in this sub-archive shows "---".
TEST_F(StatisticTest, InactiveSubArchiveShowsNoForecast)
{
    Open({FolderElement(1, true), FolderElement(2)});
    ASSERT_EQ(VARNIS_OK, archive.SetMeasuringPointName(kPoint, "Feeder 1"));
    Write({0, 3599});
    const std::vector<std::string> expected = {
        "Teilarchiv:2",
        kIndent + "Verfügbarer Speicher:100 MB",
        kIndent + "Gesamter belegter Speicher:0 Bytes",
        " ",
        "Feeder 1",
        kIndent + "Daten verfügbar von: ---",
        kIndent + "Daten verfügbar bis: ---",
    };
    EXPECT_EQ(expected, FolderStatistic(2));
}

// The active sub-archive with data: the forecast after the used space, and
// the measuring point's range; the archive's own message channel (null
// GUID) is not listed.
TEST_F(StatisticTest, ActiveSubArchiveShowsTheForecastAndTheDataRange)
{
    Open({FolderElement(1, true)});
    ASSERT_EQ(VARNIS_OK, archive.SetMeasuringPointName(kPoint, "Feeder 1"));
    Write({0, 86399});
    ASSERT_TRUE(archive.WriteArchiveMessage("Start"));
    clock_.start = std::chrono::system_clock::from_time_t(At(86400 + 300).GetSecondsSince1970());

    varnistest::TestArchive reader;
    ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
    const CVarnisArchiveFolder& folder = *reader.Folder(1);
    uint32_t folders = 0, files = 0;
    uint64_t bytes = 0;
    CVarnisArchiveFolderVisitor().CalculateUsedResources(folder, folders, files, bytes);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp forecast = CPQUTCTimeStamp::InvalidTS();
    CVarnisArchiveFolderVisitor().CalculateTimes(folder, bytes, first, last, forecast);
    ASSERT_FALSE(forecast.IsInvalidTS());
    ASSERT_LT(forecast, CPQUTCTimeStamp::MaxTS());

    std::vector<std::string> lines;
    CVarnisArchiveFolderVisitor().VisitAndPrintStatistic(folder, lines);
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("Teilarchiv:1", lines[0]);
    EXPECT_EQ(kIndent + "Verfügbarer Speicher:100 MB", lines[1]);
    EXPECT_EQ(0u, lines[2].rfind(kIndent + "Gesamter belegter Speicher:", 0)) << lines[2];
    EXPECT_EQ(" ", lines[3]);
    EXPECT_EQ("Teilarchiv wird vorrausichtlich voll am:" + Local(forecast), lines[4]);
    EXPECT_EQ(" ", lines[5]);
    EXPECT_EQ("Feeder 1", lines[6]);
    EXPECT_EQ(kIndent + "Daten verfügbar von: " + Local(At(0)), lines[7]);
    EXPECT_EQ(kIndent + "Daten verfügbar bis: " + Local(At(86400)), lines[8]);
}

// No data: no forecast line, only the three lines of the sub-archive.
TEST_F(StatisticTest, ActiveSubArchiveWithoutDataShowsNoForecast)
{
    Open({FolderElement(1, true)});
    const std::vector<std::string> expected = {
        "Teilarchiv:1",
        kIndent + "Verfügbarer Speicher:100 MB",
        kIndent + "Gesamter belegter Speicher:0 Bytes",
    };
    EXPECT_EQ(expected, FolderStatistic(1));
}

// No space left in the active sub-archive: both lines of the "full" text.
TEST_F(StatisticTest, FullActiveSubArchiveShowsTheFullText)
{
    FolderElement full(1, true);
    full.mode = 1;
    full.maximal = 0;
    Open({full});
    const std::vector<std::string> expected = {
        "Teilarchiv:1",
        kIndent + "Verfügbarer Speicher:0 MB",
        kIndent + "Gesamter belegter Speicher:0 Bytes",
        " ",
        "Das Archiv ist voll.",
        "Fügen sie weitere Teilarchive hinzu oder schalten Sie den 'Ringspeicher-Archiv' Modus ein.",
    };
    EXPECT_EQ(expected, FolderStatistic(1));
}

// Data over one day, 10 MB used, 100 MB remaining: the sub-archive is full
// ten days after the last data while they are at most a day old, else ten
// days from now; without used bytes there is no forecast. Data ahead of
// the clock count as fresh.
TEST_F(StatisticTest, ForecastFromTheRateOfThePresentData)
{
    constexpr uint32_t kDay = 86400;
    constexpr uint32_t kTenDays = 10 * kDay;
    struct Case {
        int64_t age; // seconds from the last data to now
        uint64_t used;
        bool fromNow;
        bool none;
    };
    const Case cases[] = {
        {300, 10 * kMB, false, false},
        {kDay, 10 * kMB, false, false},
        {kDay + 1, 10 * kMB, true, false},
        {300, 0, false, true},
        {-3600, 10 * kMB, false, false},
    };
    Open({FolderElement(1, true)});
    Write({0, kDay - 1});
    const CPQUTCTimeStamp lastData = At(kDay);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "age " << c.age << " used " << c.used);
        clock_.start = std::chrono::system_clock::from_time_t(lastData.GetSecondsSince1970() + c.age);
        CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
        CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
        CPQUTCTimeStamp forecast = CPQUTCTimeStamp::InvalidTS();
        CVarnisArchiveFolderVisitor().CalculateTimes(*archive.Folder(1), c.used, first, last, forecast);
        EXPECT_EQ(At(0), first);
        EXPECT_EQ(lastData, last);
        if (c.none)
            EXPECT_TRUE(forecast.IsInvalidTS());
        else
            EXPECT_EQ((c.fromNow ? CPQUTCTimeStamp::GetCurrentUTCTime() : lastData) + CPQMSecTimeSpan(kTenDays, 0),
                      forecast);
    }
}

// Data of no duration fill nothing in time: the forecast stops at MaxTS,
// and the statistic shows no forecast line.
TEST_F(StatisticTest, DataOfNoDurationForecastsNoEnd)
{
    Open({FolderElement(1, true)});
    const SChannelID messages(CT_Messages, PH_None, MVT_Binary);
    ASSERT_EQ(VARNIS_OK, archive.SaveMessage(kPoint, messages, SBinary_Text(At(5), "Start")));
    clock_.start = std::chrono::system_clock::from_time_t(At(60).GetSecondsSince1970());
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp forecast = CPQUTCTimeStamp::InvalidTS();
    CVarnisArchiveFolderVisitor().CalculateTimes(*archive.Folder(1), kMB, first, last, forecast);
    EXPECT_EQ(At(5), first);
    EXPECT_EQ(At(5), last);
    EXPECT_EQ(CPQUTCTimeStamp::MaxTS(), forecast);
    for (const std::string& line : FolderStatistic(1))
        EXPECT_EQ(std::string::npos, line.find("voll am")) << line;
}

// The archive's page: per sub-archive its number, its remaining space and
// a blank line; holes in the numbers are skipped. The texts follow the
// language in use.
TEST_F(StatisticTest, ArchiveStatisticListsEverySubArchive)
{
    FolderElement third(3);
    third.mode = 1;
    third.maximal = 40;
    Open({FolderElement(1, true), third});
    std::vector<std::string> lines;
    CVarnisArchiveVisitor().VisitAndPrintStatistic(archive, lines);
    const std::vector<std::string> expected = {
        "Teilarchiv:1", kIndent + "Verfügbarer Speicher:100 MB", " ",
        "Teilarchiv:3", kIndent + "Verfügbarer Speicher:40 MB",  " ",
    };
    EXPECT_EQ(expected, lines);

    SetVarnisLanguage("en");
    lines.clear();
    CVarnisArchiveVisitor().VisitAndPrintStatistic(archive, lines);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("Sub-archive:1", lines[0]);
    EXPECT_EQ(kIndent + "Available space:100 MB", lines[1]);
}

// Sub-archives 1 and 3: two sub-archive lines with the number right-aligned
// in three places, then the project file's tree, children from the last to
// the first and each attribute on a line of its own.
TEST_F(StatisticTest, DumpListsTheSubArchivesAndTheProjectTree)
{
    Open({FolderElement(1, true), FolderElement(3)});
    std::vector<std::string> lines;
    CVarnisArchiveVisitor().VisitAndDumpContent(archive, lines);
    const std::string separator(85, '-');
    const std::vector<std::string> expected = {
        separator,
        "CVarnisArchive",
        "Name:                     Plant",
        "Projektdatei:             " + Project(),
        "Archiv  1:                .\\PQArch01",
        "Archiv  3:                .\\PQArch03",
        separator,
        "Projectdatei Inhalt:",
        "  <CVarnisArchive",
        "       Version=\"1\"",
        "       Name=\"Plant\"",
        "       RoundTripArchive=\"false\"",
        "  >",
        "    <Archive",
        "         Version=\"2\"",
        "         Path=\".\\PQArch03\"",
        "         Number=\"3\"",
        "         Active=\"FALSE\"",
        "         ArchiveMode=\"0\"",
        "         RemainingMegaBytes=\"100\"",
        "         MaximalMegaBytes=\"40\"",
        "    >",
        "    </Archive>",
        "    <Archive",
        "         Version=\"2\"",
        "         Path=\".\\PQArch01\"",
        "         Number=\"1\"",
        "         Active=\"TRUE\"",
        "         ArchiveMode=\"0\"",
        "         RemainingMegaBytes=\"100\"",
        "         MaximalMegaBytes=\"40\"",
        "    >",
        "    </Archive>",
        "  </CVarnisArchive>",
    };
    EXPECT_EQ(expected, lines);
}

// A stored path longer than a formatted report line is listed whole.
TEST_F(StatisticTest, DumpKeepsALongSubArchivePathWhole)
{
    FolderElement far(2);
    far.path = "/" + std::string(600, 'p') + "/PQArch02";
    Open({FolderElement(1, true), far});
    std::vector<std::string> lines;
    CVarnisArchiveVisitor().VisitAndDumpContent(archive, lines);
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ("Archiv  2:                " + far.path, lines[5]);
}

// A project file that cannot be loaded ends the dump after its heading.
TEST_F(StatisticTest, DumpWithoutAProjectFileEndsAfterTheHeading)
{
    std::vector<std::string> shown;
    CPQMessageBox::RerouteMessageBoxToLogArray(&shown);
    CVarnisArchive unbound;
    std::vector<std::string> lines;
    CVarnisArchiveVisitor().VisitAndDumpContent(unbound, lines);
    CPQMessageBox::RerouteMessageBoxToLogArray(nullptr);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("Projektdatei:             ", lines[3]);
    EXPECT_EQ("Projectdatei Inhalt:", lines[5]);
}

} // namespace
