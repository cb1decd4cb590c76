/*
 * Runs functions on a thread object and checks how it starts, stops, detaches and dies. The
 * function receives a stop event: cooperative ones wait on it, while the stuck one ignores it and
 * waits for a release event of its own. Stop gives up after its timeout and detaches, whereas
 * StopAndWait keeps the thread attached so that it can be tried again. State that a detached
 * function may still touch lives behind shared pointers, as the test's locals could be gone by
 * then.
 */
#include "platform/sys/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::MsSince;
using testsupport::SteadyClock;

// What a function that ignores its stop event needs; shared, since the
// function outlives a detaching Stop.
struct Stuck {
    sys::Event release{true};
    sys::Event finished{true};
};

sys::Thread::Function StuckFunction(const std::shared_ptr<Stuck>& stuck)
{
    // Capturing the pointer by value keeps the events alive until the function is done. The
    // bounded wait lets a thread that is never released end by itself.
    return [stuck](sys::Event&) {
        stuck->release.Wait(30000);
        stuck->finished.Set();
    };
}

TEST(Thread, CooperativeFunctionStopsAndJoins)
{
    sys::Thread t;
    std::atomic<bool> sawStop{false};
    // Wait's result tells a set event from a timeout, so sawStop proves that Stop signalled the
    // function.
    ASSERT_TRUE(t.Start([&](sys::Event& stop) { sawStop = stop.Wait(30000); }));
    EXPECT_TRUE(t.Running());
    EXPECT_FALSE(t.Start([](sys::Event&) {})) << "a thread is still attached";

    auto start = SteadyClock::now();
    EXPECT_TRUE(t.Stop(5000));
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(t.Stop(0)) << "nothing left to stop";

    // The object can run another function afterwards, with a fresh stop event.
    std::atomic<bool> stopSetAtStart{true};
    sys::Event checked(true);
    ASSERT_TRUE(t.Start([&](sys::Event& stop) {
        stopSetAtStart = stop.IsSet();
        checked.Set();
    }));
    // Without this wait Stop could set the event before the function had looked at it, and the
    // check for a fresh event would fail.
    EXPECT_TRUE(checked.Wait(5000));
    EXPECT_TRUE(t.Stop(5000));
    EXPECT_FALSE(stopSetAtStart);
}

TEST(Thread, StuckFunctionIsDetachedAfterTheTimeOut)
{
    auto stuck = std::make_shared<Stuck>();
    sys::Thread t;
    ASSERT_TRUE(t.Start(StuckFunction(stuck)));

    auto start = SteadyClock::now();
    EXPECT_FALSE(t.Stop(100));
    long took = MsSince(start);
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 2000);
    // Running reports whether a thread is attached: the function itself is still waiting for its
    // release.
    EXPECT_FALSE(t.Running());

    stuck->release.Set();
    EXPECT_TRUE(stuck->finished.Wait(5000));
}

TEST(Thread, StopAndWaitKeepsAStuckThreadUntilItEnds)
{
    auto stuck = std::make_shared<Stuck>();
    sys::Thread t;
    ASSERT_TRUE(t.Start(StuckFunction(stuck)));

    // Repeated failures, even with a timeout of 0, must not detach the thread.
    for (uint32_t ms : {100u, 0u})
        EXPECT_FALSE(t.StopAndWait(ms)) << ms;
    EXPECT_TRUE(t.Running()) << "still attached";

    stuck->release.Set();
    EXPECT_TRUE(t.StopAndWait(5000));
    EXPECT_TRUE(stuck->finished.IsSet()) << "joined after the function ended";
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(t.StopAndWait(0)) << "nothing left to wait for";
}

TEST(Thread, AnExceptionEndsTheThreadNotTheProcess)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* reported;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"anything else", [] { throw 7; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        {
            // The inner scope destroys the thread object before the captured output is collected.
            sys::Thread t;
            ASSERT_TRUE(t.Start([&](sys::Event&) { c.raise(); }));
            EXPECT_TRUE(testsupport::Eventually([&] { return !t.Running(); }));
            EXPECT_TRUE(t.StopAndWait(5000));
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.reported), std::string::npos) << err;
        // One newline: the exception is reported once, on a single line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(Thread, DestructorWaitIsBounded)
{
    auto stuck = std::make_shared<Stuck>();
    auto start = SteadyClock::now();
    {
        sys::Thread t;
        ASSERT_TRUE(t.Start(StuckFunction(stuck)));
    }
    long took = MsSince(start);
    // The stuck function forces the destructor to use up its whole wait; 10 ms of slack allow for
    // rounding.
    EXPECT_GE(took, static_cast<long>(sys::Thread::kDestroyWaitMs) - 10);
    EXPECT_LT(took, static_cast<long>(sys::Thread::kDestroyWaitMs) + 3000);
    stuck->release.Set();
    EXPECT_TRUE(stuck->finished.Wait(5000));
}

TEST(Thread, FunctionThatEndsByItselfAndDestroyedOnItsOwnThread)
{
    {
        sys::Thread t;
        ASSERT_TRUE(t.Start([](sys::Event&) {}));
        EXPECT_TRUE(testsupport::Eventually([&] { return !t.Running(); }));
        EXPECT_TRUE(t.Stop(0));
    }

    // The owner of the Thread object may be torn down by the thread itself.
    auto owner = std::make_shared<std::unique_ptr<sys::Thread>>(std::make_unique<sys::Thread>());
    auto go = std::make_shared<sys::Event>(true);
    auto done = std::make_shared<sys::Event>(true);
    // The function holds its own reference to the owner, so it can reset the pointer from inside.
    // It waits for `go` first, because Start must have returned before the object it runs on is
    // destroyed.
    ASSERT_TRUE((*owner)->Start([owner, go, done](sys::Event&) {
        go->Wait(30000);
        owner->reset();
        // Reached only if the destructor returned on the thread it manages; joining itself there
        // could not work.
        done->Set();
    }));
    go->Set();
    EXPECT_TRUE(done->Wait(5000));
}

TEST(Thread, PriorityIsBestEffort)
{
    sys::Thread idle;
    EXPECT_FALSE(idle.SetPriority(sys::ThreadPriority::Lowest)) << "no thread";

    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // Outside the nice range of -20 to 19, so a value that was never written stands out.
    std::atomic<int> nice{-100};
    sys::Event lowered(true);
    sys::Thread t;
    ASSERT_TRUE(t.Start([&](sys::Event& stop) {
        // Holds the reading back until the priority has been changed from outside. Linux keeps
        // nice values per thread, hence gettid here.
        lowered.Wait(30000);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        stop.Wait(30000);
    }));
    // Lowering needs no privilege.
    EXPECT_TRUE(t.SetPriority(sys::ThreadPriority::Lowest));
    lowered.Set();
    EXPECT_TRUE(t.Stop(5000));
    // Lowest adds 10 to the nice value, capped at 19: a base of 0 gives 10, a base of 12 gives 19.
    EXPECT_EQ(nice.load(), std::min(base + 10, 19));
    EXPECT_FALSE(t.SetPriority(sys::ThreadPriority::Normal)) << "stopped";

    // Raising may be refused; it must not fail the thread.
    ASSERT_TRUE(t.Start([](sys::Event& stop) {
        (void)sys::SetCurrentThreadPriority(sys::ThreadPriority::TimeCritical);
        stop.Wait(30000);
    }));
    EXPECT_TRUE(t.Stop(5000));
}

} // namespace
