// Writing into the archive: the write lock within one process and between
// processes (archive_peer holds it or is killed holding it), samples and
// messages into the active sub-archive, and the room check every 256 KiB.
// The opening retries run on a recording clock, so they take no time.
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisException.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"
#include "common/ArchiveFixture.h"
#include "common/CrashHarness.h"
#include "common/SleepRecorder.h"

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <memory>
#include <utility>
#include <vector>

namespace {

// `seconds` after 2004-06-01 10:30:15 UTC.
CPQUTCTimeStamp At(uint32_t seconds)
{
    // The epoch is moved on by whole seconds with zero milliseconds, so At(1000) and At(1015) lie
    // exactly 15 s apart and can be compared for equality.
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(1086085815u + seconds, 0);
}

using testsupport::ChildProcess;
using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;

constexpr uint32_t kHostMessage = 0x8001;
const GUID kPoint = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);

// Takes the place of the host program's window. Posts are kept in the order they arrive, so a test
// can check both how many there were and what they held; the message number is checked on arrival
// and not stored.
class RecordingWindow final : public IVarnisHostWindow {
public:
    bool Post(uint32_t message, uintptr_t result, intptr_t code) override
    {
        EXPECT_EQ(kHostMessage, message);
        posts.emplace_back(result, code);
        return true;
    }
    std::vector<std::pair<uintptr_t, intptr_t>> posts;
};

// `count` floats of 1, 2 ... from `start`, one a second.
std::unique_ptr<CVarnisSample> Floats(uint32_t start, long count)
{
    // A value equals the second of its own time stamp: Floats(1000, 10) holds 1000 to 1009. A
    // value read back therefore shows where it belongs. The largest value used here, 258999, is
    // still exact in a float.
    std::vector<float> values(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(start + static_cast<uint32_t>(i));
    return std::make_unique<CVarnisSample>(At(start), CPQMSecTimeSpan(1, 0), count, values.data());
}

class VarnisArchiveWriteTest : public ArchiveTest {
protected:
    // The default project has one usable sub-archive, number 1. Tests that need another state call
    // WriteFolders again before Init.
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        WriteFolders({FolderElement(1, true)});
    }
    // Replaces the project file and makes the folders it names. The result of mkdir is not looked
    // at, because a second call for folder 1 finds it already there.
    void WriteFolders(const std::vector<FolderElement>& folders, const std::string& roundTrip = "")
    {
        for (const FolderElement& f : folders)
            ::mkdir(FolderPath(f.number).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", roundTrip.empty() ? "false" : roundTrip, folders));
    }
    // Returns once the child has answered "held", so the lock is taken before the test tries for
    // it.
    std::unique_ptr<ChildProcess> Holder()
    {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{varnistest::PeerPath("archive_peer"), "lock", Project()});
        EXPECT_EQ("held", child->ReadLine());
        return child;
    }

    // The clock is declared before the scope that refers to it: members are destroyed in reverse
    // order, so the scope ends first.
    varnistest::SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
    RecordingWindow window_;
};

// The object that holds the lock gets VARNIS_LOCKED without any waiting, whereas a second object
// goes through the retries. After a release the same object can lock again.
TEST_F(VarnisArchiveWriteTest, ASecondLockOnTheSameObjectIsRefusedAtOnce)
{
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_FALSE(a.IsLockedForWriting());
    ASSERT_EQ(VARNIS_OK, a.LockForWriting(&window_, kHostMessage, 0));
    EXPECT_TRUE(a.IsLockedForWriting());
    EXPECT_EQ(VARNIS_LOCKED, a.LockForWriting(&window_, kHostMessage, 0));
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_EQ(VARNIS_OK, a.RemoveLockForWriting());
    EXPECT_FALSE(a.IsLockedForWriting());
    EXPECT_EQ(VARNIS_OK, a.LockForWriting(&window_, kHostMessage, 0));
}

// The release fails with VARNIS_NOT_LOCKED but still drops the window set before it: PostMessage
// then gives VARNIS_INVALID and nothing reaches the window.
TEST_F(VarnisArchiveWriteTest, ReleasingAnUnheldLockForgetsTheHostWindow)
{
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    a.SetHostWindow(&window_, kHostMessage);
    EXPECT_EQ(VARNIS_NOT_LOCKED, a.RemoveLockForWriting());
    EXPECT_EQ(VARNIS_INVALID, a.PostMessage(VARNIS_ARCHIVE_FULL, VARNIS_MSG_NONE));
    EXPECT_TRUE(window_.posts.empty());
}

// The lock holds between two objects of one process as well. The second one gives up after at
// least 120 s on the recording clock, is left unlocked, and gets the lock once the first has
// released it.
TEST_F(VarnisArchiveWriteTest, ASecondObjectOfTheProcessWaitsOutTheRetries)
{
    CVarnisArchive first;
    CVarnisArchive second;
    ASSERT_EQ(VARNIS_OK, first.Init(Project()));
    ASSERT_EQ(VARNIS_OK, second.Init(Project()));
    ASSERT_EQ(VARNIS_OK, first.LockForWriting(nullptr, 0, 0));
    EXPECT_EQ(VARNIS_LOCKED, second.LockForWriting(nullptr, 0, 0));
    EXPECT_FALSE(second.IsLockedForWriting());
    EXPECT_GE(clock_.TotalMs(), 120000u);
    EXPECT_EQ(VARNIS_OK, first.RemoveLockForWriting());
    EXPECT_EQ(VARNIS_OK, second.LockForWriting(nullptr, 0, 0));
}

TEST_F(VarnisArchiveWriteTest, AnotherProcessHoldsTheLockUntilItIsKilled)
{
    auto holder = Holder();
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_EQ(VARNIS_LOCKED, a.LockForWriting(nullptr, 0, 0));
    EXPECT_GE(clock_.TotalMs(), 120000u);
    holder->Kill();
    // The refused attempt left its sleeps in the list. They are cleared so that the empty list
    // below proves the lock was got without a retry.
    clock_.sleeps.clear();
    EXPECT_EQ(VARNIS_OK, a.LockForWriting(nullptr, 0, 0));
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(VarnisArchiveWriteTest, TheLockGoesWhenTheHolderReleasesIt)
{
    auto holder = Holder();
    // The empty line tells the peer to release. Its answer is read before the archive is touched,
    // or the attempt could still meet the lock and sleep.
    holder->WriteLine("");
    EXPECT_EQ("released", holder->ReadLine());
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_EQ(VARNIS_OK, a.LockForWriting(nullptr, 0, 0));
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(VarnisArchiveWriteTest, SamplesAndMessagesReadBackFromTheActiveSubArchive)
{
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    CVarnisSampleArray in;
    in.Add(Floats(1000, 10).release());
    // A null entry between two samples must not end the save or spoil the result: all 15 values
    // are expected back.
    in.Add(nullptr);
    in.Add(Floats(1010, 5).release());
    ASSERT_EQ(VARNIS_OK, a.SaveSamples(kPoint, kChannel, in));
    const SChannelID messages(CT_Messages, PH_None, MVT_Binary);
    ASSERT_EQ(VARNIS_OK, a.SaveMessage(kPoint, messages, SBinary_Text(At(1003), "Start")));

    // Another object does the reading, so the result does not rest on what the writing object
    // holds.
    CVarnisArchive reader;
    ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
    ASSERT_EQ(VARNIS_OK, reader.GetTimeRange(kPoint, kChannel, first, last));
    EXPECT_EQ(At(1000), first);
    // The range ends where the last value ends, not where it starts: the second sample starts at
    // 1010 and has 5 values of 1 s, which gives 1015.
    EXPECT_EQ(At(1015), last);
    CVarnisSampleArray out;
    ASSERT_EQ(VARNIS_OK,
              reader.GetSamplesForTimeRange(kPoint, kChannel, At(1000), At(1015), out));
    // Values are gathered over whatever samples come back, since the two that were saved abut and
    // the test does not fix how they are divided on reading.
    std::vector<float> values;
    for (long i = 0; i < out.GetSize(); ++i)
        for (uint32_t k = 0; k < out[i]->GetNrOfValues(); ++k)
            values.push_back(out[i]->GetFLOATArray()[k]);
    ASSERT_EQ(15u, values.size());
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(static_cast<float>(1000 + k), values[k]);
    std::vector<SChannelID> ids;
    ASSERT_EQ(VARNIS_OK, reader.GetArrayChannelsIDs(kPoint, ids));
    EXPECT_EQ(2u, ids.size());
    CVarnisSampleArray texts;
    ASSERT_EQ(VARNIS_OK,
              reader.GetSamplesForTimeRange(kPoint, messages, At(1000), At(1015), texts));
    ASSERT_EQ(1, texts.GetSize());
    EXPECT_EQ(FID_Message, texts[0]->GetFormatID());
}

// The samples file may not grow (the process's file size limit) while the
// data file must: the write throws, and so does closing the channel on the
// way out, which only logs it; the caller gets the write's exception.
TEST_F(VarnisArchiveWriteTest, AChannelThatFailsToCloseAfterAFailedWriteEndsNoProcess)
{
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    // The first save makes the files, so that the samples file has a size to which the limit can
    // be set.
    ASSERT_EQ(VARNIS_OK, a.SaveSamples(kPoint, kChannel, *Floats(0, 100)));
    const std::string sam = FolderPath(1) + "/" + GUIDToString(kPoint) + "/" + kChannel.GetFileNamePart() + ".Sam";
    struct stat st {};
    ASSERT_EQ(0, ::stat(sam.c_str(), &st)) << sam;
    // The limit and the ignored signal apply to a whole process, so they are set in one of its
    // own. It returns 0 when the expected exception came, 1 when the save did not throw and 2 when
    // the limit could not be read or set.
    ExpectZeroInOwnProcess([&a, size = static_cast<rlim_t>(st.st_size)] {
        // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails
        // with an error instead, which is the case to be tested.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit unlimited{};
        if (::getrlimit(RLIMIT_FSIZE, &unlimited) != 0)
            return 2;
        // Just the soft limit is lowered. The hard limit stays, as an ordinary process could not
        // raise it again afterwards.
        const rlimit limit{size, unlimited.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        int code = 1;
        try {
            a.SaveSamples(kPoint, kChannel, *Floats(1000, 10)); // not abutting: a new block
        } catch (const CVarnisException&) {
            code = 0;
        }
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        return code;
    });
}

// An active sub-archive that is always full (its reserve is more than any
// drive holds) and no other: every room check posts (500, 0).
TEST_F(VarnisArchiveWriteTest, RoomIsCheckedBeforeThe258thSampleOf1024BytesAndThenEvery257)
{
    FolderElement full(1, true);
    full.remaining = 100000000;
    WriteFolders({full});
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_EQ(VARNIS_OK, a.LockForWriting(&window_, kHostMessage, 0));
    const std::pair<uintptr_t, intptr_t> fullPost{VARNIS_ARCHIVE_FULL, VARNIS_MSG_NONE};
    // Taking the lock already checks the room and posts once. That post is cleared so that the
    // count below belongs to the save alone.
    ASSERT_EQ(1u, window_.posts.size());
    EXPECT_EQ(fullPost, window_.posts[0]);
    window_.posts.clear();

    // 249 floats: 1021 bytes stored, so 257 of them pass 256 KiB as 257 of
    // 1024 bytes would; 256 do not.
    CVarnisSampleArray in;
    // Sample i starts where sample i - 1 ends, 249 s later, so the 1000 samples form one range
    // without gaps.
    for (uint32_t i = 0; i < 1000; ++i)
        in.Add(Floats(10000 + i * 249, 249).release());
    // The limit is 262144 bytes: 256 samples make 261376 and stay below it, 257 make 262397 and
    // pass it. With another stored size the count of posts would no longer fit.
    ASSERT_EQ(1021u, in[0]->GetSizeInBytes());
    ASSERT_EQ(VARNIS_OK, a.SaveSamples(kPoint, kChannel, in));
    // Before samples 258, 515 and 772; writing went on into the full one.
    ASSERT_EQ(3u, window_.posts.size());
    for (const auto& post : window_.posts)
        EXPECT_EQ(fullPost, post);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
    ASSERT_EQ(VARNIS_OK, a.GetTimeRange(kPoint, kChannel, first, last));
    EXPECT_EQ(At(10000), first);
    // All 1000 samples are there, although the sub-archive was reported full three times on the
    // way.
    EXPECT_EQ(At(10000 + 1000 * 249), last);
}

// The configuration check collects its findings (in the language in use)
// instead of showing them: the full archive, then no sub-archives at all.
TEST_F(VarnisArchiveWriteTest, ConfigurationCheckFindings)
{
    std::vector<std::string> shown;
    // The message box keeps a pointer to this local vector, so the rerouting is taken back at the
    // end of the test, before the vector goes.
    CPQMessageBox::RerouteMessageBoxToLogArray(&shown);
    CVarnisArchive usable;
    ASSERT_EQ(VARNIS_OK, usable.Init(Project()));
    // 1 means nothing was found; a finding gives 0 and adds one text.
    EXPECT_EQ(1, usable.CheckConfiguration());
    EXPECT_TRUE(shown.empty());

    FolderElement full(1, true);
    full.remaining = 100000000;
    WriteFolders({full});
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_EQ(0, a.CheckConfiguration());
    ASSERT_EQ(1u, shown.size());
    // Copied, because the list is cleared before the next check and the two texts are compared at
    // the end.
    const std::string archiveFull = shown[0];
    EXPECT_NE(std::string::npos, archiveFull.find('\n')) << archiveFull;

    shown.clear();
    // Without Init the object has no project and so no sub-archives, which must give a finding of
    // its own and not the one for a full archive.
    CVarnisArchive unbound;
    EXPECT_EQ(0, unbound.CheckConfiguration());
    ASSERT_EQ(1u, shown.size());
    EXPECT_FALSE(shown[0].empty());
    EXPECT_NE(archiveFull, shown[0]);
    CPQMessageBox::RerouteMessageBoxToLogArray(nullptr);
}

} // namespace
