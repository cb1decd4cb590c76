// How long a line waits for the answers it owes.
#include "Comm/OwedAnswers.h"

#include <gtest/gtest.h>

TEST(OwedAnswers, GivenUpAfterTheirJobsWaitUnlessOneCame)
{
    // Three tries sent at 0, 500 and 1000 ms; their job gave up at 1500 ms
    // and waited 1700 ms in all.
    const std::vector<uint32_t> sent{0, 500, 1000};
    COwedAnswers silent;
    silent.Owe(sent, 1700, 1500);
    EXPECT_EQ(silent.Owed(3199), 3u);
    EXPECT_EQ(silent.Remaining(3199), 1u);
    EXPECT_EQ(silent.Owed(3200), 0u) << "a silent line owes nothing after the wait";

    // The first came 1700 ms late: each of the two others may be as late,
    // one after the other, and then the wait once more.
    COwedAnswers late;
    late.Owe(sent, 1700, 1500);
    late.Received(1700);
    EXPECT_EQ(late.Owed(1700 + 2 * 1700 + 1699), 2u);
    EXPECT_EQ(late.Owed(1700 + 2 * 1700 + 1700), 0u);

    // A later job's own tries add to what is owed and to how long.
    COwedAnswers more;
    more.Owe({0}, 100, 200);
    more.Owe({250}, 900, 250);
    EXPECT_EQ(more.Owed(1149), 2u);
    EXPECT_EQ(more.Owed(1150), 0u);

    // Ticks that wrap around.
    COwedAnswers wrapped;
    wrapped.Owe({UINT32_MAX - 100}, 500, UINT32_MAX - 50);
    EXPECT_EQ(wrapped.Owed(400), 1u);
    EXPECT_EQ(wrapped.Owed(450), 0u);
}

TEST(OwedAnswers, PendingBytesGoWithWhatIsOwed)
{
    COwedAnswers owed;
    owed.Owe({0}, 100, 0);
    ASSERT_TRUE(owed.Pending().AddTail("abc", 3));
    EXPECT_EQ(owed.Owed(100), 0u);
    EXPECT_EQ(owed.Pending().GetSize(), 0u) << "bytes kept for owed answers go when they are given up";
}
