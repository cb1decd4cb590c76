// The host's notification runs without the instance's lock: a host that
// hands it to its main thread and waits there goes on, whatever call on the
// instance that thread is in meanwhile; a direct call's notification comes
// on the calling thread before the call returns, with the instance free.
#include "capi/CApiFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace varnistest;

// Longer than any wait of a host that does not hang.
constexpr auto kHang = std::chrono::seconds(20);

// A host whose callback hands each notification to its main thread and waits
// until that thread has answered it; a callback still waiting after kHang
// counts as hung and goes on.
class MainThreadHost {
public:
    static void Callback(void* context, uint32_t message, uint32_t result, int32_t code)
    {
        static_cast<MainThreadHost*>(context)->Hand({message, result, code});
    }
    // On the main thread: waits for a notification to be handed over.
    bool WaitForNote()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHang, [&] { return !handed_.empty(); });
    }
    // On the main thread: answers what was handed over.
    void Answer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_.insert(answered_.end(), handed_.begin(), handed_.end());
        handed_.clear();
        changed_.notify_all();
    }
    std::vector<Notification> Answered() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }
    int Hung() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hung_;
    }

private:
    void Hand(const Notification& note)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        handed_.push_back(note);
        changed_.notify_all();
        if (!changed_.wait_for(lock, kHang, [&] { return handed_.empty(); }))
            ++hung_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> handed_;
    std::vector<Notification> answered_;
    int hung_ = 0;
};

// What the main thread does on the instance while a notification waits for it.
struct HostCall {
    const char* name;
    std::function<uint32_t(VRDBInstance)> call;
};

TEST_F(CApiTest, ANotificationHandedToTheMainThreadDoesNotWaitForItsCallOnTheInstance)
{
    const SChannelID broken(CT_Current, PH_L1, MVT_Mean);
    const SChannelID direct(CT_Voltage, PH_L2N, MVT_Mean);
    BreakChannel(FolderPath(1), kPoint, broken);
    VRDBInstance archive = Open();
    MainThreadHost host;
    const std::vector<HostCall> calls = {
        {"direct write",
         [&](VRDBInstance a) {
             CVarnisSampleArray samples;
             samples.Add(Floats(0, 3));
             return IVRDBMAddSample(a, &kPoint, &direct, &samples);
         }},
        {"read",
         [&](VRDBInstance a) {
             CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
             CPQUTCTimeStamp last = first;
             return IVRDBRGetChannelTimeRange(a, &kPoint, &direct, &first, &last);
         }},
        {"lock state",
         [](VRDBInstance a) {
             int32_t locked = 0;
             return IVRDBWIsArchiveLocked(a, &locked);
         }},
    };
    for (const HostCall& c : calls) {
        ASSERT_EQ(0u, IVRDBWSetArchiveLock(archive, 1, &MainThreadHost::Callback, &host, kHostMessage)) << c.name;
        // The first item fails; the ones behind it are dropped.
        CVarnisSampleArray samples;
        samples.Add(Floats(0, 1));
        ASSERT_EQ(0u, IVRDBWAddSample(archive, &kPoint, &broken, &samples)) << c.name;
        QueueFloats(archive, 10, 2);
        ASSERT_TRUE(host.WaitForNote()) << c.name;
        EXPECT_EQ(0u, c.call(archive)) << c.name;
        host.Answer();
        ASSERT_EQ(0u, Unlock(archive)) << c.name;
    }
    EXPECT_EQ(0, host.Hung());
    const std::vector<Notification> notes = host.Answered();
    ASSERT_EQ(calls.size(), notes.size());
    for (const Notification& n : notes) {
        EXPECT_EQ(kHostMessage, n.message);
        EXPECT_EQ(6u, n.result);
        EXPECT_EQ(VARNIS_MSG_ARCHIVING_STOPPED, static_cast<uint32_t>(n.code));
    }
    EXPECT_EQ(Sequence(0, 3), ReadFloats(archive, kPoint, direct));
    IVRDBWDestroyInstance(archive);
}

// Records the notification and whether another thread could use the
// instance while the callback ran.
struct FreeProbe {
    static void Callback(void* context, uint32_t message, uint32_t result, int32_t code)
    {
        auto* self = static_cast<FreeProbe*>(context);
        self->notes.push_back({message, result, code});
        self->thread = std::this_thread::get_id();
        self->other = std::thread([self] {
            int32_t locked = 0;
            const uint32_t rc = IVRDBWIsArchiveLocked(self->archive, &locked);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->used = rc == 0;
            self->done.notify_all();
        });
        std::unique_lock<std::mutex> lock(self->mutex);
        self->done.wait_for(lock, kHang, [&] { return self->used; });
        self->free = self->used;
    }

    VRDBInstance archive = nullptr;
    std::vector<Notification> notes;
    std::thread::id thread;
    std::thread other;
    std::mutex mutex;
    std::condition_variable done;
    bool used = false;
    bool free = false;
};

TEST_F(CApiTest, ADirectCallsNotificationComesBeforeItReturnsWithTheInstanceFree)
{
    // The only sub-archive is full: taking the lock tells the host (500, 0).
    FolderElement full(1, true);
    full.mode = 1;
    full.maximal = 0;
    WriteProject(ProjectXml("1", "Plant", "false", {full}));
    FreeProbe probe;
    probe.archive = Open();
    ASSERT_EQ(0u, IVRDBWSetArchiveLock(probe.archive, 1, &FreeProbe::Callback, &probe, kHostMessage));
    ASSERT_EQ(1u, probe.notes.size());
    EXPECT_EQ(kHostMessage, probe.notes[0].message);
    EXPECT_EQ(500u, probe.notes[0].result);
    EXPECT_EQ(0, probe.notes[0].code);
    EXPECT_EQ(std::this_thread::get_id(), probe.thread);
    EXPECT_TRUE(probe.free);
    probe.other.join();
    EXPECT_EQ(0u, Unlock(probe.archive));
    IVRDBWDestroyInstance(probe.archive);
}

} // namespace
