/*
 * Checks a growable byte buffer over a global memory block, from its allocation rules to what is
 * left after a failed allocation. Many tests fill a buffer, change it and compare its bytes with a
 * std::vector; TestMem adds the capacity, which tells whether the block was kept, grown or given
 * back. Blocks pass between buffers as raw handles, and their lock count shows whether a buffer
 * holds them. Failures come from a hook that works as long as its object lives, so the braces
 * around it decide which calls run without memory.
 */
#include "Util/GlbMem.h"

#include "platform/sys/GlobalMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Exposes the capacity.
class TestMem : public CGlbMem {
public:
    using CGlbMem::CGlbMem;
    using CGlbMem::GetMaxSize;
};

// A buffer without a block gives a null pointer and size 0, which makes an empty range, so this
// also works on a fresh or emptied buffer.
Bytes Contents(const CGlbMem& m)
{
    return Bytes(m.GetPtr(), m.GetPtr() + m.GetSize());
}

// Appends to what is there. A failed ASSERT leaves only this helper; the calling test goes on.
void Fill(CGlbMem& m, const Bytes& b)
{
    ASSERT_TRUE(m.AddTail(b.data(), b.size()));
}

// Byte i holds i + 1 modulo 256: index 254 is 255, index 255 is 0. Neighbours differ, so bytes
// shifted by a few places show up.
Bytes Counting(size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), 1);
    return b;
}

// Every allocation and reallocation fails while one is in scope.
struct NoMemory : sys::ScopedGlobalAllocFailHook {
    NoMemory() : sys::ScopedGlobalAllocFailHook([](std::size_t) { return true; }) {}
};

TEST(GlbMem, ConstructionWithoutAndWithReserve)
{
    CGlbMem none;
    EXPECT_EQ(none.GetPtr(), nullptr);
    EXPECT_EQ(none.GetSize(), 0u);

    CGlbMem zero(0);
    EXPECT_EQ(zero.GetPtr(), nullptr);
    EXPECT_EQ(zero.GetSize(), 0u);

    TestMem reserved(100);
    EXPECT_EQ(reserved.GetSize(), 0u);
    EXPECT_GE(reserved.GetMaxSize(), 100u);
    unsigned char* before = reserved.GetPtr();
    {
        NoMemory noMemory; // the reserve must suffice
        EXPECT_TRUE(reserved.SetSize(100));
    }
    EXPECT_EQ(reserved.GetPtr(), before);
    EXPECT_EQ(Contents(reserved), Bytes(100, 0));
}

TEST(GlbMem, SizingConstructorThrowsWithoutMemory)
{
    NoMemory noMemory;
    EXPECT_THROW(CGlbMem(100), std::bad_alloc);
    EXPECT_NO_THROW(CGlbMem(0));
}

TEST(GlbMem, AddTailForms)
{
    CGlbMem m;
    // Both argument orders append. A null source with a count appends that many zeros; with count
    // 0, or as a null buffer, it succeeds and adds nothing.
    ASSERT_TRUE(m.AddTail(5, nullptr));
    EXPECT_EQ(Contents(m), Bytes(5, 0));

    const unsigned char ab[] = {0xA, 0xB};
    EXPECT_TRUE(m.AddTail(2, ab));
    EXPECT_TRUE(m.AddTail(ab, 1));
    EXPECT_TRUE(m.AddTail(0, nullptr));
    EXPECT_EQ(Contents(m), (Bytes{0, 0, 0, 0, 0, 0xA, 0xB, 0xA}));

    CGlbMem other;
    Fill(other, {7, 8});
    EXPECT_TRUE(m.AddTail(&other));
    EXPECT_TRUE(m.AddTail(static_cast<const CGlbMem*>(nullptr)));
    EXPECT_EQ(Contents(m), (Bytes{0, 0, 0, 0, 0, 0xA, 0xB, 0xA, 7, 8}));
    EXPECT_EQ(Contents(other), (Bytes{7, 8}));
}

TEST(GlbMem, AddingOwnContentsSurvivesReallocation)
{
    CGlbMem m;
    Fill(m, Counting(300));
    ASSERT_TRUE(m.AddTail(&m)); // grows the block while reading from it
    Bytes expected = Counting(300);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(Contents(m), expected);

    // The source lies in the very block that is shifted and perhaps moved. The bytes wanted are 2
    // and 3 as they stood before the call; read after the shift, the same place would hold others.
    ASSERT_TRUE(m.InsertHead(m.GetPtr() + 1, 2));
    EXPECT_EQ(m.GetPtr()[0], 2);
    EXPECT_EQ(m.GetPtr()[1], 3);
    EXPECT_EQ(m.GetPtr()[2], 1);
    EXPECT_EQ(m.GetSize(), 602u);
}

TEST(GlbMem, GrowingAgainShowsZerosNotOldBytes)
{
    CGlbMem m;
    Fill(m, {1, 2, 3, 4, 5, 6});
    // The spare of 4 bytes is too small to be given back, so the old 3 to 6 may still lie behind
    // the end; growing again has to clear them.
    ASSERT_TRUE(m.SetSize(2));
    ASSERT_TRUE(m.SetSize(6));
    EXPECT_EQ(Contents(m), (Bytes{1, 2, 0, 0, 0, 0}));

    ASSERT_TRUE(m.SetSize(1));
    ASSERT_TRUE(m.AddTail(2, nullptr));
    EXPECT_EQ(Contents(m), (Bytes{1, 0, 0}));
}

TEST(GlbMem, InsertHead)
{
    CGlbMem m;
    Fill(m, {1, 2});
    const unsigned char head[] = {8, 9};
    ASSERT_TRUE(m.InsertHead(2, head));
    EXPECT_EQ(Contents(m), (Bytes{8, 9, 1, 2}));
    ASSERT_TRUE(m.InsertHead(nullptr, 1));
    EXPECT_EQ(Contents(m), (Bytes{0, 8, 9, 1, 2}));

    CGlbMem empty;
    ASSERT_TRUE(empty.InsertHead(2, head));
    EXPECT_EQ(Contents(empty), (Bytes{8, 9}));
}

TEST(GlbMem, DeleteHead)
{
    struct Case {
        unsigned long n;
        Bytes expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6}},
        {2, {3, 4, 5, 6}},
        {6, {}},
        {10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        TestMem m;
        Fill(m, {1, 2, 3, 4, 5, 6});
        const unsigned long cap = m.GetMaxSize();
        m.DeleteHead(c.n);
        EXPECT_EQ(Contents(m), c.expected);
        EXPECT_NE(m.GetPtr(), nullptr); // block kept
        EXPECT_EQ(m.GetMaxSize(), cap);
    }
}

TEST(GlbMem, DeleteHeadGivesBackLargeSpare)
{
    TestMem m;
    Fill(m, Counting(1000));
    // Leaves 300 bytes and 700 spare. That is more than the 256 a shrink may keep, so the capacity
    // drops to the size.
    m.DeleteHead(700);
    EXPECT_EQ(m.GetMaxSize(), 300u);
    Bytes tail = Counting(1000);
    tail.erase(tail.begin(), tail.begin() + 700);
    EXPECT_EQ(Contents(m), tail);
}

TEST(GlbMem, FindPattern)
{
    CGlbMem m;
    Fill(m, {1, 2, 3, 4, 3, 4});
    const unsigned char p34[] = {3, 4};
    const unsigned char p43[] = {4, 3};
    const unsigned char p45[] = {4, 5};
    const unsigned char whole[] = {1, 2, 3, 4, 3, 4};
    const unsigned char seven[] = {1, 2, 3, 4, 3, 4, 5};
    struct Case {
        const unsigned char* p;
        unsigned long n;
        int expected;
    };
    // {3, 4} stands at 2 and 4, and the first place counts. {4, 5} begins to match at the last
    // byte, where the search must stop and not read past the end. A pattern that is null, empty or
    // longer than the contents gives -1.
    const Case cases[] = {
        {p34, 2, 2}, {p43, 2, 3}, {p45, 2, -1}, {whole, 6, 0},
        {p34 + 1, 1, 3}, {seven, 7, -1}, {nullptr, 2, -1}, {p34, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " expected=" << c.expected);
        EXPECT_EQ(m.FindPattern(c.p, c.n), c.expected);
    }
    CGlbMem empty;
    EXPECT_EQ(empty.FindPattern(p34, 1), -1);
}

TEST(GlbMem, MinExtendSizeSetsGrowthStep)
{
    struct Case {
        unsigned long set;
        unsigned long step;
    };
    // The step is the set value rounded up to a multiple of 16 and capped at 16384, so 100 gives
    // 112; 0 gives a step of 1, which is exact growth.
    const Case cases[] = {{0, 1}, {1, 16}, {32, 32}, {100, 112}, {16384, 16384}, {20000, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        TestMem m;
        m.SetMinExtendSize(c.set);
        ASSERT_TRUE(m.AddTail(1, nullptr));
        EXPECT_EQ(m.GetMaxSize(), c.step);
        ASSERT_TRUE(m.AddTail(c.step, nullptr)); // one byte over: one more step
        EXPECT_EQ(m.GetMaxSize(), 2 * c.step);
    }
}

TEST(GlbMem, GrowthIsExactWithoutMinExtension)
{
    TestMem m;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(m.AddTail(1, nullptr));
        ASSERT_EQ(m.GetMaxSize(), m.GetSize());
    }
}

// Exact growth across the sizes where the block reserves more underneath;
// a shrink in between gives the reserve back.
TEST(GlbMem, GrowthStaysExactInEveryStep)
{
    struct Case {
        unsigned long step;
        unsigned long upTo;
    };
    const Case cases[] = {{1, 5000}, {7, 20000}, {4096, 1u << 20}, {65536, 3u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        TestMem m;
        Bytes expected;
        unsigned char next = 1;
        bool shrunk = false;
        while (m.GetSize() < c.upTo) {
            const Bytes chunk(c.step, next++);
            ASSERT_TRUE(m.AddTail(chunk.data(), chunk.size()));
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            ASSERT_EQ(m.GetMaxSize(), m.GetSize());
            // Without the flag the size would be halved whenever it came back to the middle, and
            // the loop would never reach upTo. In the first case 2500 drops to 1250; that spare is
            // well over 256, so the capacity follows at once.
            if (!shrunk && m.GetSize() >= c.upTo / 2) { // shrink, then grow again
                shrunk = true;
                ASSERT_TRUE(m.SetSize(m.GetSize() / 2));
                expected.resize(m.GetSize());
                ASSERT_EQ(m.GetMaxSize(), m.GetSize());
            }
        }
        EXPECT_EQ(Contents(m), expected);
    }
}

TEST(GlbMem, HandOverKeepsBytesAndBufferRefills)
{
    CGlbMem m;
    m.SetMinExtendSize(64);
    Fill(m, {1, 2, 3, 4, 5, 6});
    // Taken before the hand-over, which sets the size to 0. The block may be larger than this
    // because of the minimum extension of 64.
    const unsigned long size = m.GetSize();
    void* h = m.GetHndlUnlockMemAndResetObj();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(m.GetPtr(), nullptr);
    EXPECT_EQ(m.GetSize(), 0u);
    EXPECT_EQ(sys::GlobalLockCount(h), 0u);
    EXPECT_GE(sys::GlobalSize(h), size);

    // The block has a new owner from here, so the test does not free h. The later block, again,
    // gets no owner and is freed by hand.
    CGlbMem taker(h, size);
    EXPECT_EQ(Contents(taker), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sys::GlobalLockCount(h), 1u);

    Fill(m, {9});
    EXPECT_EQ(Contents(m), Bytes{9});
    void* again = m.GetHndlUnlockMemAndResetObj();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sys::GlobalFree(again), nullptr);
    CGlbMem none;
    EXPECT_EQ(none.GetHndlUnlockMemAndResetObj(), nullptr);
}

TEST(GlbMem, SetHndlAdoptsBlock)
{
    CGlbMem src;
    Fill(src, {1, 2, 3});
    void* h = src.GetHndlUnlockMemAndResetObj();
    // A block handed over still locked is adopted with exactly one lock.
    sys::GlobalLock(h);
    sys::GlobalLock(h);

    CGlbMem m;
    Fill(m, {7, 7});
    m.SetHndl(h, 100); // size is capped at the block's size
    EXPECT_EQ(Contents(m), (Bytes{1, 2, 3}));
    EXPECT_EQ(sys::GlobalLockCount(h), 1u);
    EXPECT_TRUE(m.AddTail(1, nullptr));
    EXPECT_EQ(Contents(m), (Bytes{1, 2, 3, 0}));

    m.SetHndl(nullptr, 5);
    EXPECT_EQ(m.GetPtr(), nullptr);
    EXPECT_EQ(m.GetSize(), 0u);
}

TEST(GlbMem, SetHndlOfUnknownBlockThrows)
{
    int notABlock = 0;
    CGlbMem m;
    EXPECT_THROW(m.SetHndl(&notABlock, 4), std::bad_alloc);
    EXPECT_EQ(m.GetPtr(), nullptr);
}

TEST(GlbMem, BlockFreedBehindTheBufferEmptiesItOnGrowth)
{
    CGlbMem src;
    Fill(src, {1, 2, 3});
    void* h = src.GetHndlUnlockMemAndResetObj();
    CGlbMem m(h, 3);
    ASSERT_EQ(sys::GlobalFree(h), nullptr); // not the buffer's doing
    // Growth is where the buffer meets the dead handle. It must drop the handle together with
    // pointer and size, or the next Fill would write into freed memory.
    EXPECT_FALSE(m.AddTail(1, nullptr));
    EXPECT_EQ(m.GetPtr(), nullptr);
    EXPECT_EQ(m.GetSize(), 0u);
    Fill(m, {4});
    EXPECT_EQ(Contents(m), Bytes{4});
}

TEST(GlbMem, MoveTakesBlock)
{
    CGlbMem from;
    from.SetMinExtendSize(32);
    Fill(from, {1, 2, 3});
    TestMem to;
    Fill(to, {9, 9});
    to.Move(from);
    EXPECT_EQ(Contents(to), (Bytes{1, 2, 3}));
    EXPECT_EQ(from.GetPtr(), nullptr);
    EXPECT_EQ(from.GetSize(), 0u);
    EXPECT_EQ(to.GetMaxSize(), 32u);
    // 3 + 30 = 33 bytes need two steps of 32; with exact growth the capacity would be 33.
    ASSERT_TRUE(to.AddTail(30, nullptr)); // minimum extension came along
    EXPECT_EQ(to.GetMaxSize(), 64u);

    to.Move(to);
    EXPECT_EQ(to.GetSize(), 33u);
}

TEST(GlbMem, ShrinkKeepsUpTo256SpareBytes)
{
    TestMem m;
    Fill(m, Counting(10000));
    // 10000 - 9800 leaves 200 spare, which is kept; 10000 - 9000 leaves 1000, and the block is cut
    // to the size.
    ASSERT_TRUE(m.SetSize(9800));
    EXPECT_EQ(m.GetMaxSize(), 10000u);
    ASSERT_TRUE(m.SetSize(9000));
    EXPECT_EQ(m.GetMaxSize(), 9000u);
    Bytes expected = Counting(10000);
    expected.resize(9000);
    EXPECT_EQ(Contents(m), expected);
}

TEST(GlbMem, RecycleFreesOnlyLargeBlocks)
{
    TestMem small;
    // 200 bytes keep their block for the next use, 300 lose it; the size is 0 either way.
    Fill(small, Counting(200));
    small.Recycle();
    EXPECT_EQ(small.GetSize(), 0u);
    EXPECT_NE(small.GetPtr(), nullptr);

    TestMem large;
    Fill(large, Counting(300));
    large.Recycle();
    EXPECT_EQ(large.GetSize(), 0u);
    EXPECT_EQ(large.GetPtr(), nullptr);
    EXPECT_EQ(large.GetMaxSize(), 0u);
    Fill(large, {5});
    EXPECT_EQ(Contents(large), Bytes{5});
}

TEST(GlbMem, GrowthFailureLeavesContentsUnchanged)
{
    const unsigned char two[] = {8, 9};
    // Filled with 6 bytes, the buffer has no spare room, and an empty one has no block, so these
    // operations cannot succeed without an allocation.
    const std::vector<std::pair<const char*, std::function<bool(CGlbMem&)>>> ops = {
        {"AddTail", [&](CGlbMem& m) { return m.AddTail(2, two); }},
        {"AddTailNull", [](CGlbMem& m) { return m.AddTail(1000, nullptr); }},
        {"InsertHead", [&](CGlbMem& m) { return m.InsertHead(two, 2); }},
        {"SetSize", [](CGlbMem& m) { return m.SetSize(7); }},
        {"AddTailSelf", [](CGlbMem& m) { return m.AddTail(&m); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        for (bool hasBlock : {true, false}) {
            if (!hasBlock && std::string_view(name) == "AddTailSelf")
                continue; // nothing to append
            TestMem m;
            if (hasBlock)
                Fill(m, {1, 2, 3, 4, 5, 6});
            const Bytes before = Contents(m);
            const unsigned long cap = m.GetMaxSize();
            {
                NoMemory noMemory;
                EXPECT_FALSE(op(m)) << hasBlock;
            }
            EXPECT_EQ(Contents(m), before);
            EXPECT_EQ(m.GetMaxSize(), cap);
            if (hasBlock) { // the old block is still usable
                EXPECT_TRUE(op(m));
            }
        }
    }
}

TEST(GlbMem, GrowthBeyondAnyMemoryFails)
{
    const Bytes six = {1, 2, 3, 4, 5, 6};
    // With 6 bytes present, adding ULONG_MAX wraps to 5, which would seem to fit the old block,
    // while ULONG_MAX - 6 lands exactly on ULONG_MAX. Neither may pass for a size that can be had.
    for (unsigned long n : {ULONG_MAX - 6, ULONG_MAX - 7, ULONG_MAX / 2 + 1, ULONG_MAX}) {
        SCOPED_TRACE(n);
        TestMem m;
        Fill(m, six);
        EXPECT_FALSE(m.AddTail(n, nullptr));
        EXPECT_FALSE(m.SetSize(n));
        EXPECT_EQ(Contents(m), six);
        EXPECT_EQ(m.GetMaxSize(), 6u);
    }
}

TEST(GlbMem, FailedShrinkKeepsOldBlock)
{
    TestMem m;
    Fill(m, Counting(10000));
    // Requests under 10000 bytes fail, so moving to a smaller block is what breaks; the size
    // change itself still succeeds inside the old block.
    sys::ScopedGlobalAllocFailHook shrinkFails([](std::size_t n) { return n < 10000; });

    ASSERT_TRUE(m.SetSize(1000));
    EXPECT_EQ(m.GetSize(), 1000u);
    EXPECT_EQ(m.GetMaxSize(), 10000u);
    Bytes expected = Counting(10000);
    expected.resize(1000);
    EXPECT_EQ(Contents(m), expected);

    m.DeleteHead(500);
    expected.erase(expected.begin(), expected.begin() + 500);
    EXPECT_EQ(Contents(m), expected);
    EXPECT_EQ(m.GetMaxSize(), 10000u);

    // 500 + 2 bytes fit the spare room of the old block, so this succeeds although the hook is
    // still in force.
    ASSERT_TRUE(m.AddTail(2, nullptr));
    EXPECT_EQ(m.GetSize(), 502u);
}

} // namespace
