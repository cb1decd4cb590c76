// Writing through the working thread: ownership of queued samples, the lock
// and its one thread per process, unlocking after every queued item, order
// across producer threads, a failed write, back-pressure that waits for the
// thread, what readers see while the lock is held, and destroying an
// instance whose thread runs.
#include "capi/CApiFixture.h"
#include "capi/WorkingThread.h"
#include "common/FakeMessageUi.h"
#include "common/ProcessLimits.h"
#include "testsupport/Timing.h"
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnistest::At;
using varnistest::CApiTest;
using varnistest::Floats;
using varnistest::ReadFloats;

using varnistest::kChannel;
using varnistest::kPoint;

using varnistest::QueueFloats;
using varnistest::Sequence;

using WorkingThreadTest = CApiTest;

TEST_F(WorkingThreadTest, AnEmptyArrayIsRefusedAndAQueuedOneIsEmptied)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    CVarnisSampleArray samples;
    EXPECT_EQ(278u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    EXPECT_EQ(0, samples.GetSize());
    samples.Add(Floats(0, 5));
    samples.Add(Floats(5, 5));
    EXPECT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    EXPECT_EQ(0, samples.GetSize());
    ASSERT_EQ(0u, Unlock(archive));
    EXPECT_EQ(Sequence(0, 10), ReadFloats(archive, kPoint, kChannel));
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, QueueingWithoutAThreadGives507AndKeepsTheSamples)
{
    VRDBInstance archive = Open();
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 5));
    EXPECT_EQ(507u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    EXPECT_EQ(1, samples.GetSize());
    SBinary_Text text(At(1), "lost?");
    EXPECT_EQ(507u, IVRDBWAddMessageBinaryText(archive, &kPoint, &kChannel, &text));
    EXPECT_EQ(0, CVarnisWorkingThread::Get().Pending());
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, ASecondLockFromAnyInstanceGives506AndTheFirstStaysLocked)
{
    VRDBInstance first = Open();
    VRDBInstance second = Open();
    ASSERT_EQ(0u, Lock(first));
    EXPECT_EQ(506u, Lock(second));
    EXPECT_EQ(506u, Lock(first));
    int32_t locked = 0;
    EXPECT_EQ(0u, IVRDBWIsArchiveLocked(first, &locked));
    EXPECT_EQ(1, locked);
    EXPECT_EQ(0u, IVRDBWIsArchiveLocked(second, &locked));
    EXPECT_EQ(0, locked);
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 3));
    EXPECT_EQ(0u, IVRDBWAddSample(second, &kPoint, &kChannel, &samples)); // goes to the first
    EXPECT_EQ(0u, Unlock(first));
    EXPECT_EQ(Sequence(0, 3), ReadFloats(second, kPoint, kChannel));
    EXPECT_TRUE(clock_.Sleeps().empty());
    IVRDBWDestroyInstance(first);
    IVRDBWDestroyInstance(second);
}

TEST_F(WorkingThreadTest, UnlockingThroughASecondInstanceLeavesTheFirstOnesThreadRunning)
{
    VRDBInstance first = Open();
    VRDBInstance second = Open();
    ASSERT_EQ(0u, Lock(first));
    EXPECT_EQ(504u, Unlock(second));
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 3));
    EXPECT_EQ(0u, IVRDBWAddSample(first, &kPoint, &kChannel, &samples));
    int32_t locked = 0;
    EXPECT_EQ(0u, IVRDBWIsArchiveLocked(first, &locked));
    EXPECT_EQ(1, locked);
    EXPECT_EQ(0u, Unlock(first));
    EXPECT_EQ(Sequence(0, 3), ReadFloats(first, kPoint, kChannel));
    IVRDBWDestroyInstance(first);
    IVRDBWDestroyInstance(second);
}

TEST_F(WorkingThreadTest, UnlockWithoutThreadAndLockGives504)
{
    VRDBInstance archive = Open();
    EXPECT_EQ(504u, Unlock(archive));
    ASSERT_EQ(0u, Lock(archive));
    EXPECT_EQ(0u, Unlock(archive));
    EXPECT_EQ(504u, Unlock(archive));
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, UnlockReturnsOnceEveryQueuedItemIsOnDisk)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    QueueFloats(archive, 60, 10);
    const SChannelID messages(CT_Messages, PH_None, MVT_Binary);
    SBinary_BYTE byte(At(3), 7);
    ASSERT_EQ(0u, IVRDBWAddMessageBinaryByte(archive, &kPoint, &messages, &byte));
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    const CPQUTCTimeStamp when = At(0);
    ASSERT_EQ(0u, IVRDBWSetParameterSet(archive, &kPoint, &when, &set));
    ASSERT_EQ(0u, Unlock(archive));
    EXPECT_EQ(0, CVarnisWorkingThread::Get().Pending());
    VRDBInstance reader = Open();
    EXPECT_EQ(Sequence(0, 600), ReadFloats(reader, kPoint, kChannel));
    SChannelID* ids = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(0u, IVRDBRGetChannelIDs(reader, &kPoint, &ids, &count));
    delete[] ids;
    EXPECT_EQ(2u, count);
    IVRDBWDestroyInstance(reader);
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, AReaderSeesEveryQueuedItemOnceTheQueueRanDryWhileTheLockIsHeld)
{
    // The reader's reads and the thread's batches meet on the files' locks:
    // their waits run on the real clock.
    sys::SystemClock system;
    sys::ScopedClock real(system);
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    // Enough to fill the queue: the thread's batches wait for their blocks.
    QueueFloats(archive, 3 * CVarnisWorkingThread::kFreePending, 10);
    VRDBInstance reader = Open();
    const std::vector<float> queued = Sequence(0, 30 * CVarnisWorkingThread::kFreePending);
    std::vector<float> read;
    testsupport::WaitUntil([&] { return (read = ReadFloats(reader, kPoint, kChannel)) == queued; },
                           std::chrono::seconds(10));
    EXPECT_EQ(queued, read);
    int32_t locked = 0;
    EXPECT_EQ(0u, IVRDBWIsArchiveLocked(archive, &locked));
    EXPECT_EQ(1, locked);
    ASSERT_EQ(0u, Unlock(archive));
    IVRDBWDestroyInstance(reader);
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, ADirectAddBesideTheIdleThreadIsStoredWhenItReturns)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 10));
    ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &kChannel, &samples));
    // The idle thread gives up the files that the direct add kept.
    RealClock real(clock_);
    VRDBInstance reader = Open();
    EXPECT_EQ(Sequence(0, 10), ReadFloats(reader, kPoint, kChannel));
    ASSERT_EQ(0u, Unlock(archive));
    IVRDBWDestroyInstance(reader);
    IVRDBWDestroyInstance(archive);
}

// The host reads what it wrote directly through the instance that keeps
// the files: on the recording clock a wait for its own locks would fail.
TEST_F(WorkingThreadTest, TheHostReadsWhatItKeepsThroughItsOwnInstance)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    for (uint32_t first : {0u, 10u}) {
        CVarnisSampleArray samples;
        samples.Add(Floats(first, 10));
        ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &kChannel, &samples));
        EXPECT_EQ(Sequence(0, first + 10), ReadFloats(archive, kPoint, kChannel, false));
    }
    ASSERT_EQ(0u, Unlock(archive));
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, AnInvalidParameterSetIsRefused)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    CVarnisParameterSet invalid = CVarnisParameterSet::GetInvalidHandle();
    const CPQUTCTimeStamp when = At(0);
    EXPECT_EQ(278u, IVRDBWSetParameterSet(archive, &kPoint, &when, &invalid));
    EXPECT_EQ(0u, Unlock(archive));
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, FourProducersKeepTheirOwnOrderOnDisk)
{
    constexpr int kProducers = 4;
    constexpr uint32_t kItems = 250;
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([archive, p] {
            const SChannelID channel(CT_Voltage, static_cast<EPhase>(PH_L1N + p), MVT_Mean);
            for (uint32_t i = 0; i < kItems; ++i) {
                CVarnisSampleArray samples;
                samples.Add(Floats(i, 1));
                EXPECT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &channel, &samples));
            }
        });
    for (std::thread& t : producers)
        t.join();
    ASSERT_EQ(0u, Unlock(archive));
    EXPECT_TRUE(notes_.Entries().empty());
    for (int p = 0; p < kProducers; ++p) {
        const SChannelID channel(CT_Voltage, static_cast<EPhase>(PH_L1N + p), MVT_Mean);
        EXPECT_EQ(Sequence(0, kItems), ReadFloats(archive, kPoint, channel)) << "producer " << p;
    }
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, AFailedWriteIsReportedOnceAndStopsWritingUntilTheNextLock)
{
    const SChannelID broken(CT_Current, PH_L1, MVT_Mean);
    varnistest::BreakChannel(FolderPath(1), kPoint, broken);
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 2));
    ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &broken, &samples));
    for (uint32_t i = 0; i < 3; ++i) {
        samples.Add(Floats(i * 2, 2));
        ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    }
    ASSERT_EQ(0u, Unlock(archive));
    const std::vector<varnistest::Notification> notes = notes_.Entries();
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(kHostMessage, notes[0].message);
    EXPECT_EQ(6u, notes[0].result);
    EXPECT_EQ(1, notes[0].code);
    EXPECT_EQ(1u, LogLines("Error in EEXECUTEMESSAGE_SAMPLE: 00000006")) << ErrorLog();
    EXPECT_TRUE(ReadFloats(archive, kPoint, kChannel).empty());

    ASSERT_EQ(0u, Lock(archive)); // writing again
    samples.Add(Floats(0, 2));
    ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    ASSERT_EQ(0u, Unlock(archive));
    EXPECT_EQ(Sequence(0, 2), ReadFloats(archive, kPoint, kChannel));
    EXPECT_EQ(1u, notes_.Entries().size());
    IVRDBWDestroyInstance(archive);
}

// Sets the back-pressure wait per item for one test.
class ScopedDelayPerItem {
public:
    explicit ScopedDelayPerItem(uint32_t ms) { CVarnisWorkingThread::Get().SetDelayPerItem(ms); }
    ~ScopedDelayPerItem() { CVarnisWorkingThread::Get().SetDelayPerItem(CVarnisWorkingThread::kDelayPerItemMs); }
    ScopedDelayPerItem(const ScopedDelayPerItem&) = delete;
    ScopedDelayPerItem& operator=(const ScopedDelayPerItem&) = delete;
};

// Holds the working thread in the notification of a failed write.
void HoldTheThread(VRDBInstance archive, varnistest::NotificationLog& notes, const std::string& folder)
{
    const SChannelID broken(CT_Current, PH_L1, MVT_Mean);
    varnistest::BreakChannel(folder, kPoint, broken);
    notes.HoldUntilOpen();
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 1));
    ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &broken, &samples));
    ASSERT_TRUE(notes.WaitFor(1));
}

bool WaitForPending(int32_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CVarnisWorkingThread::Get().Pending() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(WorkingThreadTest, With150ItemsPendingEachCallWaitsItsDeadline)
{
    constexpr uint32_t kPerItemMs = 2;
    ScopedDelayPerItem delay(kPerItemMs);
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    HoldTheThread(archive, notes_, FolderPath(1));
    const auto begin = std::chrono::steady_clock::now();
    CVarnisSampleArray samples;
    for (uint32_t i = 1; i <= 150; ++i) {
        samples.Add(Floats(i, 1));
        ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
    }
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(150, CVarnisWorkingThread::Get().Pending());
    // (1 + 2 + ... + 50) items above the free count.
    EXPECT_GE(waited, std::chrono::milliseconds(1275 * kPerItemMs));
    EXPECT_EQ(2500u, CVarnisWorkingThread::DelayFor(150));
    EXPECT_TRUE(clock_.Sleeps().empty());
    notes_.Open();
    ASSERT_EQ(0u, Unlock(archive));
    EXPECT_EQ(0, CVarnisWorkingThread::Get().Pending());
    IVRDBWDestroyInstance(archive);
}

TEST_F(WorkingThreadTest, AWaitingCallerReturnsOnceTheThreadCatchesUp)
{
    ScopedDelayPerItem delay(60000); // far beyond the test's run
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    HoldTheThread(archive, notes_, FolderPath(1));
    QueueFloats(archive, CVarnisWorkingThread::kFreePending, 1);
    std::atomic<int32_t> pendingOnReturn{-1};
    std::thread producer([&] {
        CVarnisSampleArray samples;
        samples.Add(Floats(1000, 1));
        EXPECT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &kChannel, &samples));
        pendingOnReturn = CVarnisWorkingThread::Get().Pending();
    });
    const bool piledUp = WaitForPending(CVarnisWorkingThread::kFreePending + 1);
    EXPECT_EQ(-1, pendingOnReturn.load()); // still waiting
    const auto begin = std::chrono::steady_clock::now();
    notes_.Open();
    producer.join();
    EXPECT_TRUE(piledUp);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_LE(pendingOnReturn.load(), CVarnisWorkingThread::kFreePending);
    EXPECT_TRUE(clock_.Sleeps().empty());
    ASSERT_EQ(0u, Unlock(archive));
    IVRDBWDestroyInstance(archive);
}

// The count is the process's and stays lowered: a process of its own, so
// that the tests after it find the count they expect.
TEST_F(WorkingThreadTest, AKindOutsideTheFourOnlyLowersThePendingCount)
{
    ExpectZeroInOwnProcess([this] {
        VRDBInstance archive = Open();
        const int32_t before = CVarnisWorkingThread::Get().Pending();
        auto* item = new SByteMessageItem();
        item->m_Guid = kPoint;
        item->m_Channel = kChannel;
        IVRDBWExecuteMessage(archive, 4, item); // the call owns and releases it
        EXPECT_EQ(before - 1, CVarnisWorkingThread::Get().Pending());
        SChannelID* ids = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(6u, IVRDBRGetChannelIDs(archive, &kPoint, &ids, &count)); // nothing was written
        IVRDBWDestroyInstance(archive);
        return 0;
    });
}

TEST_F(WorkingThreadTest, DestroyingALockedInstanceWritesTheQueueAndUnlocks)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    QueueFloats(archive, 20, 5);
    ASSERT_EQ(0u, IVRDBWDestroyInstance(archive));
    VRDBInstance next = Open();
    EXPECT_EQ(Sequence(0, 100), ReadFloats(next, kPoint, kChannel));
    EXPECT_EQ(0u, Lock(next)); // a new thread, and the lock at once
    EXPECT_TRUE(clock_.Sleeps().empty());
    EXPECT_EQ(0u, Unlock(next));
    IVRDBWDestroyInstance(next);
}

// Queued batches into a channel that the bound on open files closes before
// their blocks were saved: a save that fails is told to the host as a
// failed item, and the unlock says so.
TEST_F(WorkingThreadTest, AQueuedBatchWhoseBlocksCannotBeSavedIsReportedWithIt)
{
    varnistest::ScopedMaxOpenChannelFiles bound(2); // one channel
    const SChannelID other(CT_Voltage, PH_L2N, MVT_Mean);
    VRDBInstance archive = Open();
    auto add = [&](const SChannelID& channel, uint32_t second, bool queue) {
        CVarnisSampleArray samples;
        samples.Add(Floats(second, 1));
        return queue ? IVRDBWAddSample(archive, &kPoint, &channel, &samples)
                     : IVRDBMAddSample(archive, &kPoint, &channel, &samples);
    };
    ASSERT_EQ(0u, Lock(archive));
    // Header and one block each: 105 bytes in each samples file.
    ASSERT_EQ(0u, add(kChannel, 0, false));
    ASSERT_EQ(0u, add(other, 0, false));
    {
        varnistest::ScopedResourceLimit size(RLIMIT_FSIZE, 150);
        // A block of its own each: the second does not fit; what follows
        // is dropped once writing stopped.
        for (uint32_t second : {10u, 20u, 30u})
            ASSERT_EQ(0u, add(kChannel, second, true));
        ASSERT_EQ(0u, add(other, 1, true));
        ASSERT_TRUE(notes_.WaitFor(1));
        EXPECT_EQ(0u, Unlock(archive));
    }
    const std::vector<varnistest::Notification> notes = notes_.Entries();
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(kHostMessage, notes[0].message);
    EXPECT_EQ(262u, notes[0].result);
    EXPECT_EQ(VARNIS_MSG_ARCHIVING_STOPPED, static_cast<uint32_t>(notes[0].code));
    EXPECT_EQ((std::vector<float>{0, 10}), ReadFloats(archive, kPoint, kChannel));
    EXPECT_EQ(Sequence(0, 1), ReadFloats(archive, kPoint, other));
    IVRDBWDestroyInstance(archive);
}

} // namespace


// A project file damaged while the thread writes: the thread's look at it
// before a sample (every 256 KiB) opens no box, which would be a window
// off the GUI thread; the text goes to the error log and the host hears
// of it through its notification. Writing goes on with the sub-archives
// read before.
TEST_F(WorkingThreadTest, ADamagedProjectFileSeenByTheThreadIsLoggedAndNotifiedNotShown)
{
    varnistest::FakeMessageUi ui;
    varnistest::ScopedMessageUi installed(ui);
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, Lock(archive));
    WriteProject("<PQArchive><unclosed");
    QueueFloats(archive, 3, 40000);
    EXPECT_EQ(0u, Unlock(archive));
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
    const std::vector<varnistest::Notification> notes = notes_.Entries();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(static_cast<uint32_t>(VARNIS_FAILED), notes.front().result);
    EXPECT_EQ(0, notes.front().code);
    EXPECT_EQ(1u, LogLines("Error on line"));
    EXPECT_EQ(Sequence(0, 3 * 40000), ReadFloats(archive, kPoint, kChannel, false));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(archive));
}
