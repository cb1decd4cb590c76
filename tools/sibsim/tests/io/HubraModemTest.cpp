// The concentrator connection on a modem line to ISDN: packet mode with
// segments of 2040 bytes, behind the fake modem's CONNECT.
#include "sibsim/HubraPeer.h"

#include "Comm/CommResults.h"
#include "Comm/HUBRAConnection.h"
#include "Comm/HUBRAProtocol.h"
#include "Comm/TAPIApp.h"
#include "Comm/TAPIPort.h"
#include "Util/GlbMem.h"
#include "fakemodem/Modem.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace comm;

namespace {

class IsdnPort : public CTAPIPort {
public:
    explicit IsdnPort(CTAPIApp& app) : CTAPIPort(app) {}
    // Destroy() runs here, while the object is still an IsdnPort and its CTAPIPort part is whole.
    ~IsdnPort() override { Destroy(); }
};

// Byte i is i * 5 + 1 modulo 256 (1, 6, 11 and so on), which repeats only after 256 bytes. As 2040
// is no multiple of 256, swapped or lost segments change the content.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 5 + 1);
    return s;
}

// Puts a fake modem on a pty in front of the simulated concentrator and enters it in the machine
// settings as an ISDN modem. Member order matters: the modem is built from the peer and the port
// from the app, so each is declared after what it uses.
class HubraIsdn : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, dir_.Path().c_str(), 1);
        // StartPty fills path_, which the settings entry below needs as its device.
        ASSERT_EQ(modem_.StartPty(path_), 0);
        testsupport::AddModem(1, {{"Name", "FakeModem"}, {"Device", path_}, {"Init", "ATZ E0"}, {"ISDN", "1"}});
    }
    void TearDown() override
    {
        // The port goes before the app it was built on, and the modem stops last so that the line
        // still has its far end while the port closes.
        port_.reset();
        app_.reset();
        modem_.Stop();
    }

    // Every thread reads one clock: the pause after the bind takes no time.
    sys::FakeClock clock_{1000};
    sys::ScopedClock scoped_{clock_};
    testsupport::TempDir dir_;
    sibsim::HubraPeer peer_{true, CHUBRAProtocol::kSegmentISDN};
    fakemodem::Modem modem_{peer_.LinePeer()};
    std::string path_;
    std::unique_ptr<CTAPIApp> app_ = std::make_unique<CTAPIApp>();
    std::unique_ptr<IsdnPort> port_;
};

} // namespace

TEST_F(HubraIsdn, PacketModeInSegmentsOf2040)
{
    port_ = std::make_unique<IsdnPort>(*app_);
    ASSERT_EQ(port_->Init("Linename = FakeModem"), 0u);
    sys::Event ended(true, false);
    CommResTp open(&ended);
    // This only starts the dialling; the outcome arrives in `open`, which reads kStatusRunning
    // until then.
    ASSERT_EQ(port_->StartOpenJob(open, "12345"), 0u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return open.GetEndResult() != kStatusRunning; },
                                       std::chrono::milliseconds(10000)));
    ASSERT_EQ(open.GetEndResult(), 0u);

    CConnection* conn = nullptr;
    ASSERT_EQ(port_->CreateConn(0, 1, 0, conn), 0u);
    EXPECT_GE(clock_.SleptMs(), CHUBRAConnection::kInitPauseMs) << "the pause after the bind";
    auto* hubra = dynamic_cast<CHUBRAConnection*>(conn);
    ASSERT_NE(hubra, nullptr);
    CProtocol* protocol = nullptr;
    conn->GetInfo(protocol);
    auto* hb = dynamic_cast<CHUBRAProtocol*>(protocol);
    ASSERT_NE(hb, nullptr);
    EXPECT_TRUE(hb->PacketMode());
    EXPECT_EQ(hb->SegmentSize(), CHUBRAProtocol::kSegmentISDN);

    // At 4500 bytes the reply exceeds two segments of 2040, so it has to be put together from at
    // least three.
    const std::string answer = Pattern(4500);
    sibsim::HubraAnswer a;
    a.reply = answer;
    peer_.SetAnswer(4, a);
    // 5000 bytes on the line with the job header's 16 characters.
    const std::string request = Pattern(5000 - HUBRAStuff::kJobHeaderChars);
    CGlbMem reply;
    // The request type picks the answer set for 4 above.
    uint8_t type = 4;
    ASSERT_EQ(hubra->DoHbJob(request.data(), static_cast<int>(request.size()), reply, type, 5000), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.GetPtr()), reply.GetSize()), answer);
    auto requests = peer_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // 4984 data bytes and the 16 header characters make 5000, cut as 2040 + 2040 + 920.
    EXPECT_EQ(requests[0].segmentSizes, (std::vector<uint32_t>{2040, 2040, 920}));
    EXPECT_EQ(requests[0].data, request);
    EXPECT_EQ(peer_.AcksReceived(), 0u) << "no ACK sent in packet mode";
    EXPECT_EQ(peer_.Rejected(), 0u);
    EXPECT_EQ(port_->Close(), 0u);
    EXPECT_TRUE(modem_.WaitForHangUps(1, 10000));
}
