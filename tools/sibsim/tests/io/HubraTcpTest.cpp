// The concentrator connection in packet mode: a TCP port on loopback keeps
// frames whole, so no CRC, no ETX and no ACKs, and segments of 32000 bytes.
#include "sibsim/HubraPeer.h"

#include "Comm/CommResults.h"
#include "Comm/HUBRAConnection.h"
#include "Comm/HUBRAProtocol.h"
#include "Comm/Port.h"
#include "Comm/TCPPort.h"
#include "Util/GlbMem.h"
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace comm;

// Runs jobs through a concentrator connection over a real loopback socket to a simulated peer and
// compares both directions byte for byte. The peer gets its answer and starts listening first,
// because the port number it was bound to goes into the client port's configuration. Three jobs
// then share one connection, and after each the peer's record of the request is checked.
TEST(HubraTcp, PacketModeWithoutAcksInLargeSegments)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock scoped(clock);
    sibsim::HubraPeer peer(true, CHUBRAProtocol::kSegmentPacket);
    std::string answer(50000, '\0');
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<char>(i * 11);
    sibsim::HubraAnswer a;
    a.reply = answer;
    peer.SetAnswer(9, a);
    uint16_t bound = 0;
    ASSERT_EQ(peer.Server().StartTcp(0, bound), 0);
    ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    std::string cfg = "Service=" + std::to_string(bound);
    ASSERT_EQ(CPort::CreateAndInitPort("TCP", cfg.c_str(), made), 0u);
    // Owned from here on, so a failed assertion below still releases the port, and it goes before
    // the peer because it is declared later.
    std::unique_ptr<CPort> port(made);
    ASSERT_EQ(port->Open("127.0.0.1"), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port->CreateConn(1, 1, 0, conn), 0u);
    auto* hubra = dynamic_cast<CHUBRAConnection*>(conn);
    ASSERT_NE(hubra, nullptr);
    CProtocol* protocol = nullptr;
    conn->GetInfo(protocol);
    auto* hb = dynamic_cast<CHUBRAProtocol*>(protocol);
    ASSERT_NE(hb, nullptr);
    EXPECT_TRUE(hb->PacketMode());
    EXPECT_EQ(hb->SegmentSize(), CHUBRAProtocol::kSegmentPacket);

    // The peer's segments add up to 32000 + 32000 + 6000 = 70000 bytes, 16 more than the 69984
    // handed to the job.
    std::string request(70000 - 16, '\0');
    for (size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<char>(i * 3);
    for (int round = 1; round <= 3; ++round) {
        CGlbMem reply;
        uint8_t type = 9;
        ASSERT_EQ(hubra->DoHbJob(request.data(), static_cast<int>(request.size()), reply, type, 5000), 0u) << round;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.GetPtr()), reply.GetSize()), answer);
        auto requests = peer.Requests();
        // The peer's list grows over the rounds, so a size equal to the round means one request
        // per job.
        ASSERT_EQ(requests.size(), static_cast<size_t>(round));
        EXPECT_EQ(requests.back().segmentSizes, (std::vector<uint32_t>{32000, 32000, 6000}));
        EXPECT_EQ(requests.back().data, request);
    }
    EXPECT_EQ(peer.AcksReceived(), 0u) << "no ACK sent in packet mode";
    EXPECT_EQ(peer.Rejected(), 0u) << "frames without CRC and ETX";
    EXPECT_EQ(port->Close(), 0u);
    port.reset();
    peer.Server().Stop();
}
