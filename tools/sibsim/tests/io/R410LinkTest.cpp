// The R410 connection over the operating system's serial port (a pty) and
// over loopback TCP, against the simulated recorder of either kind:
// parameters written read back equal, retries after NAK, a cancel and a
// callback change during a directory read.
#include "sibsim/R410Peer.h"

#include "common/R410PtyLink.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"
#include "Comm/TelquistProtocol.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using testsupport::Eventually;

namespace {

struct LinkCase {
    bool tcp;
    bool twelve;
    const char* name;
};

using r410kit::Progress;

std::string DiskEntry(int n)
{
    // P2-0101.DAT, 2024-03-15 12:00, second n.
    std::string e = "P2-0101.DAT" "0060" "6F30";
    const char* hex = "0123456789ABCDEF";
    e += std::string{hex[(n >> 4) & 0xF], hex[n & 0xF]};
    return e + "0000" "01" "00" "00" "  ";
}

class R410Link : public ::testing::TestWithParam<LinkCase> {
protected:
    testsupport::TempDir settings;
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, settings.Path().c_str()};
    std::unique_ptr<sibsim::R410Peer> peer;
    std::unique_ptr<CPort> port;
    CTelqR410Connection* conn = nullptr;

    void SetUp() override
    {
        const LinkCase& c = GetParam();
        // The 12-bit kind speaks CRC telegrams here, the 8-bit kind sums.
        peer = std::make_unique<sibsim::R410Peer>(c.twelve, c.twelve ? "pass1234" : "", 2);
        CPort* made = nullptr;
        if (c.tcp) {
            uint16_t bound = 0;
            ASSERT_EQ(peer->Server().StartTcp(0, bound), 0);
            ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
            std::string cfg = "Service=" + std::to_string(bound);
            ASSERT_EQ(CPort::CreateAndInitPort("TCP", cfg.c_str(), made), 0u);
            port.reset(made);
            ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        } else {
            ASSERT_TRUE(r410kit::OpenPtyPort(peer->Server(), 9600, port));
        }
        CConnection* made2 = nullptr;
        ASSERT_EQ(port->CreateConn(c.twelve ? 16 : 17, 2, 0, made2), 0u);
        conn = dynamic_cast<CTelqR410Connection*>(made2);
        ASSERT_NE(conn, nullptr);
        conn->SetTypeAndPassword(c.twelve, "pass1234");
        // The line's first job, and its resync, before what a test counts.
        R410TimeTp first{};
        ASSERT_EQ(conn->GetTime(&first), 0u);
        peer->ClearRequests();
    }
    void TearDown() override
    {
        port.reset();
        if (peer)
            peer->Server().Stop();
    }
};

} // namespace

TEST_P(R410Link, ParametersWrittenReadBackEqual)
{
    R410CPUParamsTp cpu{};
    ASSERT_EQ(conn->GetCPUParams(&cpu), 0u);
    EXPECT_EQ(+cpu.s1, 1);
    cpu.s1 = 0;
    cpu.s3 = 0;
    cpu.mode = 2;
    cpu.v9 = 42;
    cpu.v12 = 7;
    if (GetParam().twelve) {
        cpu.s4 = 1;
        cpu.blockSize = 1024;
        cpu.t15 = 0x33;
        std::memset(cpu.text, 0, sizeof cpu.text);
        std::strcpy(cpu.text, "Umspannwerk Süd");
        cpu.text[13] = static_cast<char>(0xFC);  // ü in Windows-1252
    }
    ASSERT_EQ(conn->SetCPUParams(&cpu), 0u);
    R410CPUParamsTp back{};
    ASSERT_EQ(conn->GetCPUParams(&back), 0u);
    EXPECT_EQ(std::memcmp(&back, &cpu, sizeof cpu), 0);

    for (int dau : {1, 2}) {
        R410DAUParamsTp p{};
        ASSERT_EQ(conn->GetDAUParams(dau, &p), 0u) << dau;
        std::memcpy(p.name, "Feeder \xE4", 8);
        p.valueA = 0x55;
        p.valueD = 12;
        if (p.type != '2') {
            p.channel[3][4] = 77;
            p.channel[0][1] = GetParam().twelve ? -5 : 0x45;
        } else {
            p.type2.valueJ[4] = 0xCAFEBABE;
        }
        if (GetParam().twelve && p.type == '4') {
            // N of channel 2 travels inside the text block, which reads it back.
            p.mnp[2][1] = 0x04D2;
            std::memcpy(p.text + 238, "04D2", 4);
        }
        ASSERT_EQ(conn->SetDAUParams(dau, &p), 0u) << dau;
        R410DAUParamsTp q{};
        ASSERT_EQ(conn->GetDAUParams(dau, &q), 0u) << dau;
        EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << dau;

    }

    R410TrigMatrix m{};
    if (GetParam().twelve) {
        m[4][9] = 1;
        m[14][0] = 1;
        ASSERT_EQ(conn->SetGroupTrigMatrix(&m), 0u);
        R410TrigMatrix got{};
        ASSERT_EQ(conn->GetGroupTrigMatrix(&got), 0u);
        for (int i = 0; i < 15; ++i)
            m[i][i] = 1;
        EXPECT_EQ(std::memcmp(&m, &got, sizeof m), 0);
    } else {
        EXPECT_EQ(conn->GetGroupTrigMatrix(&m), TelquistInternas::kErrTqNotOffered);
    }
}

TEST_P(R410Link, TwoNaksThenTheAnswer)
{
    peer->SetNaks(2);
    R410TimeTp t{};
    EXPECT_EQ(conn->GetTime(&t), 0u);
    EXPECT_GE(+t.year, 2024);
    EXPECT_EQ(peer->Requests().size(), 3u);
    peer->SetWrongCheck(1);
    EXPECT_EQ(conn->GetTime(&t), 0u) << "a wrong check field is retried";
    peer->SetNaks(5);
    EXPECT_EQ(conn->GetTime(&t), TelquistInternas::kErrTqNAK) << "four retries";
}

TEST_P(R410Link, CancelAndCallbackDuringADirectoryRead)
{
    std::vector<std::string> entries;
    for (int n = 0; n < 12; ++n)
        entries.push_back(DiskEntry(n));
    peer->SetDiskDir(3, entries);
    peer->SetSilentFrom(1);
    conn->SetTimeouts(5000, 20000);
    Progress progress;
    WndMsgTp wnd{&progress, 0x401};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    std::atomic<uint32_t> result{0xFFFFFFFF};
    CGlbMem dir;
    std::thread reader([&] { result = conn->GetDirDisk(3, 0, 0, nullptr, &dir); });
    const bool second = Eventually([&] { return peer->Requests().size() >= 2; });
    EXPECT_TRUE(second) << "the second telegram is sent";
    EXPECT_EQ(conn->SetCallbackInfo(nullptr, nullptr), kErrState) << "busy";
    EXPECT_EQ(conn->CancelSyncJob(), 0u);
    reader.join();
    EXPECT_EQ(result.load(), kErrCancelled);
    EXPECT_EQ(dir.GetSize(), 0u);
    const auto msgs = progress.Msgs();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], (std::pair<uintptr_t, intptr_t>{0x8001, 1000}));
    EXPECT_EQ(msgs[1], (std::pair<uintptr_t, intptr_t>{1000, 1000}));
    EXPECT_EQ(conn->SetCallbackInfo(nullptr, nullptr), 0u) << "not busy any more";
    // The whole directory once the recorder answers again.
    peer->SetSilentFrom(SIZE_MAX);
    ASSERT_EQ(conn->GetDirDisk(3, 0, 0, nullptr, &dir), 0u);
    EXPECT_EQ(dir.GetSize(), 12 * sizeof(R410DirEntryTp));
}

TEST_P(R410Link, EveryOperationOfTheKind)
{
    const bool twelve = GetParam().twelve;
    const uint32_t only12 = twelve ? 0u : TelquistInternas::kErrTqNotOffered;
    R410StatusTp status{};
    EXPECT_EQ(conn->GetStatus(&status), 0u);
    EXPECT_EQ(+status.head[5], 0xFF);
    EXPECT_EQ(+status.digits[3], 3);
    EXPECT_EQ(conn->KillPrintJob(), only12);
    EXPECT_EQ(conn->PrintFaultDAU(4), 0u);
    EXPECT_EQ(conn->PrintFaultDisk("P2-0101.DAT", 1), only12);
    EXPECT_EQ(conn->FormatHardDisk(), only12);
    EXPECT_EQ(conn->ParkHardDisk(), only12);
    EXPECT_EQ(conn->TriggerGroup(15), 0u);
    EXPECT_EQ(conn->DeleteFaultDAU(2), 0u);
    EXPECT_EQ(conn->DeleteFaultDisk("P2-0101.DAT", 2), 0u);
    uint32_t address = 0;
    EXPECT_EQ(conn->GetAddr(&address), only12);
    EXPECT_EQ(address, twelve ? 2u : 0u);
    peer->SetDAUDir({"05" "2403151230105012" "01" "02" "03" "04", "02" "2403151229105012" "01" "02" "03" "04"});
    CGlbMem dir;
    ASSERT_EQ(conn->GetDirDAU(&dir), 0u);
    ASSERT_EQ(dir.GetSize(), 2 * sizeof(R410DirEntryTp));
    EXPECT_EQ(+reinterpret_cast<const R410DirEntryTp*>(dir.GetPtr())[0].number, 2) << "sorted by time";
    R410TimeTp t{};
    t.year = 2031;
    t.month = 7;
    t.day = 4;
    t.hour = 10;
    EXPECT_EQ(conn->SetTime(false, &t), 0u);
    EXPECT_EQ(peer->Requests().back().substr(twelve ? 13 : 5), "310704100000");
    if (twelve) {
        EXPECT_EQ(conn->SetPassword("newpw"), kErrNotSupported) << "no command code set";
        EXPECT_EQ(peer->Password(), "pass1234");
    }
}

INSTANTIATE_TEST_SUITE_P(Links, R410Link,
                         ::testing::Values(LinkCase{false, true, "Pty12Bit"}, LinkCase{false, false, "Pty8Bit"},
                                           LinkCase{true, true, "Tcp12Bit"}, LinkCase{true, false, "Tcp8Bit"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Real ticks; a wall clock that starts at a chosen UTC time and moves only
// by what is slept.
class StartedClock final : public sys::Clock {
public:
    explicit StartedClock(std::chrono::system_clock::time_point start) : start_(start) {}
    uint32_t TickCount() override { return real_.TickCount(); }
    void Sleep(uint32_t ms) override { slept_ += ms; }
    std::chrono::system_clock::time_point Now() override { return start_ + std::chrono::milliseconds(slept_.load()); }

private:
    sys::SystemClock real_;
    std::chrono::system_clock::time_point start_;
    std::atomic<uint64_t> slept_{0};
};

} // namespace

TEST(R410ClockBroadcast, ThePortSetsTheRecordersClock)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    testsupport::TempDir settings;
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, settings.Path().c_str());
    sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, TelquistInternas::kSettingsKey)
        ->SetString(TelquistInternas::kCommandCodeValue, "24681357");
    using namespace std::chrono;
    for (int id : {16, 17}) {
        StartedClock clock(sys_days{year{2024} / 3 / 15} + hours{12} + minutes{30} + seconds{59} + milliseconds{300});
        sys::ScopedClock installed(clock);
        sibsim::R410Peer peer(id == 16, id == 16 ? "pw" : "", 3);
        std::unique_ptr<CPort> port;
        ASSERT_TRUE(r410kit::OpenPtyPort(peer.Server(), 9600, port));
        CConnection* conn = nullptr;
        ASSERT_EQ(port->CreateConn(id, 3, 0, conn), 0u);
        EXPECT_EQ(port->SyncDevices(0x10), 0u) << id;
        const auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), 1u) << id;
        // Started at :59.3, the broadcast names the next minute's second 01
        // or later (the port's pauses between reads move the clock on).
        const std::string want = id == 16 ? "0000Z24681357240315123101" : "0000Z240315123101";
        EXPECT_EQ(requests[0].substr(0, want.size() - 2), want.substr(0, want.size() - 2)) << id;
        EXPECT_GE(requests[0].substr(want.size() - 2), "01") << id;
        port.reset();
        peer.Server().Stop();
    }
}

TEST_P(R410Link, AfterLateAnswersEachRequestGetsItsOwn)
{
    if (GetParam().tcp)
        GTEST_SKIP() << "a minute's idle time on TCP";
    // A try times out after 1000 ms and twice the serial idle time (100 ms);
    // the recorder needs 1800 ms for the request and again for its resend:
    // its first answer comes in the middle of the second try, wide of both
    // of its ends also on a loaded machine.
    conn->SetDevTO(1000);
    peer->SetLate(2, std::chrono::milliseconds(1800));
    R410TimeTp t{};
    ASSERT_EQ(conn->GetTime(&t), 0u);
    EXPECT_GE(+t.year, 2024);
    // The resend went out before the late answer came; the recorder reads it
    // once it is done with the first.
    EXPECT_TRUE(testsupport::Eventually([&] { return peer->Requests().size() >= 2u; }))
        << "sent again after its time-out";
    // A request while the resend's answer is still owed ends with a code or
    // gets its own reply, within its own time-out; once the line is in step
    // again, each request gets its own reply.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            R410StatusTp status{};
            const uint32_t rc = conn->GetStatus(&status);
            EXPECT_TRUE(rc == 0 || rc == kErrReplyTimeout) << std::hex << rc;
            return rc == 0 && status.head[5] == 0xFF;
        },
        std::chrono::seconds(30)));
    for (int i = 0; i < 10; ++i) {
        if (i % 2) {
            R410TimeTp again{};
            ASSERT_EQ(conn->GetTime(&again), 0u) << i;
            EXPECT_GE(+again.year, 2024) << i;
        } else {
            R410StatusTp status{};
            ASSERT_EQ(conn->GetStatus(&status), 0u) << i;
            EXPECT_EQ(+status.head[5], 0xFF) << i;
        }
    }
}
