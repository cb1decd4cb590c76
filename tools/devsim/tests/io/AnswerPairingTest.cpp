// Every answer belongs to its request: a protocol-97 connection on the
// operating system's serial port against a simulated device that answers
// late, behind stray bytes, or with objects of another type.
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace comm;

namespace {

// The reply time-out of the jobs; with the serial port's idle time (100 ms,
// twice) a try times out after 500 ms.
constexpr uint32_t kTimeoutMs = 300;
// An answer this late comes after its try timed out, before the last try does.
constexpr uint32_t kLateMs = 650;

std::string Data(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

class AnswerPairing : public ::testing::Test {
protected:
    devsim::Device device{1};
    devsim::Simulator sim{device};
    std::string path;
    std::unique_ptr<CPort> port;
    CConnection* conn = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(sim.StartPty(path), 0);
        ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
        CPort* made = nullptr;
        std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
        ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
        port.reset(made);
        ASSERT_EQ(port->Open(""), 0u);
        ASSERT_EQ(port->CreateConn(97, 1, 0, conn), 0u);
        // Requests whose answers tell them apart, all of the acknowledge type.
        for (char i = '0'; i <= '9'; ++i)
            device.SetAnswer(std::string("M10001") + i, std::string("a00001") + i);
    }
    void TearDown() override
    {
        port.reset();
        sim.Stop();
    }
    uint32_t Do(const std::string& object, CommResTp& rec, uint32_t timeoutMs = kTimeoutMs)
    {
        return conn->DoJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, timeoutMs, nullptr);
    }
    // Ten requests of three types; each must get its own answer.
    void TenCommandsGetTheirOwnAnswers()
    {
        for (int i = 0; i < 10; ++i) {
            std::string request = i % 3 == 1 ? "G00000" : std::string("M10001") + char('0' + i);
            std::string want =
                i % 3 == 1 ? devsim::IdentificationObject(1) : std::string("a00001") + char('0' + i);
            CommResTp rec;
            ASSERT_EQ(Do(request, rec), 0u) << "command " << i;
            ASSERT_EQ(Data(rec), want) << "command " << i;
        }
    }
};

} // namespace

TEST_F(AnswerPairing, AfterLateAnswersEachCommandGetsItsOwn)
{
    // One late answer (the resend is answered at once behind it) and two
    // (the device needs as long for the resend).
    for (int late : {1, 2}) {
        device.SetDelay(kLateMs, late);
        CommResTp logon;
        ASSERT_EQ(Do("L00008geheim  ", logon), 0u) << late;
        EXPECT_EQ(Data(logon), devsim::kAckObject) << late;
        TenCommandsGetTheirOwnAnswers();
        EXPECT_EQ(device.Logons(), 2 * late) << "the logon was sent again after its time-out";
    }
}

TEST_F(AnswerPairing, AnswersOfAnotherTypeAreNotHandedUp)
{
    // Identification answered by the acknowledge, then properly.
    device.SetWrongAnswers(1);
    CommResTp id;
    ASSERT_EQ(Do("G00000", id), 0u);
    EXPECT_EQ(Data(id), devsim::IdentificationObject(1));

    // Never the right type: no answer at all rather than another object's.
    device.SetWrongAnswers(-1);
    CommResTp none;
    EXPECT_EQ(Do("G00000", none), kErrReplyTimeout);
    EXPECT_EQ(Data(none), "");
    CommResTp refused;
    EXPECT_EQ(Do("L00008geheim  ", refused), kErrReplyTimeout) << "an identification is no acknowledge";

    device.SetWrongAnswers(0);
    CommResTp logon;
    ASSERT_EQ(Do("L00008geheim  ", logon), 0u);
    EXPECT_EQ(Data(logon), devsim::kAckObject);
    TenCommandsGetTheirOwnAnswers();
}

TEST_F(AnswerPairing, StrayBytesBeforeEveryAnswerCostNoRetry)
{
    device.SetNoise(true);
    TenCommandsGetTheirOwnAnswers();
    EXPECT_EQ(device.Requests(), 10u) << "no request was sent twice";
}
