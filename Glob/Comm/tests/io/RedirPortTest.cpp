// The redirector port: finding its service port, starting the local
// communication server and waiting for its lock (a real second process, and
// the fake runner on a fake clock), and refusing callers off the allow-list
// on real loopback sockets.
#include "Comm/CommResults.h"
#include "Comm/PeerAllowList.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "Comm/RedirProtocol.h"
#include "common/LogCapture.h"
#include "common/TcpHelpers.h"
#include "common/TestPort.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/FakeProcessRunner.h"
#include "platform/sys/LockFile.h"
#include "platform/sys/Settings.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;
using testsupport::ScopedEnv;

namespace {

// The throwing overload is used, so a path that does not exist raises an exception instead of
// passing for empty; the directory has to be there.
bool EmptyDir(const std::string& path) { return std::filesystem::is_empty(path); }

// The fake clock, with a hook that runs after every sleep on it.
class HookClock final : public sys::Clock {
public:
    uint32_t TickCount() override { return fake.TickCount(); }
    // The fake clock moves on before the hook runs, so the hook gets the tick count after the
    // sleep, and whatever it does is in place before the sleeping code takes its next look.
    void Sleep(uint32_t ms) override
    {
        fake.Sleep(ms);
        // Tests that set no hook leave the function empty, and calling an empty std::function
        // throws.
        if (afterSleep)
            afterSleep(fake.TickCount());
    }
    std::chrono::system_clock::time_point Now() override { return fake.Now(); }

    sys::FakeClock fake;
    std::function<void(uint32_t)> afterSleep;
};

// Machine settings and the runtime directory in a temporary directory (the
// runtime directory's name holds a blank, so the command line must quote it).
class RedirPortTest : public ::testing::Test {
protected:
    // The service ID is static and so shared by all ports in the process. Setting a free port
    // number before each test drops whatever an earlier test left there and keeps the sockets off
    // the default port.
    void SetUp() override
    {
        std::filesystem::create_directory(settingsDir);
        std::filesystem::create_directory(runDir);
        CRedirPort::SetRedirServiceID(FreeTcpPort());
    }

    // A failing ASSERT returns from this helper only: the test body goes on, with the failure
    // recorded.
    void SetLocation(const std::string& commandLine)
    {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, CRedirPort::kLocationKey);
        ASSERT_TRUE(key && key->SetString("", commandLine));
    }

    std::string LockPath() const { return runDir + "/" + CRedirPort::kServerLockName; }

    // The port comes back without Init having run. All ports made here share the fixture's runner,
    // so its list of started processes covers every port of the test.
    std::unique_ptr<CRedirPort> MakePort()
    {
        auto port = std::make_unique<CRedirPort>();
        port->SetProcessRunner(runner);
        return port;
    }

    // Declaration order matters: the paths are built from dir, and the environment overrides take
    // theirs from the path strings. Destruction runs backwards, so the environment is restored
    // before the directory goes.
    testsupport::TempDir dir;
    std::string settingsDir = dir / "settings";
    std::string runDir = dir / "run dir";
    ScopedEnv settingsEnv{sys::kMachineSettingsEnv, settingsDir.c_str()};
    ScopedEnv runEnv{"XDG_RUNTIME_DIR", runDir.c_str()};
    std::shared_ptr<sys::FakeProcessRunner> runner = std::make_shared<sys::FakeProcessRunner>();
};

} // namespace

TEST_F(RedirPortTest, RemoteServerTouchesNoLockNorSetting)
{
    // No runtime directory is set: a look for the lock would make one here.
    ScopedEnv noRun("XDG_RUNTIME_DIR", nullptr);
    std::string tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    ScopedEnv tmpEnv("TMPDIR", tmp.c_str());
    HookClock clock;
    // Declared after the clock it installs, so it is destroyed first and the installed clock does
    // not outlive its object.
    sys::ScopedClock useClock(clock);
    auto port = MakePort();
    EXPECT_EQ(port->Init("UseRemoteRedirSrv=1"), 0u) << "no location is needed";
    EXPECT_TRUE(port->IsInitialized());
    EXPECT_TRUE(runner->Started().empty());
    EXPECT_EQ(clock.fake.SleptMs(), 0u) << "initialised at once";
    EXPECT_TRUE(EmptyDir(tmp)) << "no runtime directory made";
    EXPECT_TRUE(EmptyDir(settingsDir));
    EXPECT_TRUE(EmptyDir(runDir));

    // Writing the location puts data into the settings directory, so from here on only the
    // temporary directory can still be checked for being empty.
    SetLocation("/usr/bin/srv");
    auto second = MakePort();
    EXPECT_EQ(second->Init("UseRemoteRedirSrv=1"), 0u);
    EXPECT_TRUE(runner->Started().empty()) << "a location that is set is not used either";
    EXPECT_TRUE(EmptyDir(tmp));
}

TEST_F(RedirPortTest, NoLocationGivesE0002AndLeavesThePortUninitialised)
{
    HookClock clock;
    sys::ScopedClock useClock(clock);
    // An absent flag, "0" and "no" all mean a local server. With no location set, Init then stops
    // before it starts a process or sleeps.
    for (const char* cfg : {"", "UseRemoteRedirSrv=0", "UseRemoteRedirSrv=no"}) {
        SCOPED_TRACE(cfg);
        auto port = MakePort();
        EXPECT_EQ(port->Init(cfg), kErrRedirNoServerLocation);
        EXPECT_FALSE(port->IsInitialized());
    }
    EXPECT_TRUE(runner->Started().empty());
    EXPECT_EQ(clock.fake.SleptMs(), 0u);
}

TEST_F(RedirPortTest, ARunningServerIsNotStartedAgain)
{
    SetLocation("/usr/bin/srv");
    // The test itself plays the server by holding the lock. Init goes by the lock alone: no
    // process was started, yet it succeeds, and without the settling time.
    sys::LockFile server(LockPath());
    ASSERT_TRUE(server.Held());
    HookClock clock;
    sys::ScopedClock useClock(clock);
    auto port = MakePort();
    EXPECT_EQ(port->Init(""), 0u);
    EXPECT_TRUE(runner->Started().empty());
    EXPECT_EQ(clock.fake.SleptMs(), 0u);
}

TEST_F(RedirPortTest, ServerStartedWithoutShellAndFoundAtTheNextLook)
{
    SetLocation("\"/opt/zel server/srv\" --name 'a;b' $(x)");
    HookClock clock;
    // Empty until the hook fills it, which lets the lock appear in the middle of Init. The hook
    // holds a reference to it.
    std::optional<sys::LockFile> server;
    // The server takes its lock 1 s after the start; the port looks every
    // 333 ms, so it finds the lock at 1332 ms and returns 200 ms later.
    clock.afterSleep = [&](uint32_t now) {
        // The test for an empty optional matters because the hook also runs after the settling
        // sleep: a second emplace would first destroy the lock that is held. Looks come at 333,
        // 666, 999 and 1332 ms; 999 is just short of 1000, so the lock is taken at 1332.
        if (now >= 1000 && !server)
            server.emplace(LockPath());
    };
    sys::ScopedClock useClock(clock);
    auto port = MakePort();
    EXPECT_EQ(port->Init(""), 0u);
    EXPECT_EQ(clock.fake.SleptMs(), 1332u + CRedirPort::kServerSettleMs);
    using Args = std::vector<std::string>;
    ASSERT_EQ(runner->Started().size(), 1u);
    // Both kinds of quotes group characters and are dropped, while the semicolon and $(x) arrive
    // as plain text. A shell would have expanded $(x).
    EXPECT_EQ(runner->Started()[0], (Args{"/opt/zel server/srv", "--name", "a;b", "$(x)"}));
    ASSERT_EQ(runner->StartOptions().size(), 1u);
    EXPECT_TRUE(runner->StartOptions()[0].newSession) << "no Ctrl-C of the client's terminal reaches it";
    EXPECT_EQ(runner->StartOptions()[0].outputPath, LockPath() + ".log") << "its output goes to its log";
    EXPECT_FALSE(runner->Killed(0)) << "the server outlives the port's start";
    port.reset();
    EXPECT_FALSE(runner->Killed(0)) << "and the port";
}

TEST_F(RedirPortTest, ServerThatNeverAppearsGivesE0003After5000ms)
{
    SetLocation("/usr/bin/srv");
    HookClock clock;
    sys::ScopedClock useClock(clock);
    auto port = MakePort();
    EXPECT_EQ(port->Init(""), kErrRedirServerNotStarted);
    // The total is exact: fifteen sleeps of 333 ms make 4995, so the last one has to be cut to 5
    // ms. No settling time is added after a failure.
    EXPECT_EQ(clock.fake.SleptMs(), CRedirPort::kServerWaitMs);
    EXPECT_FALSE(port->IsInitialized());
    EXPECT_EQ(runner->Started().size(), 1u) << "nothing is retried";
}

TEST_F(RedirPortTest, UnusableCommandLineOrFailedStartGivesE0003)
{
    HookClock clock;
    sys::ScopedClock useClock(clock);
    // The opening quote is never closed, so the line cannot be split into arguments and nothing is
    // started.
    SetLocation("\"/usr/bin/srv");
    EXPECT_EQ(MakePort()->Init(""), kErrRedirServerNotStarted);
    SetLocation("/usr/bin/srv");
    // The start itself fails here. Init reports that at once instead of polling for a lock until
    // the time-out, which the check for zero sleep at the end confirms.
    runner->SetStartError(ENOENT);
    EXPECT_EQ(MakePort()->Init(""), kErrRedirServerNotStarted);
    EXPECT_TRUE(runner->Started().empty());
    // An overlong value counts as no location at all, hence a different error from the two cases
    // above. The start error is still set but is not reached.
    SetLocation(std::string(CRedirPort::kLocationMax, 'x'));
    EXPECT_EQ(MakePort()->Init(""), kErrRedirNoServerLocation) << "a value longer than 511 bytes is not read";
    EXPECT_EQ(clock.fake.SleptMs(), 0u);
}

TEST_F(RedirPortTest, RealServerTakingItsLockAfterOneSecond)
{
    std::string pidFile = dir / "server.pid";
    // Quoted: the lock path holds a blank.
    SetLocation(testsupport::ProgramDir() + "/lock_peer \"" + LockPath() + "\" 1000 30000 '" + pidFile + "'");
    // No ScopedClock is installed in this test either, so the waiting below happens in real time.
    auto port = std::make_unique<CRedirPort>(); // the system's runner
    auto start = testsupport::SteadyClock::now();
    EXPECT_EQ(port->Init(""), 0u);
    long took = testsupport::MsSince(start);
    // The lower bound is the server's delay of 1000 ms plus the settling time, since Init may not
    // return before both have passed.
    EXPECT_GE(took, 1000 + static_cast<long>(CRedirPort::kServerSettleMs));
    EXPECT_LT(took, static_cast<long>(CRedirPort::kServerWaitMs)) << "found well before the time-out";
    ASSERT_TRUE(sys::LockFile::IsHeld(LockPath()));
    port.reset();
    EXPECT_TRUE(sys::LockFile::IsHeld(LockPath())) << "the server runs on";

    long pid = 0;
    std::ifstream(pidFile) >> pid;
    // The pid stays 0 if the file is missing or unreadable. This has to stop the test, because
    // kill with pid 0 would signal the test's own process group.
    ASSERT_GT(pid, 0);
    // A process whose session ID equals its own pid is the leader of that session.
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid)) << "in a session of its own";
    EXPECT_TRUE(std::filesystem::exists(LockPath() + ".log"));
    // SIGKILL leaves the server no chance to clean up, so the lock must come free through the
    // system. That happens some time after kill returns, hence the polling.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(Eventually([&] { return !sys::LockFile::IsHeld(LockPath()); }))
        << "a killed server's lock is free";
}

TEST_F(RedirPortTest, ServiceIdIsLookedUpOnceThenReused)
{
    // Zero clears the number chosen in SetUp, which makes the first Init look the service up.
    CRedirPort::SetRedirServiceID(0);
    unsigned short services = 0;
    // Whether the service name is known depends on the machine, so the test does the same lookup
    // and derives its expectations from the result.
    bool known = CDLSocket::getservbyname("ZelRedir", "tcp", services) == 0;
    auto first = MakePort();
    ASSERT_EQ(first->Init("UseRemoteRedirSrv=1"), 0u);
    EXPECT_EQ(first->GetConfig()["ServiceID"], known ? "ZelRedir/tcp" : "RedirServiceDefaultID");
    unsigned short number = known ? services : CRedirPort::kRedirDefaultPort;
    EXPECT_EQ(first->GetPortNumber(), number);
    // The first Init leaves its number in the static service ID. The second port finds it there
    // and therefore reports the bare number as its ServiceID, not the service name or the
    // default's label.
    EXPECT_EQ(CRedirPort::GetRedirServiceID(), number);
    auto second = MakePort();
    ASSERT_EQ(second->Init("UseRemoteRedirSrv=1"), 0u);
    EXPECT_EQ(second->GetConfig()["ServiceID"], std::to_string(number));
    EXPECT_EQ(second->GetPortNumber(), number);
    EXPECT_EQ(second->GetTypeOfDevice(), TDK_CommServer);
}

TEST_F(RedirPortTest, FactoryMakesARedirectorPort)
{
    CPort* made = nullptr;
    ASSERT_EQ(CPort::CreateAndInitPort("redir", "UseRemoteRedirSrv=1", made), 0u);
    std::unique_ptr<CPort> port(made);
    EXPECT_NE(dynamic_cast<CRedirPort*>(port.get()), nullptr);
    // The class name selects the same port type, as the redirector's own error shows. On entry the
    // pointer still refers to the first port, which the unique_ptr owns, so the failed call must
    // clear it to leave no stale second pointer.
    EXPECT_EQ(CPort::CreateAndInitPort("CRedirPort", "", made), kErrRedirNoServerLocation);
    EXPECT_EQ(made, nullptr);
}

namespace {

// A redirector port with an open job in progress. The record points at the event and status beside
// it, so they must stay in place while the job runs.
struct WaitingPort {
    std::unique_ptr<CRedirPort> port = std::make_unique<CRedirPort>();
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    CommResTp record{&event, &status};

    // Remote mode keeps the lock and the server process out of these tests. StartOpenJob returns
    // at once; the outcome arrives later through the record.
    void Start()
    {
        ASSERT_EQ(port->Init("UseRemoteRedirSrv=1, LocalAddr=127.0.0.1"), 0u);
        ASSERT_EQ(port->StartOpenJob(record, ""), 0u);
        ASSERT_EQ(port->GetState(), WaitingForCall);
    }
};

} // namespace

TEST_F(RedirPortTest, CallerOffTheAllowListIsClosedUnread)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kRedirectorKey);
    ASSERT_TRUE(key && key->SetString(kAllowedPeersValue, "10.0.0.0/8 127.0.0.2"));
    LogCapture log;
    WaitingPort waiting;
    waiting.Start();
    int caller = ConnectTo(CRedirPort::GetRedirServiceID());
    ASSERT_GE(caller, 0);
    // Closed at once, so the bytes may not even get out.
    ::send(caller, "hello", 5, MSG_NOSIGNAL);
    EXPECT_TRUE(Eventually([&] { return CallClosed(caller); })) << "the call is closed";
    ::close(caller);
    EXPECT_EQ(waiting.port->GetState(), WaitingForCall) << "and the port waits on";
    // A refusal does not finish the open job: its record still reads as running, so a later caller
    // can complete it.
    EXPECT_EQ(waiting.record.GetEndResult(), kStatusRunning);
    EXPECT_EQ(log.Lines("call from 127.0.0.1 refused"), 1) << log.Text();
    waiting.port.reset(); // it would take the next call as well

    // A caller on the list is served.
    ASSERT_TRUE(key->SetString(kAllowedPeersValue, "127.0.0.1"));
    WaitingPort allowed;
    allowed.Start();
    int served = ConnectTo(CRedirPort::GetRedirServiceID());
    ASSERT_GE(served, 0);
    ASSERT_TRUE(allowed.event.Wait(5000));
    // The result is polled even after the event has come, so the test does not rely on which of
    // the two is set first.
    EXPECT_TRUE(Eventually([&] { return allowed.record.GetEndResult() == 0; }));
    EXPECT_EQ(allowed.port->GetState(), PortState::Open);
    ::close(served);
}

TEST_F(RedirPortTest, AMistypedLocalAddrLeavesThePortUninitialised)
{
    auto port = MakePort();
    // The address ends in a letter l, not the digit 1. It is treated as a host name that cannot be
    // found, and Init fails instead of listening on some other address.
    EXPECT_EQ(port->Init("UseRemoteRedirSrv=1, LocalAddr=127.0.0.l"), kErrTcpHostNotFound);
    EXPECT_FALSE(port->IsInitialized());
}

TEST_F(RedirPortTest, DefaultAllowListServesLoopback)
{
    // The settings directory is fresh and no list is written to it, so the built-in default
    // decides.
    WaitingPort waiting;
    waiting.Start();
    int caller = ConnectTo(CRedirPort::GetRedirServiceID());
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(waiting.event.Wait(5000));
    EXPECT_TRUE(Eventually([&] { return waiting.record.GetEndResult() == 0; }));
    EXPECT_EQ(waiting.port->GetState(), PortState::Open);
    ::close(caller);
}

namespace {

// A TCP port that waits for a call on 127.0.0.1 and one that calls it, both
// open; the caller's line breaks when the waiting side closes.
struct OpenPair {
    unsigned short number = FreeTcpPort();
    std::unique_ptr<CTCPPort> server = std::make_unique<CTCPPort>();
    std::unique_ptr<CTCPPort> client = std::make_unique<CTCPPort>();

    // The server must be waiting before the client calls. The event, status and record are locals
    // that the open job reports to, so both the event and the end result are awaited before
    // returning.
    void Open()
    {
        ASSERT_EQ(server->InitTCP(number, kLoopback, true), 0u);
        ASSERT_EQ(client->InitTCP(number, 0, true), 0u);
        sys::Event event{true, false};
        std::atomic<uint32_t> status{0};
        CommResTp record{&event, &status};
        ASSERT_EQ(server->StartOpenJob(record, ""), 0u);
        ASSERT_EQ(client->Open("127.0.0.1"), 0u);
        ASSERT_TRUE(event.Wait(5000));
        ASSERT_TRUE(Eventually([&] { return record.GetEndResult() == 0; }));
    }
};

// The port is initialised but not opened, which is enough to carry redirector connections. EXPECT
// is used because ASSERT needs a function returning void.
std::unique_ptr<CTCPPort> TcpPortForLinks()
{
    auto port = std::make_unique<CTCPPort>();
    EXPECT_EQ(port->InitTCP(FreeTcpPort(), kLoopback, true), 0u);
    return port;
}

} // namespace

TEST(RedirConnOnPort, MadeOnATcpPortWithItsIdAndKey)
{
    auto port = TcpPortForLinks();
    CRedirConnection* conn = nullptr;
    ASSERT_EQ(port->CreateRedirConn(conn, -5, 77, 3), 0u);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(port->GetConnection(), conn);
    EXPECT_EQ(conn->GetOwnID(), -5);
    EXPECT_EQ(conn->GetOwnKey(), 77);
    int address = 0;
    int portParam = 0;
    conn->GetInfo(address, portParam);
    // The ID given at creation also serves as the connection's address, so -5 comes back from both
    // getters.
    EXPECT_EQ(address, -5);
    EXPECT_EQ(portParam, 3);
    EXPECT_FALSE(conn->DataTransferStarted());
    EXPECT_EQ(conn->Destroy(), 0u);
    EXPECT_EQ(port->NrOfConnections(), 0);
}

TEST(RedirConnOnPort, BadArgumentsMakeNoConnection)
{
    auto port = TcpPortForLinks();
    CRedirConnection conn;
    EXPECT_EQ(conn.Init(nullptr, nullptr, 0, 0), kErrState);
    // A null port is a state error, whereas a bad number is a parameter error: 1 is refused, and
    // so is -32769, one below the smallest signed 16-bit value.
    EXPECT_EQ(conn.Init(port.get(), nullptr, 1, 0), kErrParam);
    EXPECT_EQ(conn.Init(port.get(), nullptr, -32769, 0), kErrParam);
    EXPECT_EQ(conn.InitRedir(nullptr, 0, 0, 0), kErrState);
    EXPECT_EQ(port->NrOfConnections(), 0);
}

TEST(RedirConnOnPort, FramedOnPortsOtherThanTcp)
{
    auto tcp = TcpPortForLinks();
    CRedirConnection* unframed = nullptr;
    ASSERT_EQ(tcp->CreateRedirConn(unframed, 0, 0, -1), 0u);
    CProtocol* protocol = nullptr;
    unframed->GetInfo(protocol);
    EXPECT_EQ(protocol, nullptr) << "packets go over TCP as they are";

    TestPort line;
    ASSERT_EQ(line.Init(""), 0u);
    // Cleared first, so that the 3 found at the end can only have been set by making the
    // connection.
    line.SetCharForRcvdEvent(-1);
    CRedirConnection* framed = nullptr;
    ASSERT_EQ(line.CreateRedirConn(framed, 0, 0, -1), 0u);
    EXPECT_EQ(line.GetConnection(), framed);
    framed->GetInfo(protocol);
    auto* frames = dynamic_cast<CRedirProtocol*>(protocol);
    ASSERT_NE(frames, nullptr);
    EXPECT_FALSE(frames->IsASCII());
    EXPECT_EQ(line.GetCharForRcvdEvent(), 3) << "the port signals a frame's ETX";
}

TEST(RedirConnOnPort, BrokenLineIsToldOnceToTheNamedConnection)
{
    // The connection to be told sits on a port of its own, separate from the pair whose line
    // breaks.
    auto links = TcpPortForLinks();
    CRedirConnection* link = nullptr;
    ASSERT_EQ(links->CreateRedirConn(link, 0, 0, -1), 0u);
    OpenPair pair;
    pair.Open();
    pair.client->EnableLineClosedNotification(link, 7);
    EXPECT_FALSE(pair.client->LineClosedNotificationSent());
    pair.server.reset(); // the far end goes
    // Nothing here asks for the notification; the client port has to notice the break by itself,
    // so the wait is generous.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return pair.client->LineClosedNotificationSent(); },
                                       std::chrono::seconds(15)))
        << "the idle work of the port whose line broke tells the connection";
}

TEST(RedirConnOnPort, ConnectionThatIsGoneIsForgotten)
{
    auto links = TcpPortForLinks();
    CRedirConnection* link = nullptr;
    ASSERT_EQ(links->CreateRedirConn(link, 0, 0, -1), 0u);
    auto port = TcpPortForLinks();
    port->EnableLineClosedNotification(link, 7);
    // The port still has this connection registered when it is destroyed. Sending must then notice
    // that it is gone, and the flag stays false because nobody was told.
    ASSERT_EQ(link->Destroy(), 0u);
    port->SendLineClosedNotification(kErrLineBroken);
    EXPECT_FALSE(port->LineClosedNotificationSent());

    CRedirConnection* next = nullptr;
    ASSERT_EQ(links->CreateRedirConn(next, 0, 0, -1), 0u);
    // The same port takes a new registration afterwards, so the lost connection does not block
    // later notifications.
    port->EnableLineClosedNotification(next, 8);
    port->SendLineClosedNotification(kErrLineBroken);
    EXPECT_TRUE(port->LineClosedNotificationSent());
}
