// The registry of live objects that job handles name by id.
#include "Comm/ObjRegistry.h"

#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using comm::CCommObjRegistry;
using comm::kObjConnection;
using comm::kObjPort;
using comm::kObjRedirConnection;

TEST(ObjRegistry, ResolveByIdAndKind)
{
    auto& reg = CCommObjRegistry::Instance();
    int a = 0;
    uint32_t id = reg.Register(&a, kObjConnection);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(reg.Contains(&a, kObjConnection));
    EXPECT_FALSE(reg.Contains(&a, kObjPort));
    {
        // One matching kind in the mask is enough. The pin lives in a block of its own because
        // Unregister waits for pins: still held further down, it would block this thread for good.
        auto pin = reg.Resolve(id, kObjConnection | kObjPort);
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin.Get(), &a);
    }
    EXPECT_FALSE(reg.Resolve(id, kObjRedirConnection));
    reg.AddKinds(id, kObjRedirConnection);
    EXPECT_TRUE(reg.Resolve(id, kObjRedirConnection));
    reg.Unregister(id);
    EXPECT_FALSE(reg.Resolve(id, kObjConnection));
    EXPECT_FALSE(reg.Contains(&a, kObjConnection));
    // The same address gets a new id, so a handle that kept the old one cannot reach the newly
    // registered object.
    uint32_t again = reg.Register(&a, kObjPort);
    EXPECT_NE(again, id) << "ids are not reused at once";
    reg.Unregister(again);
}

TEST(ObjRegistry, UnregisterWaitsForPins)
{
    auto& reg = CCommObjRegistry::Instance();
    int a = 0;
    uint32_t id = reg.Register(&a, kObjPort);
    auto pin = reg.Resolve(id, kObjPort);
    ASSERT_TRUE(pin);
    std::atomic<bool> gone{false};
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        // Stored before Unregister is entered, so the main thread knows whose sleep to watch.
        tid = gettid();
        reg.Unregister(id);
        gone = true;
    });
    // Leaving starts at once: no new pins, not contained any more.
    ASSERT_TRUE(testsupport::Eventually([&] { return !reg.Contains(&a, kObjPort); }));
    EXPECT_FALSE(reg.Resolve(id, kObjPort));
    // The leaving thread blocks (or, wrongly, ends) while the pin holds.
    ASSERT_TRUE(testsupport::Eventually([&] { return gone.load() || (tid.load() != 0 && testsupport::IsSleeping(tid.load())); }));
    EXPECT_FALSE(gone.load());
    // Has to come before the join, since the thread cannot finish while the pin is held.
    pin.Release();
    t.join();
    EXPECT_TRUE(gone.load());
}
