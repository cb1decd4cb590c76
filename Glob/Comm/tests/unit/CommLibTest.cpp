// The library's stop: the modem lines' event thread, as the modem layer
// registers it, ends with ReleaseCommAPI.
#include "Comm/CommLib.h"
#include "common/LogCapture.h"
#include "platform/sys/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr const char* kNotEndedLine = "CTAPIApp::~CTAPIApp(): TAPIEvent-Thread nicht beendet";

} // namespace

// A stand-in event thread that waits for its stop without a time-out.
TEST(CommLibStop, ReleaseEndsTheRegisteredEventThread)
{
    commtest::LogCapture log;
    sys::Thread events;
    std::atomic<bool> ended{false};
    ASSERT_TRUE(events.Start([&](sys::Event& stop) {
        stop.Wait(sys::kInfinite);
        ended = true;
    }));
    std::atomic<uint32_t> given{0};
    RegisterEventThreadStop([&](uint32_t timeoutMs) {
        given = timeoutMs;
        return events.Stop(timeoutMs);
    });
    ReleaseCommAPI();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(events.Running());
    EXPECT_EQ(given.load(), kEventThreadStopWaitMs);
    EXPECT_FALSE(log.Has(kNotEndedLine));
}

// A thread that does not end within the wait is logged, and the release
// goes on without it.
TEST(CommLibStop, AnEventThreadThatDoesNotEndIsLogged)
{
    commtest::LogCapture log;
    int calls = 0;
    RegisterEventThreadStop([&](uint32_t) {
        ++calls;
        return false;
    });
    ReleaseCommAPI();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.Has(kNotEndedLine));
    ReleaseCommAPI();
    EXPECT_EQ(calls, 1) << "stopped once";
}

TEST(CommLibStop, ReleaseWithoutAnEventThreadStopsNothing)
{
    int calls = 0;
    RegisterEventThreadStop([&](uint32_t) { return ++calls != 0; });
    RegisterEventThreadStop(nullptr); // the modem layer stopped it itself
    ReleaseCommAPI();
    EXPECT_EQ(calls, 0);
}
