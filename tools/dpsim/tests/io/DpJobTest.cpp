// Device jobs over the DP port: protocol-98 telegrams through the simulated
// master library to a slave answering from the device simulator's table.
#include "DpTestSupport.h"

#include "devsim/Device.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"

#include <string>

using namespace comm;

namespace {

std::string Data(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

class DpJobTest : public DpTest {
protected:
    void SetUp() override
    {
        DpTest::SetUp();
        // 128 output and 128 input bytes.
        slave = &sim.AddSlave(1, kSlave, 5715, {0xC0, 0x7F, 0x7F});
        slave->AttachDevice(&device);
        ASSERT_EQ(port.Init("BoardNr=1, ReadWriteDevices=3"), 0u);
        ASSERT_EQ(port.Open(""), 0u);
        ASSERT_EQ(port.CreateConn(98, kSlave, kSlave, conn), 0u);
    }
    // Gives DoJob's result code, 0 on success; the reply lands in rec.
    uint32_t Job(const std::string& object, CommResTp& rec, uint32_t timeoutMs = 2000)
    {
        return conn->DoJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, timeoutMs, nullptr);
    }

    static constexpr int kSlave = 3;
    devsim::Device device{kSlave};
    CProfiBusDPPort port;
    dpsim::Slave* slave = nullptr;
    CConnection* conn = nullptr;
};

TEST_F(DpJobTest, AJobGetsItsPayload)
{
    CommResTp rec;
    ASSERT_EQ(Job("G00000", rec), 0u);
    std::string reply = Data(rec);
    std::string ident = devsim::IdentificationObject(kSlave);
    // The whole input image follows the header; the object leads it.
    ASSERT_GE(reply.size(), ident.size());
    EXPECT_EQ(reply.substr(0, ident.size()), ident);
    // Had the port changed the sequence while waiting for the reply, the slave would have counted
    // a second request.
    EXPECT_EQ(slave->Requests(), 1u);
}

TEST_F(DpJobTest, SequenceAfter255IsOne)
{
    // Puts sequence 255 into the output image directly, so the very next job has to wrap.
    const uint8_t last[3] = {0xFF, 0, 0};
    uint32_t written = 0;
    ASSERT_EQ(port.Send(last, sizeof last, written, nullptr, kSlave), 0u);
    CommResTp rec;
    ASSERT_EQ(Job("L10000", rec), 0u);
    EXPECT_EQ(slave->Outputs()[0], 1);
    // Only the first six bytes are compared, since the filling of the input image follows the
    // object.
    EXPECT_EQ(Data(rec).substr(0, 6), devsim::kAckObject);
    // Once more round the whole range: each job takes the next, 0 left out.
    for (int i = 0; i < 300; ++i) {
        // Starting from 1, the 254th job reaches 255 and the next returns to 1, so 300 jobs pass
        // the wrap once more and end at 46. A sequence of 0 would go unanswered, because the slave
        // does not take it for a request.
        uint8_t before = slave->Outputs()[0];
        CommResTp again;
        ASSERT_EQ(Job("L10000", again), 0u) << i;
        ASSERT_EQ(slave->Outputs()[0], before == 255 ? 1 : before + 1) << i;
    }
}

TEST_F(DpJobTest, AReplyWithAnotherSequenceEndsWithTheReplyTimeout)
{
    // The slave does answer, but with a sequence one above the request's, so the job must not
    // accept the reply. The short timeout of 300 ms keeps the test quick.
    slave->SetSequenceOffset(1);
    CommResTp rec;
    EXPECT_EQ(Job("G00000", rec, 300), kErrReplyTimeout);
}

TEST_F(DpJobTest, PortParametersOutsideTheSlaveAddressesAreRefused)
{
    // One value below the range, the first above it and one well above; 125 below is the highest
    // accepted.
    for (int param : {-1, 126, 200}) {
        CConnection* other = nullptr;
        EXPECT_EQ(port.CreateConn(98, kSlave, param, other), kErrDPSlaveAddr) << param;
        EXPECT_EQ(other, nullptr);
    }
    CConnection* edge = nullptr;
    EXPECT_EQ(port.CreateConn(98, kSlave, 125, edge), 0u);
}

} // namespace
