// The DP port's slave monitor.
#include "DpTestSupport.h"

#include "devsim/Device.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "platform/sys/Clock.h"
#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include "../../../../Glob/Comm/tests/common/LogCapture.h"

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace comm;

namespace {

// Counts only posts with the expected message and zero parameters, so a wrong post shows as a
// missing one. The counter is atomic because the monitor posts while the test reads it.
class CountingTarget : public IMsgTarget {
public:
    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == kMessage && wParam == 0 && lParam == 0)
            posts.fetch_add(1);
    }
    static constexpr uint32_t kMessage = 0x8123;
    std::atomic<int> posts{0};
};

class DpMonitorTest : public DpTest {
protected:
    // The port is initialised but not opened, which is enough for the monitor; a test that runs
    // jobs opens it itself.
    void SetUp() override
    {
        DpTest::SetUp();
        slave = &sim.AddSlave(1, 3, 5715, {0xC0, 0x7F, 0x7F});
        ASSERT_EQ(port.Init("BoardNr=1, ReadWriteDevices=3"), 0u);
    }
    CProfiBusDPPort port;
    dpsim::Slave* slave = nullptr;
    CountingTarget target;
    sys::Event changed{true, false};
};

// Whether thread `tid` waits in poll, where the platform's waits end up.
bool WaitsInPoll(pid_t tid)
{
    long nr = testsupport::SleepingIn(tid);
    // Either system call may stand behind a poll, depending on the C library and the platform.
    return nr == SYS_poll || nr == SYS_ppoll;
}

TEST_F(DpMonitorTest, AChangedStateListPostsAndSetsTheEvent)
{
    // The fake clock is in place before the monitor starts, so the 30 s period passes only when
    // the test advances it.
    sys::FakeClock clock;
    sys::ScopedClock scoped(clock);
    ASSERT_EQ(port.StartSlvMonitorCylce(30000, &target, CountingTarget::kMessage, &changed), 0u);
    // The first round reports the list it finds.
    ASSERT_TRUE(changed.Wait(5000));
    EXPECT_EQ(target.posts.load(), 1);
    // Reset before the slave changes, so that the next wait can be met only by a new report.
    changed.Reset();
    slave->SetOnline(false);
    // The next round follows the period.
    clock.Advance(30000);
    ASSERT_TRUE(changed.Wait(5000));
    EXPECT_TRUE(testsupport::Eventually([&] { return target.posts.load() == 2; }));
    // A second start is refused while the monitor runs, whereas a second stop succeeds with
    // nothing left to stop.
    EXPECT_EQ(port.StartSlvMonitorCylce(10, nullptr, 0, &changed), kErrState);
    EXPECT_EQ(port.StopSlvMonitorCycle(), 0u);
    EXPECT_EQ(port.StopSlvMonitorCycle(), 0u);
}

TEST_F(DpMonitorTest, BadArgumentsAndAnUninitialisedPort)
{
    // Refused in turn: a period of 0, no receiver at all, and a target whose message number is 0
    // with no event beside it.
    EXPECT_EQ(port.StartSlvMonitorCylce(0, nullptr, 0, &changed), kErrParam);
    EXPECT_EQ(port.StartSlvMonitorCylce(10, nullptr, 0, nullptr), kErrParam);
    EXPECT_EQ(port.StartSlvMonitorCylce(10, &target, 0, nullptr), kErrParam);
    CProfiBusDPPort idle;
    EXPECT_EQ(idle.StartSlvMonitorCylce(10, nullptr, 0, &changed), kErrPortNotInitialized);
    uint8_t states[DPN_NR_SLAVES];
    // Starts at 1 so that the 0 checked below proves the refused call cleared it.
    uint16_t length = 1;
    EXPECT_EQ(idle.GetSlvStates(states, length), kErrPortNotInitialized);
    EXPECT_EQ(length, 0);
}

TEST_F(DpMonitorTest, ALongerStateListIsCutToTheSlaveAddresses)
{
    sim.SetStateListLength(255);
    // The eight extra bytes are filled with 0xEE and show whether the copy runs past the slave
    // addresses when the list has 255 entries.
    uint8_t states[DPN_NR_SLAVES + 8];
    std::fill(std::begin(states), std::end(states), 0xEE);
    uint16_t length = 0;
    ASSERT_EQ(port.GetSlvStates(states, length), 0u);
    EXPECT_EQ(length, DPN_NR_SLAVES);
    EXPECT_EQ(states[3], DPN_STATE_DATA);
    EXPECT_EQ(states[DPN_NR_SLAVES], 0xEE);
}

TEST(DpMonitorWait, StoppingWaitsTwiceThePeriodButAtLeast20Seconds)
{
    struct Case {
        uint32_t period;
        uint32_t wait;
    };
    // The limit changes over at 10000: twice that is exactly 20000, and 10001 already gives 20002.
    for (Case c : {Case{30000, 60000}, Case{5000, 20000}, Case{1, 20000}, Case{10000, 20000}, Case{10001, 20002}})
        EXPECT_EQ(CProfiBusDPPort::MonitorStopWaitMs(c.period), c.wait) << c.period;
}

// A monitor held up in a round: stopping says so after twice the period,
// but not before 20 s, and waits on.
TEST_F(DpMonitorTest, StoppingAHeldUpMonitorSaysSoAfterTwiceThePeriodButAtLeast20Seconds)
{
    sys::FakeClock clock;
    sys::ScopedClock scoped(clock);
    commtest::LogCapture log;
    const std::string line = "CProfiBusDPPort::StopSlvMonitorCycle - WaitForSingleObject timed out!";
    // The first period is long enough for its double to count, the second falls under the 20 s
    // minimum.
    for (auto [period, wait] : {std::pair{30000u, 60000u}, {5000u, 20000u}}) {
        changed.Reset();
        ASSERT_EQ(port.StartSlvMonitorCylce(period, nullptr, 0, &changed), 0u);
        ASSERT_TRUE(changed.Wait(5000)) << period;
        sys::Event inRound{true, false};
        sys::Event release{true, false};
        // Set only after the first round has reported, so the hook holds up the next round, which
        // the clock step below brings on.
        sim.SetCallHook(dpsim::DpCall::ReadSysInfo, [&] {
            inRound.Set();
            release.Wait(60000);
        });
        clock.Advance(period);
        ASSERT_TRUE(inRound.Wait(5000)) << period;
        // The log runs through both passes, so the line is counted from here and not from zero.
        long before = log.Lines(line);
        std::atomic<pid_t> stopperTid{0};
        // The stop blocks until the monitor ends, so it needs a thread of its own. The thread's id
        // lets the test see that it sleeps before the clock moves; a wait begun after the step
        // would end later than expected.
        std::thread stopper([&] {
            stopperTid.store(testsupport::ThisThreadId());
            EXPECT_EQ(port.StopSlvMonitorCycle(), 0u);
        });
        // Waiting for the thread's end.
        ASSERT_TRUE(testsupport::Eventually([&] { return stopperTid.load() && WaitsInPoll(stopperTid.load()); }));
        // One millisecond short of the limit nothing may be logged; the last millisecond brings
        // the line.
        clock.Advance(wait - 1);
        ASSERT_TRUE(testsupport::Eventually([&] { return WaitsInPoll(stopperTid.load()); }));
        EXPECT_EQ(log.Lines(line), before) << period;
        clock.Advance(1);
        EXPECT_TRUE(testsupport::Eventually([&] { return log.Lines(line) == before + 1; })) << period;
        // The timeout is only reported and the stop waits on, so it returns 0 once the held round
        // may finish.
        release.Set();
        stopper.join();
        // The hook refers to events of this pass and has to go before they do.
        sim.SetCallHook(dpsim::DpCall::ReadSysInfo, nullptr);
    }
}

// The monitor takes the port lock in every round; stopping it must not wait
// for it while holding that lock.
TEST_F(DpMonitorTest, StoppingNeverWaitsUnderThePortLock)
{
    // Whether the stop meets a round that wants the lock is a matter of timing, so it is tried 30
    // times with a 1 ms period.
    for (int i = 0; i < 30; ++i) {
        changed.Reset();
        ASSERT_EQ(port.StartSlvMonitorCylce(1, nullptr, 0, &changed), 0u);
        // Stopped once it runs its rounds: its first round reports the list.
        ASSERT_TRUE(changed.Wait(5000)) << i;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(port.StopSlvMonitorCycle(), 0u);
        // Measured in real time, with a bound well below the 20 s after which a stop reports a
        // held-up monitor.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << i;
    }
}

TEST_F(DpMonitorTest, JobsAndTheMonitorRunTogether)
{
    devsim::Device device{3};
    slave->AttachDevice(&device);
    ASSERT_EQ(port.Open(""), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port.CreateConn(98, 3, 3, conn), 0u);
    ASSERT_EQ(port.StartSlvMonitorCylce(1, &target, CountingTarget::kMessage, &changed), 0u);
    for (int i = 0; i < 50; ++i) {
        CommResTp rec;
        const std::string object = "G00000";
        ASSERT_EQ(conn->DoJob(object.data(), 6, nullptr, rec, 2000, nullptr), 0u) << i;
        // Odd passes switch the slave off for a moment to change its state under the monitor. It
        // is online again before the next job, which would otherwise get no answer.
        slave->SetOnline(i % 2 == 0);
        slave->SetOnline(true);
    }
    EXPECT_EQ(port.StopSlvMonitorCycle(), 0u);
    // How many of the short changes a round catches depends on timing, so just one post is
    // required.
    EXPECT_GE(target.posts.load(), 1);
}

} // namespace
