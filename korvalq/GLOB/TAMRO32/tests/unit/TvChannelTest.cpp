// Channels, channel groups and the remapping of device quantity ids.
#include "Tamro32/buffer/PQValueBuffer.h"
#include "Tamro32/channel/TvChannel.h"

#include "common/FakeArchiveWriter.h"

#include "Varnis/texts/VarnisTextManager.h"

#include <gtest/gtest.h>

#include <set>

using namespace tamro;
using tamrotest::At;
using tamrotest::FakeArchiveWriter;

namespace {

SChannelID Id(unsigned c, unsigned p, unsigned v)
{
    return SChannelID(ECharacteristicType(c), EPhase(p), EMeasurementValueType(v));
}

// The channel id with network type of a device quantity id.
SChannelIDNetworkType FromDevice(uint16_t pnu, uint8_t sub, int nt, int variant = 0)
{
    // The flags go along with the channel id because the id alone does not carry the network type;
    // TvChannel and TvChnGroup take both in one object.
    SPNUSubIndex key(pnu, sub, variant, nt, 0, 0);
    return SChannelIDNetworkType(CPQIdConverterQ::GetInstance()->GetChannelID(key), key.GetFlags());
}

// The expected values show how a key is packed. The high word is a group number times 512, whose
// low nine bits stay free for a harmonic number; the low word is (phase * 4 | value type) * 4,
// with bit 0 as event flag. For 400/4, sub-index 4 = 1 * 3 + 1 means value type 1 and phase 1, so
// the low word is (4 | 1) * 4 = 0x14, and group 401 gives 401 * 512 mod 65536 = 0x2200.
TEST(fnReMapID, GroupsAndMembers)
{
    EXPECT_EQ(fnReMapID(400, 4), 0x22000014u);
    EXPECT_EQ(TvChannel::GetLinkID(fnReMapID(400, 4)), 1);
    // Sub-index 2 is value type 0 of phase 2: (2 * 4 | 0) * 4 = 32, and the event flag makes it
    // 33.
    EXPECT_EQ(fnReMapID(1400, 2) & 0xFFFF, 33u);
    // The product is wider than 16 bits, so only the group's low seven bits survive: 402 and 274
    // would give the same high word.
    EXPECT_EQ(fnReMapID(1400, 2) >> 16, (402u * 512) % 65536);
    EXPECT_EQ(fnReMapID(420, 4) >> 16, (451u * 512) % 65536);
    EXPECT_EQ(fnReMapID(420, 1) >> 16, (446u * 512) % 65536);
    EXPECT_EQ(fnReMapID(441, 1) >> 16, (466u * 512) % 65536);
    EXPECT_EQ(fnReMapID(442, 5) >> 16, (470u * 512) % 65536);
}

TEST(fnReMapID, PnuOfNoGroupGivesZeros)
{
    EXPECT_EQ(fnReMapID(999, 7), 0u);
    EXPECT_EQ(fnReMapID(1999, 7), 1u); // only the event flag
    EXPECT_EQ(fnReMapID(6095, 3), 1u);
}

// Sub-index s of a harmonic pnu holds order (s - 1) % 40 + 1 and value type (s - 1) / 40, while
// the phase comes from the pnu. The link id is order + 40 * value type + 120 * phase.
TEST(fnReMapID, HarmonicsSplitFortyPerValueType)
{
    // sub-index 41: harmonic 1 of the second value type
    uint32_t k = fnReMapID(501, 41);
    EXPECT_EQ(k >> 16, (500u * 512 + 1) % 65536);
    EXPECT_EQ(TvChannel::GetLinkID(k), 1 + 40 + 120);
    // The same order and phase with another value type must stay apart: the link ids are 41 and 1.
    EXPECT_NE(TvChannel::GetLinkID(fnReMapID(500, 41)), TvChannel::GetLinkID(fnReMapID(500, 1)));
    // The upper end of the range: order 40, value type 2 and phase 2 add up to 360.
    EXPECT_EQ(TvChannel::GetLinkID(fnReMapID(512, 120)), 40 + 80 + 240);
    // every sub-index of a phase gives a link id of its own
    std::set<uint16_t> ids;
    // Three phases of 120 sub-indices insert 360 ids; the set drops duplicates, so a single clash
    // would make it smaller.
    for (unsigned p = 0; p < 3; ++p)
        for (unsigned s = 1; s <= 120; ++s)
            ids.insert(TvChannel::GetLinkID(fnReMapID(uint16_t(510 + p), uint8_t(s))));
    EXPECT_EQ(ids.size(), 360u);
}

TEST(TvChannel, LinkIdOfAHarmonicKey)
{
    // Order 7, phase 2, value type 1: 7 + 40 * 1 + 120 * 2 = 287.
    unsigned long key = (7ul << 16) | ((2ul * 4 | 1) * 4);
    EXPECT_EQ(TvChannel::GetLinkID(key), 287);
    // Without a harmonic number the link id is the value type alone; the phase 2 in this key
    // leaves no trace.
    EXPECT_EQ(TvChannel::GetLinkID((2ul * 4 | 2) * 4), 2);
}

TEST(TvChannel, WithoutBufferAddValueChangesNothing)
{
    TvChannel c(nullptr, TvRange(0, 10), FromDevice(400, 3, 4), nullptr);
    EXPECT_EQ(c.AddValue(TvValue(5.0f, At(12, 0))), 6);
    // Starts with a value and a valid stamp, so the checks below prove that GetLastValue
    // overwrites its argument even when nothing was ever added.
    TvValue last(1.0f, At(1, 0));
    c.GetLastValue(last);
    EXPECT_EQ(last.GetValue(), 0.0f);
    EXPECT_TRUE(last.GetPQUTCTimeStamp().IsInvalidTS());
}

// The stamp moves back by the buffer's span: 600 s taken from 12:10 gives 12:00. Archive, buffers
// and channel are declared in this order because each gets a pointer to the one before it and
// locals are destroyed in reverse.
TEST(TvChannel, MeanTypesAreStampedOneSpanEarlier)
{
    FakeArchiveWriter archive;
    CPQValueBuffer values(&archive, GetNullGUID(), 0, 0);
    SChannelIDNetworkType id = FromDevice(400, 3, 4); // minimum, L1-N
    ASSERT_EQ(id.GetChannelID(), Id(1, 1, 4));
    CArrayPQValueBufferValues* buffer = values.GetBuffer(id.GetChannelID());
    // The span has to be set before AddValue, since it is what the stamp is shifted by.
    buffer->SetSpan(CPQMSecTimeSpan(600, 0));
    TvChannel c(nullptr, TvRange(), id, buffer);
    EXPECT_EQ(c.AddValue(TvValue(230.5f, At(12, 10))), VARNIS_OK);
    TvValue last;
    c.GetLastValue(last);
    EXPECT_EQ(last.GetPQUTCTimeStamp(), At(12, 0));
    EXPECT_EQ(last.GetValue(), 230.5f);
    // The buffer must hold the shifted stamp as well, not just the channel's own last value.
    ASSERT_EQ(buffer->GetSize(), 1u);
    EXPECT_EQ(buffer->GetAt(0).m_TimeStamp, At(12, 0));
}

// The counterpart of the test above: the span is again 600 s, but for an event type 12:10 stays
// 12:10, both in the last value and in the buffer.
TEST(TvChannel, EventTypesKeepTheirStamp)
{
    FakeArchiveWriter archive;
    CPQValueBuffer values(&archive, GetNullGUID(), 0, 0);
    SChannelIDNetworkType id = FromDevice(1400, 0, 4); // extreme-value event
    ASSERT_EQ(id.GetChannelID().GetMeasurementValueType(), MVT_ExtremeEvent);
    CArrayPQValueBufferValues* buffer = values.GetBuffer(id.GetChannelID());
    buffer->SetSpan(CPQMSecTimeSpan(600, 0));
    TvChannel c(nullptr, TvRange(), id, buffer);
    c.AddValue(TvValue(1.0f, At(12, 10)));
    TvValue last;
    c.GetLastValue(last);
    EXPECT_EQ(last.GetPQUTCTimeStamp(), At(12, 10));
    EXPECT_EQ(buffer->GetAt(0).m_TimeStamp, At(12, 10));
}

TEST(TvChannel, ValueTypeFromTheDeviceQuantityId)
{
    struct Case {
        SChannelIDNetworkType id;
        unsigned long type;
    };
    // Pnu 403 and its event form 1403 give the same type. The last case bypasses the converter
    // with a characteristic set by hand, and expects 1.
    for (const Case& k : {Case{FromDevice(1501, 5, 4, 1), 3}, Case{FromDevice(440, 1, 4), 5},
                          Case{FromDevice(403, 2, 4), 1}, Case{FromDevice(1403, 2, 4), 1},
                          Case{FromDevice(511, 90, 3), 3}, Case{SChannelIDNetworkType(Id(99, 0, 3), 8), 1}}) {
        TvChannel c(nullptr, TvRange(), k.id, nullptr);
        EXPECT_EQ(c.GetValueType(), k.type) << std::hex << k.id.GetChannelID().GetDWORD();
    }
}

TEST(TvChannel, DestroyingAChannelDropsItsLinks)
{
    class Evaluator : public GvUpdateEvaluator {
    public:
        // Collects the link ids that come back when a sender goes away.
        std::vector<int> deleted;

    private:
        void OnDeleteReceived(int id) override { deleted.push_back(id); }
    } e;
    // Held by pointer so that the channel can be destroyed before the evaluator and the checks.
    auto c = std::make_unique<TvChannel>(nullptr, TvRange(), FromDevice(400, 0, 4), nullptr);
    // 11 is chosen by the caller; the same number must come back in OnDeleteReceived.
    e.CreateUpdateLink(11, c->GetUpdSnd());
    EXPECT_EQ(c->ReportUpdateReceivedValues(), VARNIS_OK);
    c.reset();
    EXPECT_EQ(e.deleted, std::vector<int>{11});
    EXPECT_EQ(e.GetLinkCount(), 0u);
}

TEST(TvChnGroup, EmptyGroup)
{
    TvQuantity q;
    TvChnGroup g(&q, TvRange(1, 2), FromDevice(400, 0, 4));
    EXPECT_EQ(g.GetExtraQuantity(), "???");
    // The group's own id does not count here: without a channel the type is 0, though a channel
    // with this very id gives 1 in the next test.
    EXPECT_EQ(g.GetValueType(), 0u);
    EXPECT_EQ(g.Description(), " ???"); // no quantity resources here: empty name
    EXPECT_EQ(g.GetFirstChn(), nullptr);
}

// The order of the AddChn calls matters: the first channel replaces the group's range, and the
// wider -9 to 9 of the second does not extend it. The channels are locals passed by plain pointer,
// so the group must not delete them.
TEST(TvChnGroup, FirstChannelSetsTheRangeAndTheData)
{
    TvQuantity q;
    TvChnGroup g(&q, TvRange(0, 0), FromDevice(400, 0, 4));
    TvChannel a(nullptr, TvRange(-5, 5), FromDevice(400, 0, 4), nullptr);
    TvChannel b(nullptr, TvRange(-9, 9), FromDevice(400, 3, 4), nullptr);
    a.SetExtraQuantity("L1");
    g.AddChn(&a);
    g.AddChn(&b);
    EXPECT_EQ(g.GetRange(), TvRange(-5, 5));
    EXPECT_EQ(g.GetFirstChn(), &a);
    EXPECT_EQ(g.GetExtraQuantity(), "L1");
    EXPECT_EQ(g.GetValueType(), 1u);
}

// A harmonic gets the text without its order, a voltage gets its phase appended, and phase 255 or
// a frequency gives the bare characteristic.
TEST(TvChnGroup, DescriptionFromTheArchiveTexts)
{
    TvQuantity q;
    struct Case {
        SChannelID first;
        std::string text;
    };
    for (const Case& k : {Case{Id(300, 12, 3), CVarnisTextManager::GetText(CT_HarmonicVoltageNoOrder)},
                          Case{Id(600, 9, 3), CVarnisTextManager::GetText(CT_HarmonicCurrentNoOrder)},
                          Case{Id(1, 2, 3), CVarnisTextManager::GetText(CT_Voltage) + " " +
                                                CVarnisTextManager::GetText(PH_L2N)},
                          Case{Id(1, 255, 3), CVarnisTextManager::GetText(CT_Voltage)},
                          Case{Id(3, 0, 3), CVarnisTextManager::GetText(CT_Frequency)}}) {
        TvChnGroup g(&q, TvRange(), SChannelIDNetworkType(k.first, 8));
        TvChannel c(nullptr, TvRange(), SChannelIDNetworkType(k.first, 8), nullptr);
        g.AddChn(&c);
        EXPECT_EQ(g.Description(), k.text);
        // The expected texts come from the text manager too, so without this check an empty lookup
        // would match an empty description.
        EXPECT_FALSE(k.text.empty());
    }
}

TEST(TvChnGroup, AddAllSenderLinksEveryMemberWithItsLinkId)
{
    class Evaluator : public GvUpdateEvaluator {
    public:
        // Link ids in the order in which the reports arrive.
        std::vector<int> reports;

    private:
        EVarnisErrors OnUpdateReceivedValues(int id, GvObject*, GvUpdateMessage*) override
        {
            reports.push_back(id);
            return VARNIS_OK;
        }
    } e;
    TvQuantity q;
    TvChnGroup g(&q, TvRange(), FromDevice(400, 0, 4));
    // These two carry no harmonic number, so their link ids are the value types: sub-index 1 = 0 *
    // 3 + 1 gives 0 and 7 = 2 * 3 + 1 gives 2.
    TvChannel mean(nullptr, TvRange(), FromDevice(400, 1, 4), nullptr);
    TvChannel max(nullptr, TvRange(), FromDevice(400, 7, 4), nullptr);
    TvChannel h(nullptr, TvRange(), FromDevice(511, 47, 4), nullptr);
    g.AddChn(&mean);
    g.AddChn(&max);
    g.AddChn(&h);
    // Called after the AddChn calls, as it links the channels that the group holds by then.
    g.AddAllSender(&e);
    EXPECT_EQ(e.GetLinkCount(), 3u);
    mean.ReportUpdateReceivedValues();
    max.ReportUpdateReceivedValues();
    h.ReportUpdateReceivedValues();
    // sub 47: harmonic 7 of the second value type, phase 1
    EXPECT_EQ(e.reports, (std::vector<int>{0, 2, 7 + 40 + 120}));
}

} // namespace
