// What the port thread may still touch: a job that hangs in its protocol
// keeps its connection and port alive until it returns; a connection the
// port let go of no longer reaches the port; an exception in a protocol or
// a port step ends that job or step, not the process.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Protocol.h"
#include "Util/Log.h"
#include "common/Hooks.h"
#include "common/LogCapture.h"
#include "common/PortFixture.h"
#include "platform/sys/Clock.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace comm;
using commtest::Gate;
using commtest::HookProtocol;
using commtest::PortFixture;
using commtest::TestConnection;
using commtest::TestPort;
using testsupport::Eventually;

namespace {

bool Done(const CommResTp& rec) { return rec.GetEndResult() != kStatusRunning; }

TestConnection* AddHookConnection(CPort* port, std::function<void()> hook)
{
    auto* conn = new TestConnection;
    EXPECT_EQ(conn->Init(port, new HookProtocol(std::move(hook)), 1, 0), 0u);
    port->AddConn(conn);
    return conn;
}

using commtest::LogCapture;

} // namespace

TEST(PortLifetime, AJobHangingInItsProtocolKeepsConnectionAndPortAlive)
{
    LogCapture log;
    auto port = std::make_unique<TestPort>();
    ASSERT_EQ(port->Init(nullptr), 0u);
    ASSERT_EQ(port->Open("addr"), 0u);
    // Short waits before each "still waiting" line.
    port->SetThreadEndWaitForTest(50);
    port->SetWorkEndWaitForTest(50);
    auto gate = std::make_shared<Gate>();
    TestConnection* conn = AddHookConnection(port.get(), [gate] { gate->Pass(); });
    CommResTp rec;
    ASSERT_EQ(conn->StartJob("req", 3, nullptr, rec, 1000, nullptr), 0u);
    ASSERT_TRUE(gate->entered.Wait(5000));

    // Both destroys run past their bounded waits while the protocol hangs.
    std::thread connGone([conn] { EXPECT_EQ(conn->Destroy(), 0u); });
    EXPECT_TRUE(Eventually([&] { return log.Has("running job did not end"); }));
    std::thread portGone([&port] { port.reset(); });
    EXPECT_TRUE(Eventually([&] { return log.Has("failed to terminate port thread"); }));

    gate->release.Set();
    connGone.join();
    portGone.join();
    EXPECT_TRUE(Done(rec));
    EXPECT_EQ(rec.GetEndResult(), kErrPortDestroyed);
}

namespace {

// A mode whose first destroy check blocks at the gate.
class GatedMode : public CAutoMode {
public:
    GatedMode(CConnection* conn, std::shared_ptr<Gate> gate) : CAutoMode(conn), gate_(std::move(gate)) {}
    bool CanBeDestroyed(uint32_t& code) override
    {
        if (!passed_.exchange(true))
            gate_->Pass();
        return CAutoMode::CanBeDestroyed(code);
    }

private:
    std::shared_ptr<Gate> gate_;
    std::atomic<bool> passed_{false};
};

} // namespace

TEST_F(PortFixture, AConnectionThePortLetGoOfNoLongerReachesThePort)
{
    sys::FakeClock clock;
    sys::ScopedClock scoped(clock);
    TestConnection* conn = AddConnection();
    auto gate = std::make_shared<Gate>();
    ASSERT_EQ(conn->ActivateAutoMode(new GatedMode(conn, gate), true), 0u);
    std::thread deactivate([conn] { EXPECT_EQ(conn->DeactivateAutoMode(true), 0u); });
    ASSERT_TRUE(gate->entered.Wait(5000));

    // The port gives up on the refusing connection and goes.
    conn->refuse = true;
    port.reset();
    ASSERT_TRUE(CConnection::ConnValid(conn));

    gate->release.Set();
    deactivate.join();
    conn->refuse = false;
    EXPECT_EQ(conn->Destroy(), 0u);
}

namespace {

struct ThrowCase {
    const char* name;
    std::function<void()> raise;
    uint32_t code;
};

const ThrowCase kThrowCases[] = {
    {"std::exception", [] { throw std::runtime_error("hook failed"); }, kErrInternal},
    {"out of memory", [] { throw std::bad_alloc(); }, kErrNoMemory},
    {"not an exception class", [] { throw 42; }, kErrInternal},
};

// A port whose opening step runs `hook` first.
class HookPort : public TestPort {
public:
    ~HookPort() override { Destroy(); }
    std::function<void()> hook;

protected:
    void Do_Opening() override
    {
        if (hook)
            hook();
        TestPort::Do_Opening();
    }
};

} // namespace

TEST_F(PortFixture, AnExceptionInAProtocolEndsOnlyItsJob)
{
    OpenPort();
    for (const ThrowCase& c : kThrowCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TestConnection* thrower = AddHookConnection(port.get(), c.raise);
        CommResTp rec;
        EXPECT_EQ(thrower->DoJob("req", 3, nullptr, rec, 1000, nullptr), c.code);
        EXPECT_EQ(rec.m_Data.GetSize(), 0u);
        EXPECT_EQ(log.Lines("CPort::"), 1) << log.Text();
        EXPECT_EQ(log.Lines("exception"), 1) << log.Text();
        EXPECT_EQ(thrower->Destroy(), 0u);

        // The port thread lives on and serves the next job.
        TestConnection* next = AddConnection();
        port->Line().Expect("ping", "pong");
        CommResTp ok;
        EXPECT_EQ(next->DoJob("ping", 4, nullptr, ok, 1000, nullptr), 0u);
        EXPECT_EQ(next->Destroy(), 0u);
    }
}

namespace {

// A mode that hands out one request, "auto", once its transfer is enabled.
class OneRequestMode : public CAutoMode {
public:
    using CAutoMode::CAutoMode;
    void GetNextRequestToSend(int& enabled, CGlbMem*& request, CommResTp*& record) override
    {
        CAutoMode::GetNextRequestToSend(enabled, request, record);
        if (!enabled || given_)
            return;
        BeforeGiving();
        given_ = true;
        m_Request.SetSize(0);
        m_Request.AddTail("auto", 4);
        request = &m_Request;
        record = &m_CommRes;
    }
    std::atomic<bool> processed{false};

protected:
    virtual void BeforeGiving() {}

private:
    bool given_ = false;
};

// It throws when told its request was processed.
class ThrowingMode : public OneRequestMode {
public:
    using OneRequestMode::OneRequestMode;
    void RequestProcessed() override
    {
        processed = true;
        throw std::runtime_error("mode hook failed");
    }
};

} // namespace

TEST_F(PortFixture, AnExceptionInAnAutomaticModeHookLeavesThePortFree)
{
    OpenPort();
    LogCapture log;
    TestConnection* conn = AddConnection();
    auto* mode = new ThrowingMode(conn);
    ASSERT_EQ(conn->ActivateAutoMode(mode, true), 0u);
    port->Line().Expect("auto", "data");
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptNone), 0u);
    ASSERT_TRUE(Eventually([&] { return mode->processed.load(); }));
    EXPECT_EQ(mode->DisableTransfer(nullptr), 0u);
    // No work is left marked as running: the connection can go at once.
    ASSERT_TRUE(Eventually([&] { return port->PortIdle(); }));
    EXPECT_EQ(log.Lines("exception"), 1) << log.Text();
    EXPECT_EQ(conn->Destroy(), 0u);
}

TEST(PortLifetime, AnExceptionInAPortStepEndsTheOpenJob)
{
    for (const ThrowCase& c : kThrowCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HookPort port;
        ASSERT_EQ(port.Init(nullptr), 0u);
        port.hook = c.raise;
        EXPECT_EQ(port.Open("addr"), c.code);
        EXPECT_EQ(port.GetState(), Closed);
        EXPECT_EQ(log.Lines("CPort::"), 1) << log.Text();
        EXPECT_EQ(log.Lines("exception"), 1) << log.Text();

        // The next open runs the step again on the same thread.
        port.hook = nullptr;
        EXPECT_EQ(port.Open("addr"), 0u);
        EXPECT_TRUE(port.IsOpen());
    }
}

namespace {

enum class ModeHook { NextRequest, Processed };

// The hook it is given blocks at the gate until released.
class GatedHookMode : public OneRequestMode {
public:
    GatedHookMode(CConnection* conn, ModeHook hook, std::shared_ptr<Gate> gate)
        : OneRequestMode(conn), hook_(hook), gate_(std::move(gate))
    {
    }
    void RequestProcessed() override
    {
        if (hook_ == ModeHook::Processed)
            gate_->Pass();
        processed = true;
    }
    CommResTp& Record() { return m_CommRes; }

protected:
    void BeforeGiving() override
    {
        if (hook_ == ModeHook::NextRequest)
            gate_->Pass();
    }

private:
    ModeHook hook_;
    std::shared_ptr<Gate> gate_;
};

} // namespace

// A mode's hook that blocks holds up no other caller of the port.
TEST_F(PortFixture, AutomaticModeHooksRunWithoutThePortLock)
{
    OpenPort();
    for (ModeHook hook : {ModeHook::NextRequest, ModeHook::Processed}) {
        SCOPED_TRACE(hook == ModeHook::NextRequest ? "GetNextRequestToSend" : "RequestProcessed");
        TestConnection* conn = AddConnection();
        auto gate = std::make_shared<Gate>();
        auto* mode = new GatedHookMode(conn, hook, gate);
        ASSERT_EQ(conn->ActivateAutoMode(mode, true), 0u);
        port->Line().Expect("auto", "data");
        ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptNone), 0u);
        ASSERT_TRUE(gate->entered.Wait(5000));
        auto closing = std::async(std::launch::async, [this] { return port->Close(); });
        bool returned = closing.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        gate->release.Set();
        EXPECT_TRUE(returned) << "a close waited for the mode's hook";
        EXPECT_EQ(closing.get(), kErrAutoCycleRuns);
        ASSERT_TRUE(Eventually([&] { return mode->processed.load(); }));
        EXPECT_EQ(mode->Record().GetEndResult(), 0u);
        EXPECT_EQ(mode->DisableTransfer(nullptr), 0u);
        EXPECT_EQ(conn->Destroy(), 0u);
    }
}

// A connection that goes while its mode is asked for a request waits for the
// answer; the request is not run.
TEST_F(PortFixture, AConnectionLeavingWhileItsModeIsAskedGetsNothingRun)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    auto gate = std::make_shared<Gate>();
    auto* mode = new GatedHookMode(conn, ModeHook::NextRequest, gate);
    ASSERT_EQ(conn->ActivateAutoMode(mode, true), 0u);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptNone), 0u);
    ASSERT_TRUE(gate->entered.Wait(5000));
    auto leaving = std::async(std::launch::async, [conn] { return conn->Destroy(); });
    ASSERT_TRUE(Eventually([&] { return port->NrOfConnections() == 0; }));
    EXPECT_EQ(leaving.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the connection went while its mode was asked";
    gate->release.Set();
    EXPECT_EQ(leaving.get(), 0u);
    ASSERT_TRUE(Eventually([&] { return port->PortIdle(); }));
    EXPECT_EQ(port->Line().Written(), "");
}
