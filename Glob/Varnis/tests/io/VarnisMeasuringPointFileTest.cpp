/*
 * Checks how a measuring point's ConfData.Inf is read, written and refreshed. Most tests write the
 * bytes of a file in version 0, 1 or 2, let Init load them and look at the time stamps and the raw
 * channel maps; others fill an object through InsertParameterSet, save it and load it with a
 * second object. Saving writes version 2, whatever version was read. Damaged files are checked for
 * their exact return code and for what stays loaded, and Refresh for telling a changed file from
 * an unchanged one.
 */
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "common/MeasuringPointCrash.h"
#include "common/TestMeasuringPoint.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using varnistest::TestMeasuringPoint;
using varnistest::Version2Bytes;

// Also the name of the folder on disk, so its upper-case spelling counts on a file system that
// tells cases apart.
const std::string kGuidText = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const GUID kGuid = StringToGUID(kGuidText);

CPQUTCTimeStamp At(uint32_t seconds)
{
    return SVarnisTimeStampInMsec(seconds, 0).GetUTCTimeStamp();
}

// A sub-archive folder with the measuring point's folder in it.
struct Folder {
    // Must stay before the path, whose initialiser uses it: members are set up in the order of
    // their declaration.
    TempDir dir;
    std::string file = dir / (kGuidText + "/ConfData.Inf");
    // Makes the folders above the file but not the file itself; a test adds that through Write.
    Folder() { CreateFolderPath(file); }
    void Write(const std::string& content) const { WriteFile(file, content); }
};

// Puts one parameter into a set of its own and inserts it at the given time. Channel 0, the
// default, holds the parameters that stand outside any channel. A text is stored with its type
// around it: "two" becomes <STRING>two</STRING>.
void Store(CVarnisMeasuringPoint& mp, uint32_t time, const std::string& name, const std::string& value,
           uint32_t channel = 0)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    set.SetParameter(SChannelID(static_cast<unsigned long>(channel)), name, value);
    mp.InsertParameterSet(set, At(time));
}

// Gives the stored text as it is, tags included, without going through GetParameter. The result
// refers into the object's map, so use it before the object is loaded again.
const std::string& Stored(CVarnisMeasuringPoint& mp, uint32_t time, uint32_t channel, const std::string& name)
{
    // Tells a missing parameter from one stored as an empty text, which version 0 can produce. It
    // is static because a reference to it is returned.
    static const std::string none = "<none>";
    // The look-up gives the set in force at that time, not just an exact match: with sets at 2000
    // and 3000, 2500 finds the one of 2000.
    ChannelMap* map = mp.GetChannelMap(time);
    if (!map || !map->count(channel) || !map->at(channel).count(name))
        return none;
    return map->at(channel).at(name);
}

// Sets the time down to the nanosecond, so a test can make two versions of a file that differ by
// less than a second.
void SetMtime(const std::string& path, time_t sec, long nsec)
{
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(VarnisMeasuringPointFileTest, EmptyMeasuringPointSavesExactly51Bytes)
{
    TempDir dir;
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, dir.Path()), VARNIS_OK); // creates the folder, no file yet
    EXPECT_TRUE(PathExists(dir / kGuidText));
    EXPECT_FALSE(PathExists(mp.GetFilePath()));
    ASSERT_EQ(mp.Save(), VARNIS_OK);
    EXPECT_EQ(mp.GetFilePath(), dir / (kGuidText + "/ConfData.Inf"));
    // 36 bytes of header, 4 zero bytes for a count of no sets and 11 bytes of end marker make 51.
    // The length is given because the text would otherwise end at the first zero byte.
    EXPECT_EQ(ReadFile(mp.GetFilePath()),
              std::string("<CVarnisMeasuringPoint Version=\"2\"/>\0\0\0\0END_OF_FILE", 51));
}

TEST(VarnisMeasuringPointFileTest, SavedSetsLoadBackWithEightBitTexts)
{
    TempDir dir;
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, dir.Path()), VARNIS_OK);
    Store(mp, 1000, "MeasuringPointName", "Süd");
    Store(mp, 1000, "Unit", "V", 0x0301ff03);
    Store(mp, 2000, "MeasuringPointName", "Nord");
    ASSERT_EQ(mp.Save(), VARNIS_OK);
    // Texts are stored in the Windows code page: "ü" is one byte.
    EXPECT_NE(ReadFile(mp.GetFilePath()).find("<STRING>S\xFC" "d</STRING>"), std::string::npos);

    TestMeasuringPoint again;
    ASSERT_EQ(again.Init(kGuid, dir.Path()), VARNIS_OK);
    EXPECT_EQ(again.GetTimeStampArray(), (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(*again.GetChannelMap(1000), *mp.GetChannelMap(1000));
    EXPECT_EQ(*again.GetChannelMap(2000), *mp.GetChannelMap(2000));
    std::string name;
    // 1500 lies between the two sets, so the one of 1000 is still in force. Its name comes back in
    // the encoding in which it was handed in, not as the single byte in the file.
    EXPECT_EQ(again.GetParameterSet(At(1500)).GetParameter("MeasuringPointName", name), VARNIS_OK);
    EXPECT_EQ(name, "Süd");
}

TEST(VarnisMeasuringPointFileTest, UnknownContentGives264)
{
    const std::string header = "<CVarnisMeasuringPoint Version=\"";
    // In turn: other text, a header that does not start at the first byte, an unknown version, a
    // header that ends before the version number and one that ends within the name.
    for (const std::string& content : {std::string("Some other text that is long enough to be read"),
                                       std::string(" ") + header + "2\"/>", header + "7\"/>", header,
                                       std::string("<CVarnis")}) {
        Folder folder;
        folder.Write(content);
        TestMeasuringPoint mp;
        EXPECT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_UNKNOWN_CONTENT) << content;
        EXPECT_TRUE(mp.GetTimeStampArray().empty());
    }
}

TEST(VarnisMeasuringPointFileTest, VersionZeroLinesLandInTheMapsOfTheirTimeStamps)
{
    Folder folder;
    // Time stamps and channels are hexadecimal: 80000000 is 2147483648 and 0000ffff is 65535. The
    // parameter number stands for a name: 1 is IntervalTimeInMSec, 2 is NominalValue and 3 is
    // Unit. The last three lines have a wrong separator, no key and no value.
    folder.Write("<CVarnisMeasuringPoint Version=\"0\">\r\n"
                 "Count=6\r\n"
                 "TIME80000000_CHANNEL0000ffff_PARAMETER2=<DOUBLE>230.000000</DOUBLE>\r\n"
                 "TIME80000000_CHANNEL0000ffff_PARAMETER3=<STRING>V</STRING> trailing\r\n"
                 "TIME00000010_CHANNEL00000001_PARAMETER1=<DWORD>no closing tag\r\n"
                 "TIME00000010XCHANNEL00000001_PARAMETER1=<DWORD>1</DWORD>\r\n"
                 "=<DWORD>2</DWORD>\r\n"
                 "TIME00000020_CHANNEL00000001_PARAMETER1=");
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    // Ascending although the file has the later time first, and compared without a sign, or
    // 0x80000000 would come before 0x10. The line for 0x20 has no value and leaves no set behind.
    EXPECT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{0x10, 2147483648u}));
    EXPECT_EQ(Stored(mp, 2147483648u, 65535, "NominalValue"), "<DOUBLE>230.000000</DOUBLE>");
    // Text behind the closing tag is cut off.
    EXPECT_EQ(Stored(mp, 2147483648u, 65535, "Unit"), "<STRING>V</STRING>");
    // A value without its closing tag is stored as an empty text; the entry itself stays.
    EXPECT_EQ(Stored(mp, 0x10, 1, "IntervalTimeInMSec"), "");
    double nominal = 0;
    EXPECT_EQ(mp.GetParameterSet(At(2147483648u)).GetParameter(SChannelID(65535ul), "NominalValue", nominal),
              VARNIS_OK);
    EXPECT_EQ(nominal, 230.0);

    // A save turns the file into version 2.
    ASSERT_EQ(mp.Save(), VARNIS_OK);
    EXPECT_EQ(ReadFile(folder.file).substr(0, 36), "<CVarnisMeasuringPoint Version=\"2\"/>");
}

TEST(VarnisMeasuringPointFileTest, VersionZeroWithoutCountLineOrEqualsSignGives264)
{
    const std::string head = "<CVarnisMeasuringPoint Version=\"0\">\n";
    // The first ends after the header, the second has another word in place of "Count" and the
    // third has a counted line without an equals sign.
    for (const std::string& content : {head, head + "Cnt=1\n", head + "Count=1\nno equals sign\n"}) {
        Folder folder;
        folder.Write(content);
        TestMeasuringPoint mp;
        EXPECT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_UNKNOWN_CONTENT) << content;
    }
    // Fewer lines than counted: reading ends with the file.
    Folder folder;
    // The count is an upper limit and not a promise: one line follows instead of a million, and it
    // is still loaded.
    folder.Write(head + "Count=1000000\nTIME00000001_CHANNEL00000000_PARAMETER3=<STRING>A</STRING>\n");
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    EXPECT_EQ(Stored(mp, 1, 0, "Unit"), "<STRING>A</STRING>");
}

TEST(VarnisMeasuringPointFileTest, VersionOneStoresChangesAgainstTheSetInForce)
{
    Folder folder;
    folder.Write("<CVarnisMeasuringPoint Version=\"1\">\n"
                 " <TimeStamp StartTime=\"1000\">\n"
                 "  <Parameter ParameterId=\"MeasuringPointName\"><STRING>Nord</STRING></Parameter>\n"
                 "  <Channel ChannelID=\"-1\"><Parameter ParameterId=\"Unit\"><STRING>V</STRING></Parameter></Channel>\n"
                 "  <Channel ChannelID=\"x\"><Parameter ParameterId=\"Unit\"><STRING>A</STRING></Parameter></Channel>\n"
                 " </TimeStamp>\n"
                 " <TimeStamp StartTime=\"2000\">\n"
                 "  <Parameter ParameterId=\"MeasuringPointName\"><STRING>Nord</STRING></Parameter>\n"
                 " </TimeStamp>\n"
                 " <TimeStamp StartTime=\"\"><Parameter ParameterId=\"X\"><DWORD>1</DWORD></Parameter></TimeStamp>\n"
                 " <Other/>\n"
                 "</CVarnisMeasuringPoint>\n");
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    // The set with an empty StartTime and the unknown element add no time stamp, and they do not
    // make the load fail.
    ASSERT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(Stored(mp, 1000, 0, "MeasuringPointName"), "<STRING>Nord</STRING>");
    // The channel number is read with a sign and kept as 32 bits, so -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(Stored(mp, 1000, 0xFFFFFFFFu, "Unit"), "<STRING>V</STRING>");
    // These are channel 0, for the parameter outside any channel, and 0xFFFFFFFF. The channel
    // named "x" gets no map of its own.
    EXPECT_EQ(mp.GetChannelMap(1000)->size(), 2u);
    // The time stamp 2000 stays in the list even though its map is empty.
    EXPECT_TRUE(mp.GetChannelMap(2000)->empty()); // the same values: no change
}

TEST(VarnisMeasuringPointFileTest, VersionOneFailures)
{
    // XML that breaks off gives VARNIS_CANNOT_READ. Version "10" must not be taken for version 1
    // because of its first digit.
    struct Case {
        std::string content;
        EVarnisErrors rc;
    } cases[] = {
        {"<CVarnisMeasuringPoint Version=\"1\"><TimeStamp", VARNIS_CANNOT_READ},
        {"<CVarnisMeasuringPoint Version=\"10\"/>", VARNIS_UNKNOWN_CONTENT},
    };
    for (const Case& c : cases) {
        Folder folder;
        folder.Write(c.content);
        TestMeasuringPoint mp;
        EXPECT_EQ(mp.Init(kGuid, folder.dir.Path()), c.rc) << c.content;
    }
}

TEST(VarnisMeasuringPointFileTest, VersionTwoDropsEmptyEntriesAndIgnoresBytesBehindTheEnd)
{
    Folder folder;
    // The layout is a count of sets, then for each set its time and number of channels, for each
    // channel its id and number of parameters, and for each parameter a name and a value with
    // their lengths. The last value is 21 bytes long: 16 of text, a zero byte and "junk".
    folder.Write(Version2Bytes()
                     .U32(3)
                     .U32(1000).U32(1).U32(0).U32(1).Text("A").Text("<DWORD>1</DWORD>")
                     .U32(1500).U32(0)                         // no channel map
                     .U32(2000).U32(2).U32(5).U32(0)           // a channel without parameters
                     .U32(6).U32(1).Text("B").Text(std::string("<DWORD>2</DWORD>\0junk", 21))
                     .Raw("END_OF_FILE")
                     .Raw("left over from a longer file")
                     .Bytes());
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    // The set at 1500 has no channels and is left out, so the time stamps do not show it.
    EXPECT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{1000, 2000}));
    EXPECT_EQ(Stored(mp, 1000, 0, "A"), "<DWORD>1</DWORD>");
    EXPECT_EQ(mp.GetChannelMap(2000)->count(5), 0u);
    EXPECT_EQ(Stored(mp, 2000, 6, "B"), "<DWORD>2</DWORD>"); // up to the zero byte

    // The save writes a whole new file: nothing stays behind the end marker.
    ASSERT_EQ(mp.Save(), VARNIS_OK);
    const std::string saved = ReadFile(folder.file);
    std::string expected;
    // Builds in memory the same bytes that Save writes, so the file can be compared as a whole.
    ASSERT_EQ(mp.SaveVersion2(expected), VARNIS_OK);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(saved.substr(saved.size() - 11), "END_OF_FILE");
}

// The look-up by time needs the sets ascending: one that is not later than
// the set before it is left out and logged; the others stay.
TEST(VarnisMeasuringPointFileTest, VersionTwoLeavesOutASetNotLaterThanTheOneBefore)
{
    Version2Bytes bytes;
    bytes.U32(4);
    // The values differ, so the checks below can tell which of the two sets for 2000 was kept: the
    // first, with 1.
    for (const auto& [time, value] : std::vector<std::pair<uint32_t, std::string>>{
             {2000, "<DWORD>1</DWORD>"},
             {1000, "<DWORD>2</DWORD>"}, // descending
             {2000, "<DWORD>3</DWORD>"}, // repeated
             {3000, "<DWORD>4</DWORD>"}})
        bytes.U32(time).U32(1).U32(0).U32(1).Text("A").Text(value);
    Folder folder;
    folder.Write(bytes.Bytes());
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    EXPECT_EQ(mp.GetTimeStampArray(), (std::vector<uint32_t>{2000, 3000}));
    EXPECT_EQ(Stored(mp, 2500, 0, "A"), "<DWORD>1</DWORD>");
    EXPECT_EQ(Stored(mp, 3000, 0, "A"), "<DWORD>4</DWORD>");
    // one entry a second: the last one written is there
    const std::string log = ReadFile(GetVarnisApp().ErrorLogPath());
    // Sets are numbered from 0, so number 2 is the repeated 2000. It is compared with the last set
    // that was kept, also 2000; compared with the 1000 that was left out, it would have passed as
    // later.
    EXPECT_NE(log.find("'" + folder.file + "': parameter set 2 of 2000 s is not later than the one before "
                       "(2000 s), left out"),
              std::string::npos)
        << log;
}

// Counts and lengths that the file cannot hold end the reading with 263
// before anything is allocated for them; entries read before stay.
TEST(VarnisMeasuringPointFileTest, HostileCountsAndLengthsGiveShortRead)
{
    // Announces two sets and gives the first one whole, so what is added below spoils the second
    // and the set at 1000 must still be there.
    const auto good = [] { return Version2Bytes().U32(2).U32(1000).U32(1).U32(0).U32(1).Text("A").Text("1"); };
    const std::vector<std::string> hostile = {
        good().U32(2000).U32(0x7FFFFFFF).U32(0).U32(1).Bytes(),                     // channel count
        good().U32(2000).U32(1).U32(0).U32(0x7FFFFFFF).Bytes(),                     // parameter count
        good().U32(2000).U32(1).U32(0).U32(1).U32(0xFFFFFFF0).Raw("A").Bytes(),     // name length
        good().U32(2000).U32(1).U32(0).U32(1).Text("A").U32(0x7FFFFFF0).Bytes(),    // value length
        good().U32(2000).U32(1).U32(0).Bytes(),                                     // cut in a record
        good().U32(2000).Bytes(),                                                   // cut in an entry
    };
    for (size_t i = 0; i < hostile.size(); ++i) {
        Folder folder;
        folder.Write(hostile[i]);
        TestMeasuringPoint mp;
        EXPECT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_SHORT_READ) << i;
        EXPECT_EQ(mp.GetTimeStampArray(), std::vector<uint32_t>{1000}) << i;
    }
    // A file cut between two entries, or before its count, ends without error.
    for (const std::string& cut : {good().Bytes(), Version2Bytes().Bytes(), Version2Bytes().Raw("\1\0").Bytes()}) {
        Folder folder;
        folder.Write(cut);
        TestMeasuringPoint mp;
        // The first of these announces two sets and holds one. It breaks off where a set would
        // start and not inside one, so it does not count as a short read.
        EXPECT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    }
}

TEST(VarnisMeasuringPointFileTest, RefreshReloadsAChangeInTheSameSecondAndKeepsAnUnchangedFile)
{
    Folder folder;
    folder.Write(Version2Bytes().U32(1).U32(1000).U32(1).U32(0).U32(1).Text("A").Text("<DWORD>1</DWORD>").Bytes());
    // A fixed time, so that the rewritten file below can be given the same second with other
    // nanoseconds.
    SetMtime(folder.file, 1700000000, 100);
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_OK);
    ASSERT_EQ(Stored(mp, 1000, 0, "A"), "<DWORD>1</DWORD>");

    // Unchanged: nothing is read, what the object holds stays.
    Store(mp, 3000, "Kept", "yes");
    EXPECT_EQ(mp.Refresh(), VARNIS_OK);
    EXPECT_EQ(mp.GetTimeStampArray().size(), 2u);

    // Rewritten in place by another writer: same size, same second, same inode.
    folder.Write(Version2Bytes().U32(1).U32(1000).U32(1).U32(0).U32(1).Text("A").Text("<DWORD>2</DWORD>").Bytes());
    // Size and second are as before and just the nanoseconds differ, 200 against 100, so a
    // comparison in whole seconds would miss the change.
    SetMtime(folder.file, 1700000000, 200);
    EXPECT_EQ(mp.Refresh(), VARNIS_OK);
    // A reload replaces what the object held: the unsaved set at 3000 is gone.
    EXPECT_EQ(mp.GetTimeStampArray(), std::vector<uint32_t>{1000});
    EXPECT_EQ(Stored(mp, 1000, 0, "A"), "<DWORD>2</DWORD>");
}

TEST(VarnisMeasuringPointFileTest, RefreshSeesAnotherWritersSaveAndAMissingFile)
{
    TempDir dir;
    TestMeasuringPoint reader, writer;
    ASSERT_EQ(writer.Init(kGuid, dir.Path()), VARNIS_OK);
    Store(writer, 1000, "A", "one");
    ASSERT_EQ(writer.Save(), VARNIS_OK);
    ASSERT_EQ(reader.Init(kGuid, dir.Path()), VARNIS_OK);
    // "two" is as long as "one", so the size of the file cannot give the change away.
    Store(writer, 1000, "A", "two"); // the same size again
    ASSERT_EQ(writer.Save(), VARNIS_OK);
    EXPECT_EQ(reader.Refresh(), VARNIS_OK);
    EXPECT_EQ(Stored(reader, 1000, 0, "A"), "<STRING>two</STRING>");

    // When the file is gone, Refresh reports it but keeps the sets loaded before, so the reader
    // still has values to work with.
    ASSERT_EQ(RemoveFile(writer.GetFilePath()), 0);
    EXPECT_EQ(reader.Refresh(), VARNIS_NOT_FOUND);
    EXPECT_EQ(Stored(reader, 1000, 0, "A"), "<STRING>two</STRING>"); // kept
}

TEST(VarnisMeasuringPointFileTest, FolderThatCannotBeMadeOrWrittenGives265)
{
    TempDir dir;
    WriteFile(dir / "plain", "a file where a folder should be");
    TestMeasuringPoint mp;
    // A folder cannot be made below a plain file, so Init already fails, and a Save after that
    // gives the same code.
    EXPECT_EQ(mp.Init(kGuid, dir / "plain"), VARNIS_CANNOT_WRITE);
    EXPECT_EQ(mp.Save(), VARNIS_CANNOT_WRITE);
}

TEST(VarnisMeasuringPointFileTest, UnreadableFileGives266)
{
    // Permission bits do not stop root, so the file would be read and the test could not show the
    // error.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Folder folder;
    folder.Write("<CVarnisMeasuringPoint Version=\"2\"/>");
    // Takes away all rights to the file but not to its folder, so the file is still found and it
    // is the reading that fails.
    ASSERT_EQ(::chmod(folder.file.c_str(), 0), 0);
    TestMeasuringPoint mp;
    EXPECT_EQ(mp.Init(kGuid, folder.dir.Path()), VARNIS_CANNOT_READ);
}

TEST(VarnisMeasuringPointFileTest, KilledWriterLeavesTheOldOrTheNewFile)
{
    varnistest::RunMeasuringPointCrashTest(20);
}

} // namespace
