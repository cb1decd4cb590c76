// Who a waiting TCP port takes on the loopback interface: only its
// "LocalAddr" (a mistyped one fails), and only the callers of the
// allow-list setting, or any caller while that is not set.
#include "Comm/CommResults.h"
#include "Comm/PeerAllowList.h"
#include "Comm/TCPPort.h"
#include "common/LogCapture.h"
#include "common/TcpHelpers.h"
#include "platform/sys/Event.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

constexpr uint32_t kLoopback2 = 0x7F000002;
constexpr uint32_t kLoopback3 = 0x7F000003;

// The machine settings in a temporary directory, and a TCP port that waits
// for a call on 127.0.0.1.
class TcpPortCallerTest : public ::testing::Test {
protected:
    void SetAllowList(const char* list)
    {
        // The fixture has already pointed the machine settings at its temporary directory, so this
        // key is written there. The tests set the list before a port starts to wait.
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kTcpPortKey);
        ASSERT_TRUE(key && key->SetString(kAllowedPeersValue, list));
    }

    // A failed ASSERT_ leaves this helper, not the test that called it, so later failures in a
    // test may just follow from one reported here.
    void StartWaiting()
    {
        std::string cfg = "ServiceID=" + std::to_string(number) + ", LocalAddr=127.0.0.1";
        ASSERT_EQ(port->Init(cfg.c_str()), 0u);
        ASSERT_EQ(port->StartOpenJob(record, ""), 0u);
        ASSERT_EQ(port->GetState(), WaitingForCall);
    }

    // A call from `source` is taken: the open job ends and the port is open.
    void ExpectTaken(uint32_t source)
    {
        int caller = ConnectTo(number, kLoopback, source);
        ASSERT_GE(caller, 0);
        EXPECT_TRUE(event.Wait(5000));
        // The end result is polled even after the event has come, so the check does not depend on
        // which of the two is set first.
        EXPECT_TRUE(Eventually([&] { return record.GetEndResult() == 0; }));
        EXPECT_EQ(port->GetState(), PortState::Open);
        ::close(caller);
    }

    testsupport::TempDir dir;
    // Members are built in the order written: the directory, then the variable that names it, then
    // the port. Moving the port above this line would build it under the real settings.
    testsupport::ScopedEnv settingsEnv{sys::kMachineSettingsEnv, dir.Path().c_str()};
    LogCapture log;
    unsigned short number = FreeTcpPort();
    std::unique_ptr<CTCPPort> port = std::make_unique<CTCPPort>();
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    CommResTp record{&event, &status};
};

} // namespace

TEST_F(TcpPortCallerTest, AMistypedLocalAddrFailsTheOpen)
{
    // In turn: a letter l for the last 1, three parts instead of four, a host name, trailing text,
    // a part above 255, two "::" in one address, and brackets. No part of such a text may be used
    // as an address.
    for (const char* local : {"127.0.0.l", "127.0.1", "localhost", "127.0.0.1 x", "256.0.0.1", "::1::2", "[::1]"}) {
        SCOPED_TRACE(local);
        CTCPPort bad;
        std::string cfg = "ServiceID=" + std::to_string(number) + ", LocalAddr=" + local;
        EXPECT_EQ(bad.Init(cfg.c_str()), kErrTcpHostNotFound);
        EXPECT_FALSE(bad.IsInitialized());
        sys::Event ev(true, false);
        CommResTp rec(&ev);
        EXPECT_NE(bad.StartOpenJob(rec, ""), 0u);
        // A bad address must not turn into "listen everywhere", which would widen who can call.
        EXPECT_EQ(ConnectTo(number), -1) << "nobody listens, on no interface";
        EXPECT_EQ(log.Lines(std::string("LocalAddr \"") + local + "\" is no IP address"), 1) << log.Text();
    }
    // A good one listens there only.
    StartWaiting();
    EXPECT_EQ(ConnectTo(number, kLoopback2), -1) << "not on another address";
    ExpectTaken(0);
}

// A port on the IPv6 loopback takes the callers that IPv6 entries of the
// allow-list name, and refuses the others with a log line.
TEST_F(TcpPortCallerTest, IpV6CallersFollowTheAllowList)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    struct Case {
        const char* list;
        bool taken;
    };
    for (const Case c : {Case{"127.0.0.1, fd00::/8", false}, Case{"10.0.0.0/8 ::1", true},
                         Case{"::/0", true}, Case{"0:0:0:0:0:0:0:2", false}}) {
        SCOPED_TRACE(c.list);
        SetAllowList(c.list);
        const unsigned short six = FreeTcpPort6();
        CTCPPort waiting;
        std::string cfg = "ServiceID=" + std::to_string(six) + ", LocalAddr=::1";
        ASSERT_EQ(waiting.Init(cfg.c_str()), 0u);
        sys::Event ev(true, false);
        CommResTp rec(&ev);
        ASSERT_EQ(waiting.StartOpenJob(rec, ""), 0u);
        const std::string refused = "call from ::1 refused on port " + std::to_string(six);
        // The log runs on over the cases and a port number may come up again, so the new line is
        // counted against what was there before.
        const long before = log.Lines(refused);
        int caller = ConnectTo6(six);
        // The system completes the connect before the port looks at the caller, so a refused
        // caller also gets a descriptor and learns of the refusal by the close.
        ASSERT_GE(caller, 0);
        if (c.taken) {
            EXPECT_TRUE(Eventually([&] { return rec.GetEndResult() == 0; }));
            EXPECT_EQ(waiting.GetState(), PortState::Open);
        } else {
            EXPECT_TRUE(Eventually([&] { return CallClosed(caller); })) << "the call is closed";
            EXPECT_EQ(waiting.GetState(), WaitingForCall);
            EXPECT_EQ(log.Lines(refused), before + 1) << log.Text();
        }
        ::close(caller);
    }
}

TEST_F(TcpPortCallerTest, CallersOffTheAllowListAreRefusedAndLogged)
{
    SetAllowList("10.0.0.0/8, 127.0.0.2");
    StartWaiting();
    int refused = ConnectTo(number, kLoopback, kLoopback3);
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(Eventually([&] { return CallClosed(refused); })) << "the call is closed";
    ::close(refused);
    EXPECT_EQ(port->GetState(), WaitingForCall) << "and the port waits on";
    EXPECT_EQ(record.GetEndResult(), kStatusRunning);
    EXPECT_EQ(log.Lines("call from 127.0.0.3 refused on port " + std::to_string(number)), 1) << log.Text();

    ExpectTaken(kLoopback2);
    EXPECT_EQ(log.Lines("refused"), 1) << log.Text();
    EXPECT_EQ(log.Lines("takes any caller"), 0) << log.Text();
}

TEST_F(TcpPortCallerTest, WithoutAnAllowListAnyCallerIsTakenAndTheLogSaysSo)
{
    StartWaiting();
    // The line is there before anyone has called, so it comes from starting to wait and not from a
    // caller.
    EXPECT_EQ(log.Lines("port " + std::to_string(number) + " takes any caller"), 1) << log.Text();
    ExpectTaken(kLoopback3);
    EXPECT_EQ(log.Lines("refused"), 0) << log.Text();
}
