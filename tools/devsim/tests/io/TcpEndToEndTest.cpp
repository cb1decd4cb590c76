// Device commands end to end over TCP: a protocol-97 connection on a TCP
// port made by the port factory, to the simulated device on loopback.
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/TCPPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace comm;

namespace {

// Sends 200 jobs over TCP from a protocol-97 connection to a simulated device in the same process
// and checks each reply. The simulator starts first, because the port it is given goes into the
// client's configuration. Then the port class is registered, and the port is created, opened and
// asked for a connection.
std::string Data(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

} // namespace

TEST(TcpEndToEnd, Protocol97JobsGetTheirAnswers)
{
    devsim::Device device{1};
    devsim::Simulator sim{device};
    uint16_t bound = 0;
    ASSERT_EQ(sim.StartTcp(0, bound), 0);
    ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    std::string cfg = "Service=" + std::to_string(bound);
    ASSERT_EQ(CPort::CreateAndInitPort("TCP", cfg.c_str(), made), 0u);
    // Owns the port from here on, so a failed assertion below still frees it.
    std::unique_ptr<CPort> port(made);
    ASSERT_EQ(port->Open("127.0.0.1"), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port->CreateConn(97, 1, 0, conn), 0u);

    for (int i = 0; i < 200; ++i) {
        const std::string object = i % 2 ? "G00000" : "L10000";
        CommResTp rec;
        ASSERT_EQ(conn->DoJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, 2000, nullptr), 0u)
            << "job " << i;
        ASSERT_EQ(Data(rec), i % 2 ? devsim::IdentificationObject(1) : std::string(devsim::kAckObject)) << i;
    }
    EXPECT_EQ(device.Answers(), 1u + 200u) << "the line's resync and the jobs'";
    EXPECT_EQ(sim.Rejected(), 0u);
    EXPECT_EQ(port->Close(), 0u);
    // The client's port is destroyed before the simulator that serves it stops.
    port.reset();
    sim.Stop();
}
