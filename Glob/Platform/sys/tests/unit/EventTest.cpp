#include "platform/sys/Event.h"
#include "platform/sys/Wait.h"

#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/syscall.h>
#include <memory>
#include <thread>
#include <ctime>
#include <span>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::MsSince;
using testsupport::SteadyClock;
using testsupport::Eventually;
using testsupport::SleepingIn;
using testsupport::ThisThreadId;

// Whether thread `tid` waits in poll, where every wait of the platform layer ends up.
bool WaitsInPoll(pid_t tid)
{
    long nr = SleepingIn(tid);
    return nr == SYS_poll || nr == SYS_ppoll;
}

TEST(Event, AutoResetSetWakesExactlyOneOfTwoWaiters)
{
    sys::Event ev(false);
    std::atomic<int> woken{0};
    std::atomic<int> timedOut{0};
    std::atomic<pid_t> tids[2]{0, 0};
    auto waiter = [&](int i) {
        tids[i] = ThisThreadId();
        if (ev.Wait(10000))
            ++woken;
        else
            ++timedOut;
    };
    std::thread a(waiter, 0), b(waiter, 1);
    EXPECT_TRUE(Eventually([&] { return WaitsInPoll(tids[0]) && WaitsInPoll(tids[1]); }));

    ev.Set();
    ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
    // A second release can only be ruled out over a stretch of time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(woken.load(), 1) << "one Set released two waiters";
    EXPECT_FALSE(ev.IsSet()) << "the released wait resets the event";

    // The other one went back to waiting and takes the next signal.
    ev.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(timedOut.load(), 0);
}

TEST(Event, AutoResetSignalIsOneShotAndSetsDoNotAccumulate)
{
    sys::Event ev(false);
    EXPECT_FALSE(ev.ManualReset());
    ev.Set();
    ev.Set();
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.IsSet()) << "IsSet must not consume the signal";
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0)) << "two Sets made two signals";
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    sys::Event ev(true);
    EXPECT_TRUE(ev.ManualReset());
    EXPECT_FALSE(ev.IsSet());
    ev.Set();

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { woken += ev.Wait(5000) ? 1 : 0; });
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_TRUE(ev.IsSet());

    ev.Reset();
    EXPECT_FALSE(ev.IsSet());
    EXPECT_FALSE(ev.Wait(0));
    ev.Reset(); // resetting a reset event is harmless
    EXPECT_FALSE(ev.IsSet());
}

TEST(Event, InitialStateAndSetFromAnotherThreadWakesWait)
{
    sys::Event manual(true, true);
    sys::Event autoEv(false, true);
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(autoEv.Wait(0));
    EXPECT_FALSE(autoEv.IsSet());

    sys::Event ev(false);
    const pid_t self = ThisThreadId();
    bool blocked = false;
    std::thread setter([&] {
        blocked = Eventually([&] { return WaitsInPoll(self); });
        ev.Set();
    });
    EXPECT_TRUE(ev.Wait(sys::kInfinite));
    setter.join();
    EXPECT_TRUE(blocked) << "the wait returned before the event was set";
}

TEST(Event, LockAsSyncObject)
{
    sys::Event ev(false);
    sys::SyncObject& obj = ev;
    EXPECT_EQ(obj.Lock(0), sys::LockResult::Timeout);
    ev.Set();
    EXPECT_EQ(obj.Lock(0), sys::LockResult::Taken);
    EXPECT_TRUE(obj.Unlock());
    EXPECT_EQ(obj.Lock(20), sys::LockResult::Timeout);
}

TEST(WaitAny, TimeOutGives258AfterTheTime)
{
    sys::Event a(false), b(true);
    for (uint32_t ms : {0u, 50u, 120u}) {
        auto start = SteadyClock::now();
        EXPECT_EQ(sys::WaitAny({&a, &b}, {}, ms), sys::kWaitTimeout) << ms;
        long took = MsSince(start);
        EXPECT_GE(took, static_cast<long>(ms)) << ms;
        EXPECT_LT(took, static_cast<long>(ms) + 1000) << ms;
    }
    EXPECT_EQ(sys::kWaitTimeout, 258u);
    EXPECT_EQ(sys::kWaitFailed, 0xFFFFFFFFu);
    EXPECT_EQ(sys::kInfinite, 0xFFFFFFFFu);
}

TEST(WaitAny, GivesTheFirstSignalledAndResetsOnlyThatAutoEvent)
{
    struct Case {
        const char* name;
        bool setA, setB, setC;
        uint32_t expected;
    };
    const Case cases[] = {
        {"only last", false, false, true, 2},
        {"middle and last", false, true, true, 1},
        {"all", true, true, true, 0},
        {"first", true, false, false, 0},
    };
    for (const Case& c : cases) {
        sys::Event a(false), b(true), c3(false);
        if (c.setA) a.Set();
        if (c.setB) b.Set();
        if (c.setC) c3.Set();
        std::vector<sys::Event*> events{&a, &b, &c3};
        EXPECT_EQ(sys::WaitAny(events, {}, 0), c.expected) << c.name;
        // Only the auto-reset event that ended the wait lost its signal.
        EXPECT_EQ(a.IsSet(), c.setA && c.expected != 0) << c.name;
        EXPECT_EQ(b.IsSet(), c.setB) << c.name;
        EXPECT_EQ(c3.IsSet(), c.setC && c.expected != 2) << c.name;
    }
}

TEST(WaitAny, FailsForAnEmptySetOrANullEvent)
{
    sys::Event a(true, true);
    EXPECT_EQ(sys::WaitAny({}, {}, 10), sys::kWaitFailed);
    EXPECT_EQ(sys::WaitAny({&a, nullptr}, {}, 10), sys::kWaitFailed);
}

TEST(WaitAny, WakesOnASecondEventSetLater)
{
    sys::Event stop(true), work(false);
    const pid_t self = ThisThreadId();
    bool blocked = false;
    std::thread setter([&] {
        blocked = Eventually([&] { return WaitsInPoll(self); });
        work.Set();
    });
    EXPECT_EQ(sys::WaitAny({&stop, &work}, {}, 5000), 1u);
    setter.join();
    EXPECT_TRUE(blocked) << "the wait returned before the event was set";
    EXPECT_FALSE(work.IsSet());
}

} // namespace

// Whether the descriptor polls readable: it wakes blocked waiters only.
bool FdReadable(const sys::Event& ev)
{
    pollfd p{ev.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Seen by a wait that does not block: set or not, after a Reset or Set.
bool SeenSet(sys::Event& ev)
{
    sys::Event* self = &ev;
    bool set = sys::WaitAny(std::span<sys::Event* const>(&self, 1), {}, 0) == 0;
    if (set && !ev.ManualReset())
        ev.Set(); // put back the signal the look took
    return set;
}

TEST(Event, ASetNobodyWaitsForTouchesNoDescriptorAndStillSticks)
{
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual);
        sys::Event initially(manual, true);
        EXPECT_TRUE(initially.IsSet());
        EXPECT_TRUE(SeenSet(initially));
        EXPECT_TRUE(initially.Reset());
        EXPECT_FALSE(SeenSet(initially)) << "the initial signal survived Reset";

        sys::Event ev(manual, false);
        uint64_t sets = ev.SetCount();
        ev.Set();
        EXPECT_EQ(ev.SetCount(), sets + 1);
        EXPECT_FALSE(FdReadable(ev)) << "a Set with no waiter wrote the descriptor";
        EXPECT_TRUE(ev.IsSet());
        EXPECT_TRUE(SeenSet(ev));
        EXPECT_TRUE(ev.Reset());
        EXPECT_FALSE(ev.IsSet());
        EXPECT_FALSE(SeenSet(ev));
        EXPECT_TRUE(ev.Reset());
        ev.Set();
        EXPECT_TRUE(SeenSet(ev)) << "a Set after the skipped Reset is lost";
        if (!manual) {
            EXPECT_TRUE(ev.Wait(0));
            EXPECT_FALSE(ev.IsSet()) << "the taken signal is not counted as pending";
            ev.Set();
            EXPECT_TRUE(ev.IsSet());
        }
    }
}

TEST(Event, SetsRacingResetsAreNeitherLostNorLeftBehind)
{
    // One thread sets, one resets, a third waits, at once; afterwards a
    // Reset must clear and a Set must stick, whatever order the race left.
    for (bool manual : {true, false}) {
        for (int round = 0; round < 20; ++round) {
            sys::Event ev(manual, false);
            std::atomic<bool> go{false};
            std::atomic<bool> done{false};
            std::thread setter([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < 2000; ++i)
                    ev.Set();
            });
            std::thread resetter([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < 2000; ++i)
                    ev.Reset();
            });
            std::thread waiter([&] {
                while (!done.load())
                    ev.Wait(1);
            });
            go = true;
            setter.join();
            resetter.join();
            done = true;
            waiter.join();
            ev.Reset();
            ASSERT_FALSE(SeenSet(ev)) << "round " << round << ": Reset left the event set";
            ev.Set();
            ASSERT_TRUE(SeenSet(ev)) << "round " << round << ": Set did not set the event";
        }
    }
}

TEST(Event, OneSetWakesEveryBlockedWaiterOfAManualEvent)
{
    // A waiter that reads the wake hands it on to the others.
    constexpr int kWaiters = 4;
    for (int round = 0; round < 20; ++round) {
        sys::Event ev(true, false);
        std::atomic<int> woken{0};
        std::vector<std::atomic<pid_t>> tids(kWaiters);
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&, i] {
                tids[i] = ThisThreadId();
                if (ev.Wait(10000))
                    ++woken;
            });
        ASSERT_TRUE(Eventually([&] {
            for (auto& t : tids)
                if (t.load() == 0 || !WaitsInPoll(t.load()))
                    return false;
            return true;
        }));
        ev.Set();
        for (auto& t : waiters)
            t.join();
        ASSERT_EQ(woken.load(), kWaiters) << "round " << round;
    }
}

TEST(Event, AWakeLeftByAResetEventDoesNotMakeAWaitSpin)
{
    // Set while a waiter blocks (the descriptor is written), then Reset
    // before the waiter looks: the next wait must sleep its time out.
    sys::Event ev(true, false);
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = ThisThreadId();
        ev.Wait(10000);
    });
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && WaitsInPoll(tid.load()); }));
    ev.Set();
    waiter.join();
    ev.Reset();
    sys::Event* self = &ev;
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(sys::WaitAny(std::span<sys::Event* const>(&self, 1), {}, 200), sys::kWaitTimeout);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 50.0) << "the wait spun on a stale wake";
}

TEST(Event, ResetThenCheckThenWaitNeverMissesASet)
{
    // The caller's pattern: reset, look at the shared state, wait. Every
    // change the producer makes is followed by a Set, so the consumer
    // must see every value without running into its deadline.
    sys::Event ev(true, false);
    std::atomic<int> value{0};
    constexpr int kValues = 20000;
    std::thread producer([&] {
        for (int i = 1; i <= kValues; ++i) {
            value.store(i);
            ev.Set();
        }
    });
    int seen = 0;
    while (seen < kValues) {
        ev.Reset();
        int now = value.load();
        if (now != seen) {
            seen = now;
            continue;
        }
        ASSERT_TRUE(ev.Wait(10000)) << "missed the Set after value " << seen;
    }
    producer.join();
}

TEST(Event, AWaiterMayEndTheEventAsSoonAsItSeesItSet)
{
    // The setter must not touch the event once the waiter can see the Set
    // (found by the sanitizers: both with a blocked and a spinning waiter).
    for (int round = 0; round < 2000; ++round) {
        auto ev = std::make_unique<sys::Event>(round % 2 == 0, false);
        std::thread setter([e = ev.get()] { e->Set(); });
        if (round % 4 < 2) {
            while (!ev->IsSet()) {
            }
        } else {
            ASSERT_TRUE(ev->Wait(5000));
        }
        ev.reset();
        setter.join();
    }
}
