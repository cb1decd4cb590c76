// Value buffers writing through an archive instance of the archive's C
// interface (a project with its sub-archives in a temporary folder), read
// back through the archive's channels.
#include "Tamro32/buffer/PQValueBuffer.h"
#include "Tamro32/channel/TvChannel.h"

#include "Varnis/VarnisC.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include "common/FakeArchiveWriter.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <memory>

using namespace tamro;
using tamrotest::At;

namespace {

// Runs value buffers against an archive on disk and compares what its channel files then hold. A
// buffer collects stamped values for one channel, and a flush turns them into blocks of floats or
// events that go through a writer to the active sub-archive. The fixture builds the project, binds
// the writer to its instance and reads the blocks back from the folder. Queued stores need the
// archive lock to be held, and the tests release it before reading, because the release waits for
// the queue.
const SChannelID kMean(CT_Voltage, PH_L1N, MVT_Mean);
const SChannelID kMinimum(CT_Voltage, PH_L2N, MVT_Minimum);
const SChannelID kEvent(CT_Voltage, PH_L1N, MVT_ExtremeEvent);

// Fails the next store calls with the given codes, then writes through.
class FailingWriter : public IPQArchiveWriter {
public:
    explicit FailingWriter(IPQArchiveWriter& real) : m_real(real) {}
    EVarnisErrors AddSample(bool queued, const GUID& mp, const SChannelID& id, CVarnisSampleArray& s) override
    {
        // A failing call returns before the real writer is reached, so nothing of it gets into the
        // archive. The count falls by one per failure, and parameter sets pass through regardless.
        if (failures > 0) {
            --failures;
            return VARNIS_EXCEPTION;
        }
        return m_real.AddSample(queued, mp, id, s);
    }
    EVarnisErrors SetParameterSet(bool queued, const GUID& mp, const CPQUTCTimeStamp& t,
                                  const CVarnisParameterSet& set) override
    {
        return m_real.SetParameterSet(queued, mp, t, set);
    }
    int failures = 0;

private:
    // Not owned: the wrapped writer must outlive this one.
    IPQArchiveWriter& m_real;
};

// The using-declaration makes the base's Init public, so a test can load a measuring point
// straight from a sub-archive folder.
class MeasuringPoint : public CVarnisMeasuringPoint {
public:
    using CVarnisMeasuringPoint::Init;
};

// One block as read back. Either values or events is filled, depending on the block's format.
struct Block {
    CPQUTCTimeStamp start, end;
    std::vector<float> values;
    std::vector<SEvent> events;
};

// A project "Plant.PQArch" with the sub-archives PQArch01 and PQArch02, the
// second one active; the buffers write through an instance bound to it.
class ArchiveBuffers : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"PQArch01", "PQArch02"})
            ASSERT_EQ(::mkdir((m_Dir / folder).c_str(), 0777), 0);
        testsupport::WriteFile(
            m_Dir / "Plant.PQArch",
            "<CVarnisArchive Version=\"1\" Name=\"Plant\" RoundTripArchive=\"false\">\n"
            "  <Archive Version=\"2\" Path=\".\\PQArch01\" Number=\"1\" Active=\"FALSE\" ArchiveMode=\"0\" "
            "RemainingMegaBytes=\"100\" MaximalMegaBytes=\"40\"/>\n"
            "  <Archive Version=\"2\" Path=\".\\PQArch02\" Number=\"2\" Active=\"TRUE\" ArchiveMode=\"0\" "
            "RemainingMegaBytes=\"100\" MaximalMegaBytes=\"40\"/>\n"
            "</CVarnisArchive>\n");
        ASSERT_EQ(IVRDBWInitInstance(m_Instance, (m_Dir / "Plant.PQArch").c_str()), 0u);
    }
    void TearDown() override { IVRDBWDestroyInstance(m_Instance); }

    // Takes the lock with 1 and releases it with 0 in the function below; both return 0 on
    // success.
    uint32_t Lock() { return IVRDBWSetArchiveLock(m_Instance, 1, nullptr, nullptr, 0); }
    uint32_t Unlock() { return IVRDBWSetArchiveLock(m_Instance, 0, nullptr, nullptr, 0); }

    // The blocks of the channel in the active sub-archive's folder.
    std::vector<Block> Read(const SChannelID& id, const char* folder = "PQArch02")
    {
        // Also returned empty when the channel cannot be set up, which is how the tests recognise
        // that nothing was written.
        std::vector<Block> blocks;
        CVarnisChannel c;
        // Set up from the folder, not opened: reading opens the files itself.
        if (c.Init(m_Dir / folder, m_Guid, id, "", 0, 0, 0, 0) != 0)
            return blocks;
        for (long n = 0; n < c.GetBlockCount(); ++n) {
            Block b{c.GetStartTime(n), c.GetEndTime(n), {}, {}};
            uint32_t count = 0;
            // The format decides the element type, so it is asked for before the array is fetched.
            // GetArray passes ownership of the array to the pointer and its length to count.
            if (c.GetFormatId(n) == FID_Event) {
                std::unique_ptr<SEvent[]> e;
                EXPECT_EQ(c.GetArray(n, e, count), 0);
                b.events.assign(e.get(), e.get() + count);
            } else {
                std::unique_ptr<float[]> f;
                EXPECT_EQ(c.GetArray(n, f, count), 0);
                b.values.assign(f.get(), f.get() + count);
            }
            blocks.push_back(std::move(b));
        }
        return blocks;
    }

    std::unique_ptr<CPQValueBuffer> Make(IPQArchiveWriter* writer, int queued, int chain)
    {
        return std::make_unique<CPQValueBuffer>(writer, m_Guid, queued, chain);
    }

    testsupport::TempDir m_Dir;
    GUID m_Guid = CreateGUID();
    VRDBInstance m_Instance = IVRDBWCreateInstance();
    // Initialised from m_Instance, so it has to be declared after it.
    CPQArchiveInstanceWriter m_Writer{m_Instance};
};

TEST_F(ArchiveBuffers, MeanRunsBecomeTwoBlocks)
{
    auto values = Make(&m_Writer, 0, 0);
    values->GetParameterSet().SetParameter("Device", std::string("KorvalQ"));
    values->SetSpan(kMean, CPQMSecTimeSpan(600, 0));
    CArrayPQValueBufferValues* b = values->GetBuffer(kMean);
    float v = 1;
    // 12:30 is missing. With a span of ten minutes this breaks the run, so the values 1 to 3 and 4
    // to 5 become separate blocks.
    for (auto t : {At(12, 0), At(12, 10), At(12, 20), At(12, 40), At(12, 50)})
        ASSERT_EQ(b->Add(SPQValueBufferValue(t, v++), 100), VARNIS_OK);
    ASSERT_EQ(b->Flush(0), VARNIS_OK);
    EXPECT_EQ(b->GetSize(), 0u);
    auto blocks = Read(kMean);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].start, At(12, 0));
    // A block ends one span after its last stamp: 12:20 plus ten minutes.
    EXPECT_EQ(blocks[0].end, At(12, 30));
    EXPECT_EQ(blocks[0].values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(blocks[1].start, At(12, 40));
    EXPECT_EQ(blocks[1].end, At(13, 0));
    EXPECT_EQ(blocks[1].values, (std::vector<float>{4, 5}));
    EXPECT_TRUE(Read(kMean, "PQArch01").empty()); // only the active sub-archive is written
    // the pending parameter set went first, with the first value's stamp
    MeasuringPoint mp;
    ASSERT_EQ(mp.Init(m_Guid, m_Dir / "PQArch02"), VARNIS_OK);
    std::string device;
    // The set applies from its own stamp on: at 11:59 there is none, at 12:00 it is found.
    EXPECT_FALSE(mp.GetParameterSet(At(11, 59)).IsValid());
    EXPECT_EQ(mp.GetParameterSet(At(12, 0)).GetParameter("Device", device), VARNIS_OK);
    EXPECT_EQ(device, "KorvalQ");
}

TEST_F(ArchiveBuffers, TheHundredthValueOfAChannelWritesItself)
{
    auto values = Make(&m_Writer, 0, 0);
    values->SetSpan(kMinimum, CPQMSecTimeSpan(600, 0));
    TvChannel channel(nullptr, TvRange(), SChannelIDNetworkType(kMinimum, 4 << 1), values->GetBuffer(kMinimum));
    // The stamps run from 0:10 in steps of ten minutes. 99 values must leave the archive empty,
    // and the next one, at 60000 seconds, triggers the write without a flush.
    for (uint32_t n = 1; n <= 99; ++n)
        ASSERT_EQ(channel.AddValue(TvValue(float(n), At(0, 0) + CPQMSecTimeSpan(600 * n, 0))), VARNIS_OK);
    EXPECT_TRUE(Read(kMinimum).empty());
    ASSERT_EQ(channel.AddValue(TvValue(100.0f, At(0, 0) + CPQMSecTimeSpan(60000, 0))), VARNIS_OK);
    auto blocks = Read(kMinimum);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].values.size(), 100u);
    EXPECT_EQ(blocks[0].start, At(0, 0)); // each stamped one span earlier
    EXPECT_EQ(blocks[0].values.back(), 100.0f);
}

TEST_F(ArchiveBuffers, EventPairsLeaveTheUnpairedValueUntilForced)
{
    auto values = Make(&m_Writer, 0, 0);
    values->InvalidateParameterSet();
    CArrayPQValueBufferValues* b = values->GetBuffer(kEvent);
    // Two values with the same stamp form one event, from 230 to 240. The value at 10:05 has no
    // partner yet.
    for (auto [t, v] : {std::pair{At(10, 0), 230.0f}, {At(10, 0), 240.0f}, {At(10, 5), 231.0f}})
        b->Add(SPQValueBufferValue(t, v), 100);
    ASSERT_EQ(b->Flush(0), VARNIS_OK);
    // An unforced flush holds the single value back, since its partner may still arrive.
    EXPECT_EQ(b->GetSize(), 1u);
    ASSERT_EQ(b->Flush(1), VARNIS_OK);
    EXPECT_EQ(b->GetSize(), 0u);
    // the archive may join the two stores into one block
    std::vector<SEvent> e;
    // Gathers the events of all blocks, so the checks hold for one block as well as for two.
    for (const Block& block : Read(kEvent))
        e.insert(e.end(), block.events.begin(), block.events.end());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].GetTimeStamp(), At(10, 0));
    EXPECT_EQ(e[0].GetPreviousValue(), 230.0f);
    EXPECT_EQ(e[0].GetActualValue(), 240.0f);
    EXPECT_EQ(e[1].GetTimeStamp(), At(10, 5));
    EXPECT_EQ(e[1].GetPreviousValue(), 231.0f);
    // The forced event has no second value and carries this bit pattern instead. It is a NaN,
    // which compares unequal even to itself, so the bits are compared.
    EXPECT_EQ(std::bit_cast<uint32_t>(e[1].GetActualValue()), 0x7FF00000u);
}

TEST_F(ArchiveBuffers, EventChainOfThreeQueued)
{
    ASSERT_EQ(Lock(), 0u);
    // The last argument selects chaining: a value is the actual value of one event and the
    // previous value of the next.
    auto values = Make(&m_Writer, 1, 1);
    CArrayPQValueBufferValues* b = values->GetBuffer(kEvent);
    for (uint32_t n = 1; n <= 3; ++n)
        b->Add(SPQValueBufferValue(At(11, n), float(n)), 100);
    // In a chain the last value is not held back: three values give three events without forcing.
    ASSERT_EQ(b->Flush(0), VARNIS_OK);
    ASSERT_EQ(Unlock(), 0u); // once every queued item is written
    auto blocks = Read(kEvent);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].events.size(), 3u);
    EXPECT_EQ(blocks[0].start, At(11, 1));
    // Events have no span, so the block ends at the stamp of its last event.
    EXPECT_EQ(blocks[0].end, At(11, 3));
    EXPECT_EQ(blocks[0].events[1].GetPreviousValue(), 2.0f);
    EXPECT_EQ(blocks[0].events[1].GetActualValue(), 3.0f);
}

TEST_F(ArchiveBuffers, QueuedWritesWaitForTheHostsLockAndGoThroughTheWorkingThread)
{
    auto values = Make(&m_Writer, 1, 0);
    values->GetParameterSet().SetParameter("Device", std::string("KorvalQ"));
    values->SetSpan(kMean, CPQMSecTimeSpan(600, 0));
    CArrayPQValueBufferValues* b = values->GetBuffer(kMean);
    // Not locked: no working thread takes them, nothing is written here.
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(12, 0), 1), 100), VARNIS_THREAD_NOT_RUNNING);
    EXPECT_EQ(b->Flush(1), VARNIS_THREAD_NOT_RUNNING);
    // The value stays in the buffer although both calls reported an error, so a caller must not
    // add it again.
    EXPECT_EQ(b->GetSize(), 1u);
    EXPECT_TRUE(Read(kMean).empty());
    EXPECT_TRUE(values->GetParameterSet().IsValid()); // still pending
    ASSERT_EQ(Lock(), 0u);
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(12, 10), 2), 100), VARNIS_OK);
    // The retry takes the value left from before the lock together with the new one, and both end
    // up in one block.
    EXPECT_EQ(b->Flush(1), VARNIS_OK);
    EXPECT_EQ(b->GetSize(), 0u);
    ASSERT_EQ(Unlock(), 0u);
    auto blocks = Read(kMean);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].values, (std::vector<float>{1, 2}));
    MeasuringPoint mp;
    ASSERT_EQ(mp.Init(m_Guid, m_Dir / "PQArch02"), VARNIS_OK);
    std::string device;
    // The parameter set was kept through the failed attempts as well and has reached the archive
    // with the retry.
    EXPECT_EQ(mp.GetParameterSet(At(12, 10)).GetParameter("Device", device), VARNIS_OK);
    EXPECT_EQ(device, "KorvalQ");
}

TEST_F(ArchiveBuffers, FailedStoreIsWrittenByTheNextFlush)
{
    FailingWriter failing(m_Writer);
    // Just the first store of values fails; the later one reaches the archive.
    failing.failures = 1;
    auto values = Make(&failing, 0, 0);
    values->SetSpan(kMean, CPQMSecTimeSpan(600, 0));
    CArrayPQValueBufferValues* b = values->GetBuffer(kMean);
    b->Add(SPQValueBufferValue(At(12, 0), 1), 100);
    b->Add(SPQValueBufferValue(At(12, 10), 2), 100);
    // The flush passes on the writer's code and keeps both values for the next try.
    EXPECT_EQ(b->Flush(1), VARNIS_EXCEPTION);
    EXPECT_TRUE(Read(kMean).empty());
    b->Add(SPQValueBufferValue(At(12, 20), 3), 100);
    values->FlushAll(1);
    auto blocks = Read(kMean);
    ASSERT_EQ(blocks.size(), 1u);
    // All three values are there once and in order, so the failed store neither lost nor doubled
    // any.
    EXPECT_EQ(blocks[0].values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST_F(ArchiveBuffers, WithoutASubArchiveOrInstanceTheStoreFailsAndKeepsTheValues)
{
    // A valid project that lists no sub-archive, so the instance initialises but has nowhere to
    // store.
    testsupport::WriteFile(m_Dir / "Empty.PQArch", "<CVarnisArchive Version=\"1\" Name=\"Empty\"/>\n");
    VRDBInstance empty = IVRDBWCreateInstance();
    ASSERT_EQ(IVRDBWInitInstance(empty, (m_Dir / "Empty.PQArch").c_str()), 0u);
    CPQArchiveInstanceWriter noSubArchive(empty);
    CPQArchiveInstanceWriter noInstance(nullptr);
    // The two causes give different codes: VARNIS_FAILED where an instance has no sub-archive,
    // VARNIS_INVALID where there is no instance.
    struct Case {
        IPQArchiveWriter* writer;
        EVarnisErrors expected;
    } cases[] = {{&noSubArchive, VARNIS_FAILED}, {&noInstance, VARNIS_INVALID}};
    for (const Case& c : cases) {
        auto values = Make(c.writer, 0, 0);
        values->InvalidateParameterSet();
        CArrayPQValueBufferValues* b = values->GetBuffer(kMean);
        b->Add(SPQValueBufferValue(At(12, 0), 1), 100);
        EXPECT_EQ(b->Flush(1), c.expected);
        // Whatever the cause, the value stays in the buffer.
        EXPECT_EQ(b->GetSize(), 1u);
    }
    // The buffers lived inside the loop, so none is left that could still write through this
    // instance.
    IVRDBWDestroyInstance(empty);
}

} // namespace
