// The lines about events that come in floods: the first of a kind at once,
// the others of the interval as one count line, each kind on its own.
#include "commserver/EventLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using commserver::EventLines;

namespace {

// Time is a plain number handed in, so the tests pass hours or tick wraps without waiting. A kind
// is the index of its name in the list given to `lines`: 0 for links closed, 1 for callers
// refused.
class EventLinesTest : public ::testing::Test {
protected:
    void At(uint32_t now, size_t kind, const std::string& line) { lines.Add(kind, now, line); }

    std::vector<std::string> written;
    // Declared after `written`, so the vector its callback fills exists for as long as `lines`
    // does.
    EventLines lines{{"links closed", "callers refused"}, [this](const std::string& l) { written.push_back(l); }};
};

} // namespace

TEST_F(EventLinesTest, TheFirstOfAKindGoesOutTheOthersOfTheIntervalAsOneCount)
{
    const uint32_t start = 5000;
    At(start, 0, "closed a");
    // 99 events, the last 9900 ms after the first, so all fall within one interval; the count
    // leaves out the event already written.
    for (uint32_t t = 1; t < 100; ++t)
        At(start + t * 100, 0, "closed more");
    EXPECT_EQ(written, std::vector<std::string>{"closed a"});
    lines.Flush(start + 9999);
    EXPECT_EQ(written.size(), 1u) << "not before the interval has passed";
    lines.Flush(start + 10000);
    EXPECT_EQ(written, (std::vector<std::string>{"closed a", "99 more links closed in the last 10 s."}));
    lines.Flush(start + 30000);
    EXPECT_EQ(written.size(), 2u) << "nothing more to count";
}

TEST_F(EventLinesTest, KindsAreCountedEachOnItsOwn)
{
    At(0, 0, "closed a");
    At(10, 1, "refused a");
    At(20, 1, "refused b");
    At(30, 0, "closed b");
    At(40, 0, "closed c");
    // Kind 0 began its interval at 0 and is due at 10000; kind 1 began at 10 and is due only at
    // 10010, so this flush must leave it alone.
    lines.Flush(10005);
    EXPECT_EQ(written, (std::vector<std::string>{"closed a", "refused a", "2 more links closed in the last 10 s."}));
    lines.Flush(10010);
    EXPECT_EQ(written.back(), "1 more callers refused in the last 10 s.");
}

TEST_F(EventLinesTest, AtMostOneLinePerKindPerIntervalWhileTheFloodGoesOn)
{
    // Without flushes between: the count due goes out with the next event,
    // which is counted in its turn.
    std::vector<uint32_t> writtenAt;
    // Only the number of entries matters; the value pushed is a mere mark.
    EventLines timed({"links closed"}, [&](const std::string&) { writtenAt.push_back(0); });
    uint32_t lastLine = 0;
    bool any = false;
    // Steps of 7 ms do not meet the interval exactly: lines come at 0, 10003, 20006, 30009, 40012
    // and 50015, and the next would be due after the end, which makes six.
    for (uint32_t t = 0; t <= 60000; t += 7) {
        const size_t before = writtenAt.size();
        timed.Add(0, t, "closed");
        if (writtenAt.size() == before)
            continue;
        ASSERT_EQ(writtenAt.size(), before + 1) << t;
        if (any)
            EXPECT_GE(t - lastLine, EventLines::kIntervalMs) << t;
        lastLine = t;
        any = true;
    }
    EXPECT_EQ(writtenAt.size(), 6u) << "the first line and a count every 10 s";
}

TEST_F(EventLinesTest, AnEventAfterAQuietIntervalIsWrittenAtOnceAlsoAcrossTheTickWrap)
{
    // 4096 ms before the 32-bit tick starts again at 0. The flush at +20000 sees the tick 15904, a
    // smaller number than the start, and must still find 20 s gone.
    const uint32_t nearWrap = 0xFFFFF000u;
    At(nearWrap, 0, "closed a");
    At(nearWrap + 100, 0, "closed b");
    lines.Flush(nearWrap + 20000); // past the wrap
    At(nearWrap + 40000, 0, "closed c");
    EXPECT_EQ(written,
              (std::vector<std::string>{"closed a", "1 more links closed in the last 20 s.", "closed c"}));
}
