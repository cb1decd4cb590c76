// Binary fault transfers whose data look like a telegram's end: on sum
// telegrams a byte 0x03 right behind a byte equal to the sum of the bytes
// before it. A data telegram ends where its byte count says, so packed and
// compressed faults full of such places decode exactly; a byte count too
// small is a format error on both kinds.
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

#include <memory>
#include <string>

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

class R410Counted : public ::testing::TestWithParam<LinkCase> {
protected:
    testsupport::TempDir dir;
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, dir.Path().c_str()};
    std::unique_ptr<sibsim::R410Peer> peer;
    std::unique_ptr<CPort> port;
    CTelqR410Connection* conn = nullptr;

    void SetUp() override
    {
        const LinkCase& c = GetParam();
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
    }
    void TearDown() override
    {
        port.reset();
        if (peer)
            peer->Server().Stop();
    }

    // Transfers `f` from the DAU memory and compares every channel with `wave`.
    void ExpectExactTransfer(const sibsim::R410Fault& f, const sibsim::Channels& wave)
    {
        peer->AddFaultDAU(1, 3, f);
        CR4xyDAUData rec;
        ASSERT_EQ(conn->GetFaultDAU(1, 3, &rec, false, kAll), 0u);
        EXPECT_EQ(peer->Requests().size(), f.data.size() + 2) << "head, data, end: no telegram repeated";
        ASSERT_EQ(rec.GetNrSegments(), 4);
        for (int c = 0; c < 4; ++c) {
            R4xySegmentTp seg{};
            EXPECT_EQ(Samples(rec, c, seg), wave[c]) << "channel " << c + 1;
            EXPECT_EQ(+seg.channel, c + 1);
        }
    }
};

using R410FalseEnds = R410Counted;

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
