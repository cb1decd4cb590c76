// The communication server as a process: its command line, the presence
// lock (a second instance, SIGTERM, SIGKILL), the address it binds to and
// callers off the allow-list.
#include "common/ServerProcess.h"

#include "Comm/PeerAllowList.h"
#include "platform/sys/LockFile.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace cstest;
using testsupport::ChildProcess;
using testsupport::Eventually;

namespace {

// Everything the child writes until it ends (at most `ms`).
std::string AllOutput(ChildProcess& child, int ms = 10000)
{
    // Each ReadLine call gets the full `ms` anew, and the first empty string ends the loop.
    // Callers read the output this way first and take the exit status with WaitFor afterwards.
    std::string text;
    for (std::string line; !(line = child.ReadLine(ms)).empty();)
        text += line + "\n";
    return text;
}

// The server answers that it is alive on the link.
bool Answered(ClientLink& link) { return link.conn->RedirSrv_ReportAliveState() == 0; }

// One non-blocking read tells the states apart: 0 bytes is an orderly close, and an error other
// than "would block", such as ECONNRESET, counts as closed too. TCP commonly sends a reset when a
// socket is closed with bytes still unread, so both endings have to pass. A byte that arrives
// means the link is open, and it is consumed by the check.
bool ClosedByPeer(int fd)
{
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

// The exit status tells the outcomes apart: 0 for help, 2 for a command line or configuration that
// is refused, 1 for a start that fails later on.
TEST(ServerCommandLine, HelpUsageAndBadConfiguration)
{
    ChildProcess help({ServerProgram(), "--help"}, true);
    EXPECT_NE(AllOutput(help).find("usage: commserver [--config FILE]"), std::string::npos);
    EXPECT_EQ(help.WaitFor(5000), 0);

    ChildProcess bad({ServerProgram(), "--port"}, true);
    EXPECT_NE(AllOutput(bad).find("usage:"), std::string::npos);
    EXPECT_EQ(bad.WaitFor(5000), 2);

    // 99999 lies above 65535, the highest TCP port. The message has to quote the setting as
    // written, and the lock file must not even exist afterwards.
    ServerSetup setup;
    testsupport::WriteFile(setup.configPath, "[Server]\nPort=99999\n");
    auto refused = StartServer(setup.configPath);
    EXPECT_NE(AllOutput(*refused).find("Port=99999"), std::string::npos);
    EXPECT_EQ(refused->WaitFor(5000), 2);
    EXPECT_FALSE(std::filesystem::exists(setup.LockFileName())) << "nothing was started";

    ServerSetup noDevice;
    // The configuration is well formed here, but the device path names a file absent from the
    // test's own directory. The failure therefore comes while starting, with status 1 instead of
    // 2.
    noDevice.Write("", DeviceSection("gone", noDevice.dir / "no-such-tty", 1));
    auto failed = StartServer(noDevice.configPath);
    EXPECT_NE(AllOutput(*failed).find("device Device gone"), std::string::npos);
    EXPECT_EQ(failed->WaitFor(5000), 1);
    EXPECT_FALSE(sys::LockFile::IsHeld(noDevice.lockPath)) << "the lock went with it";
}

TEST(ServerLock, SecondInstanceExitsNamingTheHeldLock)
{
    ServerSetup setup;
    setup.Write();
    const auto firstStart = testsupport::SteadyClock::now();
    auto first = StartListening(setup);
    ASSERT_TRUE(first);
    // How long a start takes on this machine now (a loaded one, a sanitizer's build).
    const auto startMs = testsupport::MsSince(firstStart);
    EXPECT_TRUE(sys::LockFile::IsHeld(setup.lockPath));

    ServerSetup other; // another port, the same lock
    // The file is written directly so that LockFile can name the first server's lock while the
    // port differs. A clash over the port thus cannot be what stops the second instance.
    testsupport::WriteFile(other.configPath,
                           "[Server]\nPort=" + std::to_string(other.port) + "\nLockFile=" + setup.lockPath + "\n");
    auto start = testsupport::SteadyClock::now();
    auto second = StartServer(other.configPath);
    std::string said = AllOutput(*second);
    EXPECT_EQ(second->WaitFor(10000), 1);
    // The allowance grows with the start measured above: if the first start took 800 ms, the
    // second has to be gone within 5800 ms. A fixed limit would fail on a slow machine.
    EXPECT_LT(testsupport::MsSince(start), startMs + 5000) << "a held lock is seen at once";
    EXPECT_NE(said.find(setup.LockFileName()), std::string::npos) << said;
    EXPECT_LT(ConnectTo(other.port), 0) << "the second one never listened";
    EXPECT_TRUE(sys::LockFile::IsHeld(setup.lockPath)) << "the first one keeps it";
}

TEST(ServerLock, SigtermStopsEveryLinkAndReleasesTheLock)
{
    ServerSetup setup;
    setup.Write();
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    ClientLink a, b;
    ASSERT_EQ(a.Open(setup.port), 0u);
    ASSERT_EQ(b.Open(setup.port), 0u);
    // Both links are served: the server answers on each.
    ASSERT_TRUE(Answered(a));
    ASSERT_TRUE(Answered(b));

    // The signal is sent only after both links have answered, so the stop is tested with links in
    // service and not with connections still being set up.
    ASSERT_EQ(::kill(server->Pid(), SIGTERM), 0);
    EXPECT_NE(AllOutput(*server).find("commserver: stopped"), std::string::npos);
    EXPECT_EQ(server->WaitFor(20000), 0) << "a clean end";
    EXPECT_FALSE(sys::LockFile::IsHeld(setup.lockPath));
    EXPECT_TRUE(Eventually([&] { return a.Broken() && b.Broken(); })) << "both links ended";
}

TEST(ServerLock, AfterSigkillTheLockIsFreeAndANewInstanceStarts)
{
    ServerSetup setup;
    setup.Write();
    auto killed = StartListening(setup);
    ASSERT_TRUE(killed);
    // SIGKILL cannot be caught, so no cleanup code of the server runs. The lock has to come free
    // without its help, or the next start would be refused.
    killed->Kill();
    EXPECT_FALSE(sys::LockFile::IsHeld(setup.lockPath));
    std::string line;
    auto next = StartListening(setup, &line);
    ASSERT_TRUE(next) << line;
    EXPECT_NE(line.find(setup.lockPath), std::string::npos) << line;
    ClientLink link;
    ASSERT_EQ(link.Open(setup.port), 0u);
    EXPECT_TRUE(Answered(link));
}

TEST(ServerPeers, BindsToItsAddressAndClosesCallersOffTheAllowListUnread)
{
    testsupport::TempDir settings;
    // The variable is set before the key is opened and before the server starts, because a child
    // process gets its environment at its start.
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, settings.Path().c_str());
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, comm::kRedirectorKey);
    ASSERT_TRUE(key && key->SetString(comm::kAllowedPeersValue, "10.0.0.0/8"));
    ServerSetup setup;
    setup.Write();
    auto server = StartListening(setup);
    ASSERT_TRUE(server);

    int caller = ConnectTo(setup.port);
    ASSERT_GE(caller, 0);
    ::send(caller, "hello", 5, MSG_NOSIGNAL);
    EXPECT_TRUE(Eventually([&] { return ClosedByPeer(caller); })) << "closed unread";
    ::close(caller);
    EXPECT_LT(ConnectTo(setup.port, 0x7F000002), 0) << "nothing listens beside 127.0.0.1";
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

// On the IPv6 loopback, with the caller's address on the allow-list.
TEST(ServerPeers, ServesLinksOnAnIpV6Address)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    testsupport::TempDir settings;
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, settings.Path().c_str());
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, comm::kRedirectorKey);
    // A /128 prefix fixes all 128 bits of an IPv6 address, so this entry matches ::1 alone.
    ASSERT_TRUE(key && key->SetString(comm::kAllowedPeersValue, "127.0.0.1, ::1/128"));
    ServerSetup setup;
    setup.UseIpv6Port();
    setup.Write("Address=::1\n");
    std::string line;
    auto server = StartListening(setup, &line);
    ASSERT_TRUE(server) << line;

    ClientLink link;
    ASSERT_EQ(link.Open(setup.port, "::1"), 0u);
    EXPECT_TRUE(Answered(link));
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

namespace {

// The process whose command line holds `needle`, or 0.
pid_t FindProcess(const std::string& needle)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Process directories in /proc are named by their number; entries such as "meminfo" are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = testsupport::ReadFile(entry.path() / "cmdline");
        // The arguments in cmdline are separated by NUL bytes, so `needle` must lie within one
        // argument. The rfind at position 0 tests for a prefix: a process that merely mentions the
        // path among its arguments does not match.
        if (cmdline.find(needle) != std::string::npos && cmdline.rfind(ServerProgram(), 0) == 0)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

} // namespace

TEST(ServerStart, ARedirectorPortStartsItFromTheLocationSetting)
{
    testsupport::TempDir settings;
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, settings.Path().c_str());
    ServerSetup setup;
    testsupport::ScopedEnv run("XDG_RUNTIME_DIR", setup.dir.Path().c_str());
    // The presence lock where the client looks for it.
    testsupport::WriteFile(setup.configPath, "[Server]\nPort=" + std::to_string(setup.port) + "\n");
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, CRedirPort::kLocationKey);
    ASSERT_TRUE(key && key->SetString("", "\"" + ServerProgram() + "\" --config '" + setup.configPath + "'"));

    // The service ID is set through the class, not an object, and comes before Init, which has to
    // find the server on this test's port.
    CRedirPort::SetRedirServiceID(setup.port);
    auto port = std::make_unique<CRedirPort>();
    ASSERT_EQ(port->Init(""), 0u) << "started, and its lock appeared in time";
    std::string lockPath;
    ASSERT_EQ(CRedirPort::ServerLockPath(lockPath), 0);
    EXPECT_TRUE(sys::LockFile::IsHeld(lockPath));
    // The client started the server, so there is no ChildProcess to ask for its number. The
    // configuration path lies in this test's own directory and singles the process out.
    const pid_t pid = FindProcess(setup.configPath);
    ASSERT_GT(pid, 0);
    // Ctrl-C in the client's terminal does not reach it; it writes to its log.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    // Init returning shows that the lock is there, not that the log line has been written, hence
    // the polling.
    EXPECT_TRUE(Eventually([&] {
        return testsupport::ReadFile(lockPath + CRedirPort::kServerLogSuffix).find("commserver: listening on") !=
               std::string::npos;
    }));
    {
        // The block ends the link before SIGTERM is sent. The port that started the server is
        // moved into it, so `port` is null from then on.
        ClientLink link;
        link.port = std::move(port);
        ASSERT_EQ(link.port->Open("127.0.0.1"), 0u);
        ASSERT_EQ(link.port->CreateRedirConn(link.conn, 0, 0, 0), 0u);
        ASSERT_EQ(link.conn->StartDataTransfer(0), 0u);
        EXPECT_TRUE(Answered(link));
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // With no child handle to wait on, the released lock is the sign that the server has ended.
    EXPECT_TRUE(Eventually([&] { return !sys::LockFile::IsHeld(lockPath); })) << "it ended and let go";
}
