/*
 * Exercises handle-based memory blocks: allocating, locking to get an address, resizing, querying
 * and freeing. A handle stays the same through a resize, while the address is taken again from the
 * lock or resize call because the bytes may move. Resizing has two forms: one is tried on unlocked
 * blocks, the other demands a lock and keeps it. Refusals are checked together with the old size
 * and contents, since a failed call must leave the block usable. The last test passes handles
 * between threads through a queue guarded by a mutex.
 */
#include "platform/sys/GlobalMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Frees a block when the test ends, whatever happens.
struct BlockOwner {
    // Owned by this struct: a test must not free it as well, and a copy of the struct would free
    // it a second time.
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
    // False means that no lock remains, so an unlock at count 0 answers the same as the one that
    // takes the count from 1 to 0. Only an unlock that leaves locks behind returns true.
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
    // Nonzero bytes, so that kept contents cannot be mistaken for zero fill.
    std::memcpy(p, "\x01\x02\x03\x04", 4);
    sys::GlobalUnlock(b.h);

    // Success returns the same handle, even for a jump from 4 to 4096 bytes. The old address is
    // not reused; the block is locked again to get the current one.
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
        // The hook receives a size and returns true to make the allocation fail. With 99 passing
        // and 100 failing, it must be seeing the requested byte count, without any overhead added.
        sys::ScopedGlobalAllocFailHook hook([](std::size_t n) { return n >= 100; });
        EXPECT_EQ(sys::GlobalAlloc(100), nullptr);
        BlockOwner small{sys::GlobalAlloc(99)};
        EXPECT_NE(small.h, nullptr);
        // A failed resize returns null but does not free the block: size 16 and the marker byte
        // must survive, and the handle still belongs to its owner.
        EXPECT_EQ(sys::GlobalReAlloc(b.h, 100), nullptr);
        EXPECT_EQ(sys::GlobalSize(b.h), 16u);
        p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
        EXPECT_EQ(p[0], 0x5A);
        sys::GlobalUnlock(b.h);
    }
    // The same size that failed above succeeds once the hook's scope has ended.
    BlockOwner big{sys::GlobalAlloc(100)};
    EXPECT_NE(big.h, nullptr);
}

TEST(GlobalMemory, UnknownHandlesAreRefused)
{
    // An address that is valid memory but was never handed out as a block. Each call must answer
    // with its failure value; for the free that is the handle itself, as null means success.
    int notABlock = 0;
    void* h = &notABlock;
    EXPECT_EQ(sys::GlobalLock(h), nullptr);
    EXPECT_FALSE(sys::GlobalUnlock(h));
    EXPECT_EQ(sys::GlobalSize(h), 0u);
    EXPECT_EQ(sys::GlobalLockCount(h), 0u);
    EXPECT_EQ(sys::GlobalReAlloc(h, 8), nullptr);
    EXPECT_EQ(sys::GlobalFree(h), h);

    // No allocation happens between the free and the lock, so this thread cannot have been given
    // the same handle again for a new block.
    void* freed = sys::GlobalAlloc(8);
    EXPECT_EQ(sys::GlobalFree(freed), nullptr);
    EXPECT_EQ(sys::GlobalLock(freed), nullptr); // stale handle
}

TEST(GlobalMemory, LockedBlockCanBeFreed)
{
    // Held without a BlockOwner because the test frees it itself. An outstanding lock does not
    // make the free fail.
    void* h = sys::GlobalAlloc(8);
    ASSERT_NE(sys::GlobalLock(h), nullptr);
    EXPECT_EQ(sys::GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ReAllocLockedKeepsLockAndContents)
{
    struct Case {
        std::size_t from;
        std::size_t to;
    };
    // Small steps (served from the reserve), big jumps, shrinking, to 0.
    const Case cases[] = {{4, 5}, {4, 4}, {5, 4096}, {4096, 3}, {1, 0}, {0, 7}, {8, 3u << 20}};
    // For 4 -> 5 the bytes 1 2 3 4 must become 1 2 3 4 0. For 1 -> 0 the address must still be
    // non-null although no byte may be read, and for 0 -> 7 there are only zeros to find.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        BlockOwner b{sys::GlobalAlloc(c.from)};
        auto* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
        ASSERT_NE(p, nullptr);
        for (std::size_t i = 0; i < c.from; ++i)
            p[i] = static_cast<unsigned char>(i + 1);

        // The block may move while locked, so the old address is dead after success and p has to
        // be replaced.
        p = static_cast<unsigned char*>(sys::GlobalReAllocLocked(b.h, c.to));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sys::GlobalSize(b.h), c.to);
        EXPECT_EQ(sys::GlobalLockCount(b.h), 1u);
        // Locking again must give the address that the resize returned; the unlock after it brings
        // the count back from 2 to 1.
        EXPECT_EQ(sys::GlobalLock(b.h), p);
        sys::GlobalUnlock(b.h);
        for (std::size_t i = 0; i < c.to; ++i)
            ASSERT_EQ(p[i], i < c.from ? static_cast<unsigned char>(i + 1) : 0) << i;
    }
}

TEST(GlobalMemory, ReAllocLockedRefusesWithoutChange)
{
    BlockOwner unlocked{sys::GlobalAlloc(8)};
    // This form of resize requires a lock. Without one it refuses, and does not take a lock on the
    // way.
    EXPECT_EQ(sys::GlobalReAllocLocked(unlocked.h, 16), nullptr);
    EXPECT_EQ(sys::GlobalSize(unlocked.h), 8u);
    EXPECT_EQ(sys::GlobalLockCount(unlocked.h), 0u);

    int notABlock = 0;
    EXPECT_EQ(sys::GlobalReAllocLocked(&notABlock, 16), nullptr);

    BlockOwner b{sys::GlobalAlloc(8)};
    auto* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    p[7] = 0x77;
    {
        sys::ScopedGlobalAllocFailHook hook([](std::size_t) { return true; });
        EXPECT_EQ(sys::GlobalReAllocLocked(b.h, 9), nullptr);
        // Shrinking consults the hook too, so a caller cannot assume that asking for fewer bytes
        // succeeds.
        EXPECT_EQ(sys::GlobalReAllocLocked(b.h, 2), nullptr);
    }
    EXPECT_EQ(sys::GlobalSize(b.h), 8u);
    EXPECT_EQ(sys::GlobalLockCount(b.h), 1u);
    // After a refusal the address obtained earlier is still the right one, so the caller can go on
    // using p.
    EXPECT_EQ(sys::GlobalLock(b.h), p);
    EXPECT_EQ(p[7], 0x77);
}

TEST(GlobalMemory, SizesNoMemoryCanHoldAreRefused)
{
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // Sizes at which size arithmetic wraps: kMax + 1 is 0, twice kMax / 2 + 1 is 0 as well, and
    // kMax / 3 * 2 + 1 enlarged by half passes kMax. A wrapped sum could look like a small request
    // that succeeds.
    for (std::size_t size : {kMax, kMax - 1, kMax / 3 * 2 + 1, kMax / 2 + 1}) {
        SCOPED_TRACE(size);
        BlockOwner b{sys::GlobalAlloc(4)};
        auto* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
        p[3] = 0x33;
        EXPECT_EQ(sys::GlobalReAllocLocked(b.h, size), nullptr);
        // The other resize is tried on the unlocked block, so both forms meet each size in the
        // state they are used in.
        sys::GlobalUnlock(b.h);
        EXPECT_EQ(sys::GlobalReAlloc(b.h, size), nullptr);
        EXPECT_EQ(sys::GlobalAlloc(size), nullptr);
        EXPECT_EQ(sys::GlobalSize(b.h), 4u);
        EXPECT_EQ(static_cast<unsigned char*>(sys::GlobalLock(b.h))[3], 0x33);
        sys::GlobalUnlock(b.h);
    }
}

TEST(GlobalMemory, SizeIsExactlyWhatWasAskedForStepByStep)
{
    BlockOwner b{sys::GlobalAlloc(0)};
    unsigned char* p = static_cast<unsigned char*>(sys::GlobalLock(b.h));
    // Growing by one byte 5000 times crosses from spare room to fresh memory repeatedly. The new
    // byte is checked for zero before it is written, so the reported size and the zero fill are
    // tested at each step.
    for (std::size_t n = 1; n <= 5000; ++n) {
        p = static_cast<unsigned char*>(sys::GlobalReAllocLocked(b.h, n));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(sys::GlobalSize(b.h), n);
        ASSERT_EQ(p[n - 1], 0) << n;
        p[n - 1] = static_cast<unsigned char>(n);
    }
    // The pattern wraps at 256: step 256 wrote 0 at index 255, and the cast here gives the same 0.
    for (std::size_t i = 0; i < 5000; ++i)
        ASSERT_EQ(p[i], static_cast<unsigned char>(i + 1)) << i;
}

// Threads grow blocks, hand them to each other by handle and free them while
// others allocate: every block arrives with exactly the bytes its sender wrote.
TEST(GlobalMemory, BlocksGrowAndChangeHandsAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kBlocksPerThread = 20;
    constexpr std::size_t kBytes = 300;
    std::mutex m;
    std::condition_variable cv;
    std::deque<void*> passed;
    int finished = 0;
    int bad = 0;

    // Expects a block of `from` bytes and grows it to `to`, one byte at a time. Byte n - 1 gets n
    // modulo 256, so the pattern depends only on the position and another thread can continue it.
    auto fill = [](void* h, std::size_t from, std::size_t to) {
        auto* p = static_cast<unsigned char*>(sys::GlobalLock(h));
        for (std::size_t n = from + 1; n <= to && p; ++n) {
            p = static_cast<unsigned char*>(sys::GlobalReAllocLocked(h, n));
            if (p)
                p[n - 1] = static_cast<unsigned char>(n);
        }
        // Also reached after a refused resize, which leaves the lock in place; without this the
        // count would stay at 1.
        sys::GlobalUnlock(h);
        return p != nullptr;
    };
    auto intact = [](void* h, std::size_t n) {
        auto* p = static_cast<unsigned char*>(sys::GlobalLock(h));
        bool ok = p && sys::GlobalSize(h) == n;
        for (std::size_t i = 0; ok && i < n; ++i)
            ok = p[i] == static_cast<unsigned char>(i + 1);
        sys::GlobalUnlock(h);
        return ok;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            int wrong = 0;
            for (int i = 0; i < kBlocksPerThread; ++i) {
                void* h = sys::GlobalAlloc(0);
                wrong += !h || !fill(h, 0, kBytes / 2);
                {
                    // Each thread pushes before it pops, so pops never overtake pushes and the
                    // queue cannot be empty at front(). Releasing the mutex in between lets
                    // another thread take this block first.
                    std::lock_guard lock(m);
                    passed.push_back(h);
                }
                void* taken = nullptr;
                {
                    std::lock_guard lock(m);
                    taken = passed.front();
                    passed.pop_front();
                }
                // Someone else's half-filled block: finish it, check it, free it.
                wrong += !fill(taken, kBytes / 2, kBytes) || !intact(taken, kBytes);
                wrong += sys::GlobalFree(taken) != nullptr;
            }
            // Both totals change under the mutex, and the errors are added before the thread
            // counts as finished.
            std::lock_guard lock(m);
            bad += wrong;
            ++finished;
            cv.notify_all();
        });
    }
    bool allDone;
    {
        std::unique_lock lock(m);
        allDone = cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                                [&] { return finished == kThreads; });
    }
    // Joined even when the wait timed out, because the threads use this function's locals by
    // reference. After the joins, bad and passed can be read without the mutex.
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(allDone);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(passed.empty());
}

} // namespace
