// TCP ports over a dial-up connection, with a fake dial-up backend and a
// loopback peer: one dial for the ports of an entry, entry names in any
// case, one entry at a time, failures ending the open job, the dial
// time-out, the hang-up after the last port, and the entry's credentials; a hang-up or a dial
// thread that hangs. The command backend with commands of the test's own.
#include "Comm/CommResults.h"
#include "Comm/DialTimeout.h"
#include "Comm/DialUp.h"
#include "Comm/TCPPort.h"
#include "Util/ErrText.h"
#include "common/TcpHelpers.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FakeProcessRunner.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/Reaping.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;
using testsupport::Reaped;

namespace {

// What the fake backend does and what it was asked.
struct FakeLine {
    std::mutex mutex;
    std::vector<std::string> entries{"lab", "other"};
    uint32_t dialError = 0;       // the dial fails at once
    uint32_t disconnectError = 0; // the dial ends disconnected with this error
    bool neverUp = false;         // the dial stays connecting
    int dials = 0;
    int hangUps = 0;
    std::string dialled; // the entry as the backend got it
    DialCredentials credentials;
    std::map<uint64_t, bool> up; // handle -> hung up
    uint64_t next = 0;
    // A hang-up blocks while `holdHangUp` is set.
    bool holdHangUp = false;
    bool inHangUp = false;
    bool backendGone = false;
    std::condition_variable changed;

    void ReleaseHangUp()
    {
        std::lock_guard lock(mutex);
        holdHangUp = false;
        changed.notify_all();
    }
};

class FakeBackend final : public IDialUpBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
    ~FakeBackend() override
    {
        std::lock_guard lock(line_->mutex);
        line_->backendGone = true;
    }

    bool EnumEntries(std::vector<std::string>& entries) override
    {
        std::lock_guard lock(line_->mutex);
        entries = line_->entries;
        return true;
    }
    uint32_t Dial(const std::string& entry, const DialCredentials& credentials, NotifyFct, uint64_t& handle) override
    {
        std::lock_guard lock(line_->mutex);
        ++line_->dials;
        line_->dialled = entry;
        line_->credentials = credentials;
        if (line_->dialError != 0)
            return line_->dialError;
        handle = ++line_->next;
        line_->up[handle] = false;
        return 0;
    }
    uint32_t GetConnectStatus(uint64_t handle, DialConnState& state, uint32_t& error) override
    {
        std::lock_guard lock(line_->mutex);
        auto it = line_->up.find(handle);
        if (it == line_->up.end() || it->second)
            return kInvalidHandle;
        error = line_->disconnectError;
        state = error != 0 ? DialConnState::Disconnected : DialConnState::Connected;
        if (line_->neverUp)
            state = DialConnState::Connecting;
        return 0;
    }
    uint32_t HangUp(uint64_t handle) override
    {
        std::unique_lock lock(line_->mutex);
        auto it = line_->up.find(handle);
        if (it == line_->up.end())
            return kInvalidHandle;
        ++line_->hangUps;
        line_->inHangUp = true;
        line_->changed.notify_all();
        line_->changed.wait(lock, [&] { return !line_->holdHangUp; });
        line_->inHangUp = false;
        it->second = true;
        return 0;
    }
    std::string ErrorText(uint32_t error) override { return "Fake dial-up error " + std::to_string(error); }

private:
    std::shared_ptr<FakeLine> line_;
};

class DialUp : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, settingsDir.Path().c_str(), 1);
        CRASAPI::SetBackendFactory([this] {
            ++factoryCalls;
            return std::make_unique<FakeBackend>(line);
        });
    }
    void TearDown() override
    {
        ports.clear();
        CRASAPI::ReleaseAPI();
        CRASAPI::SetBackendFactory(nullptr);
    }

    CTCPPort& NewPort()
    {
        ports.push_back(std::make_unique<CTCPPort>());
        EXPECT_EQ(ports.back()->InitTCP(peer.Port(), 0, true), 0u);
        return *ports.back();
    }
    CRASAPI* Ras()
    {
        CRASAPI* ras = nullptr;
        EXPECT_EQ(CRASAPI::GetInstance(ras), 0u);
        return ras;
    }
    template <class T> T Line(T FakeLine::*field)
    {
        std::lock_guard lock(line->mutex);
        return line.get()->*field;
    }
    // Makes the dial thread run a pass and waits until it has.
    void RunPass(CRASAPI* ras)
    {
        uint64_t before = ras->Passes();
        ras->Wake();
        ASSERT_TRUE(Eventually([&] { return ras->Passes() > before; }));
    }
    int State(CRASAPI* ras)
    {
        std::string entry;
        int state = 0;
        uint32_t error = 0;
        ras->GetState(entry, state, error);
        return state;
    }

    testsupport::TempDir settingsDir;
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    int factoryCalls = 0;
    RawListener peer;
    std::vector<std::unique_ptr<CTCPPort>> ports;
};

} // namespace

TEST_F(DialUp, PortsOfOneEntryShareOneDialAndTheConnectionIsHungUpAfterTheLast)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock useClock(clock);
    CTCPPort& a = NewPort();
    CTCPPort& b = NewPort();
    ASSERT_EQ(a.Open("127.0.0.1@lab"), 0u);
    ASSERT_EQ(b.Open("127.0.0.1@LAB"), 0u) << "entry names in any case";
    EXPECT_EQ(a.GetState(), PortState::Open);
    EXPECT_EQ(b.GetState(), PortState::Open);
    EXPECT_EQ(Line(&FakeLine::dials), 1);
    EXPECT_EQ(a.GetAddrOfPeer(), "127.0.0.1@lab");
    int fa = peer.Accept();
    int fb = peer.Accept();
    EXPECT_GE(fa, 0);
    EXPECT_GE(fb, 0);

    CTCPPort& c = NewPort();
    EXPECT_EQ(c.Open("127.0.0.1@other"), kErrRasOtherEntry);
    EXPECT_EQ(c.GetState(), Closed);

    CRASAPI* ras = Ras();
    EXPECT_EQ(ras->NrOfPorts(), 2);
    ASSERT_EQ(a.Close(), 0u);
    ASSERT_EQ(b.Close(), 0u);
    EXPECT_EQ(ras->NrOfPorts(), 0);
    RunPass(ras); // the first pass without ports starts the idle time
    clock.Advance(CRASAPI::kHangUpDelayMs - 1);
    RunPass(ras);
    EXPECT_EQ(State(ras), CRASAPI::Connected);
    EXPECT_EQ(Line(&FakeLine::hangUps), 0);
    clock.Advance(1);
    RunPass(ras);
    ASSERT_TRUE(Eventually([&] { return State(ras) == CRASAPI::Idle; }));
    EXPECT_EQ(Line(&FakeLine::hangUps), 1);
    ::close(fa);
    ::close(fb);
}

TEST_F(DialUp, TheDialUsesTheEntrysCredentialsWithTheirDefaults)
{
    CTCPPort& a = NewPort();
    ASSERT_EQ(a.Open("127.0.0.1@lab"), 0u);
    {
        std::lock_guard lock(line->mutex);
        EXPECT_EQ(line->credentials.user, "pirrel");
        EXPECT_EQ(line->credentials.password, "vantu");
    }
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\DialUp\\other");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("User", "meter"));
    ASSERT_TRUE(key->SetString("Password", "s3cret"));
    DialCredentials set = GetDialCredentials("other");
    EXPECT_EQ(set.user, "meter");
    EXPECT_EQ(set.password, "s3cret");
}

TEST_F(DialUp, MissingBackendFailsEveryOpenWithoutTryingAgain)
{
    CRASAPI::SetBackendFactory([this]() -> std::unique_ptr<IDialUpBackend> {
        ++factoryCalls;
        return nullptr;
    });
    CTCPPort& a = NewPort();
    EXPECT_EQ(a.Open("127.0.0.1@lab"), kErrRasNoBackend);
    EXPECT_EQ(a.Open("127.0.0.1@lab"), kErrRasNoBackend);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(a.GetState(), Closed);
    // A port without a dial-up entry does not need it.
    EXPECT_EQ(a.Open("127.0.0.1"), 0u);
}

TEST_F(DialUp, EntriesAreFoundAmongManyAndInAnyCase)
{
    {
        std::lock_guard lock(line->mutex);
        line->entries.clear();
        for (int i = 0; i < 40; ++i)
            line->entries.push_back("Entry" + std::to_string(i));
    }
    CRASAPI* ras = Ras();
    EXPECT_TRUE(ras->EntryExists("Entry39"));
    EXPECT_TRUE(ras->EntryExists("ENTRY0"));
    EXPECT_FALSE(ras->EntryExists("Entry40"));
    EXPECT_FALSE(ras->EntryExists(""));
    CTCPPort& a = NewPort();
    EXPECT_EQ(a.Open("127.0.0.1@nope"), kErrRasNoEntry);
    EXPECT_EQ(Line(&FakeLine::dials), 0) << "nothing is dialled for an unknown entry";
    EXPECT_EQ(a.Open("127.0.0.1@entry39"), 0u);
}

TEST_F(DialUp, DialThatEndsWithoutAConnectionEndsTheOpenWithItsError)
{
    struct Case {
        uint32_t dialError;
        uint32_t disconnectError;
    };
    for (Case c : {Case{678, 0}, Case{0, 631}}) {
        {
            std::lock_guard lock(line->mutex);
            line->dialError = c.dialError;
            line->disconnectError = c.disconnectError;
        }
        uint32_t error = c.dialError + c.disconnectError;
        CTCPPort& a = NewPort();
        EXPECT_EQ(a.Open("127.0.0.1@lab"), RasEC(error));
        EXPECT_EQ(a.GetState(), Closed);
        EXPECT_EQ(GetErrText(RasEC(error), LANGUAGE_UK), "Fake dial-up error " + std::to_string(error));
        CRASAPI* ras = Ras();
        ASSERT_TRUE(Eventually([&] { return State(ras) == CRASAPI::Idle; }));
    }
}

// A dial whose link never comes up is hung up after the entry's dial
// time-out, on the process's clock, and its open job ends.
TEST_F(DialUp, ADialThatNeverComesUpEndsItsOpenJobAfterTheDialTimeOut)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock useClock(clock);
    {
        std::lock_guard lock(line->mutex);
        line->neverUp = true;
    }
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\DialUp\\lab");
    ASSERT_TRUE(key && key->SetInt("DialTimeout", 30));
    CTCPPort& a = NewPort();
    sys::Event event(true, false);
    CommResTp rec(&event);
    ASSERT_EQ(a.StartOpenJob(rec, "127.0.0.1@lab"), 0u);
    CRASAPI* ras = Ras();
    ASSERT_TRUE(Eventually([&] { return State(ras) == CRASAPI::Dialling; }));
    clock.Advance(30000 - 1);
    RunPass(ras);
    EXPECT_EQ(State(ras), CRASAPI::Dialling);
    EXPECT_EQ(rec.GetEndResult(), kStatusRunning);
    clock.Advance(1);
    ASSERT_TRUE(Eventually([&] {
        ras->Wake();
        return rec.GetEndResult() != kStatusRunning;
    })) << "the open job waits for the dial without end";
    EXPECT_EQ(rec.GetEndResult(), RasEC(CRASAPI::kDialTimedOut));
    EXPECT_EQ(a.GetState(), Closed);
    ASSERT_TRUE(Eventually([&] { return State(ras) == CRASAPI::Idle; }));
    EXPECT_EQ(Line(&FakeLine::hangUps), 1) << "the dial is hung up";
}

TEST_F(DialUp, DialTimeOutsOfEntriesAndModemsFromTheirSettings)
{
    struct Case {
        const char* value; // null: not set
        uint32_t ms;
    };
    const Case cases[] = {
        {nullptr, 120000}, {"30", 30000}, {"86400", 86400000}, {"1", 1000},     {"0", 120000},
        {"-5", 120000},    {"86401", 120000}, {"2 min", 120000}, {"", 120000},
    };
    for (const Case& c : cases) {
        auto entry = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\DialUp\\lab");
        auto modem = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\Modems\\1");
        ASSERT_TRUE(entry && modem);
        if (c.value) {
            ASSERT_TRUE(entry->SetString("DialTimeout", c.value));
            ASSERT_TRUE(modem->SetString("DialTimeout", c.value));
        } else {
            entry->DeleteValue("DialTimeout");
            modem->DeleteValue("DialTimeout");
        }
        const char* shown = c.value ? c.value : "(none)";
        EXPECT_EQ(GetDialUpTimeoutMs("lab"), c.ms) << shown;
        EXPECT_EQ(GetModemDialTimeoutMs(1), c.ms) << shown;
        EXPECT_EQ(GetDialUpTimeoutMs("other"), 120000u) << "another entry's own";
    }
    EXPECT_EQ(GetModemDialTimeoutMs(2), 120000u) << "another modem's own";
}

// The dial thread hangs up at once when nobody waits for the connection.
TEST_F(DialUp, WhileAHangUpHangsTheDialUpObjectAnswersAtOnce)
{
    {
        std::lock_guard lock(line->mutex);
        line->holdHangUp = true;
    }
    CRASAPI* ras = Ras();
    ASSERT_EQ(ras->Dial("lab"), 0u);
    ASSERT_TRUE(Eventually([&] { return Line(&FakeLine::inHangUp); }));
    CTCPPort& port = NewPort();
    auto answers = std::async(std::launch::async, [&] {
        int state = State(ras);
        ras->AddPort(&port);
        int ports = ras->NrOfPorts();
        ras->RemovePort(&port);
        return std::make_pair(state, ports);
    });
    bool answered = answers.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    line->ReleaseHangUp();
    ASSERT_TRUE(answered) << "the callers wait for the hang-up";
    EXPECT_EQ(answers.get(), std::make_pair(static_cast<int>(CRASAPI::HangUpRequested), 1));
    ASSERT_TRUE(Eventually([&] { return State(ras) == CRASAPI::Idle; }));
    EXPECT_EQ(Line(&FakeLine::hangUps), 1);
}

// The hang-up at shutdown hangs: the dial-up object gives up on its thread
// after its wait (on the process's clock), and the thread goes on with what
// it uses until it ends.
TEST_F(DialUp, ADialThreadGivenUpOnKeepsWhatItUsesUntilItEnds)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock useClock(clock);
    CTCPPort& a = NewPort();
    ASSERT_EQ(a.Open("127.0.0.1@lab"), 0u);
    ASSERT_EQ(a.Close(), 0u);
    {
        std::lock_guard lock(line->mutex);
        line->holdHangUp = true;
    }
    auto released = std::async(std::launch::async, [] { CRASAPI::ReleaseAPI(); });
    ASSERT_TRUE(Eventually([&] { return Line(&FakeLine::inHangUp); }));
    bool gaveUp = Eventually([&] {
        clock.Advance(CRASAPI::kThreadEndWaitMs / 10);
        return released.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
    EXPECT_FALSE(Line(&FakeLine::backendGone)) << "freed under the hanging thread";
    line->ReleaseHangUp();
    ASSERT_TRUE(gaveUp) << "the dial-up object waits for its thread beyond its time";
    ASSERT_TRUE(Eventually([&] { return Line(&FakeLine::backendGone); }));
}

namespace {

// Commands of the test's own in place of pon and poff, with their settings:
// the dial command records its arguments, the options it got and their
// file's mode, then writes the link's state file naming this process; the
// hang-up command records its process id and removes the state file.
class DialCommands {
public:
    DialCommands()
    {
        std::filesystem::create_directories(dir / "peers");
        std::filesystem::create_directories(dir / "run");
        std::filesystem::create_directories(dir / "private");
        SetCommand("dial", "printf '%s\\n' \"$@\" > \"" + (dir / "args") + "\"\ncat \"$5\" > \"" + (dir / "opts") +
                               "\"\nstat -c %a \"$5\" > \"" + (dir / "mode") + "\"\necho $PPID > \"" +
                               (dir / "run") + "/ppp-$1.pid\"\n");
        SetHangUp("rm -f \"" + (dir / "run") + "/ppp-$1.pid\"\n");
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kKey);
        EXPECT_TRUE(key && key->SetString("DialCommand", dir / "dial") &&
                    key->SetString("HangUpCommand", dir / "hangup") &&
                    key->SetString("EntriesDir", dir / "peers") && key->SetString("StateDir", dir / "run"));
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        oldRuntimeDir_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", (dir / "private").c_str(), 1);
    }
    ~DialCommands()
    {
        if (oldRuntimeDir_)
            ::setenv("XDG_RUNTIME_DIR", oldRuntimeDir_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    void AddEntry(const std::string& name) { testsupport::WriteFile(dir / ("peers/" + name), ""); }
    // The hang-up command after it has written its process id.
    void SetHangUp(const std::string& body)
    {
        SetCommand("hangup", "echo $$ > \"" + (dir / "hangup.pid") + "\"\n" + body);
    }
    long HangUpPid() { return std::atol(testsupport::ReadFile(dir / "hangup.pid").c_str()); }
    bool LinkUp(const std::string& entry) { return std::filesystem::exists(dir / ("run/ppp-" + entry + ".pid")); }
    // The options files not yet removed.
    size_t OptionsFiles()
    {
        auto files = std::filesystem::directory_iterator(dir / "private");
        return static_cast<size_t>(std::distance(begin(files), end(files)));
    }

    static constexpr const char* kKey = "SOFTWARE\\Valdrin\\Zel\\DialUp";
    testsupport::TempDir dir;

private:
    void SetCommand(const std::string& name, const std::string& body)
    {
        testsupport::WriteFile(dir / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    }

    std::optional<std::string> oldRuntimeDir_;
};

class CommandDialUp : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, settingsDir.Path().c_str(), 1);
        commands = std::make_unique<DialCommands>();
        commands->AddEntry("lab");
    }
    void TearDown() override
    {
        commands.reset();
    }

    testsupport::TempDir settingsDir;
    std::unique_ptr<DialCommands> commands;
};

} // namespace

TEST_F(CommandDialUp, DialsAndHangsUpThroughTheConfiguredCommands)
{
    testsupport::TempDir& dir = commands->dir;
    auto backend = MakeCommandDialUpBackend();
    ASSERT_TRUE(backend);
    std::vector<std::string> entries;
    ASSERT_TRUE(backend->EnumEntries(entries));
    EXPECT_EQ(entries, std::vector<std::string>{"lab"});

    uint64_t handle = 0;
    ASSERT_EQ(backend->Dial("lab", DialCredentials{"u1", "p w"}, nullptr, handle), 0u);
    DialConnState state = DialConnState::Disconnected;
    uint32_t error = 0;
    // Up, and the dial command has ended (and taken its options file along).
    ASSERT_TRUE(Eventually([&] {
        return backend->GetConnectStatus(handle, state, error) == 0 && state == DialConnState::Connected &&
               commands->OptionsFiles() == 0;
    }));
    // One argument each, no shell in between; the credentials only in a
    // private options file.
    const std::string args = testsupport::ReadFile(dir / "args");
    EXPECT_EQ(args.rfind("lab\nlinkname\nlab\nfile\n" + dir / "private/", 0), 0u) << args;
    EXPECT_EQ(args.find("p w"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(dir / "opts"), "user \"u1\"\npassword \"p w\"\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "mode"), "600\n");
    ASSERT_EQ(backend->HangUp(handle), 0u);
    EXPECT_FALSE(commands->LinkUp("lab"));
    EXPECT_EQ(backend->GetConnectStatus(handle, state, error), IDialUpBackend::kInvalidHandle);

    // Without its commands there is no backend.
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, DialCommands::kKey);
    ASSERT_TRUE(key->SetString("DialCommand", dir / "missing"));
    EXPECT_FALSE(MakeCommandDialUpBackend());
}

// The options file lives while the dial command runs and goes with its end;
// how it ended is the state of the link.
TEST_F(CommandDialUp, TheOptionsFileLivesExactlyAsLongAsTheDialCommand)
{
    struct Case {
        int exitCode;
        DialConnState state;
        uint32_t error;
    };
    const Case cases[] = {
        {0, DialConnState::Connecting, 0}, // pppd went on in the background
        {5, DialConnState::Disconnected, 1005},
        {sys::kSignalExitBase + 9, DialConnState::Disconnected, 1137},
    };
    for (const Case& c : cases) {
        auto runner = std::make_shared<sys::FakeProcessRunner>();
        auto backend = MakeCommandDialUpBackend(runner);
        ASSERT_TRUE(backend);
        uint64_t handle = 0;
        ASSERT_EQ(backend->Dial("lab", DialCredentials{"u", "p"}, nullptr, handle), 0u);
        DialConnState state = DialConnState::Disconnected;
        uint32_t error = 0;
        ASSERT_EQ(backend->GetConnectStatus(handle, state, error), 0u);
        EXPECT_EQ(state, DialConnState::Connecting);
        EXPECT_EQ(commands->OptionsFiles(), 1u) << "the dial command still runs";
        runner->End(0, c.exitCode);
        ASSERT_EQ(backend->GetConnectStatus(handle, state, error), 0u);
        EXPECT_EQ(state, c.state) << c.exitCode;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(commands->OptionsFiles(), 0u) << c.exitCode;
    }
    // A dial command that cannot be started leaves no options file either,
    // nor one that still runs when the backend goes.
    auto runner = std::make_shared<sys::FakeProcessRunner>();
    auto backend = MakeCommandDialUpBackend(runner);
    ASSERT_TRUE(backend);
    runner->SetStartError(EACCES);
    uint64_t handle = 0;
    EXPECT_EQ(backend->Dial("lab", DialCredentials{"u", "p"}, nullptr, handle), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(commands->OptionsFiles(), 0u);
    ASSERT_EQ(backend->Dial("lab", DialCredentials{"u", "p"}, nullptr, handle), 0u);
    EXPECT_EQ(commands->OptionsFiles(), 1u);
    backend.reset();
    EXPECT_TRUE(runner->Killed(0)) << "the dial command is killed with its backend";
    EXPECT_EQ(commands->OptionsFiles(), 0u);
}

// A hang-up command that does not end is killed after the hang-up's wait
// (on the process's clock) and reaped.
TEST_F(CommandDialUp, AHangUpCommandThatHangsIsKilledAndReaped)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock useClock(clock);
    commands->SetHangUp("exec sleep 600\n");
    auto backend = MakeCommandDialUpBackend();
    ASSERT_TRUE(backend);
    uint64_t handle = 0;
    ASSERT_EQ(backend->Dial("lab", DialCredentials{}, nullptr, handle), 0u);
    auto hungUp = std::async(std::launch::async, [&] { return backend->HangUp(handle); });
    ASSERT_TRUE(Eventually([&] { return commands->HangUpPid() > 0; }));
    long pid = commands->HangUpPid();
    bool ended = Eventually([&] {
        clock.Advance(kHangUpCommandWaitMs / 10);
        return hungUp.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
    if (!ended)
        ::kill(static_cast<pid_t>(pid), SIGKILL); // lets the hang-up end
    ASSERT_TRUE(ended) << "the hang-up waits for its command without limit";
    EXPECT_EQ(hungUp.get(), static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_TRUE(Reaped(pid));
}

// Signals that interrupt the wait for the hang-up command neither end the
// wait early nor leave the command unreaped.
TEST_F(CommandDialUp, SignalsDuringTheHangUpLeaveNoZombie)
{
    commands->SetHangUp("sleep 0.3\nrm -f \"" + (commands->dir / "run") + "/ppp-$1.pid\"\n");
    auto backend = MakeCommandDialUpBackend();
    ASSERT_TRUE(backend);
    uint64_t handle = 0;
    ASSERT_EQ(backend->Dial("lab", DialCredentials{}, nullptr, handle), 0u);
    ASSERT_TRUE(Eventually([&] { return commands->LinkUp("lab"); }));
    uint32_t rc = 1;
    {
        testsupport::SignalStorm storm(::pthread_self());
        rc = backend->HangUp(handle);
    }
    EXPECT_EQ(rc, 0u);
    EXPECT_FALSE(commands->LinkUp("lab")) << "the hang-up returned before its command ended";
    long pid = commands->HangUpPid();
    EXPECT_TRUE(Eventually([&] { return Reaped(pid); })) << "zombie " << pid;
}

// The entry goes to the dial and hang-up commands and names the state file
// as the entries directory spells it, whatever the port's spelling.
TEST_F(DialUp, TheEntryGoesOnInTheSpellingOfTheEntriesDirectory)
{
    DialCommands commands;
    commands.AddEntry("Lab");
    CRASAPI::SetBackendFactory([] { return MakeCommandDialUpBackend(); });
    CTCPPort& a = NewPort();
    ASSERT_EQ(a.Open("127.0.0.1@lab"), 0u);
    EXPECT_EQ(testsupport::ReadFile(commands.dir / "args").rfind("Lab\nlinkname\nLab\nfile\n", 0), 0u);
    EXPECT_TRUE(commands.LinkUp("Lab"));
    std::string entry;
    int state = 0;
    uint32_t error = 0;
    Ras()->GetState(entry, state, error);
    EXPECT_EQ(entry, "Lab");
    int fa = peer.Accept();
    ASSERT_EQ(a.Close(), 0u);
    CRASAPI::ReleaseAPI(); // hangs the link up
    EXPECT_FALSE(commands.LinkUp("Lab"));
    ::close(fa);
}
