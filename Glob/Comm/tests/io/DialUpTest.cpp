// TCP ports over a dial-up connection, with a fake dial-up backend and a
// loopback peer: one dial for the ports of an entry, entry names in any
// case, one entry at a time, failures ending the open job, the hang-up
// after the last port, and the entry's credentials.
#include "Comm/CommResults.h"
#include "Comm/DialUp.h"
#include "Comm/TCPPort.h"
#include "Util/ErrText.h"
#include "common/TcpHelpers.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

// What the fake backend does and what it was asked.
struct FakeLine {
    std::mutex mutex;
    std::vector<std::string> entries{"lab", "other"};
    uint32_t dialError = 0;       // the dial fails at once
    uint32_t disconnectError = 0; // the dial ends disconnected with this error
    int dials = 0;
    int hangUps = 0;
    DialCredentials credentials;
    std::map<uint64_t, bool> up; // handle -> hung up
    uint64_t next = 0;
};

class FakeBackend final : public IDialUpBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

    bool EnumEntries(std::vector<std::string>& entries) override
    {
        std::lock_guard lock(line_->mutex);
        entries = line_->entries;
        return true;
    }
    uint32_t Dial(const std::string&, const DialCredentials& credentials, NotifyFct, uint64_t& handle) override
    {
        std::lock_guard lock(line_->mutex);
        ++line_->dials;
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
        return 0;
    }
    uint32_t HangUp(uint64_t handle) override
    {
        std::lock_guard lock(line_->mutex);
        auto it = line_->up.find(handle);
        if (it == line_->up.end())
            return kInvalidHandle;
        ++line_->hangUps;
        it->second = true;
        return 0;
    }
    std::string ErrorText(uint32_t error) override { return "Fake dial-up error " + std::to_string(error); }

private:
    std::shared_ptr<FakeLine> line_;
};

class DialUp : public ::testing::Test {
protected:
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
        ::unsetenv(sys::kMachineSettingsEnv);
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
    int Count(int FakeLine::*field)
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
    EXPECT_EQ(Count(&FakeLine::dials), 1);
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
    EXPECT_EQ(Count(&FakeLine::hangUps), 0);
    clock.Advance(1);
    RunPass(ras);
    ASSERT_TRUE(Eventually([&] { return State(ras) == CRASAPI::Idle; }));
    EXPECT_EQ(Count(&FakeLine::hangUps), 1);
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
    EXPECT_EQ(Count(&FakeLine::dials), 0) << "nothing is dialled for an unknown entry";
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

// The command backend with commands of the test's own: the dial command
// records its arguments and writes the link's state file, the hang-up
// command removes it.
TEST(CommandDialUp, DialsAndHangsUpThroughTheConfiguredCommands)
{
    testsupport::TempDir dir;
    ::setenv(sys::kMachineSettingsEnv, (dir / "settings").c_str(), 1);
    std::filesystem::create_directories(dir / "peers");
    std::filesystem::create_directories(dir / "run");
    testsupport::WriteFile(dir / "peers/lab", "");
    testsupport::WriteFile(dir / "dial",
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "args") + "\"\ncat \"$5\" > \"" +
                               (dir / "opts") + "\"\nstat -c %a \"$5\" > \"" + (dir / "mode") +
                               "\"\necho $PPID > \"" + (dir / "run") + "/ppp-$1.pid\"\n");
    testsupport::WriteFile(dir / "hangup", "#!/bin/sh\nrm -f \"" + (dir / "run") + "/ppp-$1.pid\"\n");
    std::filesystem::permissions(dir / "dial", std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir / "hangup", std::filesystem::perms::owner_all);
    {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\DialUp");
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetString("DialCommand", dir / "dial"));
        ASSERT_TRUE(key->SetString("HangUpCommand", dir / "hangup"));
        ASSERT_TRUE(key->SetString("EntriesDir", dir / "peers"));
        ASSERT_TRUE(key->SetString("StateDir", dir / "run"));
    }
    auto backend = MakeCommandDialUpBackend();
    ASSERT_TRUE(backend);
    std::vector<std::string> entries;
    ASSERT_TRUE(backend->EnumEntries(entries));
    EXPECT_EQ(entries, std::vector<std::string>{"lab"});

    uint64_t handle = 0;
    ASSERT_EQ(backend->Dial("lab", DialCredentials{"u1", "p w"}, nullptr, handle), 0u);
    DialConnState state = DialConnState::Disconnected;
    uint32_t error = 0;
    ASSERT_TRUE(Eventually([&] {
        return backend->GetConnectStatus(handle, state, error) == 0 && state == DialConnState::Connected;
    }));
    // One argument each, no shell in between; the credentials only in a
    // private options file that is gone once the dial command has ended.
    const std::string args = testsupport::ReadFile(dir / "args");
    EXPECT_EQ(args.rfind("lab\nlinkname\nlab\nfile\n", 0), 0u) << args;
    EXPECT_EQ(args.find("p w"), std::string::npos);
    const std::string options = args.substr(std::string("lab\nlinkname\nlab\nfile\n").size());
    EXPECT_EQ(testsupport::ReadFile(dir / "opts"), "user \"u1\"\npassword \"p w\"\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "mode"), "600\n");
    EXPECT_FALSE(std::filesystem::exists(options.substr(0, options.size() - 1)));
    ASSERT_EQ(backend->HangUp(handle), 0u);
    EXPECT_EQ(backend->GetConnectStatus(handle, state, error), IDialUpBackend::kInvalidHandle);

    // Without its commands there is no backend.
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\DialUp");
    ASSERT_TRUE(key->SetString("DialCommand", dir / "missing"));
    EXPECT_FALSE(MakeCommandDialUpBackend());
    ::unsetenv(sys::kMachineSettingsEnv);
}
