// Binary fault transfers whose data look like a telegram's end: on sum
// telegrams a byte 0x03 right behind a byte equal to the sum of the bytes
// before it. A data telegram ends where its byte count says, so packed and
// compressed faults full of such places decode exactly; a byte count too
// small is a format error on both kinds. A data telegram spoilt once on the
// line (its count garbled, noise in front of it) costs at most one retry.
#include "common/R410FaultKit.h"
#include "common/R410PtyLink.h"

#include "sibsim/R410Peer.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/TCPPort.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelquistResults.h"

#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace comm;
using namespace r410kit;

namespace {

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr int kAddress = 2;

struct LinkCase {
    int semantic;  // 16 CRC telegrams, 17 sum telegrams
    bool twelve;
    bool tcp;
    const char* name;
};

class R410Link : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, dir.Path().c_str()};
    std::unique_ptr<sibsim::R410Peer> peer;
    std::unique_ptr<CPort> port;
    CTelqR410Connection* conn = nullptr;

    void Open(const LinkCase& c)
    {
        peer = std::make_unique<sibsim::R410Peer>(c.semantic == 16, c.twelve ? "pass1234" : "", kAddress);
        if (c.tcp) {
            uint16_t bound = 0;
            ASSERT_EQ(peer->Server().StartTcp(0, bound), 0);
            ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
            const std::string cfg = "Service=" + std::to_string(bound);
            CPort* made = nullptr;
            ASSERT_EQ(CPort::CreateAndInitPort("TCP", cfg.c_str(), made), 0u);
            port.reset(made);
            ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        } else {
            ASSERT_TRUE(OpenPtyPort(peer->Server(), 115200, port));
        }
        CConnection* made = nullptr;
        ASSERT_EQ(port->CreateConn(c.semantic, kAddress, 0, made), 0u);
        conn = dynamic_cast<CTelqR410Connection*>(made);
        ASSERT_NE(conn, nullptr);
        conn->SetTypeAndPassword(c.twelve, "pass1234");
        // The line's first job, and its resync, before what a test counts.
        R410TimeTp first{};
        ASSERT_EQ(conn->GetTime(&first), 0u);
        peer->ClearRequests();
    }
    void TearDown() override
    {
        port.reset();
        if (peer)
            peer->Server().Stop();
    }

    // Transfers `f` from the DAU memory and compares every channel with
    // `wave`; `repeats` telegrams go out twice.
    void ExpectExactTransfer(const sibsim::R410Fault& f, const sibsim::Channels& wave, size_t repeats = 0)
    {
        peer->AddFaultDAU(1, 3, f);
        CR4xyDAUData rec;
        ASSERT_EQ(conn->GetFaultDAU(1, 3, &rec, false, kAll), 0u);
        EXPECT_EQ(peer->Requests().size(), f.data.size() + 2 + repeats) << "head, data, end and the repeats";
        ASSERT_EQ(rec.GetNrSegments(), 4);
        for (int c = 0; c < 4; ++c) {
            R4xySegmentTp seg{};
            EXPECT_EQ(Samples(rec, c, seg), wave[c]) << "channel " << c + 1;
            EXPECT_EQ(+seg.channel, c + 1);
        }
    }
    // The fault requests that went out, by telegram number.
    std::map<int, int> TriesByTelegram() const { return FaultTries(peer->Requests()); }
};

class R410Counted : public R410Link, public ::testing::WithParamInterface<LinkCase> {
protected:
    void SetUp() override { Open(GetParam()); }
};

using R410FalseEnds = R410Counted;

// A data reply spoilt on the line the way `spoil` does it.
struct LineFaultCase {
    const char* name;
    LinkCase link;
    int telegram;
    sibsim::R410Peer::Spoil spoil;
    int triesOnce;        // of the spoilt telegram when it is spoilt once
    uint32_t resultAlways;  // when every reply to it is spoilt
};

void PrintTo(const LineFaultCase& c, std::ostream* os) { *os << c.name; }

class R410LineFault : public R410Link, public ::testing::WithParamInterface<LineFaultCase> {
protected:
    void SetUp() override { Open(GetParam().link); }
    // 15 data telegrams of 0xF0 bytes, or 10 on the 8-bit kind.
    sibsim::R410Fault Fault() const { return GetParam().link.twelve ? Packed12(600, 40) : Samples8(300, 120); }
    // The samples the record holds: the 8-bit kind's less 128.
    sibsim::Channels Samples() const
    {
        if (GetParam().link.twelve)
            return Wave(600, 1800, 0, -2048, 2047);
        sibsim::Channels wave = Wave(300, 100, 128, 0, 255);
        for (std::vector<int>& channel : wave)
            for (int& v : channel)
                v -= 128;
        return wave;
    }
};

// The count 0x00F0 reads 0x053C on the line (0xF0 reads 0xFF on the 8-bit
// kind).
std::string CountGarbled(const std::string& tg) { return std::string(tg).replace(8, 4, "053C"); }
std::string CountGarbled8(const std::string& tg) { return std::string(tg).replace(8, 2, "FF"); }

// STX 'a' in front: the look-alike start's count is read from the real
// telegram's head ("0A00" for telegram 10).
std::string NoiseInFront(const std::string& tg) { return std::string("\x02" "a") + tg; }

} // namespace

TEST_P(R410FalseEnds, PackedDataFullOfFalseEndsDecodeExactly)
{
    sibsim::Channels wave = Wave(1200, 1800, 0, -2048, 2047);
    PlantFalseEnds(wave, 100, 25, kAddress);
    sibsim::R410Fault f = Packed12(1200, 100);
    f.data = sibsim::EncodePacked(wave, 100);
    ASSERT_GE(FalseEnds(f, kAddress), 48u) << "one in every 25 groups, in all 12 data telegrams";
    ExpectExactTransfer(f, wave);
}

TEST_P(R410FalseEnds, ACompressedFaultOf3000SamplesWithSeveralFalseEnds)
{
    const sibsim::R410Fault f = Compressed12(3000, 217, 3);
    ASSERT_EQ(f.data.size(), 34u);
    ASSERT_GE(FalseEnds(f, kAddress), 4u) << "the data hold several";
    ExpectExactTransfer(f, Wave(3000, 1800, 0, -2048, 2047));
}

TEST_P(R410Counted, AByteCountTooSmallIsAFormatError)
{
    const bool twelve = GetParam().twelve;
    const sibsim::R410Fault f = twelve ? Packed12(600, 100) : Samples8(300, 100);
    peer->AddFaultDAU(1, 1, f);
    for (int telegram : {1, 3}) {
        peer->SetShortByteCount(telegram);
        CR4xyDAUData rec;
        EXPECT_EQ(conn->GetFaultDAU(1, 1, &rec, false, kAll), TelquistInternas::kErrTqFormat) << telegram;
        EXPECT_EQ(rec.GetHeadData(), nullptr) << telegram;
        EXPECT_EQ(rec.GetNrSegments(), 0) << telegram;
        const std::string last = peer->Requests().back();
        EXPECT_EQ(last.substr(last.size() - 20, 4), "000" + std::to_string(telegram)) << "ends at that telegram";
    }
    peer->SetShortByteCount(0);
    CR4xyDAUData rec;
    EXPECT_EQ(conn->GetFaultDAU(1, 1, &rec, false, kAll), 0u) << "the fault itself is sound";
    EXPECT_EQ(rec.GetNrSegments(), 4);
}

TEST_P(R410LineFault, ADataReplySpoiltOnceCostsAtMostOneRetry)
{
    const LineFaultCase& c = GetParam();
    const sibsim::R410Fault f = Fault();
    ASSERT_EQ(f.data[0].size(), 0xF0u);
    peer->SpoilDataReply(c.telegram, 1, c.spoil);
    ExpectExactTransfer(f, Samples(), c.triesOnce - 1);
    const std::map<int, int> tries = TriesByTelegram();
    for (int n = 0; n <= static_cast<int>(f.data.size()) + 1; ++n) {
        const auto it = tries.find(n);
        EXPECT_EQ(it == tries.end() ? 0 : it->second, n == c.telegram ? c.triesOnce : 1) << "telegram " << n;
    }
}

TEST_P(R410LineFault, ADataReplySpoiltOnEveryTry)
{
    const LineFaultCase& c = GetParam();
    peer->AddFaultDAU(1, 3, Fault());
    peer->SpoilDataReply(c.telegram, 5, c.spoil);
    CR4xyDAUData rec;
    EXPECT_EQ(conn->GetFaultDAU(1, 3, &rec, false, kAll), c.resultAlways);
    if (c.resultAlways == 0) {
        EXPECT_EQ(rec.GetNrSegments(), 4);
        return;
    }
    EXPECT_EQ(rec.GetHeadData(), nullptr);
    EXPECT_EQ(rec.GetNrSegments(), 0);
    const std::map<int, int> tries = TriesByTelegram();
    ASSERT_FALSE(tries.empty());
    EXPECT_EQ(tries.rbegin()->first, c.telegram) << "ends at that telegram";
    EXPECT_EQ(tries.rbegin()->second, 5) << "after all its tries";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, R410LineFault,
    ::testing::Values(
        LineFaultCase{"CountGarbledSum", {17, true, false, "SumPty"}, 1, CountGarbled, 2, TelquistInternas::kErrTqFormat},
        LineFaultCase{"CountGarbledCrc", {16, true, false, "CrcPty"}, 1, CountGarbled, 2, TelquistInternas::kErrTqFormat},
        LineFaultCase{"CountGarbledEightBit", {17, false, false, "EightBitSum"}, 3, CountGarbled8, 2,
                      TelquistInternas::kErrTqFormat},
        LineFaultCase{"NoiseInFrontSum", {17, true, false, "SumPty"}, 10, NoiseInFront, 1, 0},
        LineFaultCase{"NoiseInFrontCrc", {16, true, false, "CrcPty"}, 10, NoiseInFront, 1, 0},
        LineFaultCase{"NoiseInFrontOfTheFirst", {17, true, false, "SumPty"}, 1, NoiseInFront, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(TwelveBit, R410FalseEnds,
                         ::testing::Values(LinkCase{17, true, false, "SumPty"}, LinkCase{17, true, true, "SumTcp"},
                                           LinkCase{16, true, false, "CrcPty"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Kinds, R410Counted,
                         ::testing::Values(LinkCase{17, true, false, "TwelveBitSum"},
                                           LinkCase{16, true, false, "TwelveBitCrc"},
                                           LinkCase{17, false, false, "EightBitSum"},
                                           LinkCase{16, false, false, "EightBitCrc"}),
                         [](const auto& info) { return std::string(info.param.name); });
