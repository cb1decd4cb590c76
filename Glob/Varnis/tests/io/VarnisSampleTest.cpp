// Samples: made from values, cut from a channel's blocks, saved into one.
#include "common/ChannelFixture.h"

#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace varnistest;

// FloatBlock and EventBlock each save one sample into a new channel and close it, so the cut tests
// can read it as block 0. A failed ASSERT in a helper returns only from the helper; the calling
// test runs on.
class VarnisSampleTest : public ChannelTest {
protected:
    // One float block 10:00:00-10:00:10 with the values 0..9.
    void FloatBlock(CVarnisChannel& c)
    {
        Create(c, MeanId());
        float v[10];
        for (int i = 0; i < 10; ++i)
            v[i] = float(i);
        // Ten values one second apart: value i belongs to the second that starts at 10:00:0i,
        // which the expected cuts below rely on.
        ASSERT_EQ(0, CVarnisSample(At(10, 0, 0), CPQMSecTimeSpan(1, 0), 10, v).Save(c));
        ASSERT_EQ(0, c.Close());
    }
    // One event block with events at 1..5 s past 10:00:00.
    void EventBlock(CVarnisChannel& c)
    {
        Create(c, EventId());
        SEvent e[5];
        for (uint32_t i = 0; i < 5; ++i)
            e[i] = SEvent(At(10, 0, i + 1), float(i), float(i + 1));
        ASSERT_EQ(0, CVarnisSample(At(10, 0, 1), At(10, 0, 5), 5, e).Save(c));
        ASSERT_EQ(0, c.Close());
    }
};

std::vector<float> Values(const CVarnisSample& s)
{
    return std::vector<float>(s.GetFLOATArray(), s.GetFLOATArray() + s.GetNrOfValues());
}

std::vector<uint32_t> EventSeconds(const CVarnisSample& s)
{
    std::vector<uint32_t> out;
    // Whole seconds are enough to tell the events apart, since EventBlock puts each on its own
    // full second.
    for (uint32_t i = 0; i < s.GetNrOfValues(); ++i)
        out.push_back(s.GetEvent(i).GetTime() - At(10, 0, 0).GetSecondsSince1970());
    return out;
}

TEST_F(VarnisSampleTest, AFloatSampleFromAnInterval)
{
    const float v[10] = {};
    const CVarnisSample s(At(10, 0, 0), CPQMSecTimeSpan(1, 0), 10, v);
    // The end is the start plus count times interval, 10 x 1 s, so it lies one interval after the
    // last value's own time.
    EXPECT_EQ(At(10, 0, 10), s.GetEndTime());
    EXPECT_EQ(CPQMSecTimeSpan(1, 0), s.GetIntervaltime());
    // Ten floats of 4 bytes and a fixed 25 make 65. A default-constructed sample counts 0, without
    // the 25.
    EXPECT_EQ(4u * 10 + 25, s.GetSizeInBytes());
    EXPECT_EQ(0u, CVarnisSample().GetSizeInBytes());
}

TEST_F(VarnisSampleTest, FloatBlockCutToATimeRange)
{
    CVarnisChannel c;
    FloatBlock(c);
    struct Case {
        CPQUTCTimeStamp from, to;
        bool includePrevious;
        std::vector<float> values;
        CPQUTCTimeStamp start;
    };
    // A start of 2.5 s drops value 2, which began earlier, unless includePrevious asks for it. An
    // end of 7.5 s keeps value 7, which began before it.
    const Case cases[] = {
        {At(10, 0, 2, 500), At(10, 0, 10), false, {3, 4, 5, 6, 7, 8, 9}, At(10, 0, 3)},
        {At(10, 0, 2, 500), At(10, 0, 10), true, {2, 3, 4, 5, 6, 7, 8, 9}, At(10, 0, 2)},
        {At(10, 0, 0), At(10, 0, 7, 500), false, {0, 1, 2, 3, 4, 5, 6, 7}, At(10, 0, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.from.Format() + " - " + k.to.Format());
        CVarnisSample s;
        ASSERT_EQ(0, s.Init(&c, 0, k.from, k.to, k.includePrevious));
        EXPECT_EQ(FID_Float, s.GetFormatID());
        EXPECT_EQ(k.values, Values(s));
        // The start time must move to the first value kept, not stay at the requested start.
        EXPECT_EQ(k.start, s.GetStartTime());
    }
}

TEST_F(VarnisSampleTest, EventBlockCutToATimeRange)
{
    CVarnisChannel c;
    EventBlock(c);
    struct Case {
        CPQUTCTimeStamp from, to;
        bool includePrevious;
        std::vector<uint32_t> seconds;
    };
    // The end is inclusive: the event at 4 s is kept. From 2.5 to 2.7 s there is no event, yet the
    // next one, at 3 s, is expected. A start just after the last event gives an empty sample, and
    // Init still returns 0.
    const Case cases[] = {
        {At(10, 0, 2, 500), At(10, 0, 4), false, {3, 4}},
        {At(10, 0, 2, 500), At(10, 0, 4), true, {2, 3, 4}},
        {At(10, 0, 2, 500), At(10, 0, 2, 700), false, {3}},
        {At(10, 0, 5, 1), At(10, 0, 9), false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.from.Format() + " - " + k.to.Format());
        CVarnisSample s;
        ASSERT_EQ(0, s.Init(&c, 0, k.from, k.to, k.includePrevious));
        EXPECT_EQ(k.seconds, EventSeconds(s));
    }
}

TEST_F(VarnisSampleTest, AnEventSampleOfThreeEventsTakes63Bytes)
{
    const SEvent e[3];
    EXPECT_EQ(63u, CVarnisSample(At(10, 0, 0), At(10, 0, 1), 3, e).GetSizeInBytes());
}

// n counts records, not bytes. The comparison is bytewise, so for floats it is stricter than ==:
// 0.0 and -0.0 would differ.
template <class T>
bool SameRecords(const T* a, const T* b, uint32_t n)
{
    return std::memcmp(a, b, sizeof(T) * n) == 0;
}

TEST_F(VarnisSampleTest, EverySampleKindSavesIntoAChannelAndReadsBackEqual)
{
    // Floats and events from their constructors.
    {
        const float v[] = {1.5f, -2.0f, 3.25f};
        const CVarnisSample s(At(10, 0, 0), At(10, 0, 3), 3, v);
        CVarnisChannel c;
        Create(c, MeanId());
        ASSERT_EQ(0, s.Save(c));
        ASSERT_EQ(0, c.Close());
        CVarnisSample back;
        ASSERT_EQ(0, back.Init(&c, 0));
        EXPECT_EQ(FID_Float, back.GetFormatID());
        EXPECT_EQ(s.GetStartTime(), back.GetStartTime());
        EXPECT_EQ(s.GetEndTime(), back.GetEndTime());
        // The count is asserted first, because SameRecords reads three values whatever the sample
        // holds.
        ASSERT_EQ(3u, back.GetNrOfValues());
        EXPECT_TRUE(SameRecords(v, back.GetFLOATArray(), 3));
    }
    {
        // Times off the full second show that the milliseconds survive saving too; the end time is
        // that of the last event.
        const SEvent e[] = {SEvent(At(10, 0, 0, 5), 1, 2), SEvent(At(10, 0, 1, 7), 2, 3)};
        const CVarnisSample s(At(10, 0, 0, 5), At(10, 0, 1, 7), 2, e);
        CVarnisChannel c;
        Create(c, EventId());
        ASSERT_EQ(0, s.Save(c));
        ASSERT_EQ(0, c.Close());
        CVarnisSample back;
        ASSERT_EQ(0, back.Init(&c, 0));
        EXPECT_EQ(FID_Event, back.GetFormatID());
        EXPECT_EQ(s.GetEndTime(), back.GetEndTime());
        ASSERT_EQ(2u, back.GetNrOfValues());
        EXPECT_TRUE(SameRecords(e, back.GetSEventArray(), 2));
    }
}

// Binary samples come only from a channel: written there, read as a sample,
// saved into a second channel and read back.
template <class T>
void RoundTrip(EFormatId format, const T (&records)[2], uint8_t phase,
               const std::function<void(CVarnisChannel&, const SChannelID&)>& create)
{
    SCOPED_TRACE(int(format));
    SChannelID id = MessageId();
    // Each call passes its own phase and the target adds 100, so sources use 1 to 4 and targets
    // 101 to 104, and no two channels share an id.
    id.SetPhase(EPhase(phase));
    CVarnisChannel source;
    create(source, id);
    // The sample's bounds come from the first and last record, so records must be in time order.
    ASSERT_EQ(0, source.WriteBeginSampleBinary(format, records[0].GetTimeStamp(), records[1].GetTimeStamp()));
    ASSERT_EQ(0, source.WriteSampleData(records, 2));
    ASSERT_EQ(0, source.Close());
    CVarnisSample s;
    ASSERT_EQ(0, s.Init(&source, 0));
    ASSERT_EQ(format, s.GetFormatID());
    id.SetPhase(EPhase(phase + 100));
    CVarnisChannel target;
    create(target, id);
    ASSERT_EQ(0, s.Save(target));
    ASSERT_EQ(0, target.Close());
    CVarnisSample back;
    ASSERT_EQ(0, back.Init(&target, 0));
    // copy has room for exactly two records, so the count must be certain before GetArray fills
    // it.
    ASSERT_EQ(2u, back.GetNrOfValues());
    T copy[2];
    ASSERT_EQ(0, back.GetArray(copy, 2));
    EXPECT_TRUE(SameRecords(records, copy, 2));
    EXPECT_EQ(records[1].GetTimeStamp(), back.GetEndTime());
}

TEST_F(VarnisSampleTest, EveryBinaryKindSavesIntoAChannelAndReadsBackEqual)
{
    // RoundTrip is a free function, so the lambda lends it the fixture's Create.
    auto create = [this](CVarnisChannel& c, const SChannelID& id) { Create(c, id); };
    // In the three number kinds the second record holds the type's largest value, so a value cut
    // to fewer bytes would show.
    const SBinary_BYTE b[] = {SBinary_BYTE(At(10, 0, 0), 1), SBinary_BYTE(At(10, 0, 1), 255)};
    const SBinary_WORD w[] = {SBinary_WORD(At(10, 0, 0), 1), SBinary_WORD(At(10, 0, 1), 65535)};
    const SBinary_DWORD d[] = {SBinary_DWORD(At(10, 0, 0), 1), SBinary_DWORD(At(10, 0, 1), 0xFFFFFFFF)};
    const SBinary_Text x[] = {SBinary_Text(At(10, 0, 0), "Start"), SBinary_Text(At(10, 0, 1), std::string(250, 'z'))};
    RoundTrip(FID_BinaryByte, b, 1, create);
    RoundTrip(FID_BinaryWord, w, 2, create);
    RoundTrip(FID_BinaryDWord, d, 3, create);
    RoundTrip(FID_Message, x, 4, create);
}

TEST_F(VarnisSampleTest, NormalizeAndAppend)
{
    // Only the first value is 230000; the other nine are 0.
    const float v[10] = {230000.0f};
    CVarnisSample s(At(10, 0, 0), CPQMSecTimeSpan(1, 0), 10, v);
    // Divisors 1.0 and 0.0 must both leave the values alone; 1000.0 then turns 230000 into 230.
    s.Normalize(1.0);
    s.Normalize(0.0);
    EXPECT_EQ(230000.0f, s.GetFLOATArray()[0]);
    s.Normalize(1000.0);
    EXPECT_EQ(230.0f, s.GetFLOATArray()[0]);
    const float more[5] = {1, 2, 3, 4, 5};
    // The second sample starts at 10:00:10, just where the first ends, with the same interval: 10
    // + 5 values, ending at 10:00:15.
    const CVarnisSample next(At(10, 0, 10), CPQMSecTimeSpan(1, 0), 5, more);
    EXPECT_EQ(0, s.Append(next));
    EXPECT_EQ(15u, s.GetNrOfValues());
    EXPECT_EQ(At(10, 0, 0), s.GetStartTime());
    EXPECT_EQ(At(10, 0, 15), s.GetEndTime());
    EXPECT_EQ(5.0f, s.GetFLOATArray()[14]);
    float out[15];
    // Room for 14 of 15 values is refused rather than filled in part. The right count with the
    // wrong record type fails as well.
    EXPECT_EQ(VARNIS_FAILED, s.GetArray(out, 14));
    SEvent wrong[15];
    EXPECT_EQ(VARNIS_FAILED, s.GetArray(wrong, 15));
    EXPECT_EQ(0, s.GetArray(out, 15));
}

TEST_F(VarnisSampleTest, TheDumpOfAnUndefinedSample)
{
    CVarnisSample s;
    std::vector<std::string> lines;
    CVarnisSampleVisitor().VisitAndDumpContent(s, lines, 0);
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ(std::string(85, '-'), lines.front());
    EXPECT_EQ(" ", lines[5]);
    EXPECT_EQ("     Cannot read data for 'Undefined' FormatId", lines[6]);
    EXPECT_EQ(std::string(85, '-'), lines.back());
}

TEST_F(VarnisSampleTest, TheArrayDeletesWhatItHoldsButNotWhatWasRemoved)
{
    // A deleted sample shows up under the sanitizers; here the removed one
    // must stay usable and the null element must be skipped.
    auto kept = std::make_unique<CVarnisSample>();
    {
        // The inner scope ends the array's life before kept is looked at.
        CVarnisSampleArray a;
        a.Add(new CVarnisSample());
        a.Add(nullptr);
        a.Add(new CVarnisSample());
        a.Add(kept.get());
        // Until this call both kept and the array hold the pointer, and both would delete it.
        // Index 3 is the fourth entry, as the null one counts too, which leaves 3.
        a.RemoveAt(3);
        EXPECT_EQ(3, a.GetSize());
    }
    EXPECT_EQ(FID_Undefined, kept->GetFormatID());
}

} // namespace
