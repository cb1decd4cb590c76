#pragma once
// Pieces for redirector tests that run several ends in this process: both
// ends of a link over loopback TCP, a simulated device on a pty behind a
// protocol-97 connection, and pass-through jobs.
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RedirConnection.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"
#include "common/TcpHelpers.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "platform/sys/Event.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace commtest {

inline std::string DataOf(const CGlbMem& m)
{
    return std::string(reinterpret_cast<const char*>(m.GetPtr()), m.GetSize());
}

// Both ends of a redirector link over loopback TCP: a port that waits for
// the call and a port that makes it, each with a redirector connection
// whose link job runs.
class LoopLink {
public:
    ~LoopLink() { Close(); }

    // Trust flags are set before the link jobs start.
    void Open(bool trustAccepting = false, bool trustCalling = false)
    {
        const unsigned short number = FreeTcpPort();
        accPort_ = std::make_unique<CTCPPort>();
        ASSERT_EQ(accPort_->InitTCP(number, kLoopback, true), 0u);
        callPort_ = std::make_unique<CTCPPort>();
        ASSERT_EQ(callPort_->InitTCP(number, 0, true), 0u);
        ASSERT_EQ(accPort_->StartOpenJob(openRec_, ""), 0u);
        ASSERT_EQ(callPort_->Open("127.0.0.1"), 0u);
        ASSERT_TRUE(testsupport::Eventually([&] { return openRec_.GetEndResult() != comm::kStatusRunning; }));
        ASSERT_EQ(openRec_.GetEndResult(), 0u);
        ASSERT_EQ(accPort_->CreateRedirConn(acc, 0, 0, 0), 0u);
        ASSERT_EQ(callPort_->CreateRedirConn(call, 0, 0, 0), 0u);
        acc->SetRegistrationsTrusted(trustAccepting);
        call->SetRegistrationsTrusted(trustCalling);
        ASSERT_EQ(acc->StartDataTransfer(0), 0u);
        ASSERT_EQ(call->StartDataTransfer(0), 0u);
    }
    // Destroys the accepting end with its port: the calling end sees a
    // broken line.
    void DropAcceptingEnd()
    {
        if (acc)
            acc->StopDataTransfer();
        acc = nullptr;
        accPort_.reset();
    }
    void Close()
    {
        if (call)
            call->StopDataTransfer();
        if (acc)
            acc->StopDataTransfer();
        call = nullptr;
        acc = nullptr;
        callPort_.reset();
        accPort_.reset();
    }
    // The accepting end's port goes to the caller (a server's link list).
    CPort* ReleaseAcceptingPort()
    {
        acc = nullptr;
        return accPort_.release();
    }

    CRedirConnection* acc = nullptr;  // the end that took the call (its port owns it)
    CRedirConnection* call = nullptr; // the end that called

private:
    sys::Event openEvent_{true, false};
    CommResTp openRec_{&openEvent_};
    std::unique_ptr<CTCPPort> accPort_;
    std::unique_ptr<CTCPPort> callPort_;
};

// A simulated device at `address` on a pty, and a protocol-97 connection
// to it over the system's serial port.
class SimDevice {
public:
    explicit SimDevice(uint8_t address) : device(address) {}
    ~SimDevice()
    {
        port.reset();
        sim.Stop();
    }
    void Start(bool open = true)
    {
        ASSERT_EQ(sim.StartPty(path_), 0);
        ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
        CPort* made = nullptr;
        const std::string cfg = "PortID=\"" + path_ + "\", Baudrate=9600, Framing=81n, Handshake=None";
        ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
        port.reset(made);
        if (open) {
            ASSERT_EQ(port->Open(""), 0u);
        }
        ASSERT_EQ(port->CreateConn(97, device.Address(), 0, conn), 0u);
    }

    devsim::Device device;
    devsim::Simulator sim{device};
    std::unique_ptr<CPort> port;
    CConnection* conn = nullptr; // the port owns it

private:
    std::string path_;
};

// A pass-through job of `object` for (protocol id, address) over `link`.
class PtJob {
public:
    uint32_t Start(CRedirConnection* link, int32_t protocolId, int32_t address, const std::string& object,
                   uint32_t timeoutMs = 3000)
    {
        return link->StartPTDevJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, timeoutMs,
                                   nullptr, protocolId, address, -1);
    }
    bool Done() const { return rec.GetEndResult() != comm::kStatusRunning; }
    // The end result once the job has ended within `ms`; 0xFFFFFFFF when it has not.
    uint32_t Wait(int ms = 10000)
    {
        if (!testsupport::WaitUntil([&] { return Done(); }, std::chrono::milliseconds(ms)))
            return 0xFFFFFFFF;
        return rec.GetEndResult();
    }
    uint32_t Run(CRedirConnection* link, int32_t protocolId, int32_t address, const std::string& object,
                 uint32_t timeoutMs = 3000)
    {
        uint32_t rc = Start(link, protocolId, address, object, timeoutMs);
        return rc != 0 ? rc : Wait();
    }
    std::string Data() const { return DataOf(rec.m_Data); }

    sys::Event event{true, false};
    CommResTp rec{&event};
};

} // namespace commtest
