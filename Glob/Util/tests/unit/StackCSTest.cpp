/*
 * Runs the scoped locks CStackCS, CStackSyncObj and CStackSyncLock against real threads. Holder
 * occupies a critical section from a second thread, and FreeForOthers probes it from a fresh one,
 * because the owner can enter again and a probe on its own thread would prove nothing. The locks
 * under test mostly live in an inner block, so the checks after it see what the destructor gave
 * back. The mutex, semaphore and event tests ask the object itself what is left.
 */
#include "Util/StackCS.h"
#include "sync/StackSyncObj.h"

#include "platform/sys/Event.h"

#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/syscall.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::MsSince;
using testsupport::SteadyClock;
using testsupport::Eventually;
using testsupport::SleepingIn;
using testsupport::ThisThreadId;

// Holds a section on another thread until released (or for at most 10 s).
class Holder {
public:
    explicit Holder(CCriticalSection& cs)
        : thread_([this, &cs] {
              // Entered before held_ is set, so the constructor's wait ends with the section
              // really occupied.
              cs.Lock();
              held_.Set();
              release_.Wait(10000);
              cs.Unlock();
          })
    {
        held_.Wait(10000);
    }
    ~Holder() { Release(); }
    void Release()
    {
        // May be called twice, by a test and then by the destructor: after the first join the
        // thread is no longer joinable.
        release_.Set();
        if (thread_.joinable())
            thread_.join();
    }

private:
    // The events stand before thread_ because members are built in this order and the thread uses
    // both at once.
    sys::Event held_{true};
    sys::Event release_{true};
    std::thread thread_;
};

// Whether another thread could enter the section right now.
bool FreeForOthers(CCriticalSection& cs)
{
    bool entered = false;
    std::thread t([&] {
        entered = cs.TryLock();
        if (entered)
            cs.Unlock();
    });
    // The join comes before the read of entered, which the other thread writes.
    t.join();
    return entered;
}

TEST(CStackCS, GivesUpAfterTheTimeOutWhileAnotherThreadHolds)
{
    struct Case {
        unsigned long timeout;
        long minMs;
        long maxMs;
    };
    // 0 makes one attempt; 50 waits about 50 ms, not the holder's time.
    for (const Case& c : {Case{0, 0, 40}, Case{50, 45, 190}}) {
        CCriticalSection cs;
        Holder holder(cs);
        auto start = SteadyClock::now();
        {
            CStackCS lock(cs, c.timeout);
            long took = MsSince(start);
            EXPECT_FALSE(lock.Locked()) << c.timeout;
            EXPECT_GE(took, c.minMs) << c.timeout;
            EXPECT_LT(took, c.maxMs) << c.timeout;
        }
        // The failed lock is already destroyed here, so once the holder leaves, an entry wrongly
        // kept by this thread would show.
        holder.Release();
        EXPECT_TRUE(FreeForOthers(cs)) << c.timeout;
    }
}

TEST(CStackCS, InfiniteAndTimedLockEnterOnceReleased)
{
    // Where unsigned long has 64 bits, ~0UL differs from 0xFFFFFFFF, so both spellings of an
    // endless wait are tried.
    for (unsigned long timeout : {5000UL, 0xFFFFFFFFUL, ~0UL}) {
        CCriticalSection cs;
        auto holder = std::make_unique<Holder>(cs);
        const pid_t self = ThisThreadId();
        bool blocked = false;
        std::thread releaser([&] {
            // Releases only after the main thread is seen asleep in the futex call, or Eventually
            // gives up; blocked records which it was.
            blocked = Eventually([&] { return SleepingIn(self) == SYS_futex; });
            holder->Release();
        });
        {
            CStackCS lock(cs, timeout);
            EXPECT_TRUE(lock.Locked()) << timeout;
            EXPECT_FALSE(FreeForOthers(cs));
        }
        releaser.join();
        EXPECT_TRUE(blocked) << timeout << ": entered before the holder left";
        EXPECT_TRUE(FreeForOthers(cs)) << timeout;
    }
}

TEST(CStackCS, NestedLocksAreAllLeftByTheDestructor)
{
    CCriticalSection cs;
    {
        // Entries held: 1 from the constructor, 3 after two Lock calls, 1 after two Unlocks, and 3
        // again when the destructor runs.
        CStackCS lock(cs);
        EXPECT_NE(lock.Lock(), 0);
        EXPECT_NE(lock.Lock(0), 0) << "the owner enters again at once";
        lock.Unlock();
        lock.Unlock();
        EXPECT_TRUE(lock.Locked());
        EXPECT_FALSE(FreeForOthers(cs));
        EXPECT_NE(lock.Lock(10), 0);
        EXPECT_NE(lock.Lock(), 0);
    }
    EXPECT_TRUE(FreeForOthers(cs));
}

TEST(CStackCS, UnlockWithoutLockDoesNothing)
{
    CCriticalSection cs;
    cs.Lock(); // the thread's own entry, outside the scoped lock
    {
        CStackCS lock(cs);
        // Gives back the constructor's entry; the count is then 0.
        lock.Unlock();
        lock.Unlock(); // must not leave the outer entry
        EXPECT_FALSE(lock.Locked());
        EXPECT_FALSE(FreeForOthers(cs));
        // The count is 1 again, so the destructor has one entry to leave and the outer one must
        // survive it.
        EXPECT_NE(lock.Lock(0), 0);
    }
    EXPECT_FALSE(FreeForOthers(cs));
    cs.Unlock();
    EXPECT_TRUE(FreeForOthers(cs));
}

TEST(CStackSyncObj, MutexLeftByAnEndedThreadCountsAsTaken)
{
    sys::Mutex m;
    std::thread owner([&] { ASSERT_EQ(m.Lock(0), sys::LockResult::Taken); });
    owner.join();
    {
        CStackSyncObj lock(&m, 100);
        EXPECT_TRUE(lock.Locked());
    }
    std::thread other([&] {
        EXPECT_EQ(m.Lock(0), sys::LockResult::Taken) << "released by the destructor";
        m.Unlock();
    });
    other.join();
}

TEST(CStackSyncObj, NullObjectSucceedsWithoutCount)
{
    CStackSyncObj lock(nullptr, 0);
    // Success alone does not mean that something is held; Locked() tells the two apart.
    EXPECT_NE(lock.Lock(100), 0);
    EXPECT_FALSE(lock.Locked());
    lock.Unlock();
}

TEST(CStackSyncObj, CountsAndReleasesSemaphoreUnits)
{
    sys::Semaphore sem(2, 2);
    {
        // The constructor takes one unit and Lock(0) the other, so Lock(20) finds none, and its
        // failure must leave the count at 2.
        CStackSyncObj lock(&sem, 0);
        EXPECT_NE(lock.Lock(0), 0);
        EXPECT_EQ(lock.Lock(20), 0) << "no unit left";
        EXPECT_TRUE(lock.Locked());
        lock.Unlock();
        lock.Unlock();
        lock.Unlock(); // nothing left to give back
        EXPECT_FALSE(lock.Locked());
        EXPECT_NE(lock.Lock(0), 0);
    }
    // Both units are back, and no more.
    uint32_t previous = 0;
    // A third unit would exceed the maximum of 2, so the call fails and reports the count it
    // found.
    EXPECT_FALSE(sem.Unlock(1, &previous));
    EXPECT_EQ(previous, 2u);
}

TEST(CStackSyncObj, EventIsTakenWhenSet)
{
    sys::Event ev(false);
    {
        CStackSyncObj lock(&ev, 0);
        EXPECT_FALSE(lock.Locked());
    }
    // The lock that failed above must not disturb the event; taking it now clears it again.
    ev.Set();
    CStackSyncObj lock(&ev, 0);
    EXPECT_TRUE(lock.Locked());
    EXPECT_FALSE(ev.IsSet());
}

TEST(CStackSyncLock, ReleasesOnlyWhatItTook)
{
    sys::Semaphore sem(1, 1);
    {
        CStackSyncLock lock(&sem, 0);
        EXPECT_TRUE(lock.Locked());
        CStackSyncLock second(&sem, 20);
        EXPECT_FALSE(second.Locked());
    }
    // One unit again: the failed lock gave nothing back.
    EXPECT_EQ(sem.Lock(0), sys::LockResult::Taken);
    EXPECT_EQ(sem.Lock(0), sys::LockResult::Timeout);

    CStackSyncLock none(nullptr, 0);
    EXPECT_FALSE(none.Locked());
}

} // namespace
