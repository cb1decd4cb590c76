// A reader of the samples file while a writer continues a block: the writer
// rewrites the block's count and end in place, and a read that the rewrite
// lands in the middle of sees one field old and the other new. The reader
// takes the table before the batch or after it, never such a mix.
#include "common/ChannelFixture.h"

#include "Varnis/VarnisFile.h"
#include "Varnis/channel/ChannelSamplesFile.h"
#include "Varnis/records/VarnisErrors.h"

#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using namespace varnistest;

// The first block's entry in the samples file, and its fields' offsets in it.
constexpr size_t kEntry = CVarnisChannelSamplesFile::HeaderSize;
constexpr size_t kCount = 5, kMeanEnd = 13, kEventEnd = 15;

class CTableReader : public CVarnisChannelSamplesFile {
public:
    using CVarnisChannelSamplesFile::Read;
};

// A reader's file into whose reads a writer's steps fall: during read k
// (from 0), `step(k)` runs when the read has reached `splitAt`, so the bytes
// before it are from before the step and those behind it from after.
class CRacedFile : public CVarnisFile {
public:
    CRacedFile(size_t splitAt, std::function<void(int)> step) : m_nSplitAt(splitAt), m_Step(std::move(step)) {}

    size_t ReadAt(void* buffer, size_t count, uint64_t offset) override
    {
        const int read = m_nReads++;
        const size_t head = offset >= m_nSplitAt ? 0 : std::min<uint64_t>(count, m_nSplitAt - offset);
        const size_t done = CVarnisFile::ReadAt(buffer, head, offset);
        m_Step(read);
        if (done < head)
            return done;
        return done + CVarnisFile::ReadAt(static_cast<char*>(buffer) + head, count - head, offset + head);
    }
private:
    size_t m_nSplitAt;
    std::function<void(int)> m_Step;
    int m_nReads = 0;
};

struct SBlockState {
    uint32_t count;
    CPQUTCTimeStamp end;
    bool operator==(const SBlockState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SBlockState& s)
{
    return out << s.count << " values to " << s.end.Dump();
}

class ChannelTableReadTest : public ChannelTest {
protected:
    std::string Sam(const SChannelID& id) const { return Base(id) + ".Sam"; }

    // One block written in two batches; the file is left as after the first
    // batch, m_New holds it as after the second.
    void WriteContinuedBlock(bool mean)
    {
        const SChannelID id = mean ? MeanId() : EventId();
        m_nEnd = mean ? kMeanEnd : kEventEnd;
        m_nEndSize = mean ? 4 : 6;
        m_Guid = CreateGUID(); // a channel of its own each time
        m_Sam = Sam(id);
        CVarnisChannel c;
        Create(c, id);
        for (uint32_t batch = 0; batch < 2; ++batch) {
            if (mean) {
                const std::vector<float> v(60, float(batch));
                ASSERT_EQ(0, c.WriteBeginSampleFloat(At(10, batch, 0), At(10, batch + 1, 0), 60));
                ASSERT_EQ(0, c.WriteSampleData(v.data(), 60));
            } else {
                const SEvent e[] = {SEvent(At(10, 0, 3 * batch), 0, 1), SEvent(At(10, 0, 3 * batch + 1), 1, 2),
                                    SEvent(At(10, 0, 3 * batch + 2, 250), 2, 3)};
                ASSERT_EQ(0, c.WriteBeginSampleEvent(At(10, 0, 3 * batch), At(10, 0, 3 * batch + 2, 250)));
                ASSERT_EQ(0, c.WriteSampleData(e, 3));
            }
            ASSERT_EQ(0, c.Close());
            if (batch == 0) {
                m_Old = testsupport::ReadFile(m_Sam);
                ASSERT_EQ(0, c.Open());
            }
        }
        ASSERT_EQ(1, c.GetBlockCount());
        m_New = testsupport::ReadFile(m_Sam);
        m_OldState = mean ? SBlockState{60, At(10, 1, 0)} : SBlockState{3, At(10, 0, 2, 250)};
        m_NewState = {c.GetNrOfValues(0), c.GetEndTime(0)};
        const SBlockState expected = mean ? SBlockState{120, At(10, 2, 0)} : SBlockState{6, At(10, 0, 5, 250)};
        ASSERT_EQ(expected, m_NewState);
        testsupport::WriteFile(m_Sam, m_Old);
    }

    // The writer's in-place rewrite of the count, the end, or both.
    void WriteField(size_t at, size_t size)
    {
        const int fd = ::open(m_Sam.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(size), ::pwrite(fd, m_New.data() + kEntry + at, size, kEntry + at));
        ::close(fd);
    }
    void WriteCount() { WriteField(kCount, 4); }
    void WriteEnd() { WriteField(m_nEnd, m_nEndSize); }
    void WriteState(const std::string& from)
    {
        const int fd = ::open(m_Sam.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(from.size()), ::pwrite(fd, from.data(), from.size(), 0));
        ::close(fd);
    }

    std::string m_Sam;
    std::string m_Old, m_New;
    size_t m_nEnd = 0, m_nEndSize = 0;
    SBlockState m_OldState{0, CPQUTCTimeStamp::InvalidTS()}, m_NewState = m_OldState;
};

TEST_F(ChannelTableReadTest, AnEntryRewrittenDuringTheReadIsTakenWholeOldOrNew)
{
    enum class Tear { NewCountOldEnd, OldCountNewEnd };
    struct Case {
        const char* what;
        bool mean;
        Tear tear;
    };
    const Case cases[] = {
        {"mean values, new count with old end", true, Tear::NewCountOldEnd},
        {"mean values, old count with new end", true, Tear::OldCountNewEnd},
        {"events, new count with old end", false, Tear::NewCountOldEnd},
        {"events, old count with new end", false, Tear::OldCountNewEnd},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteContinuedBlock(k.mean);
        if (HasFatalFailure())
            return;
        // The read passes the count just before the writer rewrites it and
        // comes to the end before its rewrite, or passes the count before
        // the writer rewrites both and comes to the end after.
        const bool newCount = k.tear == Tear::NewCountOldEnd;
        CRacedFile file(kEntry + (newCount ? kCount : m_nEnd), [&](int read) {
            if (read == 0 && newCount)
                WriteCount();
            else if (read == 0)
                WriteState(m_New);
            else if (read == 1 && newCount)
                WriteEnd();
        });
        CTableReader reader;
        ASSERT_EQ(VARNIS_OK, reader.Init(m_Sam));
        ASSERT_TRUE(file.Open(m_Sam, CFile::modeRead));
        EXPECT_EQ(VARNIS_OK, reader.Read(file));
        file.Close();
        ASSERT_EQ(1, reader.GetBlockCount());
        const SBlockState got{reader.GetNrOfValues(0), reader.GetEndTime(0)};
        EXPECT_TRUE(got == m_OldState || got == m_NewState)
            << "read " << got << "; before the batch " << m_OldState << ", after it " << m_NewState;
        EXPECT_EQ(At(10, 0, 0), reader.GetStartTime(0));
    }
}

TEST_F(ChannelTableReadTest, ATableThatChangesDuringEveryReadIsRefused)
{
    WriteContinuedBlock(true);
    // Each read passes the count of one state and comes to the end of the other.
    CRacedFile file(kEntry + m_nEnd, [&](int read) { WriteState(read % 2 == 0 ? m_New : m_Old); });
    CTableReader reader;
    ASSERT_EQ(VARNIS_OK, reader.Init(m_Sam));
    ASSERT_TRUE(file.Open(m_Sam, CFile::modeRead));
    EXPECT_EQ(VARNIS_SHORT_READ, reader.Read(file));
    file.Close();
    EXPECT_EQ(0, reader.GetBlockCount()) << "no block of a torn table is kept";
}

// Block 324's count lies on the file's second page and its end on the
// third: a write of the entry lands page by page.
constexpr uint32_t kStraddling = 324;
static_assert((kEntry + 25 * kStraddling + kCount) / 4096 == 1 && (kEntry + 25 * kStraddling + kMeanEnd) / 4096 == 2);

TEST_F(ChannelTableReadTest, AReaderBesideAWriterContinuingABlockNeverTakesAMixedEntry)
{
    CVarnisChannel writer;
    Create(writer, MeanId());
    const float value = 1.0f;
    const auto second = [](uint32_t s) { return At(1, 0, 0) + CPQMSecTimeSpan(s, 0); };
    // Blocks of one value a second with a second between them; the last one
    // is then continued by one batch after the other, as fast as they go.
    for (uint32_t b = 0; b <= kStraddling; ++b) {
        ASSERT_EQ(0, writer.WriteBeginSampleFloat(second(2 * b), second(2 * b + 1), 1));
        ASSERT_EQ(0, writer.WriteSampleData(&value, 1));
    }
    // As a held channel: the files' locks only while a batch is written.
    writer.Suspend();
    std::atomic<bool> stop{false}, failed{false};
    std::thread t([&] {
        for (uint32_t s = 2 * kStraddling + 1; !stop; ++s) {
            if (!writer.Resume() || writer.WriteBeginSampleFloat(second(s), second(s + 1), 1) != 0 ||
                writer.WriteSampleData(&value, 1) != 0) {
                failed = true;
                return;
            }
            writer.Suspend();
        }
    });
    // Each read takes the block whole (one value a second) or is refused.
    const auto deadline = testsupport::SteadyClock::now() + std::chrono::seconds(20);
    uint32_t reads = 0, refused = 0, mixed = 0;
    for (; reads < 3000 && !failed && testsupport::SteadyClock::now() < deadline; ++reads) {
        CVarnisChannel reader;
        const int rc = reader.Init(Sam(MeanId()));
        if (rc == VARNIS_SHORT_READ) {
            ++refused;
            continue;
        }
        if (rc != VARNIS_OK || reader.GetBlockCount() != int(kStraddling) + 1) {
            ADD_FAILURE() << "read " << reads << ": " << rc << ", " << reader.GetBlockCount() << " blocks";
            break;
        }
        const uint32_t span = reader.GetEndTime(kStraddling).GetSecondsSince1970() -
                              reader.GetStartTime(kStraddling).GetSecondsSince1970();
        if (reader.GetNrOfValues(kStraddling) != span)
            ++mixed;
    }
    stop = true;
    t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(0u, mixed) << "of " << reads << " reads";
    EXPECT_LT(refused, reads) << "no read got through";
}

} // namespace
