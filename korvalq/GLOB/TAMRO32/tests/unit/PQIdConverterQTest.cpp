// The table between device quantity ids and archive channel ids.
#include "Tamro32/channel/PQIdConverterQ.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using tamro::CPQIdConverterQ;
using tamro::SChannelIDNetworkType;
using tamro::SPNUSubIndex;

namespace {

SChannelID Id(unsigned c, unsigned p, unsigned v)
{
    return SChannelID(ECharacteristicType(c), EPhase(p), EMeasurementValueType(v));
}

// PNU, sub-index, variant, network type, power mode, flicker mode.
SPNUSubIndex Key(uint16_t pnu, uint8_t sub, int nt, int variant = 0, int power = 0, int flicker = 0)
{
    // The network type comes before the variant here but after it in the constructor, so that most
    // cases can leave the variant out.
    return SPNUSubIndex(pnu, sub, variant, nt, power, flicker);
}

CPQIdConverterQ& Converter()
{
    return *CPQIdConverterQ::GetInstance();
}

struct ForwardCase {
    SPNUSubIndex key;
    SChannelID id;
};

class Forward : public testing::TestWithParam<ForwardCase> {};

TEST_P(Forward, GivesTheTablesChannelId)
{
    EXPECT_EQ(Converter().GetChannelID(GetParam().key), GetParam().id)
        << std::hex << GetParam().key.GetDWORD() << " gives " << Converter().GetChannelID(GetParam().key).GetDWORD();
}

// The other key parts change the id of one PNU and sub-index. For 400/0 the network types 4, 3 and
// 1 give phases 1, 5 and 12. For 403/7 the power mode turns characteristic 5 into 23, and for
// 1400/1 the variant picks value type 6 or 8.
INSTANTIATE_TEST_SUITE_P(
    Table, Forward,
    testing::Values(ForwardCase{Key(400, 0, 4), Id(1, 1, 3)}, ForwardCase{Key(400, 0, 3), Id(1, 5, 3)},
                    ForwardCase{Key(400, 0, 1), Id(1, 12, 3)}, ForwardCase{Key(403, 7, 4, 0, 1), Id(23, 4, 4)},
                    ForwardCase{Key(403, 7, 4), Id(5, 4, 4)}, ForwardCase{Key(1400, 1, 4, 1), Id(1, 2, 6)},
                    ForwardCase{Key(1400, 1, 4, 0), Id(1, 2, 8)}, ForwardCase{Key(500, 41, 4), Id(257, 1, 4)},
                    ForwardCase{Key(510, 120, 3), Id(552, 9, 5)}, ForwardCase{Key(420, 4, 4, 0, 0, 1), Id(21, 2, 3)},
                    ForwardCase{Key(440, 1, 4, 0, 1), Id(29, 4, 7)}, ForwardCase{Key(402, 2, 3), Id(3, 0, 5)},
                    ForwardCase{Key(1512, 40, 1, 1), Id(552, 13, 6)}, ForwardCase{Key(1406, 3, 3, 0, 1), Id(26, 4, 8)},
                    // not in the table: the empty id
                    ForwardCase{Key(999, 0, 4), SChannelID()}, ForwardCase{Key(400, 0, 2), SChannelID()},
                    ForwardCase{Key(400, 9, 4), SChannelID()}, ForwardCase{Key(420, 0, 4, 0, 1), SChannelID()},
                    ForwardCase{Key(500, 0, 4), SChannelID()}, ForwardCase{Key(1500, 41, 4), SChannelID()}));

TEST(PQIdConverterQ, HoldsEveryKeyOnce)
{
    EXPECT_EQ(Converter().GetCount(), 4326u);
    EXPECT_EQ(Converter().GetWalk().size(), 4326u);
    std::set<uint32_t> keys;
    for (const auto& [key, id] : Converter().GetWalk())
        keys.insert(key);
    // A key that came twice in the walk would make this set smaller than the count.
    EXPECT_EQ(keys.size(), 4326u);
}

TEST(PQIdConverterQ, KeyLayout)
{
    // The PNU fills the low 16 bits, where 400 is 0x190, and the network type starts at bit 25, so
    // type 1 adds 0x02000000.
    EXPECT_EQ(Key(400, 0, 1).GetDWORD(), 0x02000190u);
    // The top byte 0xC7 holds the variant in bit 0, the network type 3 in bits 1 to 5, the power
    // mode in bit 6 and the flicker mode in bit 7. Clearing the power mode takes away 0x40, which
    // leaves 0x87.
    SPNUSubIndex k(0xC7051234u);
    EXPECT_EQ(k.GetPNU(), 0x1234);
    EXPECT_EQ(k.GetSubIndex(), 5);
    EXPECT_EQ(k.GetVariant(), 1);
    EXPECT_EQ(k.GetNetworkType(), 3);
    EXPECT_EQ(k.GetPowerMode(), 1);
    EXPECT_EQ(k.GetFlickerMode(), 1);
    k.SetPowerMode(0);
    EXPECT_EQ(k.GetDWORD(), 0x87051234u);
    // network types 2 and 5 to 31 read as unknown
    EXPECT_EQ(SPNUSubIndex(400, 0, 0, 2, 0, 0).GetNetworkType(), 0);
    EXPECT_EQ(SPNUSubIndex(400, 0, 0, 31, 0, 0).GetNetworkType(), 0);
    EXPECT_EQ(SChannelIDNetworkType(Id(1, 1, 3), 2 << 1).GetNetworkType(), 0);
    // The flag byte is laid out like the top byte of a key: 0xC9 has bits 7 and 6 set for the two
    // modes and 4 in the network type bits.
    SChannelIDNetworkType both(Id(1, 1, 3), 0xC9);
    EXPECT_EQ(both.GetNetworkType(), 4);
    EXPECT_EQ(both.GetPowerMode(), 1);
    EXPECT_EQ(both.GetFlickerMode(), 1);
}

// Leaves the power mode bit at 0 in every query it builds.
SChannelIDNetworkType Rev(const SChannelID& id, int nt, int flicker = 0)
{
    return SChannelIDNetworkType(id, uint8_t(nt << 1 | (flicker ? 0x80 : 0)));
}

// Network type and flicker mode must match, or the empty key comes back. The power mode need not:
// the query for Id(23, 4, 4) leaves it at 0 and still finds the key that has it set.
TEST(PQIdConverterQ, ReverseLookup)
{
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(1, 1, 3), 4)), Key(400, 0, 4));
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(1, 1, 3), 3)), SPNUSubIndex());
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(20, 1, 3), 4, 1)), Key(420, 0, 4, 0, 0, 1));
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(20, 1, 3), 4, 0)), SPNUSubIndex());
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(23, 4, 4), 4)), Key(403, 7, 4, 0, 1));
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(1, 2, 6), 4)), Key(1400, 1, 4, 1));
}

// Several keys can share one id here, so the answer depends on the order of the walk. A change to
// that order changes which PNU is returned.
TEST(PQIdConverterQ, SinglePhaseHarmonicsTakeTheWalksFirstKey)
{
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(257, 12, 3), 1)), Key(502, 1, 1));
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(257, 12, 8), 1)), Key(1502, 1, 1));
    EXPECT_EQ(Converter().GetPNUSubIndex(Rev(Id(513, 13, 6), 1)), Key(1512, 1, 1, 1));
    // current harmonics: 511, except the sub-indices whose bucket is the last
    const std::set<unsigned> to512 = {13, 30, 47, 64, 81, 98, 115};
    for (unsigned s = 1; s <= 120; ++s) {
        // The 120 sub-indices are three blocks of 40, one for each value type. Sub-index 41 gives
        // h = 1 and v = 1, and so asks for Id(513, 13, 4).
        unsigned h = (s - 1) % 40 + 1, v = (s - 1) / 40;
        SPNUSubIndex k = Converter().GetPNUSubIndex(Rev(Id(512 + h, 13, 3 + v), 1));
        EXPECT_EQ(k.GetSubIndex(), s);
        EXPECT_EQ(k.GetPNU(), to512.count(s) ? 512 : 511) << "sub-index " << s;
        SPNUSubIndex u = Converter().GetPNUSubIndex(Rev(Id(256 + h, 12, 3 + v), 1));
        EXPECT_EQ(u.GetPNU(), 502) << "sub-index " << s;
    }
}

TEST(PQIdConverterQ, IndexEqualsTheWalkForEveryIdAndFlag)
{
    std::set<uint32_t> ids;
    for (const auto& [key, id] : Converter().GetWalk())
        ids.insert(id.GetDWORD());
    // Two ids are added besides those of the table, the second being the empty one. The lower
    // bound on found at the end makes allowance for both.
    ids.insert(Id(1, 1, 5).GetDWORD());
    ids.insert(SChannelID().GetDWORD());
    size_t found = 0;
    // Each id is asked with 18 flag bytes: network types 0 to 5, including ones that read as
    // unknown, each with no mode, with flicker, and with power plus bit 0.
    for (uint32_t dw : ids)
        for (int nt = 0; nt <= 5; ++nt)
            for (uint8_t modes : {0x00, 0x80, 0x41}) {
                SChannelIDNetworkType q(SChannelID(dw), uint8_t(nt << 1 | modes));
                SPNUSubIndex indexed = Converter().GetPNUSubIndex(q);
                ASSERT_EQ(indexed, Converter().GetPNUSubIndexByWalk(q))
                    << std::hex << dw << " flags " << unsigned(nt << 1 | modes);
                // A PNU of 0 marks the empty key. This counts successful queries, so one id can
                // add more than one.
                found += indexed.GetPNU() != 0;
            }
    // every key's own id finds a key (its own or a twin's)
    EXPECT_GE(found, ids.size() - 2);
}

TEST(PQIdConverterQ, FirstCallsFromManyThreadsShareOneTable)
{
    // The vector has its full size before the threads start, and each thread writes only its own
    // slot, so no lock is needed. The slots are read after the joins.
    std::vector<const CPQIdConverterQ*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing n while the threads run.
    for (size_t n = 0; n < seen.size(); ++n)
        threads.emplace_back([&seen, n] { seen[n] = CPQIdConverterQ::GetInstance(); });
    for (auto& t : threads)
        t.join();
    for (const auto* c : seen)
        EXPECT_EQ(c, seen.front());
}

} // namespace
