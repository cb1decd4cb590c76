#pragma once
// An archive with one active sub-archive in a temporary folder, a clock
// that records pauses from any thread and moves its wall clock one second
// per reading (so that every error-log entry gets a key of its own), and
// the notifications that the host receives.
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"
#include "common/ArchiveFixture.h"

#include "platform/sys/Clock.h"

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnistest {

class SharedSleepRecorder final : public sys::Clock {
public:
    uint32_t TickCount() override { return ticks_.load(); }
    void Sleep(uint32_t ms) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(ms);
        ticks_ += ms;
    }
    std::chrono::system_clock::time_point Now() override
    {
        return std::chrono::system_clock::from_time_t(1086085815) + std::chrono::seconds(reads_++);
    }
    std::vector<uint32_t> Sleeps() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
    std::atomic<uint32_t> ticks_{0};
    std::atomic<int64_t> reads_{0};
};

struct Notification {
    uint32_t message;
    uint32_t result;
    int32_t code;
};

// The host's side of the notifications; may hold the working thread in the
// callback until Open is called.
class NotificationLog {
public:
    static void Callback(void* context, uint32_t message, uint32_t result, int32_t code)
    {
        static_cast<NotificationLog*>(context)->Add({message, result, code});
    }
    void HoldUntilOpen() { held_ = true; }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits up to 10 s for `n` notifications.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entries_.size() >= n; });
    }
    std::vector<Notification> Entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    void Add(const Notification& n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        entries_.push_back(n);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> entries_;
    bool held_ = false;
};

class CApiTest : public ArchiveTest {
protected:
    static constexpr uint32_t kHostMessage = 0x8001;

    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        // Entries are keyed by the second of the (fake) clock: one from an
        // earlier case at the same second would take the place of this one's.
        std::filesystem::remove(GetVarnisApp().ErrorLogPath());
        ::mkdir(FolderPath(1).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
    }
    // A new instance bound to the project.
    VRDBInstance Open() const
    {
        VRDBInstance archive = IVRDBMCreateInstance();
        EXPECT_EQ(0u, IVRDBMInitInstance(archive, Project().c_str()));
        return archive;
    }
    uint32_t Lock(VRDBInstance archive)
    {
        return IVRDBWSetArchiveLock(archive, 1, &NotificationLog::Callback, &notes_, kHostMessage);
    }
    static uint32_t Unlock(VRDBInstance archive) { return IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0); }
    static std::string ErrorLog();
    // The lines of the error log that hold `text`.
    static size_t LogLines(const std::string& text);

    // While it lasts this program waits on the real clock, as another
    // program does: for files that a writer keeps until it is idle.
    class RealClock {
    public:
        explicit RealClock(sys::Clock& recorder) : recorder_(recorder) { sys::SetClock(nullptr); }
        ~RealClock() { sys::SetClock(&recorder_); }
        RealClock(const RealClock&) = delete;
        RealClock& operator=(const RealClock&) = delete;

    private:
        sys::Clock& recorder_;
    };

    SharedSleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
    NotificationLog notes_;
};

inline const GUID kPoint = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
inline const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);

// first, first + 1 ... (`count` values).
std::vector<float> Sequence(uint32_t first, uint32_t count);
// Queues `items` samples of `values` floats each (0, 1, 2 ... from second 0).
void QueueFloats(VRDBInstance archive, uint32_t items, uint32_t values);

// One sample of `count` floats first, first + 1 ... from base + first seconds.
CVarnisSample* Floats(uint32_t first, long count);
CPQUTCTimeStamp At(uint32_t seconds);
// Every float of the channel between the two times, in stored order.
std::vector<float> ReadFloats(VRDBInstance archive, const GUID& point, const SChannelID& channel,
                              bool refresh = true);
// The instance's sub-archives in reading order.
std::vector<CVarnisArchiveFolder*> Folders(VRDBInstance archive);
// Makes the data file of the channel a folder, so that opening it fails.
void BreakChannel(const std::string& folder, const GUID& point, const SChannelID& channel);
// Another process holds the samples file of the channel open for writing,
// so that opening it gives up after its retries (an archive exception).
std::unique_ptr<testsupport::ChildProcess> HoldChannel(const std::string& folder, const GUID& point,
                                                       const SChannelID& channel);

} // namespace varnistest
