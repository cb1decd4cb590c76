// The developer test menu: its table, and every entry run once without a
// set-up (skipped where it needs one) and once against loopback peers,
// ptys and the DP master simulator, on an injected clock.
#include "Comm/ClockSync.h"
#include "Comm/CommTestMenu.h"
#include "Comm/ProfiBusDPPort.h"
#include "Comm/ProfiBusDPV1Port.h"
#include "Comm/TAPIApp.h"
#include "common/LogCapture.h"
#include "common/TcpHelpers.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FakeResolver.h"
#include "platform/sys/Settings.h"
#include "platform/sys/SystemTime.h"
#include "testsupport/Env.h"
#include "testsupport/Pty.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace commtest;
using testsupport::Eventually;

namespace {

// Reads a descriptor until it ends or `bytes` have come.
size_t Drain(int fd, size_t bytes, int ms = 5000)
{
    // The result can exceed `bytes`, because each read takes up to a full buffer: asked for 1000
    // with 900 already in, the next read may still add 4096.
    size_t total = 0;
    char buffer[4096];
    while (total < bytes) {
        pollfd p{fd, POLLIN, 0};
        // The time limit covers each wait, not the whole call, so a peer that keeps sending can
        // hold the reader longer than `ms`. Silence or a poll error returns what has come so far.
        if (::poll(&p, 1, ms) <= 0)
            break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    return total;
}

// Fixture that gives each test its own settings directory, clock and system time. These members
// are built before the constructor body fetches the table and destroyed after the destructor body,
// so a sync thread still running at the end is stopped while they are in place.
class CommTestMenu : public ::testing::Test {
protected:
    CommTestMenu()
    {
        EnableTraceOutput();
        testing::internal::CaptureStderr();
        GetMenuInf_Comm(count, table);
    }
    ~CommTestMenu() override
    {
        // Goes first: the resolver is taken away only once the thread is gone, also when a test
        // stopped early at a failed assertion.
        DestroySyncThread();
        comm::SetClockSyncResolver(nullptr);
        // The capture has to be ended exactly once. Left open, it would make the next test's
        // CaptureStderr abort; Traced() may have ended it already.
        if (!traced)
            testing::internal::GetCapturedStderr();
        DisableTraceOutput();
    }

    // The trace lines so far (once per test).
    std::string Traced()
    {
        traced = true;
        return testing::internal::GetCapturedStderr();
    }
    static long Count(const std::string& text, const std::string& part)
    {
        long n = 0;
        // Resumes one character after each hit, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    void Set(const char* key, const char* name, const std::string& value)
    {
        auto k = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, key);
        // A failed ASSERT leaves only this helper; the calling test goes on, already marked as
        // failed.
        ASSERT_TRUE(k && k->SetString(name, value));
    }
    void SetMenu(const char* name, const std::string& value) { Set(kTestMenuKey, name, value); }
    // Runs entry `n` (1-based) and checks it is the one meant.
    void Run(int n, const char* label)
    {
        // On a mismatch this returns before the call, so a shifted table never runs the wrong
        // entry. Entry 3 is table[2].
        ASSERT_STREQ(table[n - 1].label, label);
        table[n - 1].function();
    }

    // Declared before the two environment overrides, which take their paths from it.
    testsupport::TempDir dir;
    testsupport::ScopedEnv settingsEnv{sys::kMachineSettingsEnv, (dir / "settings").c_str()};
    testsupport::ScopedEnv tmpEnv{"TMPDIR", dir.Path().c_str()};
    LogCapture log;
    sys::FakeClock clock{1000, std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))};
    // Declared after the clock it installs, so it is destroyed first and the clock outlives its
    // use.
    sys::ScopedClock clockInstalled{clock};
    sys::RecordingSystemTime recorder;
    sys::ScopedSystemTime setter{recorder};
    unsigned short count = 0;
    MenuInfTp* table = nullptr;
    bool traced = false;
};

} // namespace

TEST_F(CommTestMenu, SeventeenEntriesInOrder)
{
    ASSERT_EQ(count, 17);
    ASSERT_NE(table, nullptr);
    // The null stands for the sixth label, which is checked by its parts below.
    const char* expected[17] = {"RASTest",        "Simple Test",    "Start SyncThread",      "Send SyncRequest",
                                "Stop SyncThread", nullptr,         "RedirTests",            "DPC2Test",
                                "DPTest",         "COMAsyncTest",   "TCPAsyncTest",          "VelmarTest",
                                "SetSizeTest",    "RedirMarshalling Test", "Dual Call Test", "StateMachine Tests",
                                "GetModemInfo"};
    for (int i = 0; i < 17; ++i) {
        // Has to be an ASSERT: the sixth label is made into a std::string below, which must not be
        // given null.
        ASSERT_NE(table[i].label, nullptr);
        EXPECT_NE(table[i].function, nullptr);
        if (expected[i]) {
            EXPECT_STREQ(table[i].label, expected[i]) << i + 1;
        }
    }
    std::string sixth = table[5].label;
    EXPECT_NE(sixth.find("16Bit Pirrel"), std::string::npos);
    EXPECT_NE(sixth.find("test host"), std::string::npos);
}

TEST_F(CommTestMenu, EveryEntryReturnsWithoutSetUp)
{
    for (int i = 0; i < count; ++i)
        table[i].function();
    std::string trace = Traced();
    // The five entries not listed are Simple Test, Start SyncThread, Stop SyncThread, RedirTests
    // and RedirMarshalling Test; for them only the return is checked.
    for (const char* skipped : {"RASTest: skipped", "Send SyncRequest: skipped", "Sync 16Bit Pirrel: skipped",
                                "DPC2Test: skipped", "DPTest: skipped", "COMAsyncTest: skipped",
                                "TCPAsyncTest: skipped", "VelmarTest: skipped", "SetSizeTest: skipped",
                                "Dual Call Test: skipped", "StateMachine Tests: skipped", "GetModemInfo: skipped"})
        EXPECT_EQ(Count(trace, skipped), 1) << skipped;
    EXPECT_TRUE(log.Has("the listener is off")) << "the listener stays off unless configured";
    EXPECT_FALSE(SyncThreadRunning());
    EXPECT_TRUE(recorder.Sets().empty());
}

TEST_F(CommTestMenu, ClockEntriesRunOnLoopback)
{
    auto resolver = std::make_shared<sys::FakeResolver>();
    resolver->AddService(comm::kSyncService, "udp", FreeTcpPort());
    comm::SetClockSyncResolver(resolver);
    // Without this value entry 3 leaves the listener off, as the test above expects.
    Set(comm::kClockSyncKey, comm::kSyncListenValue, "1");
    SetMenu("SyncHost", "127.0.0.1");
    Run(3, "Start SyncThread");
    ASSERT_TRUE(SyncThreadRunning());
    Run(4, "Send SyncRequest");
    // The request is handled apart from the sending call, hence the wait. The ASSERT also keeps
    // Sets()[0] from being read while the list is empty.
    ASSERT_TRUE(Eventually([&] { return !recorder.Sets().empty(); }));
    // Exact equality works because the test never advances the injected clock.
    EXPECT_EQ(recorder.Sets()[0], clock.Now()) << "the request carries the sender's clock";
    Run(5, "Stop SyncThread");
    EXPECT_FALSE(SyncThreadRunning());
}

TEST_F(CommTestMenu, LineAndHostEntriesRunAgainstPtysAndLoopback)
{
    testsupport::Pty com1, com2;
    SetMenu("COM1", com1.path);
    SetMenu("COM2", com2.path);
    RawListener host;
    SetMenu("TestHost", "127.0.0.1");
    SetMenu("TestPort", std::to_string(host.Port()));

    std::atomic<size_t> comBytes{0};
    // Started before the entry so that the far end is being emptied while the entry writes; a pty
    // buffers only a limited amount.
    std::thread comReader([&] { comBytes = Drain(com2.master, 1000); });
    Run(10, "COMAsyncTest");
    // Ends even if too few bytes come, since Drain gives up after 5 seconds of silence.
    comReader.join();
    EXPECT_EQ(comBytes.load(), 1000u);

    std::atomic<size_t> tcpBytes{0};
    std::thread tcpReader([&] {
        int fd = host.Accept();
        if (fd >= 0) {
            // 200000 is only a ceiling for the reader; the check below asks for any data at all.
            tcpBytes = Drain(fd, 200000);
            ::close(fd);
        }
    });
    Run(11, "TCPAsyncTest");
    tcpReader.join();
    EXPECT_GT(tcpBytes.load(), 0u);

    Run(6, "Sync 16Bit Pirrel at test host");
    Run(13, "SetSizeTest");
    std::string trace = Traced();
    // No skip line shows that the entry found its settings, not that its transfers succeeded.
    for (const char* entry : {"COMAsyncTest", "TCPAsyncTest", "Sync 16Bit Pirrel", "SetSizeTest"})
        EXPECT_EQ(Count(trace, std::string(entry) + ": skipped"), 0) << entry;
}

TEST_F(CommTestMenu, BoardModemAndDialUpEntriesRunAgainstSimulators)
{
    // The DP master simulator is built beside the communication library.
    SetMenu("ProfiBus", "1");
    Set(CProfiBusDPDLL::kSettingsKey, CProfiBusDPDLL::kSettingsValue, "libdpsim");
    Set(kDPV1SettingsKey, kDPV1LibraryValue, "libdpsim");
    testsupport::Pty modemLine;
    // Kept in a named string because Set takes a plain pointer, used twice below.
    std::string modemKey = std::string(CTAPIApp::kModemsKey) + "\\1";
    Set(modemKey.c_str(), "Name", "Test Modem");
    Set(modemKey.c_str(), "Device", modemLine.path);
    SetMenu("GatewayNumber", "0123");
    SetMenu("GatewayPassword", "Secret-Gateway-Word");
    SetMenu("DialUpEntry", "No Such Entry");
    SetMenu("DialUpHost", "127.0.0.1");
    // The other seven entries, 3 to 6, 10, 11 and 13, run in the two tests above. Labels are not
    // compared here, so a reordered table shows up only in SeventeenEntriesInOrder.
    for (int n : {1, 2, 7, 8, 9, 12, 14, 15, 16, 17})
        table[n - 1].function();
    std::string trace = Traced();
    for (const char* entry : {"RASTest", "DPC2Test", "DPTest", "VelmarTest", "Dual Call Test",
                              "StateMachine Tests", "GetModemInfo"})
        EXPECT_EQ(Count(trace, std::string(entry) + ": skipped"), 0) << entry;
    EXPECT_EQ(Count(trace, "Tst: "), 1);
    // Searches the captured stderr and the log together, so the password may turn up in neither.
    EXPECT_EQ(Count(trace + log.Text(), "Secret-Gateway-Word"), 0) << "the gateway password is never logged";
}
