#pragma once
// A protocol-97 connection on the operating system's serial port, over a
// pty, to the simulated device.
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace devsim::test {

// The reply bytes of a finished job.
inline std::string Data(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

class SerialJobLink : public ::testing::Test {
protected:
    Device device{1};
    Simulator sim{device};
    std::string path;
    std::unique_ptr<CPort> port;
    CConnection* conn = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(sim.StartPty(path), 0);
        ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
        port = MakePort();
        ASSERT_TRUE(port);
        ASSERT_EQ(port->Open(""), 0u);
        ASSERT_EQ(port->CreateConn(97, 1, 0, conn), 0u);
    }
    void TearDown() override
    {
        port.reset();
        sim.Stop();
    }
    std::unique_ptr<CPort> MakePort()
    {
        CPort* made = nullptr;
        std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
        EXPECT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
        return std::unique_ptr<CPort>(made);
    }
    uint32_t Do(const std::string& object, CommResTp& rec, uint32_t timeoutMs = 2000)
    {
        return conn->DoJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, timeoutMs, nullptr);
    }
    // The line's first job done, resync and all: one identification. What
    // a test sets up next (a busy device, say) meets its own requests only.
    void FirstJobDone()
    {
        CommResTp rec;
        ASSERT_EQ(Do("G00000", rec), 0u);
        ASSERT_EQ(device.Requests(), 2u) << "the resync and its own request";
    }
};

} // namespace devsim::test
