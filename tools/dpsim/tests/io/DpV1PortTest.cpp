// The DP-V1 port against the simulated DP-V1 master, loaded by name as the
// real master library is.
#include "dpsim/DpV1Master.h"

#include "devsim/Device.h"
#include "Comm/CommLib.h"
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/ProfiBusDPV1Port.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Module.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace comm;
using dpsim::DpV1Master;

namespace {

constexpr uint32_t kStartTicks = 100000;

// A fake clock whose first sleep, once armed, waits until released (at most
// 30 s), as a real sleep of seconds would.
class GatedClock final : public sys::Clock {
public:
    explicit GatedClock(sys::FakeClock& inner) : inner_(inner) {}
    uint32_t TickCount() override { return inner_.TickCount(); }
    std::chrono::system_clock::time_point Now() override { return inner_.Now(); }
    void Sleep(uint32_t ms) override
    {
        // The exchange disarms the gate in the same step that tests it, so one sleep alone is held
        // per Arm, whichever thread gets there first.
        if (armed_.exchange(false)) {
            entered.Set();
            release.Wait(30000);
        }
        // The held sleep still reaches the fake clock afterwards, so its time is counted like any
        // other.
        inner_.Sleep(ms);
    }
    void Arm() { armed_.store(true); }
    sys::Event entered{true, false};
    sys::Event release{true, false};

private:
    sys::FakeClock& inner_;
    // Atomic because the test thread arms it and the thread running the open takes it.
    std::atomic<bool> armed_{false};
};

// Each test gets a port library freshly released, a simulated master reset to nothing, and a fake
// clock, so settling waits cost no real time. The ports made through Make belong to the fixture;
// tests hold plain pointers to them.
class DpV1PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is that of the module already holding ZelGetDPC2Lib, so the port loads the very
        // library whose master the tests inspect through Master().
        UseLibrary(sys::ModulePathOf(reinterpret_cast<const void*>(&ZelGetDPC2Lib)));
        CProfiBusDPV1Port::ReleaseAPI();
        Master().Reset();
    }
    void TearDown() override
    {
        // The ports go first, while the library they use is still loaded; the master's counters
        // are reset last.
        ports_.clear();
        CProfiBusDPV1Port::ReleaseAPI();
        Master().Reset();
    }

    static DpV1Master& Master() { return DpV1Master::Instance(); }

    // Writes to the machine settings, which `settings_` has redirected to the test's own
    // directory. The name takes effect at the next load, so a library already in use has to be
    // released first.
    void UseLibrary(const std::string& name)
    {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kDPV1SettingsKey);
        ASSERT_TRUE(key && key->SetString(kDPV1LibraryValue, name));
    }

    // A port made by the factory; null with the result in `rc`.
    CPort* Make(const char* cfg, uint32_t& rc)
    {
        CPort* port = nullptr;
        rc = CPort::CreateAndInitPort("ProfiBusDPV1", cfg, port);
        // Ownership passes to `ports_`, so the returned pointer is valid until that list is
        // cleared.
        if (port)
            ports_.emplace_back(port);
        return port;
    }

    // The slave must be added to the master before this call. A failed open is recorded as a test
    // failure, but the port is returned all the same.
    CPort* MakeOpen(const char* address = "7")
    {
        uint32_t rc = 0;
        CPort* port = Make("", rc);
        EXPECT_EQ(rc, 0u);
        if (port) {
            EXPECT_EQ(port->Open(address), 0u);
        }
        return port;
    }

    // The order of the members matters: `settings_` takes its path from `dir_` and `scoped_`
    // refers to `clock_`, and destruction runs the other way round.
    testsupport::TempDir dir_;
    testsupport::ScopedEnv settings_{sys::kMachineSettingsEnv, dir_.Path().c_str()};
    sys::FakeClock clock_{kStartTicks};
    sys::ScopedClock scoped_{clock_};
    devsim::Device device_{1};
    std::vector<std::unique_ptr<CPort>> ports_;
};

// The named access point decides, and the board number beside it is not checked: 9 would be
// refused on its own. Both ports count as users of a single activation.
TEST_F(DpV1PortTest, SecondPortOnTheAccessPointSharesItsActivation)
{
    uint32_t rc = 0;
    ASSERT_TRUE(Make("AccessPoint=DPV1_1", rc));
    ASSERT_TRUE(Make("AccessPoint=DPV1_1, BoardNr=9", rc)) << std::hex << rc;
    EXPECT_EQ(CProfiBusDPV1Port::BoardUseCount("DPV1_1"), 2);
    EXPECT_EQ(Master().ActivatedBoards(), std::vector<std::string>{"DPV1_1"});
}

// An empty configuration means board 1. Its use count is kept under "_Board_Nr_1", in the same
// table as the access point names. Refused numbers never reach the library, so the activations
// stay at 1.
TEST_F(DpV1PortTest, BoardNumbers)
{
    uint32_t rc = 0;
    ASSERT_TRUE(Make("", rc));
    EXPECT_EQ(Master().ActivatedBoards(), std::vector<std::string>{"#1"});
    EXPECT_EQ(CProfiBusDPV1Port::BoardUseCount("_Board_Nr_1"), 1);
    for (const char* cfg : {"BoardNr=5", "BoardNr=0", "BoardNr=x"}) {
        EXPECT_EQ(Make(cfg, rc), nullptr) << cfg;
        EXPECT_EQ(rc, kErrDPBoard) << cfg;
    }
    EXPECT_EQ(Master().Activations(), 1);
}

TEST_F(DpV1PortTest, OpenAddresses)
{
    Master().AddSlave(7, device_);
    uint32_t rc = 0;
    CPort* port = Make("", rc);
    ASSERT_TRUE(port);
    const struct {
        const char* address;
        uint32_t code;
    } cases[] = {{"126", kErrDPSlaveAddr}, {"x", kErrDPSlaveAddr}, {"7x", kErrDPSlaveAddr},
                 {"-1", kErrDPSlaveAddr}, {"", kErrParam}};
    // All of these are turned down before the library is called, which the empty initiate list
    // shows afterwards. "7x" fails although it starts with a valid address, and an empty address
    // is a parameter error, not an address error.
    for (const auto& c : cases) {
        EXPECT_EQ(port->Open(c.address), c.code) << c.address;
        EXPECT_EQ(port->GetState(), Closed) << c.address;
    }
    EXPECT_TRUE(Master().Initiates().empty());
    ASSERT_EQ(port->Open("7"), 0u);
    EXPECT_EQ(Master().Initiates(), std::vector<int>{7});
    EXPECT_EQ(port->GetState(), PortState::Open);
    EXPECT_EQ(port->Close(), 0u);
    EXPECT_EQ(Master().Aborts(), 1);
}

// The wait counts from the activation made in Make, not from the open: with 1200 ms gone, 3800
// remain of 5000. The second open comes long after that and does not sleep, as closing the port
// does not start the settling time again.
TEST_F(DpV1PortTest, OpenSoonAfterActivationWaitsOutTheRest)
{
    Master().AddSlave(7, device_);
    uint32_t rc = 0;
    CPort* port = Make("", rc);
    ASSERT_TRUE(port);
    clock_.Advance(1200);
    uint64_t slept = clock_.SleptMs();
    ASSERT_EQ(port->Open("7"), 0u);
    EXPECT_EQ(clock_.SleptMs() - slept, 3800u);
    ASSERT_EQ(port->Close(), 0u);
    clock_.Advance(6000);
    slept = clock_.SleptMs();
    ASSERT_EQ(port->Open("7"), 0u);
    EXPECT_EQ(clock_.SleptMs() - slept, 0u);
}

// While an open waits for the board to settle or for the library's
// initiate, other threads reach the port: a close is refused at once, a
// cancel ends the open when its wait ends, and the port stays closed.
TEST_F(DpV1PortTest, AnOpenInProgressHoldsNoOneUp)
{
    Master().AddSlave(7, device_);
    // Wraps the fixture's clock for this test. The fixture's clock is put back at the end, before
    // `gated` is destroyed.
    GatedClock gated(clock_);
    sys::SetClock(&gated);
    for (bool inInitiate : {false, true}) {
        SCOPED_TRACE(inInitiate ? "in the initiate" : "in the settling wait");
        uint32_t rc = 0;
        CPort* port = Make("", rc);
        ASSERT_TRUE(port);
        // In the second round the settling time is advanced past first, so the open does not sleep
        // and stops in the initiate instead.
        if (inInitiate) {
            clock_.Advance(CProfiBusDPV1Port::kActivationSettleMs);
            Master().HoldInitiates();
        } else {
            gated.Arm();
        }
        // The count runs on across both rounds, and the closing at the end of a round adds to it
        // too, so the check below compares with this starting value.
        int aborts = Master().Aborts();
        auto opening = std::async(std::launch::async, [port] { return port->Open("7"); });
        // The close and the cancel must start after the open is known to be waiting; otherwise
        // they might arrive before it and test nothing.
        bool waiting = inInitiate ? testsupport::Eventually([] { return Master().Waiting() == 1; })
                                  : gated.entered.Wait(5000);
        EXPECT_TRUE(waiting);
        auto closing = std::async(std::launch::async, [port] { return port->Close(); });
        auto cancelling = std::async(std::launch::async, [port] { return port->CancelJob(JobHndlTp()); });
        // Two seconds is far below the 30 that the gate holds, so a call stuck behind the open
        // shows up as a timeout here.
        bool closed = closing.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        bool cancelled = cancelling.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // Both holds are lifted before any result is judged. A call that was stuck can then
        // finish, and the futures, which wait for their threads when destroyed, do not hang the
        // test.
        Master().ReleaseInitiates();
        gated.release.Set();
        EXPECT_TRUE(closed) << "a close waited for the open";
        EXPECT_TRUE(cancelled) << "a cancel waited for the open";
        EXPECT_EQ(closing.get(), kErrPortJobPending);
        EXPECT_EQ(cancelling.get(), 0u);
        ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(opening.get(), kErrCancelled);
        EXPECT_EQ(port->GetState(), Closed);
        // A connection that the initiate made is aborted again.
        EXPECT_EQ(Master().Aborts() - aborts, inInitiate ? 1 : 0);
        // The cancel applied to the open in progress alone: the same port opens again without an
        // error.
        EXPECT_EQ(port->Open("7"), 0u);
        EXPECT_EQ(port->Close(), 0u);
        // Both events are cleared for the next round, or its wait and its gate would pass at once.
        gated.entered.Reset();
        gated.release.Reset();
    }
    sys::SetClock(&clock_);
}

// 240 bytes is the most one write takes. The last argument is a 16-bit address, so 0x10000 and -1
// are refused, and none of the three refusals causes an access in the library.
TEST_F(DpV1PortTest, SendLimitsAndSlotIndex)
{
    Master().AddSlave(7, device_);
    CPort* port = MakeOpen();
    ASSERT_TRUE(port);
    std::string data(241, 'a');
    uint32_t written = 99;
    EXPECT_EQ(port->Send(data.data(), 241, written, nullptr, 0), kErrDPTooLong);
    EXPECT_EQ(port->Send(data.data(), 240, written, nullptr, 0x10000), kErrParam);
    EXPECT_EQ(port->Send(data.data(), 240, written, nullptr, -1), kErrParam);
    EXPECT_TRUE(Master().Accesses().empty());
    // The high byte is the slot and the low byte the index: 0x0305 means slot 3, index 5.
    ASSERT_EQ(port->Send(data.data(), 240, written, nullptr, 0x0305), 0u);
    EXPECT_EQ(written, 240u);
    auto accesses = Master().Accesses();
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_TRUE(accesses[0].write);
    EXPECT_EQ(accesses[0].slot, 3);
    EXPECT_EQ(accesses[0].index, 5);
    EXPECT_EQ(accesses[0].length, 240u);
}

TEST_F(DpV1PortTest, ReadIsCutToTheBuffer)
{
    Master().AddSlave(7, device_);
    CPort* port = MakeOpen();
    ASSERT_TRUE(port);
    const unsigned char request[] = {1, 0, 0, 'G', '0', '0', '0', '0', '0'};
    uint32_t n = 0;
    ASSERT_EQ(port->Send(request, sizeof request, n, nullptr, 0), 0u);
    unsigned char buf[10];
    // The answer prepared by the request is longer than the buffer. The read succeeds with the
    // first 10 bytes, where the DP port would refuse a buffer too small.
    ASSERT_EQ(port->Rcv(buf, sizeof buf, n, 0), 0u);
    EXPECT_EQ(n, 10u);
}

// After a line error the port remembers that the line is broken. Sends, reads and flushes are then
// refused without calling the library, so the failed read remains the single access, however often
// they are tried.
TEST_F(DpV1PortTest, LineErrorOnReadBreaksTheLine)
{
    Master().AddSlave(7, device_);
    CPort* port = MakeOpen();
    ASSERT_TRUE(port);
    dpc2::ErrorTp error;
    error.Kind = 3;
    error.Result = 0x1001;
    Master().FailNext(DpV1Master::Call::Read, error);
    unsigned char buf[16];
    uint32_t n = 0;
    EXPECT_EQ(port->Rcv(buf, sizeof buf, n, 0), 0x20041u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(port->Send("ab", 2, n, nullptr, 0), kErrLineBroken);
        EXPECT_EQ(port->Rcv(buf, sizeof buf, n, 0), kErrLineBroken);
    }
    EXPECT_EQ(port->Flush(true, true, 0), kErrLineBroken);
    EXPECT_EQ(Master().Accesses().size(), 1u);
}

// An error of kind 2 comes from the slave's own answer and does not mark the line as broken.
// FailNext covers one call, so the second write goes through.
TEST_F(DpV1PortTest, OtherErrorsLeaveTheLineUp)
{
    Master().AddSlave(7, device_);
    CPort* port = MakeOpen();
    ASSERT_TRUE(port);
    dpc2::ErrorTp slave;
    slave.Kind = 2;
    slave.Error_Decode = 0x80;
    slave.Error_Code_1 = 0xB6;
    Master().FailNext(DpV1Master::Call::Write, slave);
    uint32_t n = 0;
    EXPECT_EQ(port->Send("ab", 2, n, nullptr, 0), 0x20092u);
    EXPECT_EQ(port->Send("ab", 2, n, nullptr, 0), 0u);
}

TEST(DpV1ErrorMapping, Table)
{
    const struct {
        uint16_t kind;
        uint8_t decode;
        uint8_t code1;
        uint16_t result;
        uint32_t code;
    } cases[] = {
        {2, 0x80, 0xB6, 0, 0x20092},    {2, 0x80, 0xA0, 0, 0x20082},    {2, 0x80, 0xA9, 0, 0x20086},
        {2, 0x80, 0xA3, 0, 0x20078},    {2, 0x80, 0xC3, 0, 0x200A3},    {2, 0x80, 0xC4, 0, 0x20078},
        {2, 0x81, 0xB6, 0, 0x20078},    {3, 0, 0, 0, 0},                {4, 0, 0, 0x1010, 0x20050},
        {5, 0, 0, 0x11, 0x20051},       {6, 0, 0, 0x1013, 0x20053},     {3, 0, 0, 0x2003, 0x20057},
        {3, 0, 0, 28, 0x2005C},         {3, 0, 0, 306, 0x20062},        {3, 0, 0, 244, 0x2006C},
        {3, 0, 0, 0x1234, 0x29234},     {7, 0, 0, 0, 0x20201},          {1, 0, 0, 6, 0x20201},
    };
    for (const auto& c : cases) {
        dpc2::ErrorTp e;
        e.Kind = c.kind;
        e.Error_Decode = c.decode;
        e.Error_Code_1 = c.code1;
        e.Result = c.result;
        EXPECT_EQ(CProfiBusDPC2DLL::DPC2EC(e), c.code) << c.kind << " " << int(c.code1) << " " << c.result;
    }
}

// A read gives no more than the library delivered, than was asked for and
// than the caller has room for, whatever length the library reports.
TEST(DpV1ReadLength, BoundedByDeliveredAskedAndRoom)
{
    const struct {
        uint8_t delivered;
        uint32_t room;
        uint32_t got;
    } cases[] = {{20, 10, 10}, {20, 240, 20}, {0, 240, 0}, {255, 255, 240}, {241, 1000, 240}};
    for (const auto& c : cases) {
        dpc2::RwReqTp request;
        // The reported length is a single byte and can exceed the 240 asked for: with 255
        // delivered and room for 255, the answer is still 240.
        request.head[dpc2::kRwLengthAt] = c.delivered;
        EXPECT_EQ(DPC2ReadLength(request, dpc2::kMaxData, c.room), c.got) << int(c.delivered) << " " << c.room;
    }
}

TEST_F(DpV1PortTest, LibraryThatDoesNotLoad)
{
    // Dropping any loaded library makes the next Make load by the name set below.
    CProfiBusDPV1Port::ReleaseAPI();
    UseLibrary("no-such-dpv1-library");
    uint32_t rc = 0;
    EXPECT_EQ(Make("", rc), nullptr);
    EXPECT_EQ(rc, kErrDPV1Load);
    // A library without the entry is refused the same way.
    std::string (*inDevsim)(uint8_t, const devsim::Identification&) = &devsim::IdentificationObject;
    // The module of a devsim function does load, so this case gets as far as looking up the entry
    // and fails there.
    UseLibrary(sys::ModulePathOf(reinterpret_cast<const void*>(inDevsim)));
    EXPECT_EQ(Make("", rc), nullptr);
    EXPECT_EQ(rc, kErrDPV1Load);
}

// A plain name is looked for in the given directory first, with ".so" added.
TEST(DpV1Library, PlainNameIsLookedForInTheGivenDirectory)
{
    testsupport::TempDir dir;
    std::string lib = sys::ModulePathOf(reinterpret_cast<const void*>(&ZelGetDPC2Lib));
    // A link, not a copy: a second copy of a loaded library would register
    // its globals twice.
    std::filesystem::create_symlink(lib, dir / "dpv1copy.so");
    auto loaded = sys::LoadedModule::Load("dpv1copy", dir.Path());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->Symbol(kDPC2LibEntry));
    EXPECT_FALSE(loaded->Symbol("NoSuchEntry"));
    // Without the directory the link is not found, so the load before did not depend on the
    // system's search path. An empty name is refused even with a directory.
    EXPECT_FALSE(sys::LoadedModule::Load("dpv1copy", ""));
    EXPECT_FALSE(sys::LoadedModule::Load("", dir.Path()));
}

// The two boards are activated under different keys, and each is reset once. A use count of -1
// afterwards says that the access point is no longer known at all, not that it has no users.
TEST_F(DpV1PortTest, ReleaseResetsTheBoards)
{
    uint32_t rc = 0;
    ASSERT_TRUE(Make("BoardNr=2", rc));
    ASSERT_TRUE(Make("AccessPoint=AP", rc));
    ports_.clear();
    CProfiBusDPV1Port::ReleaseAPI();
    EXPECT_EQ(Master().Resets(), 2);
    EXPECT_EQ(CProfiBusDPV1Port::BoardUseCount("AP"), -1);
}

// The library stays released for the rest of a process: the shutdown runs
// in a child.
TEST_F(DpV1PortTest, LibraryShutdownResetsTheBoardsOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto shutdown = [this] {
        uint32_t rc = 0;
        if (!Make("BoardNr=3", rc))
            std::_Exit(2);
        // The shutdown runs with no port left, so the reset comes from the board's activation
        // alone. The second call must find nothing more to reset. The child ends with 2 if no port
        // was made and 1 if the counts are wrong.
        ports_.clear();
        ReleaseCommAPI();
        int first = Master().Resets();
        ReleaseCommAPI();
        std::_Exit(first == 1 && Master().Resets() == 1 ? 0 : 1);
    };
    EXPECT_EXIT(shutdown(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DpV1PortTest, Protocol98JobGetsItsPayload)
{
    Master().AddSlave(7, device_);
    // Opened while the fake clock is still in place; on the system clock the settling wait would
    // take real seconds.
    CPort* port = MakeOpen();
    ASSERT_TRUE(port);
    CConnection* conn = nullptr;
    // The connection keeps 0x0102 as its slot and index, so its first access goes to slot 1, index
    // 2.
    ASSERT_EQ(port->CreateConn(98, 7, 0x0102, conn), 0u);
    // The job's reply deadline runs on the system clock.
    sys::SetClock(nullptr);
    CommResTp rec;
    const std::string object = "G00000";
    // The data handed back must equal the bare identification object of device 1, with nothing of
    // the protocol's framing around it.
    ASSERT_EQ(conn->DoJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, 2000, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize()),
              devsim::IdentificationObject(1));
    auto accesses = Master().Accesses();
    ASSERT_FALSE(accesses.empty());
    EXPECT_EQ(accesses[0].slot, 1);
    EXPECT_EQ(accesses[0].index, 2);
}

} // namespace
