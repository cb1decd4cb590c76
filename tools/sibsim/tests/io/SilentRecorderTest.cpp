// Requests to a recorder that never answers, on the operating system's
// serial port over a pty, under the pty's own name and under a by-id name
// (a link to it): such names give the port a poll cycle, so the job wakes
// again and again with nothing read. The resend deadline runs from the send
// it times all the same: resends, then giving up, at the deadline's times
// on the injected clock.
#include "sibsim/HubraPeer.h"
#include "sibsim/KorvalRPeer.h"

#include "Comm/CommResults.h"
#include "Comm/HUBRAConnection.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace comm;
using testsupport::ReadFile;
using testsupport::WaitUntil;

namespace {

constexpr auto kRealWait = std::chrono::seconds(10);

// The names a line goes by.
enum class Name { Pts, ById };

const char* Label(Name n) { return n == Name::Pts ? "/dev/pts/N" : "by-id link"; }

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Every log line goes to `path` while it lives.
class LogFile {
public:
    explicit LogFile(const std::string& path) { EnableLogOutput(0xFFFFFFFFu, path.c_str()); }
    ~LogFile() { DisableLogOutput(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
};

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 13) & 0xFF);
    return s;
}

// A request on its own thread against a silent peer; the test moves the
// clock and wakes the job in lock-step with it.
class SilentLine {
public:
    SilentLine(sys::FakeClock& clock, CPort& port, std::function<uint64_t()> dataPdus)
        : clock_(clock), port_(port), dataPdus_(std::move(dataPdus))
    {
    }
    // A job still running (after a failure) is driven past every deadline.
    ~SilentLine()
    {
        WaitUntil(
            [&] {
                if (Ended())
                    return true;
                clock_.Advance(3600000);
                port_.TriggerPortEv(0);
                return false;
            },
            kRealWait);
        if (caller_.joinable())
            caller_.join();
    }

    void Start(std::function<uint32_t()> request)
    {
        caller_ = std::thread([this, request = std::move(request)] { rc_ = request(); });
    }
    bool Ended() const { return rc_.load() != kStatusRunning; }
    uint32_t Result()
    {
        if (caller_.joinable())
            caller_.join();
        return rc_.load();
    }

    // Wakes the job twice and waits until it took each wake-up: the first
    // is then dealt with, at the clock's present time.
    ::testing::AssertionResult Settle()
    {
        for (int i = 0; i < 2; ++i) {
            port_.TriggerPortEv(0);
            if (!WaitUntil([&] { return !port_.GetPortEvent().IsSet() || Ended(); }, kRealWait))
                return ::testing::AssertionFailure() << "the job took no wake-up";
        }
        return ::testing::AssertionSuccess();
    }
    // Moves the clock on to `at` (ms after the start) in `steps` steps,
    // waking the job at each step.
    ::testing::AssertionResult WakeUntil(uint32_t at, int steps)
    {
        const uint32_t from = Now();
        for (int k = 1; k <= steps; ++k) {
            clock_.Advance(from + static_cast<uint32_t>(uint64_t{at - from} * k / steps) - Now());
            if (auto settled = Settle(); !settled)
                return settled;
            if (k < steps && between_ && !between_())
                return ::testing::AssertionFailure() << "the peer's frames were not taken at " << Now();
        }
        return ::testing::AssertionSuccess();
    }
    // Waits for the data PDUs to reach `count` without moving the clock.
    bool WaitForPdus(uint64_t count)
    {
        return WaitUntil([&] { return dataPdus_() >= count; }, kRealWait);
    }
    // Runs at each step within a deadline; false when what it sent was not
    // taken.
    void Between(std::function<bool()> between) { between_ = std::move(between); }
    void MarkStart() { start_ = clock_.TickCount(); }
    uint32_t Now() const { return clock_.TickCount() - start_; }

private:
    sys::FakeClock& clock_;
    CPort& port_;
    std::function<uint64_t()> dataPdus_;
    std::function<bool()> between_;
    std::thread caller_;
    std::atomic<uint32_t> rc_{kStatusRunning};
    uint32_t start_ = 0;
};

// Sends of `batch` data PDUs each: the first at 0, resends when `deadline`
// has passed since the last, none before; giving up with `giveUp` when it
// has passed once more. The job wakes many times within each deadline.
void ExpectResendsAndEnd(SilentLine& line, uint64_t batch, uint32_t deadline, uint32_t giveUp,
                         const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(line.WaitForPdus(batch)) << "the request went out";
    ASSERT_TRUE(line.Settle());
    line.MarkStart();
    for (uint64_t resend = 1; resend <= 3; ++resend) {
        const uint32_t sent = static_cast<uint32_t>((resend - 1) * (deadline + 1));
        ASSERT_TRUE(line.WakeUntil(sent + deadline, 12));
        EXPECT_FALSE(line.Ended()) << "ended early, at " << line.Now();
        ASSERT_TRUE(line.WakeUntil(sent + deadline + 1, 1));
        if (resend == 3)
            break;
        ASSERT_TRUE(line.WaitForPdus(batch * (resend + 1)))
            << "no resend " << resend << " at " << line.Now() << " ms";
        ASSERT_TRUE(line.Settle());
    }
    ASSERT_TRUE(WaitUntil([&] { return line.Ended(); }, kRealWait)) << "not given up at " << line.Now() << " ms";
    EXPECT_EQ(line.Result(), giveUp);
    EXPECT_EQ(line.Now(), 3 * (deadline + 1)) << "the clock stood still since the last deadline";
}

class SilentRecorder : public ::testing::TestWithParam<Name> {
protected:
    sys::FakeClock clock{1000};
    sys::ScopedClock scoped{clock};
    testsupport::TempDir dir;
    std::unique_ptr<CPort> port;

    // A serial port on the pty at `pts`, under the name the case gives.
    void OpenPort(const std::string& pts)
    {
        std::string name = pts;
        if (GetParam() == Name::ById) {
            name = dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
            ASSERT_EQ(symlink(pts.c_str(), name.c_str()), 0);
        }
        ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
        CPort* made = nullptr;
        const std::string cfg = "PortID=\"" + name + "\", Baudrate=9600, Framing=81n, Handshake=None";
        ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
        port.reset(made);
        ASSERT_EQ(port->Open(""), 0u);
    }
    // A HUBRA connection to `peer` on a pty, the peer silent from now on.
    void OpenSilentHubra(sibsim::HubraPeer& peer, CHUBRAConnection*& hubra)
    {
        std::string pts;
        ASSERT_EQ(peer.Server().StartPty(pts), 0);
        OpenPort(pts);
        if (HasFatalFailure())
            return;
        CConnection* conn = nullptr;
        ASSERT_EQ(port->CreateConn(0, 1, 0, conn), 0u);
        hubra = dynamic_cast<CHUBRAConnection*>(conn);
        ASSERT_NE(hubra, nullptr);
        peer.SetSilent(true);
    }
};

} // namespace

TEST_P(SilentRecorder, KorvalRResendsTwiceThenGivesUp)
{
    sibsim::KorvalRPeer peer(false, false);
    std::string pts;
    ASSERT_EQ(peer.Server().StartPty(pts), 0);
    OpenPort(pts);
    CConnection* conn = nullptr;
    ASSERT_EQ(port->CreateConn(64, 1, 0, conn), 0u);
    auto* kr = dynamic_cast<CKorvalRConnection*>(conn);
    ASSERT_NE(kr, nullptr);
    peer.SetSilent(true);
    const uint32_t deadline = port->MaxIdleTime() + 30000;
    const std::string file = dir / "SYS.CFG";
    std::ofstream(file, std::ios::binary) << Pattern(5000);

    struct Case {
        const char* what;
        uint64_t batch;
        std::function<uint32_t()> request;
    };
    uint64_t before = 0;
    for (const Case& c : {Case{"GetTime", 1,
                               [&] {
                                   M800TimeTp time;
                                   return kr->GetTime(time);
                               }},
                          Case{"SetSysFile, three segments in flight", 3,
                               [&] { return kr->SetSysFile(file.c_str()); }}}) {
        SilentLine line(clock, *port, [&] { return peer.DataPdus() - before; });
        line.Start(c.request);
        ExpectResendsAndEnd(line, c.batch, deadline, 0xD044Du, std::string(c.what) + " on " + Label(GetParam()));
        if (HasFatalFailure())
            return;
        EXPECT_EQ(peer.DataPdus() - before, 3 * c.batch) << c.what;
        before = peer.DataPdus();
    }
    port.reset();
    peer.Server().Stop();
}

TEST_P(SilentRecorder, HubraResendsTwiceThenGivesUp)
{
    sibsim::HubraPeer peer;
    CHUBRAConnection* hubra = nullptr;
    OpenSilentHubra(peer, hubra);
    if (HasFatalFailure())
        return;
    const uint32_t deadline = port->MaxIdleTime() + 120000;

    uint64_t before = 0;
    // One segment, and three in flight.
    for (const std::string& request : {std::string("lonely"), Pattern(3000)}) {
        CGlbMem reply;
        uint8_t type = 7;
        SilentLine line(clock, *port, [&] { return peer.DataPdus() - before; });
        line.Start([&] {
            return hubra->DoHbJob(request.data(), static_cast<int>(request.size()), reply, type, 5000);
        });
        const uint64_t batch = request.size() > 1024 ? 3 : 1;
        ExpectResendsAndEnd(line, batch, deadline, 0x120064u,
                            std::to_string(request.size()) + " bytes on " + Label(GetParam()));
        if (HasFatalFailure())
            return;
        EXPECT_EQ(peer.DataPdus() - before, 3 * batch);
        before = peer.DataPdus();
    }
    port.reset();
    peer.Server().Stop();
}

// Alive PDUs while the request waits for its ACK keep no segment from its
// resend.
TEST_P(SilentRecorder, HubraAliveMessagesLeaveTheResendDue)
{
    sibsim::HubraPeer peer;
    CHUBRAConnection* hubra = nullptr;
    OpenSilentHubra(peer, hubra);
    if (HasFatalFailure())
        return;

    // The job's log shows each alive taken.
    const std::string logPath = dir / "alive.log";
    LogFile log(logPath);
    SilentLine line(clock, *port, [&] { return peer.DataPdus(); });
    uint64_t alives = 0;
    line.Between([&] {
        ++alives;
        return peer.SendAlive() && WaitUntil([&] { return Count(ReadFile(logPath), "AliveMsg rcvd") >= alives; },
                                             kRealWait);
    });
    const std::string request = "lonely";
    CGlbMem reply;
    uint8_t type = 7;
    line.Start([&] { return hubra->DoHbJob(request.data(), static_cast<int>(request.size()), reply, type, 5000); });
    ExpectResendsAndEnd(line, 1, port->MaxIdleTime() + 120000, 0x120064u, Label(GetParam()));
    EXPECT_GE(alives, 30u);
    port.reset();
    peer.Server().Stop();
}

INSTANTIATE_TEST_SUITE_P(Names, SilentRecorder, ::testing::Values(Name::Pts, Name::ById),
                         [](const ::testing::TestParamInfo<Name>& info) {
                             return info.param == Name::Pts ? std::string("Pts") : std::string("ById");
                         });
