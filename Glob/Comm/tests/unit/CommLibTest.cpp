// The library's stop: the modem lines' event thread, as the modem layer
// registers it, ends with ReleaseCommAPI. The release acts once per process,
// so each case runs in a process of its own.
#include "Comm/CommLib.h"
#include "common/LogCapture.h"
#include "platform/sys/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kNotEndedLine = "CTAPIApp::~CTAPIApp(): TAPIEvent-Thread nicht beendet";

// What went wrong in a case, one line each; empty when nothing did.
class Faults {
public:
    void Check(bool ok, const char* what)
    {
        if (!ok)
            text_ += std::string(what) + "\n";
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// Runs `scenario` and ends the process: 0 when it found no fault, else 1
// with the faults on stderr.
[[noreturn]] void RunAndExit(std::string (*scenario)())
{
    std::string faults = scenario();
    std::fputs(faults.c_str(), stderr);
    std::exit(faults.empty() ? 0 : 1);
}

// A stand-in event thread that waits for its stop without a time-out.
std::string ReleaseEndsTheThread()
{
    Faults faults;
    commtest::LogCapture log;
    sys::Thread events;
    std::atomic<bool> ended{false};
    faults.Check(events.Start([&](sys::Event& stop) {
        stop.Wait(sys::kInfinite);
        ended = true;
    }),
                 "the stand-in thread did not start");
    std::atomic<uint32_t> given{0};
    RegisterEventThreadStop([&](uint32_t timeoutMs) {
        given = timeoutMs;
        return events.Stop(timeoutMs);
    });
    ReleaseCommAPI();
    faults.Check(ended.load() && !events.Running(), "the event thread still runs");
    faults.Check(given.load() == kEventThreadStopWaitMs, "the stop was not given 5000 ms");
    faults.Check(!log.Has(kNotEndedLine), "an ended thread was logged as running");
    return faults.Text();
}

// A thread that does not end within the wait is logged, and the release
// goes on without it; it is stopped once.
std::string ThreadNotEndedIsLogged()
{
    Faults faults;
    commtest::LogCapture log;
    int calls = 0;
    RegisterEventThreadStop([&](uint32_t) {
        ++calls;
        return false;
    });
    ReleaseCommAPI();
    faults.Check(calls == 1, "the stop was not called");
    faults.Check(log.Has(kNotEndedLine), "the thread that did not end was not logged");
    ReleaseCommAPI();
    faults.Check(calls == 1, "the second release stopped again");
    return faults.Text();
}

std::string NoThreadNoStop()
{
    Faults faults;
    int calls = 0;
    RegisterEventThreadStop([&](uint32_t) { return ++calls != 0; });
    RegisterEventThreadStop(nullptr); // the modem layer stopped it itself
    ReleaseCommAPI();
    faults.Check(calls == 0, "a withdrawn stop was called");
    return faults.Text();
}

class CommLibStop : public ::testing::Test {
protected:
    // The case runs in a fresh run of the test program.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(CommLibStop, ReleaseEndsTheRegisteredEventThread)
{
    EXPECT_EXIT(RunAndExit(ReleaseEndsTheThread), ::testing::ExitedWithCode(0), "");
}

TEST_F(CommLibStop, AnEventThreadThatDoesNotEndIsLogged)
{
    EXPECT_EXIT(RunAndExit(ThreadNotEndedIsLogged), ::testing::ExitedWithCode(0), "");
}

TEST_F(CommLibStop, ReleaseWithoutAnEventThreadStopsNothing)
{
    EXPECT_EXIT(RunAndExit(NoThreadNoStop), ::testing::ExitedWithCode(0), "");
}
