// The recorder connection on a TCP port on loopback: a transparent link
// without CRC, ETX or ACKs, in 2000-byte segments, and the pause between
// two requests on the real clock.
#include "sibsim/KorvalRPeer.h"

#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/KorvalRProtocol.h"
#include "Comm/Port.h"
#include "Comm/TCPPort.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

using namespace comm;

TEST(KorvalRTcp, TransparentWithoutAcksInLargeSegmentsAndSpacedRequests)
{
    sibsim::KorvalRPeer peer(true, false);
    uint16_t bound = 0;
    ASSERT_EQ(peer.Server().StartTcp(0, bound), 0);
    ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    std::string cfg = "Service=" + std::to_string(bound);
    ASSERT_EQ(CPort::CreateAndInitPort("TCP", cfg.c_str(), made), 0u);
    std::unique_ptr<CPort> port(made);
    ASSERT_EQ(port->Open("127.0.0.1"), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port->CreateConn(64, 1, 0, conn), 0u);
    auto* kr = dynamic_cast<CKorvalRConnection*>(conn);
    ASSERT_NE(kr, nullptr);
    CProtocol* protocol = nullptr;
    conn->GetInfo(protocol);
    auto* p = dynamic_cast<CKorvalRProtocol*>(protocol);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->Transparent());
    EXPECT_EQ(p->SegmentSize(), 2000u);

    testsupport::TempDir dir;
    const std::string path = dir / "BIG.CFG";
    std::string content(5000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 3);
    std::ofstream(path, std::ios::binary) << content;
    sibsim::KorvalRAnswer back;
    back.replyCode = 0x91;
    back.data = std::string(4500, 'r');
    back.fileName = "BACK.CFG";
    peer.SetAnswer(49, back);
    ASSERT_EQ(kr->SetSysFile(path.c_str()), 0u);
    std::string got;
    ASSERT_EQ(kr->GetSysFile("BACK.CFG", got), 0u);
    EXPECT_EQ(testsupport::ReadFile(got), back.data);
    std::remove(got.c_str());

    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].segmentSizes, (std::vector<uint32_t>{36 + 8 + 2000, 2000, 1000}));
    EXPECT_EQ(requests[0].data, content);
    EXPECT_EQ(peer.AcksReceived(), 0u) << "no ACK on a transparent link";
    EXPECT_EQ(peer.Rejected(), 0u) << "PDUs without CRC and ETX";
    // The first job ended after its reply went out; the second began sending
    // no earlier than 333 ms after that (less up to 1 ms: the connection
    // counts whole milliseconds of its tick count).
    const auto gap = requests[1].firstArrived - requests[0].replySent;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), 332);
    EXPECT_EQ(port->Close(), 0u);
    port.reset();
    peer.Server().Stop();
}
