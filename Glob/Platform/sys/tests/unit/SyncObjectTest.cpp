/*
 * Checks the ownership, counting and timeout rules of a critical section, a mutex and a semaphore.
 * A second thread plays the rival, since the owner may enter the first two again and would not be
 * held up. Where a wait has to be real, the helper thread releases only after it has seen the test
 * thread asleep in a futex call, so the result does not depend on guessed sleeps. Measured
 * timeouts have a loose upper bound to tolerate a busy machine.
 */
#include "platform/sys/CriticalSection.h"
#include "platform/sys/SyncObject.h"

#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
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

// Whether thread `tid` waits for a lock or a condition.
bool WaitsOnAFutex(pid_t tid)
{
    // Compares the system call the thread sleeps in with futex, the Linux call that blocking locks
    // and condition variables rest on.
    return SleepingIn(tid) == SYS_futex;
}

TEST(CriticalSection, RecursiveOwnerAndTimedEntryFromAnotherThread)
{
    sys::CriticalSection cs;
    cs.Lock();
    // The owner's further entries succeed at once and are counted; together with Lock that makes
    // three, each needing its own Unlock.
    EXPECT_TRUE(cs.TryLock());
    EXPECT_TRUE(cs.TryLockFor(10));

    std::thread other([&] {
        EXPECT_FALSE(cs.TryLock());
        auto start = SteadyClock::now();
        EXPECT_FALSE(cs.TryLockFor(50));
        long took = MsSince(start);
        // Five milliseconds of slack below the requested 50 allow for rounding.
        EXPECT_GE(took, 45);
        EXPECT_LT(took, 1000);
    });
    other.join();

    // Held three times: still held after two exits.
    EXPECT_TRUE(cs.Unlock());
    // Two of three entries are undone here, so the count is 1 and the other thread must still be
    // refused.
    EXPECT_TRUE(cs.Unlock());
    std::thread stillHeld([&] { EXPECT_FALSE(cs.TryLock()); });
    stillHeld.join();
    EXPECT_TRUE(cs.Unlock());

    std::thread free([&] {
        EXPECT_TRUE(cs.TryLockFor(sys::kInfinite));
        EXPECT_TRUE(cs.Unlock());
    });
    free.join();
}

TEST(CriticalSection, TimedEntrySucceedsWhenReleasedInTime)
{
    sys::CriticalSection cs;
    std::atomic<bool> held{false};
    // Taken on the test thread, because the holder has to watch this thread and not itself.
    const pid_t self = ThisThreadId();
    bool blocked = false;
    std::thread holder([&] {
        cs.Lock();
        held = true;
        blocked = Eventually([&] { return WaitsOnAFutex(self); });
        cs.Unlock();
    });
    // Without this wait the timed entry could get in before the holder and never block.
    EXPECT_TRUE(Eventually([&] { return held.load(); }));
    EXPECT_TRUE(cs.TryLockFor(5000));
    EXPECT_TRUE(cs.Unlock());
    holder.join();
    // Plain bool, readable here because the join comes after the holder's write.
    EXPECT_TRUE(blocked) << "the timed entry did not wait for the holder";
}

TEST(SyncObjects, UnlockByAThreadThatDoesNotOwnFails)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer reports the deliberate misuse";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer reports the deliberate misuse";
#endif
#endif
    sys::CriticalSection cs;
    sys::Mutex m;
    cs.Lock();
    ASSERT_EQ(m.Lock(), sys::LockResult::Taken);
    std::thread other([&] {
        EXPECT_FALSE(cs.Unlock());
        EXPECT_FALSE(m.Unlock());
    });
    other.join();
    EXPECT_TRUE(cs.Unlock());
    EXPECT_TRUE(m.Unlock());
    // Once released, even the former owner's unlock fails.
    EXPECT_FALSE(cs.Unlock());
    EXPECT_FALSE(m.Unlock());
}

TEST(Mutex, AbandonedByItsOwnerThreadIsReportedThenTaken)
{
    for (uint32_t timeout : {0u, 100u, sys::kInfinite}) {
        sys::Mutex m;
        std::thread owner([&] { EXPECT_EQ(m.Lock(0), sys::LockResult::Taken); });
        owner.join();

        // Abandoned still hands over ownership, which is why the unlock after it succeeds. It is
        // reported once: the next lock is an ordinary Taken.
        EXPECT_EQ(m.Lock(timeout), sys::LockResult::Abandoned) << timeout;
        EXPECT_TRUE(m.Unlock());
        // Usable as before.
        EXPECT_EQ(m.Lock(timeout), sys::LockResult::Taken) << timeout;
        EXPECT_TRUE(m.Unlock());
    }
}

TEST(Mutex, RecursiveAndTimesOutAgainstAnotherOwner)
{
    sys::Mutex m;
    EXPECT_EQ(m.Lock(), sys::LockResult::Taken);
    EXPECT_EQ(m.Lock(0), sys::LockResult::Taken);

    std::thread other([&] {
        EXPECT_EQ(m.Lock(0), sys::LockResult::Timeout);
        auto start = SteadyClock::now();
        EXPECT_EQ(m.Lock(50), sys::LockResult::Timeout);
        long took = MsSince(start);
        EXPECT_GE(took, 45);
        EXPECT_LT(took, 1000);
    });
    other.join();

    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(m.Unlock());
}

TEST(Semaphore, CountsUpToItsMaximum)
{
    sys::Semaphore s(1, 2);
    uint32_t previous = 99;
    EXPECT_TRUE(s.Unlock(1, &previous));
    EXPECT_EQ(previous, 1u);
    // The count went from 1 to 2, the maximum. The refused call still reports the current count
    // through `previous`.
    EXPECT_FALSE(s.Unlock(1, &previous)) << "above the maximum";
    EXPECT_EQ(previous, 2u);
    EXPECT_FALSE(s.Unlock(0));

    EXPECT_EQ(s.Lock(0), sys::LockResult::Taken);
    EXPECT_EQ(s.Lock(0), sys::LockResult::Taken);
    EXPECT_EQ(s.Lock(0), sys::LockResult::Timeout);
    // Releasing is all or nothing: 3 units do not fit into a maximum of 2. The count must still be
    // 0, or the release of 2 that follows would fail.
    EXPECT_FALSE(s.Unlock(3));
    EXPECT_TRUE(s.Unlock(2));

    EXPECT_THROW(sys::Semaphore(0, 0), std::invalid_argument);
    EXPECT_THROW(sys::Semaphore(3, 2), std::invalid_argument);
}

TEST(Semaphore, WaitEndsWhenAnotherThreadGivesAUnit)
{
    sys::Semaphore s(0, 1);
    auto start = SteadyClock::now();
    EXPECT_EQ(s.Lock(50), sys::LockResult::Timeout);
    EXPECT_GE(MsSince(start), 45);

    const pid_t self = ThisThreadId();
    bool blocked = false;
    std::thread giver([&] {
        blocked = Eventually([&] { return WaitsOnAFutex(self); });
        EXPECT_TRUE(s.Unlock());
    });
    // The giver waits for this thread to sleep, so the unit arrives during the wait and not before
    // it.
    EXPECT_EQ(s.Lock(5000), sys::LockResult::Taken);
    giver.join();
    EXPECT_TRUE(blocked) << "the wait ended before the unit was given";
}

} // namespace
