// What a line owes, and when it is in step again: answers come in turn, a
// request the peer never read is never answered, and no time gives anything up.
#include "Comm/OwedAnswers.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kNoKind = 0;
constexpr uint32_t kKind0 = 1;

} // namespace

TEST(OwedAnswers, PlainAnswersEndTheOldestOwedOneByOne)
{
    COwedAnswers line;
    EXPECT_TRUE(line.InStep());
    line.Owe(kNoKind, 3);
    line.Answered(-1);
    line.Answered(-1);
    EXPECT_FALSE(line.InStep()) << "one of three still to come, however long it takes";
    EXPECT_EQ(line.Outstanding(), 1u);
    line.Answered(-1);
    EXPECT_TRUE(line.InStep());
    line.Answered(-1);
    EXPECT_TRUE(line.InStep()) << "an answer nothing was owed for changes nothing";
}

TEST(OwedAnswers, AResyncAnswerEndsEverythingOwedBeforeIt)
{
    // Three tries the peer never read, then a resynchronising request.
    COwedAnswers line;
    line.Owe(kNoKind, 3);
    EXPECT_EQ(line.ResyncKind(2), 0) << "no owed answer can have kind 0";
    line.OweResync(0);
    line.Answered(-1);
    EXPECT_FALSE(line.InStep()) << "a plain answer is an owed try's, not the resync's";
    line.Answered(0);
    EXPECT_TRUE(line.InStep());
}

TEST(OwedAnswers, TheResyncKindIsOneNoOwedAnswerCanHave)
{
    // An identification (kind 0) owed: its late answer must not pass for
    // the resync's, so the resync asks for kind 1.
    COwedAnswers line;
    line.Owe(kKind0, 2);
    EXPECT_EQ(line.ResyncKind(2), 1);
    line.OweResync(1);
    line.Answered(0);
    EXPECT_FALSE(line.InStep());
    line.Answered(1);
    EXPECT_TRUE(line.InStep()) << "the second identification never came";

    // Without a second kind the same kind is asked for; only its second
    // answer can be the resync's.
    COwedAnswers one;
    one.Owe(kKind0, 1);
    EXPECT_EQ(one.ResyncKind(1), 0);
    one.OweResync(0);
    one.Answered(0);
    EXPECT_FALSE(one.InStep());
    one.Answered(0);
    EXPECT_TRUE(one.InStep());
}

TEST(OwedAnswers, ResyncsThatWentUnansweredAreOvertakenByLaterOnes)
{
    // Two resyncs of both kinds got no answer (the peer was off). The next
    // asks for the kind owed latest; its answer may still be the earlier
    // one's, so the line is not in step until a kind nothing owes answers.
    COwedAnswers line;
    line.OweResync(0);
    line.OweResync(1);
    EXPECT_EQ(line.ResyncKind(2), 1);
    line.OweResync(1);
    line.Answered(1);
    EXPECT_FALSE(line.InStep());
    EXPECT_EQ(line.ResyncKind(2), 0);
    line.OweResync(0);
    line.Answered(0);
    EXPECT_TRUE(line.InStep());
}

TEST(OwedAnswers, AnAnswerOfAKindNothingOwedCanHaveEndsNothing)
{
    COwedAnswers line;
    line.Owe(kNoKind, 1);
    line.OweResync(0);
    line.Answered(1);
    EXPECT_EQ(line.Outstanding(), 2u);
    line.Answered(0);
    EXPECT_TRUE(line.InStep());
}

TEST(OwedAnswers, PendingBytesAreHandedOnOnce)
{
    COwedAnswers line;
    CGlbMem bytes;
    ASSERT_TRUE(bytes.AddTail("abc", 3));
    line.AddPending(bytes);
    CGlbMem taken;
    ASSERT_TRUE(taken.AddTail("x", 1));
    line.TakePending(taken);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.GetPtr()), taken.GetSize()), "xabc");
    CGlbMem again;
    line.TakePending(again);
    EXPECT_EQ(again.GetSize(), 0u);
}

TEST(OwedAnswers, ALineIsTheSameForEveryPortOnIt)
{
    auto a = COwedAnswers::OfLine("OwedAnswersTest:line-a");
    auto b = COwedAnswers::OfLine("OwedAnswersTest:line-b");
    EXPECT_EQ(a, COwedAnswers::OfLine("OwedAnswersTest:line-a"));
    EXPECT_NE(a, b);
    a->Owe(kNoKind, 1);
    EXPECT_FALSE(COwedAnswers::OfLine("OwedAnswersTest:line-a")->InStep());
    EXPECT_TRUE(b->InStep());
}
