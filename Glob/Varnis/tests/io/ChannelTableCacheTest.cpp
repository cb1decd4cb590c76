// The writer's block table kept between batches: kept while the write lock
// is held and the samples file is the same, read again otherwise; the
// header is written only when it changed.
#include "common/ChannelFixture.h"

#include "Varnis/channel/ChannelSamplesFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace varnistest;

class ScopedWriteLock {
public:
    ScopedWriteLock() { CVarnisChannelSamplesFile::WriteLockTaken(); }
    ~ScopedWriteLock() { CVarnisChannelSamplesFile::WriteLockDropped(); }
    ScopedWriteLock(const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;
};

// Where the first block's element count lies in the samples file.
constexpr off_t kFirstCountAt = CVarnisChannelSamplesFile::HeaderSize + 5;
// A byte of the name in the samples file's header.
constexpr off_t kNameAt = 21;

void PatchBytes(const std::string& path, off_t at, const void* bytes, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(size), ::pwrite(fd, bytes, size, at));
    ::close(fd);
}

// Rewrites the first block's count behind the writer's back; the file
// keeps its modification time, or with `touch` gets one a nanosecond on.
void CutFirstCount(const std::string& sam, uint32_t count, bool touch)
{
    struct stat before {};
    ASSERT_EQ(0, ::stat(sam.c_str(), &before));
    PatchBytes(sam, kFirstCountAt, &count, sizeof count);
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (touch)
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, sam.c_str(), times, 0));
}

// Copies the file to a new inode in its place, keeping its times.
void ReplaceWithCopy(const std::string& path)
{
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    const std::string copy = path + ".copy";
    testsupport::WriteFile(copy, testsupport::ReadFile(path));
    ASSERT_EQ(0, ::rename(copy.c_str(), path.c_str()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Moves the file's modification time a minute back: its last change is
// settled, not within the file system's clock tick of now.
void Settle(const std::string& path)
{
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec -= 60;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

class ChannelTableCacheTest : public ChannelTest {
protected:
    std::string Sam() const { return Base(MeanId()) + ".Sam"; }

    // A channel with one block of 60 values, closed.
    void WriteOneBlock(CVarnisChannel& c)
    {
        Create(c, MeanId());
        std::vector<float> values(60, 1.0f);
        ASSERT_EQ(0, c.WriteBeginSampleFloat(At(10, 0, 0), At(10, 1, 0), 60));
        ASSERT_EQ(0, c.WriteSampleData(values.data(), 60));
        ASSERT_EQ(0, c.Close());
    }
};

enum class Change { None, NotSettled, ModificationTime, Inode, LockTakenAgain, NoLock };

struct CacheCase {
    const char* name;
    Change change;
    uint32_t countAfterOpen; // 60: the table in memory; 30: the file read again
};

TEST_F(ChannelTableCacheTest, TheTableIsReadAgainOnlyWhenTheFileOrTheLockChanged)
{
    const CacheCase cases[] = {
        {"unchanged", Change::None, 60},
        {"changed within the clock tick of the last write", Change::NotSettled, 30},
        {"modification time", Change::ModificationTime, 30},
        {"another inode", Change::Inode, 30},
        {"lock taken again", Change::LockTakenAgain, 30},
        {"no write lock", Change::NoLock, 30},
    };
    for (const CacheCase& k : cases) {
        SCOPED_TRACE(k.name);
        auto lock = k.change == Change::NoLock ? nullptr : std::make_unique<ScopedWriteLock>();
        CVarnisChannel c;
        WriteOneBlock(c);
        if (k.change != Change::NotSettled) {
            Settle(Sam());
            ASSERT_EQ(0, c.Open()); // the settled file becomes the one matched
            ASSERT_EQ(0, c.Close());
        }
        CutFirstCount(Sam(), 30, k.change == Change::ModificationTime);
        if (k.change == Change::Inode)
            ReplaceWithCopy(Sam());
        if (k.change == Change::LockTakenAgain) {
            lock.reset();
            lock = std::make_unique<ScopedWriteLock>();
        }
        ASSERT_EQ(0, c.Open());
        EXPECT_EQ(k.countAfterOpen, c.GetNrOfValues(0));
        ASSERT_EQ(0, c.Close());
    }
}

TEST_F(ChannelTableCacheTest, ABatchLeavesAnUnchangedHeaderAlone)
{
    ScopedWriteLock lock;
    CVarnisChannel c;
    WriteOneBlock(c);
    ASSERT_EQ(0, c.Open());
    const char marker = 'z';
    PatchBytes(Sam(), kNameAt, &marker, 1); // the writer would put its own back
    std::vector<float> values(60, 2.0f);
    ASSERT_EQ(0, c.WriteBeginSampleFloat(At(10, 1, 0), At(10, 2, 0), 60));
    ASSERT_EQ(0, c.WriteSampleData(values.data(), 60));
    ASSERT_EQ(0, c.Close());
    char name = 0;
    const int fd = ::open(Sam().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(1, ::pread(fd, &name, 1, kNameAt));
    ::close(fd);
    EXPECT_EQ('z', name);
    CVarnisChannel reader;
    ASSERT_EQ(0, reader.Init(Sam()));
    EXPECT_EQ(120u, reader.GetNrOfValues(0));
}

} // namespace
