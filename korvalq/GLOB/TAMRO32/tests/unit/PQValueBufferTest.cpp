// Value buffers against a fake archive.
#include "Tamro32/buffer/PQValueBuffer.h"

#include "common/FakeArchiveWriter.h"

#include <gtest/gtest.h>

#include <bit>

using namespace tamro;
using tamrotest::At;
using tamrotest::FakeArchiveWriter;

namespace {

const SChannelID kMean(CT_Voltage, PH_L1N, MVT_Mean);
const SChannelID kMinimum(CT_Voltage, PH_L1N, MVT_Minimum);
const SChannelID kEvent(CT_Voltage, PH_L1N, MVT_ExtremeEvent);
const SChannelID kBinary(CT_Voltage, PH_L1N, MVT_Binary);
// As an IEEE 754 float this pattern is a NaN, with all exponent bits set and a nonzero mantissa. A
// NaN compares unequal even to itself, so the tests compare its bits through Bits() and not the
// floats.
constexpr uint32_t kInvalidBits = 0x7FF00000;

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

class Buffers : public testing::Test {
protected:
    // Adds without storing the pending parameter set first.
    CArrayPQValueBufferValues* Fill(const SChannelID& id, std::initializer_list<std::pair<CPQUTCTimeStamp, float>> v)
    {
        // A buffer's Add stores a pending parameter set before the value. Dropping the set first
        // keeps that call, and any failure of it, out of tests that look at samples alone.
        m_Values.InvalidateParameterSet();
        CArrayPQValueBufferValues* b = m_Values.GetBuffer(id);
        // With kNoLimit the number of values triggers no store, so each test decides by its own
        // Flush call when the archive is reached.
        for (const auto& [t, f] : v)
            EXPECT_EQ(b->Add(SPQValueBufferValue(t, f), CArrayPQValueBufferValues::kNoLimit), VARNIS_OK);
        return b;
    }
    // Returns a copy of the events in the first sample of the given archive call. at() throws if
    // no such call or sample was recorded, which fails the test instead of reading past the end.
    const std::vector<SEvent> Events(size_t call) const
    {
        const CVarnisSample& s = m_Archive.sampleCalls.at(call).samples.at(0);
        return std::vector<SEvent>(s.GetSEventArray(), s.GetSEventArray() + s.GetNrOfValues());
    }

    // Declared before m_Values, which keeps a pointer to it: members are destroyed in reverse
    // order, so the archive outlives the buffers.
    FakeArchiveWriter m_Archive;
    CPQValueBuffer m_Values{&m_Archive, GetNullGUID(), 0, 0};
};

TEST_F(Buffers, MeanValuesAreCutIntoEquallySpacedRuns)
{
    // The span is 600 s, and a run goes on as long as the next value starts one span after the
    // last. 12:00, 12:10 and 12:20 fit; 12:40 leaves a gap and opens a second run. A run ends one
    // span after its last value, so 12:20 gives 12:30 and 12:50 gives 13:00.
    m_Values.SetSpan(kMean, CPQMSecTimeSpan(600, 0));
    auto* b = Fill(kMean, {{At(12, 0), 1}, {At(12, 10), 2}, {At(12, 20), 3}, {At(12, 40), 4}, {At(12, 50), 5}});
    EXPECT_EQ(b->Flush(0), VARNIS_OK);
    ASSERT_EQ(m_Archive.sampleCalls.size(), 1u);
    const auto& s = m_Archive.sampleCalls[0].samples;
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].GetStartTime(), At(12, 0));
    EXPECT_EQ(s[0].GetEndTime(), At(12, 30));
    EXPECT_EQ(s[0].GetNrOfValues(), 3u);
    EXPECT_EQ(s[1].GetStartTime(), At(12, 40));
    EXPECT_EQ(s[1].GetEndTime(), At(13, 0));
    EXPECT_EQ(s[1].GetFLOATArray()[1], 5.0f);
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST_F(Buffers, TheHundredthValueFlushes)
{
    m_Values.InvalidateParameterSet();
    m_Values.SetSpan(kMinimum, CPQMSecTimeSpan(60, 0));
    auto* b = m_Values.GetBuffer(kMinimum);
    // 99 values stay one below the limit of 100, so nothing may reach the archive yet.
    for (uint32_t n = 0; n < 99; ++n)
        b->Add(SPQValueBufferValue(At(0, 0) + CPQMSecTimeSpan(60 * n, 0), float(n)), 100);
    EXPECT_TRUE(m_Archive.sampleCalls.empty());
    EXPECT_EQ(b->GetSize(), 99u);
    // Minute 99 is 1:39, so this value continues the one-minute spacing and all 100 land in a
    // single sample. It goes in through AddValue of the owner, which reaches the same buffer as b.
    EXPECT_EQ(m_Values.AddValue(kMinimum, SPQValueBufferValue(At(1, 39), 99.0f), 100), VARNIS_OK);
    ASSERT_EQ(m_Archive.sampleCalls.size(), 1u);
    EXPECT_EQ(m_Archive.sampleCalls[0].samples[0].GetNrOfValues(), 100u);
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST_F(Buffers, OtherTypesAreDropped)
{
    auto* b = Fill(kBinary, {{At(1, 0), 1}, {At(1, 1), 0}});
    // A type that is not stored still reports success and empties its buffer; otherwise such
    // values would pile up without end.
    EXPECT_EQ(b->Flush(1), VARNIS_OK);
    EXPECT_TRUE(m_Archive.sampleCalls.empty());
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST_F(Buffers, EventPairsWaitForTheSecondHalf)
{
    // Two values with the same time stamp make one event, the first as its previous and the second
    // as its actual value. The 231 at 10:05 has no partner yet, so the unforced flush leaves it in
    // the buffer.
    auto* b = Fill(kEvent, {{At(10, 0), 230}, {At(10, 0), 240}, {At(10, 5), 231}});
    EXPECT_EQ(b->Flush(0), VARNIS_OK);
    auto e = Events(0);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].GetTimeStamp(), At(10, 0));
    EXPECT_EQ(e[0].GetPreviousValue(), 230.0f);
    EXPECT_EQ(e[0].GetActualValue(), 240.0f);
    ASSERT_EQ(b->GetSize(), 1u);
    EXPECT_EQ(b->GetAt(0).m_fValue, 231.0f);
}

TEST_F(Buffers, ForcedEventPairsStoreTheOpenEvent)
{
    auto* b = Fill(kEvent, {{At(10, 0), 230}, {At(10, 0), 240}, {At(10, 5), 231}});
    // The argument 1 forces the open half out as well. Its actual value is still unknown and is
    // stored as the invalid pattern, and the sample's end moves to 10:05.
    EXPECT_EQ(b->Flush(1), VARNIS_OK);
    auto e = Events(0);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].GetTimeStamp(), At(10, 5));
    EXPECT_EQ(e[1].GetPreviousValue(), 231.0f);
    EXPECT_EQ(Bits(e[1].GetActualValue()), kInvalidBits);
    const CVarnisSample& s = m_Archive.sampleCalls[0].samples[0];
    EXPECT_EQ(s.GetStartTime(), At(10, 0));
    EXPECT_EQ(s.GetEndTime(), At(10, 5));
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST_F(Buffers, EqualPairIsAnInvalidEvent)
{
    // Both halves carry 230, so the pair describes no change. The event keeps its place in the
    // sample, but both of its values are replaced by the invalid pattern.
    auto* b = Fill(kEvent, {{At(10, 0), 230}, {At(10, 0), 230}});
    b->Flush(0);
    auto e = Events(0);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Bits(e[0].GetPreviousValue()), kInvalidBits);
    EXPECT_EQ(Bits(e[0].GetActualValue()), kInvalidBits);
}

TEST_F(Buffers, LonelyHalfClosesWithOnlyItsPreviousValue)
{
    // The value at 10:00 is followed by a different time stamp, so its second half can no longer
    // come. It is closed with an invalid actual value even without force, and 10:03 still pairs
    // normally.
    auto* b = Fill(kEvent, {{At(10, 0), 230}, {At(10, 3), 231}, {At(10, 3), 235}});
    b->Flush(0);
    auto e = Events(0);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].GetTimeStamp(), At(10, 0));
    EXPECT_EQ(Bits(e[0].GetActualValue()), kInvalidBits);
    EXPECT_EQ(e[1].GetTimeStamp(), At(10, 3));
    EXPECT_EQ(e[1].GetPreviousValue(), 231.0f);
    EXPECT_EQ(e[1].GetActualValue(), 235.0f);
}

TEST_F(Buffers, EventChain)
{
    // Built with 1, 1 instead of the fixture's 0, 0, this buffer links single values: each one is
    // the actual value of the event before it and the previous value of its own. 1, 2, 3 become
    // (1, 2), (2, 3) and (3, invalid), and the store is marked as queued.
    CPQValueBuffer chain(&m_Archive, GetNullGUID(), 1, 1);
    chain.InvalidateParameterSet();
    auto* b = chain.GetBuffer(kEvent);
    for (int n = 1; n <= 3; ++n)
        b->Add(SPQValueBufferValue(At(10, uint32_t(n)), float(n)), 0);
    // Unlike in pair mode, the last value is not held back: the unforced flush writes all three
    // events.
    EXPECT_EQ(b->Flush(0), VARNIS_OK);
    ASSERT_EQ(m_Archive.sampleCalls.size(), 1u);
    EXPECT_TRUE(m_Archive.sampleCalls[0].queued);
    auto e = Events(0);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].GetTimeStamp(), At(10, 1));
    EXPECT_EQ(e[0].GetPreviousValue(), 1.0f);
    EXPECT_EQ(e[0].GetActualValue(), 2.0f);
    EXPECT_EQ(e[1].GetActualValue(), 3.0f);
    EXPECT_EQ(Bits(e[2].GetActualValue()), kInvalidBits);
    EXPECT_EQ(m_Archive.sampleCalls[0].samples[0].GetEndTime(), At(10, 3));
}

TEST_F(Buffers, ParameterSetIsStoredBeforeTheFirstValueOnly)
{
    // Fill is not used here, because the parameter set has to be pending when the first value
    // arrives.
    auto* b = m_Values.GetBuffer(kMean);
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(9, 0), 1), 100), VARNIS_OK);
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(9, 1), 2), 100), VARNIS_OK);
    ASSERT_EQ(m_Archive.setCalls.size(), 1u);
    // The set is stored under the time of the value that triggered it. Once stored it reads as not
    // valid, which is why the second Add stores no set.
    EXPECT_EQ(m_Archive.setCalls[0].time, At(9, 0));
    EXPECT_FALSE(m_Values.GetParameterSet().IsValid());
    m_Values.RenewParameterSet();
    EXPECT_TRUE(m_Values.GetParameterSet().IsValid());
    // The set belongs to the owner and not to one buffer, so after the renewal a value for another
    // channel stores it too.
    m_Values.AddValue(kMinimum, SPQValueBufferValue(At(9, 2), 3), 100);
    EXPECT_EQ(m_Archive.setCalls.size(), 2u);
}

TEST_F(Buffers, FailedParameterSetStaysPending)
{
    // The list holds one result, used up by the first attempt. The fake does not record a failed
    // attempt, so the single entry in setCalls is the retry, with the time of the second value.
    m_Archive.setFailures = {VARNIS_FAILED};
    auto* b = m_Values.GetBuffer(kMean);
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(9, 0), 1), 100), VARNIS_FAILED);
    EXPECT_EQ(b->GetSize(), 1u); // the value is kept in any case
    EXPECT_TRUE(m_Values.GetParameterSet().IsValid());
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(9, 1), 2), 100), VARNIS_OK);
    ASSERT_EQ(m_Archive.setCalls.size(), 1u);
    EXPECT_EQ(m_Archive.setCalls[0].time, At(9, 1));
    EXPECT_FALSE(m_Values.GetParameterSet().IsValid());
}

TEST_F(Buffers, FailedStoreKeepsTheValuesInOrderForTheNextFlush)
{
    m_Values.SetSpan(kMean, CPQMSecTimeSpan(600, 0));
    auto* b = Fill(kMean, {{At(12, 0), 1}, {At(12, 10), 2}});
    // One failure, used up by the first flush. The values have to stay in order, because the retry
    // joins them with the later 12:20 into one run of three.
    m_Archive.sampleFailures = {VARNIS_EXCEPTION};
    EXPECT_EQ(b->Flush(1), VARNIS_EXCEPTION);
    EXPECT_EQ(b->GetSize(), 2u);
    b->Add(SPQValueBufferValue(At(12, 20), 3), 0);
    EXPECT_EQ(b->Flush(1), VARNIS_OK);
    ASSERT_EQ(m_Archive.sampleCalls.size(), 1u);
    const auto& s = m_Archive.sampleCalls[0].samples;
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].GetNrOfValues(), 3u);
    EXPECT_EQ(s[0].GetFLOATArray()[0], 1.0f);
    EXPECT_EQ(s[0].GetFLOATArray()[2], 3.0f);
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST_F(Buffers, AStoreThatKeepsFailingDropsTheOldestBeyondTheBound)
{
    const size_t bound = CArrayPQValueBufferValues::kMaxKeptValues;
    const size_t extra = 250;
    // Enough failures for one store attempt per Add. Attempts begin at 100 values, so the first 99
    // adds use none and some failures are left over; they must be cleared before the last flush
    // can succeed.
    m_Archive.sampleFailures.assign(bound + extra, VARNIS_EXCEPTION);
    m_Values.InvalidateParameterSet();
    // One value per second with a span of 1 s keeps the surviving values in one unbroken run,
    // hence the single sample at the end.
    m_Values.SetSpan(kMean, CPQMSecTimeSpan(1, 0));
    CArrayPQValueBufferValues* b = m_Values.GetBuffer(kMean);
    for (size_t n = 0; n < bound + extra; ++n)
        b->Add(SPQValueBufferValue(At(0, 0) + CPQMSecTimeSpan(uint32_t(n), 0), float(n)), 100);
    EXPECT_EQ(b->GetSize(), bound);
    EXPECT_EQ(b->GetDroppedCount(), extra);
    // Values 0 to 249 are dropped, so the front is 250 and the newest value is still at the back.
    EXPECT_EQ(b->GetAt(0).m_fValue, float(extra)); // the oldest went
    EXPECT_EQ(b->GetAt(bound - 1).m_fValue, float(bound + extra - 1));
    m_Archive.sampleFailures.clear();
    EXPECT_EQ(b->Flush(1), VARNIS_OK); // the archive is back: what was kept is stored
    ASSERT_EQ(m_Archive.sampleCalls.size(), 1u);
    ASSERT_EQ(m_Archive.sampleCalls[0].samples.size(), 1u);
    EXPECT_EQ(m_Archive.sampleCalls[0].samples[0].GetNrOfValues(), bound);
    EXPECT_EQ(b->GetSize(), 0u);
}

// The bound never keeps the second half of an event whose first half it
// dropped: the archive, back, gets whole events only.
TEST_F(Buffers, TheBoundDropsBothHalvesOfAnEvent)
{
    const size_t bound = CArrayPQValueBufferValues::kMaxKeptValues;
    m_Archive.sampleFailures.assign(bound + 3, VARNIS_EXCEPTION);
    m_Values.InvalidateParameterSet();
    CArrayPQValueBufferValues* b = m_Values.GetBuffer(kEvent);
    // Pairs at seconds 0, 1, 2 ... (n, then n + 0.5), and the first half of
    // one more: three values beyond the bound, the third the first half of
    // pair 1.
    const uint32_t pairs = uint32_t(bound / 2 + 1);
    for (uint32_t n = 0; n < pairs; ++n) {
        const CPQUTCTimeStamp t = At(0, 0) + CPQMSecTimeSpan(n, 0);
        b->Add(SPQValueBufferValue(t, float(n)), 100);
        b->Add(SPQValueBufferValue(t, float(n) + 0.5f), 100);
    }
    b->Add(SPQValueBufferValue(At(0, 0) + CPQMSecTimeSpan(pairs, 0), float(pairs)), 100);
    // For an even bound, bound + 3 values come in. Dropping just the three in excess would leave
    // the second half of pair 1 in front, so a fourth goes with them and bound - 1 remain.
    EXPECT_EQ(b->GetDroppedCount(), 4u);
    EXPECT_EQ(b->GetSize(), bound - 1);
    m_Archive.sampleFailures.clear();
    EXPECT_EQ(b->Flush(1), VARNIS_OK);
    const std::vector<SEvent> e = Events(0);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].GetPreviousValue(), 2.0f) << "the first stored event";
    EXPECT_EQ(Bits(e[0].GetActualValue()), Bits(2.5f));
    // Pairs 0 and 1 are gone, which leaves pairs - 2 whole events plus the open one that the
    // forced flush adds.
    ASSERT_EQ(e.size(), pairs - 1u);
    // Event k comes from pair k + 2. The loop stops before the last event, whose actual value is
    // the invalid pattern and would fail a float comparison.
    for (uint32_t k = 0; k + 1 < e.size(); ++k) {
        ASSERT_EQ(e[k].GetTimeStamp(), At(0, 0) + CPQMSecTimeSpan(k + 2, 0)) << k;
        ASSERT_EQ(e[k].GetPreviousValue(), float(k + 2)) << k;
        ASSERT_EQ(e[k].GetActualValue(), float(k + 2) + 0.5f) << k;
    }
    EXPECT_EQ(e.back().GetPreviousValue(), float(pairs)); // the open one, forced
}

TEST_F(Buffers, FailedEventStoreFormsTheSameEventsAgain)
{
    auto* b = Fill(kEvent, {{At(10, 0), 230}, {At(10, 0), 240}, {At(10, 5), 231}});
    m_Archive.sampleFailures = {VARNIS_FAILED};
    EXPECT_EQ(b->Flush(0), VARNIS_FAILED);
    // All three values are still there, not just the open half, so the second flush can pair 230
    // with 240 again.
    EXPECT_EQ(b->GetSize(), 3u);
    EXPECT_EQ(b->Flush(0), VARNIS_OK);
    EXPECT_EQ(Events(0).size(), 1u);
    EXPECT_EQ(b->GetSize(), 1u);
}

TEST_F(Buffers, FlushAllWritesEveryBuffer)
{
    Fill(kMean, {{At(1, 0), 1}});
    Fill(kMinimum, {{At(1, 0), 2}});
    // Two channels have a buffer with values, and each is written by a store call of its own.
    m_Values.FlushAll(1);
    EXPECT_EQ(m_Archive.sampleCalls.size(), 2u);
}

TEST_F(Buffers, WithoutArchiveEveryStoreGives278)
{
    CPQValueBuffer none(nullptr, GetNullGUID(), 0, 0);
    auto* b = none.GetBuffer(kMean);
    // The parameter set is still pending, so Add already needs the archive and reports its
    // absence. The value is kept all the same, and the failed Flush does not remove it.
    EXPECT_EQ(b->Add(SPQValueBufferValue(At(1, 0), 1), 0), VARNIS_INVALID);
    EXPECT_EQ(b->Flush(1), VARNIS_INVALID);
    EXPECT_EQ(b->GetSize(), 1u);
}

TEST_F(Buffers, TimesAndRemoval)
{
    m_Values.SetSpan(kMean, CPQMSecTimeSpan(600, 0));
    auto* b = Fill(kMean, {{At(12, 0), 1}, {At(12, 10), 2}});
    EXPECT_EQ(b->GetStartTime(), At(12, 0));
    // The end is the last time stamp plus the span: 12:10 and 600 s give 12:20.
    EXPECT_EQ(b->GetEndTime(), At(12, 20));
    b->Add(SPQValueBufferValue(At(12, 20), 3), 0);
    // The result is the number of values left, not the number removed. Just 12:00 goes; a value
    // exactly at the given time stays.
    EXPECT_EQ(b->RemoveOlderThan(At(12, 10)), 2);
    EXPECT_EQ(b->GetAt(0).m_fValue, 2.0f);
    // An empty buffer has no first or last value to take a time from, so both ends are invalid
    // time stamps.
    auto* empty = m_Values.GetBuffer(kMinimum);
    EXPECT_TRUE(empty->GetStartTime().IsInvalidTS());
    EXPECT_TRUE(empty->GetEndTime().IsInvalidTS());
}

TEST_F(Buffers, GetSpanCreatesNothingSetSpanDoes)
{
    const SChannelID other(CT_Current, PH_L2, MVT_Mean);
    EXPECT_EQ(m_Values.GetSpan(other), CPQMSecTimeSpan(0, 0));
    // The span may be set before the buffer is first asked for; GetBuffer then hands out one that
    // already has it.
    m_Values.SetSpan(other, CPQMSecTimeSpan(60, 0));
    EXPECT_EQ(m_Values.GetSpan(other), CPQMSecTimeSpan(60, 0));
    EXPECT_EQ(m_Values.GetBuffer(other)->GetSpan(), CPQMSecTimeSpan(60, 0));
}

} // namespace
