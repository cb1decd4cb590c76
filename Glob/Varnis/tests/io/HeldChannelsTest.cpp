// Channels the writer keeps open while it holds the archive's write lock: a
// reader in another process sees every batch the writer confirmed, the
// bound closes the least recently used channel, and nothing stays open once
// the lock goes.
#include "common/ArchiveFixture.h"
#include "common/ArchiveSamples.h"
#include "common/CrashHarness.h"
#include "common/ProcessLimits.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/samples/VarnisSample.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace varnistest;

const char* const kPointText = "3c4d5e6f-7a8b-9c0d-1e2f-3a4b5c6d7e8f";

// The channel files (".Dat", ".Sam") below `folder` that process `pid` has
// open, by their paths below it.
std::set<std::string> OpenChannelFiles(pid_t pid, const std::string& folder)
{
    std::set<std::string> files;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
        if (gone || target.rfind(folder + "/", 0) != 0 || target.size() < 4)
            continue;
        const std::string ext = target.substr(target.size() - 4);
        if (ext == ".Dat" || ext == ".Sam")
            files.insert(target.substr(folder.size() + 1));
    }
    return files;
}

// How another process finds a file's share lock.
enum class Share { Free, Readers, Nobody };

Share ShareOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Share::Free : Share::Nobody;
    Share share = Share::Nobody;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        share = Share::Free;
    else if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        share = Share::Readers;
    ::close(fd);
    return share;
}

class HeldChannelsTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        ::mkdir(FolderPath(1).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
        m_Folder = std::filesystem::canonical(m_Dir.Path()).string();
    }

    // The base path of channel c's files.
    std::string ChannelBase(int c) const
    {
        return FolderPath(1) + "/" + GUIDToString(StringToGUID(kPointText)) + "/" +
               SampleChannelId(c).GetFileNamePart();
    }

    // The first `seconds` seconds of channel c as a reader that opens the
    // archive now finds them.
    void ExpectSeconds(int c, uint32_t seconds)
    {
        CVarnisArchive reader;
        ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
        SecondValues read;
        ReadSeconds(reader, StringToGUID(kPointText), c, 0, seconds, read);
        ASSERT_GE(read.size(), seconds) << "channel " << c;
        for (uint32_t t = 0; t < seconds; ++t)
            ASSERT_EQ(std::make_pair(t, SampleValue(c, t)), read[t]) << "channel " << c;
    }

    // Whether a reader that opens the archive now finds second t of channel c.
    bool HasSecond(int c, uint32_t t) const
    {
        CVarnisArchive reader;
        if (reader.Init(Project()) != VARNIS_OK)
            return false;
        SecondValues read;
        ReadSeconds(reader, StringToGUID(kPointText), c, t, t + 1, read);
        return !read.empty();
    }

    // Ends an archive_peer "hold" that said "done": it releases its lock,
    // `released` looks at it then, and it ends.
    static void EndHolder(testsupport::ChildProcess& holder, const std::function<void()>& released = {})
    {
        holder.WriteLine("release");
        ASSERT_EQ("released", holder.ReadLine(30000));
        if (released)
            released();
        holder.WriteLine("end");
        EXPECT_EQ(0, holder.WaitFor(30000).value_or(-1));
    }

    std::string m_Folder; // the test's folder as the process table names it
};

TEST_F(HeldChannelsTest, AReaderProcessSeesEveryConfirmedBatchWhileTheWriterHoldsItsFiles)
{
    constexpr int kChannels = 3, kGroups = 4, kBatches = 25;
    testsupport::ChildProcess writer({PeerPath("archive_peer"), "hold", Project(), kPointText,
                                      std::to_string(kChannels), std::to_string(kGroups),
                                      std::to_string(kBatches)});
    ASSERT_EQ("held", writer.ReadLine(30000));
    for (int g = 0; g < kGroups; ++g) {
        // Read while the writer goes on: every few confirmed batches, and
        // once more after the group.
        std::string line;
        for (int b = 0; b < kBatches; ++b) {
            line = writer.ReadLine(30000);
            ASSERT_FALSE(line.empty() || line == "wait") << "group " << g << " batch " << b;
            if (b % 8 == 0) {
                for (int c = 0; c < kChannels; ++c)
                    ASSERT_NO_FATAL_FAILURE(ExpectSeconds(c, std::stoul(line)));
            }
        }
        ASSERT_EQ("wait", writer.ReadLine(30000));
        for (int c = 0; c < kChannels; ++c) {
            ASSERT_NO_FATAL_FAILURE(ExpectSeconds(c, std::stoul(line)));
            // The writer still has both files of every channel open.
            const std::set<std::string> open = OpenChannelFiles(writer.Pid(), m_Folder);
            const std::string base = ChannelBase(c).substr(m_Dir.Path().size() + 1);
            EXPECT_EQ(1u, open.count(base + ".Dat")) << base;
            EXPECT_EQ(1u, open.count(base + ".Sam")) << base;
        }
        writer.WriteLine("go on");
    }
    ASSERT_EQ("done", writer.ReadLine(30000));
    EndHolder(writer, [&] { EXPECT_TRUE(OpenChannelFiles(writer.Pid(), m_Folder).empty()); });
}

TEST_F(HeldChannelsTest, ASamplesFileReplacedForAnInsertedBatchStaysOpenWithoutALock)
{
    CVarnisArchive writer;
    ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
    ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
    for (uint32_t first : {100u, 0u}) { // the second batch goes in front of the first
        CVarnisSampleArray samples;
        AddSeconds(samples, 0, first, 10, 10);
        ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(0), samples));
    }
    const std::string sam = ChannelBase(0) + ".Sam";
    EXPECT_EQ(1u, OpenChannelFiles(::getpid(), m_Folder).count(sam.substr(m_Dir.Path().size() + 1)));
    EXPECT_EQ(Share::Free, ShareOf(sam));
    ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
    EXPECT_EQ(Share::Free, ShareOf(sam));
}

// The writer reads the channels it keeps, whose locks it gave up after
// each batch.
TEST_F(HeldChannelsTest, AWriterReadsTheChannelsItKeeps)
{
    CVarnisArchive writer;
    ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
    ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
    for (uint32_t first : {0u, 10u}) {
        CVarnisSampleArray samples;
        AddSeconds(samples, 0, first, 10, 10);
        ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(0), samples));
        SecondValues read;
        ReadSeconds(writer, StringToGUID(kPointText), 0, 0, first + 10, read);
        ASSERT_EQ(first + 10, read.size()) << "after the batch from " << first;
        for (uint32_t t = 0; t < first + 10; ++t)
            EXPECT_EQ(std::make_pair(t, SampleValue(0, t)), read[t]);
        EXPECT_EQ(Share::Free, ShareOf(ChannelBase(0) + ".Dat")) << "locked after the batch from " << first;
    }
    ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
}

// Each batch reaches readers when its call returned, and leaves both files
// free: into a held channel, one opened again after the bound closed it,
// and until the unlock.
TEST_F(HeldChannelsTest, EachBatchReachesReadersWhenItsCallReturned)
{
    ScopedMaxOpenChannelFiles bound(4); // two channels
    CVarnisArchive writer;
    ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
    ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
    // Channel 0 held, held again, closed by channels 1 and 2, opened again.
    const std::vector<int> order = {0, 0, 1, 2, 0};
    std::vector<uint32_t> seconds(3, 0);
    for (int c : order) {
        CVarnisSampleArray samples;
        AddSeconds(samples, c, seconds[static_cast<size_t>(c)], 10, 10);
        ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(c), samples));
        seconds[static_cast<size_t>(c)] += 10;
        ExpectSeconds(c, seconds[static_cast<size_t>(c)]);
        for (const char* ext : {".Dat", ".Sam"})
            EXPECT_EQ(Share::Free, ShareOf(ChannelBase(c) + ext)) << "channel " << c << ext;
    }
    ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
    for (int c = 0; c < 3; ++c)
        ExpectSeconds(c, seconds[static_cast<size_t>(c)]);
}

struct LruCase {
    const char* name;
    int files;               // the bound
    std::vector<int> writes; // channels in the order written
    std::set<int> held;      // open afterwards
};

TEST_F(HeldChannelsTest, TheBoundClosesTheLeastRecentlyUsedChannel)
{
    const LruCase cases[] = {
        {"two fit", 4, {0, 1}, {0, 1}},
        {"a third closes the oldest", 4, {0, 1, 2}, {1, 2}},
        {"a write makes a channel the newest", 4, {0, 1, 0, 2}, {0, 2}},
        {"a channel closed comes back", 4, {0, 1, 2, 0}, {2, 0}},
        {"an odd bound rounds down", 5, {0, 1, 2}, {1, 2}},
        {"below two files none is held", 1, {0, 1}, {}},
    };
    ScopedMaxOpenChannelFiles bound(0);
    uint32_t second = 0;
    for (const LruCase& k : cases) {
        SCOPED_TRACE(k.name);
        bound.app.m_nMaxOpenChannelFiles = k.files; // read when the lock is taken
        CVarnisArchive writer;
        ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
        ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
        for (int c : k.writes) {
            CVarnisSampleArray samples;
            AddSeconds(samples, c, second, 10, 10);
            ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(c), samples));
            second += 10;
        }
        // Held files stay open between batches, without a lock.
        const std::set<std::string> open = OpenChannelFiles(::getpid(), m_Folder);
        for (int c = 0; c < 3; ++c)
            for (const char* ext : {".Dat", ".Sam"}) {
                const std::string file = ChannelBase(c).substr(m_Dir.Path().size() + 1) + ext;
                EXPECT_EQ(k.held.count(c), open.count(file)) << "channel " << c << ext;
                EXPECT_EQ(Share::Free, ShareOf(ChannelBase(c) + ext)) << "channel " << c << ext;
            }
        ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
        for (int c = 0; c < 3; ++c)
            for (const char* ext : {".Dat", ".Sam"})
                EXPECT_EQ(Share::Free, ShareOf(ChannelBase(c) + ext)) << "channel " << c << ext << " unlocked";
    }
}

// A held channel whose blocks cannot be saved fails the batch itself (the
// archive exception passes), and the unlock after it has nothing left to
// report.
TEST_F(HeldChannelsTest, AHeldChannelsBatchWhoseBlocksCannotBeSavedFailsAtOnce)
{
    ScopedMaxOpenChannelFiles bound(2); // one channel
    CVarnisArchive writer;
    ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
    ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
    auto save = [&](int c, uint32_t second) {
        CVarnisSampleArray samples;
        AddSeconds(samples, c, second, 1, 1);
        return writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(c), samples);
    };
    // Header and one block each: 105 bytes in each samples file.
    ASSERT_EQ(VARNIS_OK, save(0, 0));
    ASSERT_EQ(VARNIS_OK, save(1, 0));
    {
        ScopedResourceLimit size(RLIMIT_FSIZE, 150);
        // Continues channel 1's block in place; closes channel 0.
        EXPECT_EQ(VARNIS_OK, save(1, 1));
        // A block of its own each: the second does not fit.
        EXPECT_EQ(VARNIS_OK, save(1, 10));
        EXPECT_THROW(save(1, 20), CVarnisException);
        EXPECT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
    }
    EXPECT_FALSE(writer.IsLockedForWriting());
    ExpectSeconds(1, 2);
    EXPECT_TRUE(HasSecond(1, 10));
    EXPECT_FALSE(HasSecond(1, 20));
}

// Locked archives of one process together keep no more channel files open
// than half the process's open-file limit; the others are written file by
// file.
TEST_F(HeldChannelsTest, LockedArchivesOfOneProcessStayWithinItsOpenFileLimit)
{
    constexpr int kChannels = 24; // two files each, in each archive: 96 files
    ScopedMaxOpenChannelFiles bound(256);
    testsupport::TempDir dir;
    ::mkdir((dir / "PQArch01").c_str(), 0777);
    const std::string project = dir / "Plant.PQArch";
    testsupport::WriteFile(project, ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
    CVarnisArchive first, second;
    ASSERT_EQ(VARNIS_OK, first.Init(Project()));
    ASSERT_EQ(VARNIS_OK, second.Init(project));
    ASSERT_EQ(VARNIS_OK, first.LockForWriting(nullptr, 0, 0));
    ASSERT_EQ(VARNIS_OK, second.LockForWriting(nullptr, 0, 0));
    {
        ScopedResourceLimit files(RLIMIT_NOFILE, 64);
        for (uint32_t from : {0u, 10u})
            for (int c = 0; c < kChannels; ++c)
                for (CVarnisArchive* writer : {&first, &second}) {
                    CVarnisSampleArray samples;
                    AddSeconds(samples, c, from, 10, 10);
                    ASSERT_EQ(VARNIS_OK, writer->SaveSamples(StringToGUID(kPointText), SampleChannelId(c), samples))
                        << "channel " << c << " from " << from;
                }
    }
    EXPECT_EQ(VARNIS_OK, first.RemoveLockForWriting());
    EXPECT_EQ(VARNIS_OK, second.RemoveLockForWriting());
    CVarnisArchive reader;
    ASSERT_EQ(VARNIS_OK, reader.Init(project));
    for (int c = 0; c < kChannels; ++c) {
        ExpectSeconds(c, 20);
        SecondValues read;
        ReadSeconds(reader, StringToGUID(kPointText), c, 0, 20, read);
        EXPECT_EQ(20u, read.size()) << "channel " << c;
    }
}

} // namespace


namespace {

// Waits on a clock that never sleeps: a file that somebody keeps is a
// failed write at once, not after the retries of minutes.
class HeldChannelsNoWaitTest : public HeldChannelsTest {
protected:
    EVarnisErrors Save(CVarnisArchive& writer, int c, uint32_t first)
    {
        CVarnisSampleArray samples;
        AddSeconds(samples, c, first, 10, 10);
        try {
            return writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(c), samples);
        } catch (const std::exception&) {
            return VARNIS_EXCEPTION;
        }
    }
    // Whether process `pid` has the file at `path` open.
    static bool HasOpen(pid_t pid, const std::string& path)
    {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(fd.path(), gone) == std::filesystem::canonical(path, gone))
                return true;
        }
        return false;
    }

    sys::FakeClock clock_;
    sys::ScopedClock scoped_{clock_};
};

// A writer in another process that went idle after its batches, without
// any call to say so, keeps nobody out of the channel it holds.
TEST_F(HeldChannelsNoWaitTest, AnIdleHolderKeepsNobodyOut)
{
    testsupport::ChildProcess holder(
        {PeerPath("archive_peer"), "hold", Project(), kPointText, "1", "1", "1"});
    ASSERT_EQ("held", holder.ReadLine(30000));
    ASSERT_EQ("10", holder.ReadLine(30000));
    ASSERT_EQ("wait", holder.ReadLine(30000));
    CVarnisArchive other;
    ASSERT_EQ(VARNIS_OK, other.Init(Project()));
    EXPECT_EQ(VARNIS_OK, Save(other, 0, 10));
    ExpectSeconds(0, 20);
    holder.WriteLine("go on");
    ASSERT_EQ("done", holder.ReadLine(30000));
    EndHolder(holder);
}

// A whole-file POSIX read lock on a held channel's file, as any other
// program may take one, is nobody waiting: the holder writes on.
TEST_F(HeldChannelsNoWaitTest, AForeignPosixReadLockKeepsTheHolderWriting)
{
    CVarnisArchive writer;
    ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
    ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
    ASSERT_EQ(VARNIS_OK, Save(writer, 0, 0));
    for (const char* ext : {".Dat", ".Sam"}) {
        const int fd = ::open((ChannelBase(0) + ext).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(0, ::fcntl(fd, F_SETLK, &whole));
        EXPECT_EQ(VARNIS_OK, Save(writer, 0, ext[1] == 'D' ? 10 : 20)) << ext;
        ::close(fd);
    }
    ExpectSeconds(0, 30);
    EXPECT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
}

// A reader in another process that waits for the channel's file and is
// frozen there keeps the writer out of nothing once the file is free.
TEST_F(HeldChannelsNoWaitTest, AFrozenWaiterKeepsNobodyOut)
{
    CVarnisArchive writer;
    ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
    ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
    ASSERT_EQ(VARNIS_OK, Save(writer, 0, 0));
    const std::string dat = ChannelBase(0) + ".Dat";
    // Somebody else writes the file meanwhile, as the writer would.
    const int keeper = ::open(dat.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    ASSERT_EQ(0, ::flock(keeper, LOCK_EX | LOCK_NB));
    testsupport::ChildProcess waiter({PeerPath("varnis_peer"), "hold", dat, "r"});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return HasOpen(waiter.Pid(), dat); }, std::chrono::seconds(30)));
    ASSERT_EQ(0, ::kill(waiter.Pid(), SIGSTOP));
    ::close(keeper);
    EXPECT_EQ(VARNIS_OK, Save(writer, 0, 10));
    EXPECT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
    ASSERT_EQ(0, ::kill(waiter.Pid(), SIGCONT));
    ASSERT_EQ("held", waiter.ReadLine(30000));
    waiter.WriteLine("go");
    ASSERT_EQ("closed", waiter.ReadLine(30000));
    ExpectSeconds(0, 20);
}

} // namespace
