#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, FakeClockWrapsAndCountsSleeps)
{
    sys::FakeClock fake(0xFFFFFFF0u);
    sys::ScopedClock scope(fake);
    sys::SleepMs(0x20);
    EXPECT_EQ(sys::TickCount(), 0x10u);
    EXPECT_EQ(uint32_t(sys::TickCount() - 0xFFFFFFF0u), 0x20u);
    EXPECT_EQ(fake.SleptMs(), 0x20u);
}

TEST(Clock, SystemClockRestoredAfterScope)
{
    sys::Clock* system = &sys::GetClock();
    {
        sys::FakeClock fake(5);
        sys::ScopedClock scope(fake);
        EXPECT_EQ(sys::TickCount(), 5u);
        EXPECT_EQ(&sys::GetClock(), &fake);
    }
    EXPECT_EQ(&sys::GetClock(), system);
    uint32_t a = sys::TickCount();
    sys::SleepMs(5);
    EXPECT_GE(uint32_t(sys::TickCount() - a), 4u);
}

TEST(Clock, TickCount64DoesNotWrap)
{
    sys::FakeClock fake(0xFFFFFFF0u);
    sys::ScopedClock scope(fake);
    fake.Advance(0x20);
    EXPECT_EQ(sys::TickCount64(), 0x100000010ull);
    EXPECT_EQ(sys::TickCount(), 0x10u);
}

// A clock that only counts in 32 bits: the base widens it across a wrap.
TEST(Clock, TickCount64WidensA32BitClock)
{
    struct Ticks32 final : sys::Clock {
        uint32_t now = 0xFFFFFF00u;
        uint32_t TickCount() override { return now; }
        void Sleep(uint32_t ms) override { now += ms; }
        std::chrono::system_clock::time_point Now() override { return {}; }
    } clock;
    EXPECT_EQ(clock.TickCount64(), 0xFFFFFF00ull);
    clock.Sleep(0x200);
    EXPECT_EQ(clock.TickCount64(), 0x100000100ull);
    EXPECT_EQ(clock.TickCount64(), 0x100000100ull);
}

TEST(Clock, SystemTickCount64FollowsTheLowWord)
{
    sys::SystemClock clock;
    const uint64_t wide = clock.TickCount64();
    const uint32_t low = clock.TickCount();
    EXPECT_LT(uint32_t(low - static_cast<uint32_t>(wide)), 1000u);
}

// A pause on the system clock ends at the look that finds the condition; a
// condition that never holds takes the whole pause. A replaced clock's pause
// is one Sleep and one look.
TEST(Clock, SleepUntilEndsWhenTheConditionHolds)
{
    sys::SystemClock system;
    int looks = 0;
    EXPECT_TRUE(system.SleepUntil(600000, [&] { return ++looks == 3; }));
    EXPECT_EQ(looks, 3);
    looks = 0;
    EXPECT_FALSE(system.SleepUntil(5, [&] { return ++looks < 0; }));
    EXPECT_GE(looks, 1);

    sys::FakeClock fake;
    looks = 0;
    EXPECT_TRUE(fake.SleepUntil(500, [&] { return ++looks == 1; }));
    EXPECT_EQ(fake.SleptMs(), 500u);
    EXPECT_EQ(looks, 1);
}
