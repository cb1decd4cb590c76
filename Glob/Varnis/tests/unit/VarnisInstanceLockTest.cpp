// The archive object's lock: calls made under it wait until the thread has
// let go of it fully and then run outside it, in order; a thread lets go of
// all its instance locks at once and takes them back to their depths.
#include "Varnis/archive/VarnisInstanceLock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether another thread can take `lock` now (it waits while it is held).
bool FreeForOthers(CVarnisInstanceLock& lock)
{
    bool taken = false;
    std::thread other([&] {
        std::lock_guard<CVarnisInstanceLock> use(lock);
        taken = true;
    });
    other.join();
    return taken;
}

TEST(VarnisInstanceLockTest, CallsMadeUnderItRunInOrderOnceTheThreadLetGoFully)
{
    CVarnisInstanceLock lock;
    std::vector<std::string> ran;
    auto record = [&](const std::string& name) {
        return [&, name] { ran.push_back(name + (lock.IsHeldByThisThread() ? " held" : " free")); };
    };
    lock.CallWhenFree(record("unheld"));
    EXPECT_EQ(std::vector<std::string>{"unheld free"}, ran);
    ran.clear();
    lock.lock();
    lock.CallWhenFree(record("first"));
    lock.lock();
    lock.CallWhenFree(record("second"));
    lock.unlock();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(lock.IsHeldByThisThread());
    lock.unlock();
    EXPECT_EQ((std::vector<std::string>{"first free", "second free"}), ran);
    EXPECT_FALSE(lock.IsHeldByThisThread());
    EXPECT_TRUE(FreeForOthers(lock));
}

TEST(VarnisInstanceLockTest, LetGoAllFreesEveryLockOfTheThreadAndTakeBackRestoresTheirDepths)
{
    CVarnisInstanceLock outer, inner;
    outer.lock();
    outer.lock();
    inner.lock();
    bool ran = false;
    inner.CallWhenFree([&] { ran = !outer.IsHeldByThisThread() && !inner.IsHeldByThisThread(); });
    CVarnisInstanceLock::Released released = CVarnisInstanceLock::LetGoAll();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(released.Empty());
    EXPECT_TRUE(FreeForOthers(outer));
    EXPECT_TRUE(FreeForOthers(inner));
    EXPECT_TRUE(CVarnisInstanceLock::LetGoAll().Empty());

    CVarnisInstanceLock::TakeBack(released);
    EXPECT_TRUE(released.Empty());
    EXPECT_TRUE(outer.IsHeldByThisThread());
    EXPECT_TRUE(inner.IsHeldByThisThread());
    inner.unlock();
    outer.unlock();
    EXPECT_TRUE(outer.IsHeldByThisThread());
    outer.unlock();
    EXPECT_FALSE(outer.IsHeldByThisThread());
    EXPECT_TRUE(FreeForOthers(outer));
    EXPECT_TRUE(FreeForOthers(inner));
}

} // namespace
