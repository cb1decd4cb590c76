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
