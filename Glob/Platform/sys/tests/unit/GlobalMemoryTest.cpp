#include "platform/sys/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Frees a block when the test ends, whatever happens.
struct BlockOwner {
    void* h;
    ~BlockOwner() { sys::GlobalFree(h); }
};

TEST(GlobalMemory, AllocIsZeroFilledAndSized)
{
    BlockOwner b{sys::GlobalAlloc(64)};
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(sys::GlobalSize(b.h), 64u);
    auto* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0) << i;
    sys::GlobalUnlock(b.h);
}

TEST(GlobalMemory, LocksAreCounted)
{
    BlockOwner b{sys::GlobalAlloc(8)};
    EXPECT_EQ(sys::GlobalLockCount(b.h), 0u);
    EXPECT_FALSE(sys::GlobalUnlock(b.h)); // not locked
    void* p1 = sys::GlobalLock(b.h);
    void* p2 = sys::GlobalLock(b.h);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(sys::GlobalLockCount(b.h), 2u);
    EXPECT_TRUE(sys::GlobalUnlock(b.h)); // still locked once
    EXPECT_FALSE(sys::GlobalUnlock(b.h));
    EXPECT_EQ(sys::GlobalLockCount(b.h), 0u);
}

TEST(GlobalMemory, ReAllocKeepsContentsAndZeroFillsGrowth)
{
    BlockOwner b{sys::GlobalAlloc(4)};
    auto* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    std::memcpy(p, "\x01\x02\x03\x04", 4);
    sys::GlobalUnlock(b.h);

    ASSERT_EQ(sys::GlobalReAlloc(b.h, 4096), b.h);
    EXPECT_EQ(sys::GlobalSize(b.h), 4096u);
    p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    EXPECT_EQ(std::memcmp(p, "\x01\x02\x03\x04", 4), 0);
    for (int i = 4; i < 4096; ++i)
        ASSERT_EQ(p[i], 0) << i;
    sys::GlobalUnlock(b.h);

    ASSERT_EQ(sys::GlobalReAlloc(b.h, 2), b.h);
    EXPECT_EQ(sys::GlobalSize(b.h), 2u);
    p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    sys::GlobalUnlock(b.h);
}

TEST(GlobalMemory, FailHookFailsAllocationsAndKeepsOldBlock)
{
    BlockOwner b{sys::GlobalAlloc(16)};
    auto* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    p[0] = 0x5A;
    sys::GlobalUnlock(b.h);
    {
        sys::ScopedGlobalAllocFailHook hook([](std::size_t n) { return n >= 100; });
        EXPECT_EQ(sys::GlobalAlloc(100), nullptr);
        BlockOwner small{sys::GlobalAlloc(99)};
        EXPECT_NE(small.h, nullptr);
        EXPECT_EQ(sys::GlobalReAlloc(b.h, 100), nullptr);
        EXPECT_EQ(sys::GlobalSize(b.h), 16u);
        p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
        EXPECT_EQ(p[0], 0x5A);
        sys::GlobalUnlock(b.h);
    }
    BlockOwner big{sys::GlobalAlloc(100)};
    EXPECT_NE(big.h, nullptr);
}

TEST(GlobalMemory, UnknownHandlesAreRefused)
{
    int notABlock = 0;
    void* h = &notABlock;
    EXPECT_EQ(sys::GlobalLock(h), nullptr);
    EXPECT_FALSE(sys::GlobalUnlock(h));
    EXPECT_EQ(sys::GlobalSize(h), 0u);
    EXPECT_EQ(sys::GlobalLockCount(h), 0u);
    EXPECT_EQ(sys::GlobalReAlloc(h, 8), nullptr);
    EXPECT_EQ(sys::GlobalFree(h), h);

    void* freed = sys::GlobalAlloc(8);
    EXPECT_EQ(sys::GlobalFree(freed), nullptr);
    EXPECT_EQ(sys::GlobalLock(freed), nullptr); // stale handle
}

TEST(GlobalMemory, LockedBlockCanBeFreed)
{
    void* h = sys::GlobalAlloc(8);
    ASSERT_NE(sys::GlobalLock(h), nullptr);
    EXPECT_EQ(sys::GlobalFree(h), nullptr);
}

} // namespace
