#include "platform/sys/Spin.h"

#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using testsupport::Eventually;

unsigned AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// Switches spinning off for its lifetime (it is on by default).
struct SpinSwitchedOff {
    SpinSwitchedOff() { sys::SetSpinEnabled(false); }
    ~SpinSwitchedOff() { sys::SetSpinEnabled(true); }
    SpinSwitchedOff(const SpinSwitchedOff&) = delete;
    SpinSwitchedOff& operator=(const SpinSwitchedOff&) = delete;
};

TEST(Spin, EndsWhenTheConditionComesFromAnotherThread)
{
    if (AllowedCpus() < 2)
        GTEST_SKIP() << "spinning needs two CPUs";
    // A thread of its own: the back-off that earlier waits left on this
    // thread would make its spins end before they look at the condition.
    std::thread spinner([] {
        for (int i = 0; i < 100; ++i) {
            std::atomic<bool> flag{false};
            std::atomic<bool> spinning{false};
            std::thread other([&] {
                const auto deadline = testsupport::SteadyClock::now() + std::chrono::seconds(10);
                while (!spinning.load())
                    if (testsupport::SteadyClock::now() > deadline)
                        return;
                flag = true;
            });
            // Long enough that only a missed store could make it give up.
            bool seen = sys::SpinUntil(
                [&] {
                    spinning = true;
                    return flag.load();
                },
                5000000);
            other.join();
            ASSERT_TRUE(spinning.load()) << "round " << i << ": the condition was never looked at";
            ASSERT_TRUE(seen) << "round " << i;
        }
    });
    spinner.join();
}

TEST(Spin, GivesUpWhenSwitchedOffOrOnOneCpuAndIsBoundedOtherwise)
{
    {
        SpinSwitchedOff off;
        int calls = 0;
        EXPECT_FALSE(sys::SpinUntil([&] { return ++calls > 1000000; }, 10000000));
        EXPECT_EQ(calls, 0) << "switched off, the condition is not even looked at";
    }

    // Never true: it ends on its own (well within the test's time-out).
    EXPECT_FALSE(sys::SpinUntil([] { return false; }, 2000));

    std::thread pinned([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        sched_getaffinity(0, sizeof one, &one);
        int first = 0;
        while (!CPU_ISSET(first, &one))
            ++first;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        // The CPU count is asked again after a few dozen calls.
        EXPECT_TRUE(Eventually([] { return !sys::SpinAllowed(); }));
        int looks = 0;
        EXPECT_FALSE(sys::SpinUntil([&] { return ++looks > 1000000; }, 10000000));
        EXPECT_EQ(looks, 0);
    });
    pinned.join();
}

TEST(Spin, ASpinThatRunsOutMakesTheNextWaitsBlockAtOnce)
{
    if (AllowedCpus() < 2)
        GTEST_SKIP() << "spinning needs two CPUs";
    // On a busy machine the awaited thread may not get a CPU within the
    // spin: the spinner then stops spinning for a growing number of waits,
    // and spins again once a spin pays.
    std::thread fresh([] {
        int looks = 0;
        auto never = [&] {
            ++looks;
            return false;
        };
        auto spins = [&] {
            looks = 0;
            sys::SpinUntil(never, 100);
            return looks > 0;
        };
        EXPECT_TRUE(spins());
        EXPECT_FALSE(spins()) << "one wait without a spin after the first miss";
        EXPECT_TRUE(spins());
        EXPECT_FALSE(spins());
        EXPECT_FALSE(spins()) << "two after the second";
        EXPECT_TRUE(spins());
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(spins());
        EXPECT_TRUE(sys::SpinUntil([] { return true; }, 100)) << "a spin that pays";
        EXPECT_TRUE(spins()) << "the penalty halves";
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(spins());
        EXPECT_TRUE(spins());
    });
    fresh.join();
}

TEST(Spin, SpinThenBlockMutexExcludes)
{
    sys::SpinThenBlockMutex mutex;
    long counter = 0; // guarded by mutex, deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard lock(mutex);
                ++counter;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 80000);
    std::unique_lock held(mutex);
    EXPECT_FALSE(mutex.try_lock());
}

} // namespace
