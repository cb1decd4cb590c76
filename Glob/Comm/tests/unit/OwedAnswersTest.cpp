// What a line owes, and when each device on it is in step again: answers come
// in turn, a request the peer never read is never answered, a device's
// answers end only its own debts, and only a protocol without a resynchronising
// request gives debts up, after a whole job's tries of silence.
#include "Comm/OwedAnswers.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

namespace {

constexpr int kA = 3;
constexpr uint32_t kNoKind = 0;
constexpr uint32_t kKind0 = 1;

} // namespace

TEST(OwedAnswers, PlainAnswersEndTheOldestOwedOneByOne)
{
    COwedAnswers line;
    EXPECT_TRUE(line.InStep(kA));
    line.Owe(kA, kNoKind, 0, 3, 0);
    line.Answered(kA, -1);
    line.Answered(kA, -1);
    EXPECT_FALSE(line.InStep(kA)) << "one of three still to come, however long it takes";
    EXPECT_EQ(line.Outstanding(kA), 1u);
    line.Answered(kA, -1);
    EXPECT_TRUE(line.InStep(kA));
    line.Answered(kA, -1);
    EXPECT_TRUE(line.InStep(kA)) << "an answer nothing was owed for changes nothing";
}

TEST(OwedAnswers, AResyncAnswerEndsEverythingOwedBeforeIt)
{
    // Three tries the peer never read, then a resynchronising request.
    COwedAnswers line;
    line.Owe(kA, kNoKind, 0, 3, 0);
    EXPECT_EQ(line.ResyncKind(kA, 2), 0) << "no owed answer can have kind 0";
    line.OweResync(kA, 0, 0, 0);
    line.Answered(kA, -1);
    EXPECT_FALSE(line.InStep(kA)) << "a plain answer is an owed try's, not the resync's";
    line.Answered(kA, 0);
    EXPECT_TRUE(line.InStep(kA));
}

TEST(OwedAnswers, TheResyncKindIsOneNoOwedAnswerCanHave)
{
    // An identification (kind 0) owed: its late answer must not pass for
    // the resync's, so the resync asks for kind 1.
    COwedAnswers line;
    line.Owe(kA, kKind0, 0, 2, 0);
    EXPECT_EQ(line.ResyncKind(kA, 2), 1);
    EXPECT_EQ(line.ResyncKind(kA, 2, 2), 1) << "ending everything owed comes first";
    line.OweResync(kA, 1, 0, 0);
    line.Answered(kA, 0);
    EXPECT_FALSE(line.InStep(kA));
    line.Answered(kA, 1);
    EXPECT_TRUE(line.InStep(kA)) << "the second identification never came";

    // Without a second kind the same kind is asked for; only its second
    // answer can be the resync's.
    COwedAnswers one;
    one.Owe(kA, kKind0, 0, 1, 0);
    EXPECT_EQ(one.ResyncKind(kA, 1), 0);
    one.OweResync(kA, 0, 0, 0);
    one.Answered(kA, 0);
    EXPECT_FALSE(one.InStep(kA));
    one.Answered(kA, 0);
    EXPECT_TRUE(one.InStep(kA));
}

TEST(OwedAnswers, ResyncsThatWentUnansweredAreOvertakenByLaterOnes)
{
    // Two resyncs of both kinds got no answer (the peer was off). The next
    // asks for the kind owed latest; its answer may still be the earlier
    // one's, so the line is not in step until a kind nothing owes answers.
    COwedAnswers line;
    line.OweResync(kA, 0, 0, 0);
    line.OweResync(kA, 1, 0, 0);
    EXPECT_EQ(line.ResyncKind(kA, 2), 1);
    line.OweResync(kA, 1, 0, 0);
    line.Answered(kA, 1);
    EXPECT_FALSE(line.InStep(kA));
    EXPECT_EQ(line.ResyncKind(kA, 2), 0);
    line.OweResync(kA, 0, 0, 0);
    line.Answered(kA, 0);
    EXPECT_TRUE(line.InStep(kA));
}

TEST(OwedAnswers, AnAnswerOfAKindNothingOwedCanHaveEndsNothing)
{
    COwedAnswers line;
    line.Owe(kA, kNoKind, 0, 1, 0);
    line.OweResync(kA, 0, 0, 0);
    line.Answered(kA, 1);
    EXPECT_EQ(line.Outstanding(kA), 2u);
    line.Answered(kA, 0);
    EXPECT_TRUE(line.InStep(kA));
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
    a->Owe(kA, kNoKind, 0, 1, 0);
    EXPECT_FALSE(COwedAnswers::OfLine("OwedAnswersTest:line-a")->InStep(kA));
    EXPECT_TRUE(b->InStep(kA));
}

TEST(OwedAnswers, EachAddressAnswersOnlyForItself)
{
    // Device 3 owes a late answer, device 4 is prompt: device 4's answers,
    // its resync's among them, end nothing of device 3's.
    constexpr int kOther = 4;
    COwedAnswers line;
    ASSERT_TRUE(line.FirstUse(kA));
    ASSERT_TRUE(line.FirstUse(kOther));
    EXPECT_FALSE(line.FirstUse(kA)) << "known from then on";
    line.Owe(kA, kNoKind, 0, 1, 0);
    EXPECT_TRUE(line.InStep(kOther));
    EXPECT_FALSE(line.LineInStep());
    line.OweResync(kOther, 0, 0, 0);
    line.Answered(kOther, 0);
    line.Answered(kOther, -1);
    EXPECT_TRUE(line.InStep(kOther));
    EXPECT_EQ(line.Outstanding(kA), 1u);
    line.Answered(kA, -1);
    EXPECT_TRUE(line.LineInStep());
}

TEST(OwedAnswers, AnAnswerBelongsToTheAddressThatSentItWhereThatAddressIsKnown)
{
    COwedAnswers line;
    line.FirstUse(kA);
    line.FirstUse(4);
    struct Case {
        int from, asker, owner;
    } cases[] = {
        {4, kA, 4},   // another device of this line
        {kA, kA, kA}, // its own
        {-1, kA, kA}, // an answer that names no address
        {9, kA, kA},  // a device that answers under another address than it is asked by
        {kA, 255, kA},
        {9, 255, 255}, // every device answers a request to all under its own address
    };
    for (const Case& c : cases)
        EXPECT_EQ(line.Owner(c.from, c.asker), c.owner) << c.from << " asked by " << c.asker;
}

TEST(OwedAnswers, WhatAnEarlierProgramLeftEndsOnlyWithAResyncAnswer)
{
    COwedAnswers line;
    line.OweUnknown(kA);
    EXPECT_FALSE(line.InStep(kA));
    EXPECT_EQ(line.ResyncKind(kA, 2), 0) << "one exchange: any kind will do";
    EXPECT_EQ(line.ResyncKind(kA, 2, kKind0), 1) << "of those, one the asking job's answer cannot have";
    EXPECT_EQ(line.ResyncKind(kA, 1, kKind0), 0) << "else the one there is";
    line.OweResync(kA, 0, 0, 0);
    for (int i = 0; i < 3; ++i)
        line.Answered(kA, -1);
    EXPECT_EQ(line.Outstanding(kA), 2u) << "plain answers may all be the earlier program's";
    line.Answered(kA, 0);
    EXPECT_TRUE(line.InStep(kA));
    EXPECT_EQ(line.MayStillAnswer(kA), kKind0) << "the answer taken may have been the earlier program's resync's";
    line.OweResync(kA, 1, 0, 0);
    line.Answered(kA, 1);
    EXPECT_EQ(line.MayStillAnswer(kA), kKind0) << "a later resync's answer does not tell that it came";
    line.NoMoreToCome(kA);
    EXPECT_EQ(line.MayStillAnswer(kA), kNoKind);
    line.Owe(kA, kNoKind, 0, 1, 0);
    line.OweResync(kA, 0, 0, 0);
    line.Answered(kA, 0);
    EXPECT_EQ(line.MayStillAnswer(kA), kNoKind) << "only what an earlier program left is unknown";
}

TEST(OwedAnswers, TheOldestOwedRequestsContextJudgesTheNextAnswer)
{
    COwedAnswers line;
    EXPECT_EQ(line.OldestContext(kA), 0u);
    line.OweUnknown(kA);
    line.Owe(kA, kNoKind, 0x30, 1, 0);
    line.OweResync(kA, 1, 0x40, 0);
    EXPECT_EQ(line.OldestContext(kA), 0x30u);
    line.Answered(kA, -1);
    EXPECT_EQ(line.OldestContext(kA), 0x30u) << "the earlier program's answer may come first";
    line.Answered(kA, 1);
    EXPECT_EQ(line.OldestContext(kA), 0u);
}

TEST(OwedAnswers, DebtsAreGivenUpAfterAWholeJobsTriesOfSilence)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock installed(clock);
    COwedAnswers line;
    EXPECT_EQ(line.GiveUpAfterSilence(kA), 0u) << "nothing owed";
    line.Sent(kA);
    line.Owe(kA, kNoKind, 0, 2, 1500);
    clock.Advance(1000);
    EXPECT_EQ(line.GiveUpAfterSilence(kA), 500u);
    line.Answered(kA, -1);
    EXPECT_EQ(line.GiveUpAfterSilence(kA), 1500u) << "an answer starts the silence anew";
    clock.Advance(1400);
    line.Sent(4);
    EXPECT_EQ(line.GiveUpAfterSilence(kA), 100u) << "another device's traffic is not its own";
    clock.Advance(100);
    EXPECT_EQ(line.GiveUpAfterSilence(kA), 0u);
    EXPECT_TRUE(line.InStep(kA));
}
