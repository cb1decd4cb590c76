// Automatic mode: enabling, disabling around a running cycle, destroying.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/ObjRegistry.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace comm;

namespace {
// A connection and a heap-allocated mode bound to it. The mode ends through Destroy, not through
// delete, and some tests destroy it themselves, so TearDown asks ObjectValid before it touches the
// pointer. State -1 comes first because Destroy refuses while a cycle runs.
struct ModeFixture : ::testing::Test {
    CConnection conn;
    CAutoMode* mode = new CAutoMode(&conn);
    void TearDown() override
    {
        if (CAutoMode::ObjectValid(mode)) {
            mode->SetState(-1);
            EXPECT_EQ(mode->Destroy(), 0u);
        }
    }
};
} // namespace

TEST_F(ModeFixture, EnableTwiceAndDisableWhenNotEnabled)
{
    EXPECT_EQ(mode->DisableTransfer(nullptr), kErrState);
    // State -1 is disabled, 0 enabled without a cycle, 1 a running cycle.
    EXPECT_EQ(mode->GetState(), -1);
    EXPECT_EQ(mode->EnableTransfer(CAutoMode::OptMethod2), 0u);
    EXPECT_EQ(mode->GetState(), 0);
    EXPECT_EQ(mode->GetOptimizationMethod(), CAutoMode::OptMethod2);
    // The two low flag bits tell enabled from being disabled; both are clear once the mode is off.
    EXPECT_EQ(mode->GetFlags() & 3, CAutoMode::kTransferEnabled);
    EXPECT_EQ(mode->EnableTransfer(CAutoMode::OptNone), kErrState);
}

TEST_F(ModeFixture, DisableWithoutCycleSetsEventAtOnce)
{
    sys::Event ev(true, false);
    mode->EnableTransfer(CAutoMode::OptNone);
    EXPECT_EQ(mode->DisableTransfer(&ev), 0u);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(mode->GetState(), -1);
    EXPECT_EQ(mode->GetFlags() & 3, 0u);
}

// Disabling during a cycle is only noted: the call returns kStatusRunning and the mode keeps the
// event. The SetState(0) that ends the cycle completes it, so the state goes on to -1 instead of
// staying at 0. The event must live until then.
TEST_F(ModeFixture, DisableDuringCycleWaitsForItsEnd)
{
    sys::Event ev(true, false);
    mode->EnableTransfer(CAutoMode::OptMethod1);
    mode->SetState(1);
    EXPECT_EQ(mode->DisableTransfer(&ev), kStatusRunning);
    EXPECT_FALSE(ev.IsSet());
    EXPECT_EQ(mode->GetFlags() & 3, CAutoMode::kBeingDisabled);
    EXPECT_EQ(mode->Destroy(), kErrState) << "a running cycle keeps the mode";
    EXPECT_TRUE(CAutoMode::ObjectValid(mode));
    mode->SetState(0); // the cycle ends
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(mode->GetState(), -1);
    EXPECT_EQ(mode->GetFlags() & 3, 0u);
}

TEST_F(ModeFixture, BaseModeGivesNoRequests)
{
    int enabled = -1;
    // Both pointers start as non-null values, so the null checks prove that the call overwrites
    // them.
    CGlbMem* req = reinterpret_cast<CGlbMem*>(1);
    CommResTp* rec = reinterpret_cast<CommResTp*>(1);
    mode->GetNextRequestToSend(enabled, req, rec);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(req, nullptr);
    EXPECT_EQ(rec, nullptr);
    mode->EnableTransfer(CAutoMode::OptNone);
    mode->GetNextRequestToSend(enabled, req, rec);
    EXPECT_EQ(enabled, 1);
}

TEST_F(ModeFixture, ActivationRules)
{
    EXPECT_EQ(conn.ActivateAutoMode(nullptr, false), kErrParam);
    EXPECT_EQ(conn.Lock(), 0u);
    // The lock does not nest: a second Lock is refused even on the same thread, and activation is
    // refused while it is held.
    EXPECT_EQ(conn.Lock(), kErrConnLocked);
    EXPECT_EQ(conn.ActivateAutoMode(mode, false), kErrConnLocked);
    conn.Unlock();
    EXPECT_EQ(conn.ActivateAutoMode(mode, false), 0u);
    EXPECT_EQ(conn.ActivateAutoMode(mode, false), kErrState);
    CAutoMode* got = nullptr;
    conn.GetAutoModeObject(got);
    EXPECT_EQ(got, mode);
    mode->EnableTransfer(CAutoMode::OptNone);
    EXPECT_FALSE(conn.ConnIdle());
    // The order matters here: the mode must be disabled before it can be deactivated or the
    // connection counts as idle.
    EXPECT_EQ(conn.DeactivateAutoMode(false), kErrState) << "enabled modes stay";
    mode->DisableTransfer(nullptr);
    EXPECT_TRUE(conn.ConnIdle());
    EXPECT_EQ(mode->Destroy(), 0u) << "leaves its connection";
    conn.GetAutoModeObject(got);
    EXPECT_EQ(got, nullptr);
}

TEST_F(ModeFixture, DestroyWaitsWhileAPortHoldsTheModePinned)
{
    ASSERT_EQ(conn.ActivateAutoMode(mode, false), 0u);
    const uint32_t id = conn.GetAutoModeId();
    ASSERT_EQ(id, mode->GetObjId());
    // A port between cycles keeps the id and pins the mode while it calls it.
    CCommObjRegistry::Pin pin = CCommObjRegistry::Instance().Resolve(id, kObjAutoMode);
    ASSERT_TRUE(pin);
    CAutoMode* pinned = PinnedAs<CAutoMode>(pin);
    std::atomic<bool> destroyed{false};
    // Destroy blocks until the pin is released, so it needs a thread of its own.
    std::thread destroyer([&] {
        EXPECT_EQ(pinned->Destroy(), 0u);
        destroyed = true;
    });
    // The mode has left: its connection, the registry and any new pin.
    ASSERT_TRUE(testsupport::Eventually([&] { return !CAutoMode::ObjectValid(pinned); }));
    // Id 0 means that the connection has no mode.
    EXPECT_EQ(conn.GetAutoModeId(), 0u);
    EXPECT_FALSE(CCommObjRegistry::Instance().Resolve(id, kObjAutoMode));
    // But it is not deleted while the pin holds it: the port ends its call.
    EXPECT_FALSE(destroyed);
    // The object must still be usable through the pin, although it is no longer registered.
    pinned->Lock();
    EXPECT_EQ(pinned->GetState(), -1);
    pinned->Unlock();
    // The release must come before the join, or both threads would wait for each other.
    pin.Release();
    destroyer.join();
    EXPECT_TRUE(destroyed);
}
