// Files that cannot be read at all: a samples file, a measuring point's
// "ConfData.Inf" and the project file. Each gives 264 to the reading call and
// one line under "Damaged file" that names it and says why; the other files
// read on.
#include "capi/CApiFixture.h"

#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using varnistest::At;
using varnistest::CApiTest;
using varnistest::Floats;
using varnistest::Sequence;

using varnistest::kChannel;
using varnistest::kPoint;

// The second channel of the same measuring point. Its samples file stays intact in each row and
// shows that damage to one file does not spread.
const SChannelID kCurrent(CT_Current, PH_L1, MVT_Mean);

// The values of the channel's samples from any time, and the call's result.
std::pair<uint32_t, std::vector<float>> Samples(VRDBInstance archive, const SChannelID& channel)
{
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS(), to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* samples = nullptr;
    uint32_t count = 0;
    const uint32_t rc = IVRDBRGetSamples(archive, &kPoint, &channel, &from, &to, &samples, &count);
    // The caller owns the returned array. It is taken over whatever `rc` is, and with a failed
    // call `count` keeps its 0, so the loop below does not touch it.
    const std::unique_ptr<CVarnisSample[]> owned(samples);
    std::vector<float> values;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k)
            values.push_back(owned[i].GetFLOATArray()[k]);
    return {rc, values};
}

void PutU32(std::string& bytes, size_t at, uint32_t value)
{
    // Keeps the write inside the string: the last allowed offset is size - 4. A failed ASSERT
    // leaves only this function, with the bytes unchanged.
    ASSERT_LE(at + 4, bytes.size());
    std::memcpy(&bytes[at], &value, 4);
}

// SetUp writes one good archive. The test then copies it for each kind of damage, spoils one file
// of the copy, reads the copy with a new instance and looks up what the error log says about that
// copy.
class CApiDamagedFileTest : public CApiTest {
protected:
    // Chooses the file to damage in PathOf and, in the test, which calls are expected to fail.
    enum class Kind { Samples, Configuration, Project };

    // The good archive, written by the library.
    void SetUp() override
    {
        CApiTest::SetUp();
        VRDBInstance writer = Open();
        // Both channels get the same values 0, 1, 2, 3 from At(0), so the intact one can be
        // checked against Sequence(0, 4) when the other is damaged.
        for (const SChannelID& channel : {kChannel, kCurrent}) {
            CVarnisSampleArray samples;
            samples.Add(Floats(0, 4));
            ASSERT_EQ(0u, IVRDBMAddSample(writer, &kPoint, &channel, &samples));
        }
        // One set with one parameter at At(0). The offsets that the test uses in "ConfData.Inf"
        // depend on this content.
        CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
        ASSERT_EQ(VARNIS_OK, set.SetParameter("Limit", uint32_t{100}));
        const CPQUTCTimeStamp time = At(0);
        ASSERT_EQ(0u, IVRDBMSetParameterSet(writer, &kPoint, &time, &set));
        // The writer is gone before any file is copied, so the copies are taken from an archive
        // that is no longer being written.
        IVRDBMDestroyInstance(writer);
    }
    // A copy of the good archive in a folder of its own: every file of it
    // has a name no log line had before.
    std::string CopyArchive(const std::string& name) const
    {
        const std::string root = m_Dir / name;
        // Has to exist before the copies, as copy_file does not create missing folders.
        std::filesystem::create_directory(root);
        std::filesystem::copy_file(Project(), root + "/Plant.PQArch");
        std::filesystem::copy(FolderPath(1), root + "/PQArch01", std::filesystem::copy_options::recursive);
        return root;
    }
    static std::string PointFolder(const std::string& root) { return root + "/PQArch01/" + GUIDToString(kPoint); }
    static std::string Sam(const std::string& root, const SChannelID& id)
    {
        return PointFolder(root) + "/" + id.GetFileNamePart() + ".Sam";
    }
    static std::string PathOf(const std::string& root, Kind kind)
    {
        switch (kind) {
        case Kind::Samples: return Sam(root, kChannel);
        case Kind::Configuration: return PointFolder(root) + "/" + CVarnisMeasuringPointBase::kFileName;
        case Kind::Project: break;
        }
        // Reached for Kind::Project, which leaves the switch by `break`.
        return root + "/Plant.PQArch";
    }
    // The texts under "Damaged file" in the error log that hold `text`.
    static std::vector<std::string> DamagedEntries(const std::string& text)
    {
        std::istringstream in(ErrorLog());
        std::vector<std::string> entries;
        bool inSection = false;
        for (std::string line; std::getline(in, line);) {
            // getline removes only the line feed, and a carriage return left over would spoil both
            // the section test and the comparison of the texts.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Each section header sets the state anew, so entries count only until the next
            // header. "_Damaged file]" has 14 characters; the size test keeps the subtraction from
            // wrapping round on shorter headers and asks for at least the '[' before it.
            if (!line.empty() && line.front() == '[')
                inSection = line.size() > 14 && line.compare(line.size() - 14, 14, "_Damaged file]") == 0;
            else if (inSection && line.find(text) != std::string::npos)
                entries.push_back(line.substr(line.find('=') + 1));
        }
        return entries;
    }
};

// A channel's samples file that gives no channel: the reading calls give 264,
// the channel id is still listed, the other channel reads on.
void ExpectSamplesFileTold(VRDBInstance reader)
{
    const auto [rc, values] = Samples(reader, kChannel);
    EXPECT_EQ(264u, rc);
    EXPECT_TRUE(values.empty());
    SChannelID* ids = nullptr;
    uint32_t count = 0;
    // The call fails and still delivers: both ids are returned along with 264, so the array has to
    // be taken over here too.
    EXPECT_EQ(264u, IVRDBRGetChannelIDs(reader, &kPoint, &ids, &count));
    const std::unique_ptr<SChannelID[]> owned(ids);
    EXPECT_EQ(2u, count);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    EXPECT_EQ(264u, IVRDBRGetChannelTimeRange(reader, &kPoint, &kChannel, &first, &last));
    // Reset so that a time left by the call above cannot pass for a result of the next one.
    first = last = CPQUTCTimeStamp::InvalidTS();
    EXPECT_EQ(264u, IVRDBRGetMeasuringPointTimeRange(reader, &kPoint, &first, &last));
    EXPECT_EQ(At(0), first) << "from the other channel";
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS(), to = CPQUTCTimeStamp::MaxTS();
    // Neither 0 nor 1, so the 0 expected below proves that the call wrote its answer although it
    // returned 264.
    int32_t empty = -1;
    EXPECT_EQ(264u, IVRDBRIsMeasuringPointEmpty(reader, &kPoint, &from, &to, &empty));
    EXPECT_EQ(0, empty);
    const auto other = Samples(reader, kCurrent);
    EXPECT_EQ(0u, other.first);
    EXPECT_EQ(Sequence(0, 4), other.second);
}

// A damaged "ConfData.Inf": its sets are not there, the time range that
// they bound gives 264, the channels read on.
void ExpectConfigurationTold(VRDBInstance reader)
{
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    EXPECT_EQ(264u, IVRDBRGetMeasuringPointTimeRange(reader, &kPoint, &first, &last));
    // Asks for a time 10 s after the stored set; an invalid handle shows that the set was not
    // read.
    EXPECT_FALSE(reader->GetParameterSet(kPoint, At(10)).IsValid());
    const auto channel = Samples(reader, kChannel);
    EXPECT_EQ(0u, channel.first);
    EXPECT_EQ(Sequence(0, 4), channel.second);
}

// Each row works on its own copy and checks two things: what the calls return, and the exact text
// of the single log entry.
TEST_F(CApiDamagedFileTest, AFileThatCannotBeReadGives264AndOneLogLineNamingIt)
{
    const std::string otherId = kCurrent.GetFileNamePart(), ownId = kChannel.GetFileNamePart();
    const std::string guid = GUIDToString(kPoint);
    const std::string otherSam = testsupport::ReadFile(Sam(m_Dir.Path(), kCurrent));
    const size_t infSize = testsupport::ReadFile(PathOf(m_Dir.Path(), Kind::Configuration)).size();
    // "ConfData.Inf" as written: the header (36 bytes), the count of sets, a
    // set's time and channel count, a channel's id and parameter count, then
    // the length of the first parameter's name.
    constexpr size_t kSets = 36, kChannels = 44, kNameLength = 56;
    // Each field is 4 bytes: count of sets at 36, time at 40, channel count at 44, channel id at
    // 48, parameter count at 52, name length at 56. The file must reach past byte 60, or the
    // overwritten length would not lie inside it.
    ASSERT_GT(infSize, kNameLength + 4);
    // An 80-byte header and 25 bytes behind it, so cutting the file to 40 bytes ends it in the
    // middle of the header.
    ASSERT_EQ(80u + 25, testsupport::ReadFile(Sam(m_Dir.Path(), kChannel)).size());
    const std::string notRead = ", the channel is not read";
    const std::string noSet = ", no parameter set is read";

    // `reason` leaves out the file's path, which differs for each copy and is put in front when
    // the log is compared.
    struct Row {
        std::string what;
        Kind kind;
        std::function<void(std::string&)> damage; // the file's good bytes in, its damaged bytes out
        std::string reason;                       // behind "'<file>': " in the log
    };
    // Bytes 16 to 19 of a samples file hold the channel id, lowest byte first: clearing 16 and 17
    // changes the last four digits of the printed id, clearing 19 the first two. In "ConfData.Inf"
    // byte 32 is the digit behind `Version="`. Cutting at 46 leaves two of the four bytes of the
    // channel count, hence "cut off at byte 44". Counts are read as signed (-2), lengths as
    // unsigned (4294967295).
    const std::vector<Row> rows = {
        {"samples file: header cut short", Kind::Samples, [](std::string& b) { b.resize(40); },
         "the header is cut off after 40 of 80 bytes" + notRead},
        {"samples file: another channel's", Kind::Samples, [&](std::string& b) { b = otherSam; },
         "it holds channel " + otherId + " of measuring point " + guid + ", not channel " + ownId + " of " + guid +
             notRead},
        {"samples file: characteristic type 0", Kind::Samples, [](std::string& b) { b[16] = b[17] = 0; },
         "it holds channel " + ownId.substr(0, 4) + "0000 of measuring point " + guid + ", not channel " + ownId +
             " of " + guid + notRead},
        {"samples file: value type 0", Kind::Samples, [](std::string& b) { b[19] = 0; },
         "it holds channel 00" + ownId.substr(2) + " of measuring point " + guid + ", not channel " + ownId +
             " of " + guid + notRead},
        {"configuration: bad magic", Kind::Configuration, [](std::string& b) { b[1] = 'X'; },
         "it does not begin with '<CVarnisMeasuringPoint Version=\"'" + noSet},
        {"configuration: version 3", Kind::Configuration, [](std::string& b) { b[32] = '3'; },
         "version '3' is unknown" + noSet},
        {"configuration: cut short", Kind::Configuration, [](std::string& b) { b.resize(kChannels + 2); },
         "parameter set 0 is cut off at byte 44" + noSet},
        {"configuration: negative count", Kind::Configuration, [](std::string& b) { PutU32(b, kSets, uint32_t(-2)); },
         "the count of parameter sets is negative (-2)" + noSet},
        {"configuration: a length past the end", Kind::Configuration,
         [](std::string& b) { PutU32(b, kNameLength, 1000); },
         "parameter set 0: channel 0: parameter 0: the length 1000 at byte 56 runs past the end of the file" +
             noSet},
        {"configuration: a length of 0xFFFFFFFF", Kind::Configuration,
         [](std::string& b) { PutU32(b, kNameLength, 0xFFFFFFFF); },
         "parameter set 0: channel 0: parameter 0: the length 4294967295 at byte 56 runs past the end of the file" +
             noSet},
        {"configuration: a huge channel count", Kind::Configuration,
         [](std::string& b) { PutU32(b, kChannels, 0x7FFFFFFF); },
         "parameter set 0: 2147483647 channels at byte 44 are more than the " +
             std::to_string(infSize - kChannels - 4) + " bytes left can hold" + noSet},
        {"configuration: empty", Kind::Configuration, [](std::string& b) { b.clear(); },
         "the file is empty" + noSet},
        {"configuration: a version 0 entry without '='", Kind::Configuration,
         [](std::string& b) {
             b = "<CVarnisMeasuringPoint Version=\"0\">\nCount=2\n"
                 "TIME00000064_CHANNEL00000000_PARAMETER1=<DWORD>5</DWORD>\nno equals sign\n";
         },
         "version 0: line 4 has no '='" + noSet},
        {"project: a wrong root element", Kind::Project,
         [](std::string& b) {
             // The first search finds the opening tag by the space behind the name, the following
             // ones the closing tag by its '>'. Each replacement drops the final 'e', so the same
             // place is not found again and the loop ends.
             for (size_t at = b.find("CVarnisArchive "); at != std::string::npos; at = b.find("CVarnisArchive>"))
                 b.replace(at, std::strlen("CVarnisArchive"), "CVarnisArchiv");
         },
         "it has no root element 'CVarnisArchive', no sub-archive is read"},
        {"project: an unknown version", Kind::Project,
         [](std::string& b) {
             const size_t at = b.find("Version=\"1\"");
             ASSERT_NE(std::string::npos, at);
             // `Version="` has 9 characters, so this is the digit itself.
             b[at + 9] = '7';
         },
         "version '7' is unknown, no sub-archive is read"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string root = CopyArchive("row" + std::to_string(i));
        const std::string path = PathOf(root, row.kind);
        std::string bytes = testsupport::ReadFile(path);
        row.damage(bytes);
        testsupport::WriteFile(path, bytes);

        VRDBInstance reader = IVRDBRCreateInstance();
        // Initializing reads the project file only as far as these rows can tell: damage to the
        // other two kinds leaves it at 0 and shows in the reading calls.
        const uint32_t init = IVRDBRInitInstance(reader, (root + "/Plant.PQArch").c_str());
        if (row.kind == Kind::Project) {
            EXPECT_EQ(264u, init);
            EXPECT_TRUE(varnistest::Folders(reader).empty());
        } else {
            EXPECT_EQ(0u, init);
            if (row.kind == Kind::Samples)
                ExpectSamplesFileTold(reader);
            else
                ExpectConfigurationTold(reader);
        }
        IVRDBRDestroyInstance(reader);

        // The slash behind the folder name keeps "row1" from matching entries of "row10" and
        // above.
        const std::vector<std::string> lines = DamagedEntries("'" + root + "/");
        // Expects exactly one entry, although for a samples file five of the calls above ran into
        // the same damage.
        EXPECT_EQ(std::vector<std::string>{"'" + path + "': " + row.reason}, lines);
    }

    // A samples file still empty is a channel whose writer has not saved its
    // first batch yet: it reads as a channel without values, not as damage.
    const std::string root = CopyArchive("empty");
    // Length 0 is a case of its own: a samples file cut to 40 bytes is damage, and so is an empty
    // "ConfData.Inf".
    testsupport::WriteFile(Sam(root, kChannel), "");
    VRDBInstance reader = IVRDBRCreateInstance();
    ASSERT_EQ(0u, IVRDBRInitInstance(reader, (root + "/Plant.PQArch").c_str()));
    const auto [rc, values] = Samples(reader, kChannel);
    EXPECT_EQ(0u, rc);
    EXPECT_TRUE(values.empty());
    IVRDBRDestroyInstance(reader);
    EXPECT_TRUE(DamagedEntries("'" + root + "/").empty());
}

} // namespace
