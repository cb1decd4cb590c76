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

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
    writer.WriteLine("release");
    ASSERT_EQ("released", writer.ReadLine(30000));
    EXPECT_TRUE(OpenChannelFiles(writer.Pid(), m_Folder).empty());
    writer.WriteLine("end");
    EXPECT_EQ(0, writer.WaitFor(30000).value_or(-1));
}

TEST_F(HeldChannelsTest, ASamplesFileReplacedForAnInsertedBatchStaysOpenWithItsLock)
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
    EXPECT_EQ(Share::Nobody, ShareOf(sam));
    writer.ReleaseKeptFiles();
    EXPECT_EQ(Share::Free, ShareOf(sam));
    ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
    EXPECT_EQ(Share::Free, ShareOf(sam));
}

// The writer reads the channels it keeps through the files it holds, and
// does not wait for its own locks.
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
        EXPECT_EQ(Share::Nobody, ShareOf(ChannelBase(0) + ".Dat")) << "kept after the batch from " << first;
    }
    ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
}

// How the blocks that deferred batches changed reach the samples file.
struct DeferredCase {
    const char* name;
    void (*save)(CVarnisArchive& writer, uint32_t second);
    size_t left; // batches deferred afterwards
    bool kept;   // the files kept with a reader's lock for the batches to come
};

TEST_F(HeldChannelsTest, DeferredBatchesReachReadersOnceTheirBlocksAreSaved)
{
    const DeferredCase cases[] = {
        {"saved", [](CVarnisArchive& writer, uint32_t) { writer.SaveDeferredBlocks(); }, 0, true},
        {"unlocked", [](CVarnisArchive& writer, uint32_t) { ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting()); }, 0,
         false},
        {"closed by the bound",
         [](CVarnisArchive& writer, uint32_t second) {
             for (int c : {1, 2}) {
                 CVarnisSampleArray samples;
                 AddSeconds(samples, c, second, 10, 10);
                 ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(c), samples));
             }
         },
         2, false},
    };
    ScopedMaxOpenChannelFiles bound(4); // two channels
    uint32_t second = 0;
    for (const DeferredCase& k : cases) {
        SCOPED_TRACE(k.name);
        CVarnisArchive writer;
        ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
        ASSERT_EQ(VARNIS_OK, writer.LockForWriting(nullptr, 0, 0));
        CVarnisSampleArray stored;
        AddSeconds(stored, 0, second, 10, 10);
        ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(0), stored));
        writer.SetDeferBlockSaves(true);
        CVarnisSampleArray deferred;
        AddSeconds(deferred, 0, second + 10, 30, 10);
        ASSERT_EQ(VARNIS_OK, writer.SaveSamples(StringToGUID(kPointText), SampleChannelId(0), deferred));
        EXPECT_EQ(3u, writer.GetDeferredBatches());
        // Records no block counts yet: readers come in, writers wait.
        for (const char* ext : {".Dat", ".Sam"})
            EXPECT_EQ(Share::Readers, ShareOf(ChannelBase(0) + ext)) << ext;
        ExpectSeconds(0, second + 10);
        EXPECT_FALSE(HasSecond(0, second + 10));
        ASSERT_NO_FATAL_FAILURE(k.save(writer, second + 40));
        ExpectSeconds(0, second + 40);
        for (const char* ext : {".Dat", ".Sam"})
            EXPECT_EQ(k.kept ? Share::Readers : Share::Free, ShareOf(ChannelBase(0) + ext)) << ext;
        writer.ReleaseKeptFiles(); // as an idle writer does
        for (const char* ext : {".Dat", ".Sam"})
            EXPECT_EQ(Share::Free, ShareOf(ChannelBase(0) + ext)) << ext;
        EXPECT_EQ(k.left, writer.GetDeferredBatches());
        if (writer.IsLockedForWriting()) {
            ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
        }
        second += 40;
    }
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
        // Held files stay open with the writer's lock between batches; an
        // idle writer gives up the locks and keeps the files open.
        for (bool idle : {false, true}) {
            if (idle)
                writer.ReleaseKeptFiles();
            const std::set<std::string> open = OpenChannelFiles(::getpid(), m_Folder);
            for (int c = 0; c < 3; ++c)
                for (const char* ext : {".Dat", ".Sam"}) {
                    const std::string file = ChannelBase(c).substr(m_Dir.Path().size() + 1) + ext;
                    EXPECT_EQ(k.held.count(c), open.count(file)) << "channel " << c << ext << " idle " << idle;
                    const Share share = k.held.count(c) && !idle ? Share::Nobody : Share::Free;
                    EXPECT_EQ(share, ShareOf(ChannelBase(c) + ext)) << "channel " << c << ext << " idle " << idle;
                }
        }
        ASSERT_EQ(VARNIS_OK, writer.RemoveLockForWriting());
        for (int c = 0; c < 3; ++c)
            for (const char* ext : {".Dat", ".Sam"})
                EXPECT_EQ(Share::Free, ShareOf(ChannelBase(c) + ext)) << "channel " << c << ext << " unlocked";
    }
}

// A channel closed by the bound writes the blocks its deferred batches
// left in memory; when that fails, the unlock says so.
TEST_F(HeldChannelsTest, AChannelClosedByTheBoundWithBlocksThatCannotBeSavedFailsTheUnlock)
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
    writer.SetDeferBlockSaves(true);
    for (uint32_t second : {10u, 20u, 30u, 40u}) // a block each, 100 bytes in memory
        ASSERT_EQ(VARNIS_OK, save(0, second));
    writer.SetDeferBlockSaves(false);
    {
        ScopedResourceLimit size(RLIMIT_FSIZE, 150);
        // Continues channel 1's block in place; closes channel 0, whose blocks do not fit.
        EXPECT_EQ(VARNIS_OK, save(1, 1));
        EXPECT_EQ(VARNIS_EXCEPTION, writer.RemoveLockForWriting());
    }
    EXPECT_FALSE(writer.IsLockedForWriting());
    ExpectSeconds(1, 2);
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

