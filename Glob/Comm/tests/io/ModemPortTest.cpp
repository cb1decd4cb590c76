// The modem port against the fake modem on a pty: dialling, waiting for a
// call, jobs to the simulated device behind CONNECT, the modem's failures,
// a lost carrier, cancelling, the dial time-out, writes the line does not
// take, and an event thread given up on.
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Overlapped.h"
#include "Comm/TAPIApp.h"
#include "Comm/TAPIPort.h"
#include "common/LogCapture.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "fakemodem/Modem.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/FdIo.h"
#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"
#include "platform/sys/UniqueFd.h"
#include "platform/sys/Wait.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using namespace comm;
using testsupport::AddModem;
using fakemodem::DialResult;
using testsupport::Eventually;
using testsupport::SteadyClock;

namespace {

// Runs the modem port over pseudo terminals, with a fake modem answering its commands and a
// simulated device behind the connection. ModemPortTest wires these together; a test typically
// starts an open job, waits until its PortJob has ended, and then sends a job or provokes a
// failure. StuckModemTest plays the modem itself, so that it can leave writes unfinished.
// GatedLine holds the event thread inside a read to check who keeps the line alive. kDeadlineMs is
// an upper bound for waits on other threads, not an expected duration.
constexpr uint32_t kDeadlineMs = 10000;

// A modem port on the test's own telephony application.
class ModemPort : public CTAPIPort {
public:
    explicit ModemPort(CTAPIApp& app) : CTAPIPort(app) {}
    // Destroy is called here, while the object is still a ModemPort, and not left to the base
    // class's destruction.
    ~ModemPort() override { Destroy(); }
    using CTAPIPort::SetSendDeadline;
};

// An open or close job's record and the words a caller watches.
struct PortJob {
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    // The record points at the two members above, which are built before it and destroyed after
    // it. A PortJob therefore has to stay in scope until its job has ended.
    CommResTp rec{&event, &status};

    // Polls the record until its result is no longer kStatusRunning, and gives false on a
    // time-out. True says only that the job is over; whether it succeeded is in GetEndResult.
    bool Ended(uint32_t ms = kDeadlineMs)
    {
        return testsupport::WaitUntil([&] { return rec.GetEndResult() != kStatusRunning; },
                                      std::chrono::milliseconds(ms));
    }
};

class ModemPortTest : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, dir_.Path().c_str(), 1);
        // The pty has to exist first: StartPty fills in path_, which the next line stores as the
        // modem's device.
        ASSERT_EQ(modem_.StartPty(path_), 0);
        // Prefix and number are joined into the dial command, so "12345" goes out as ATDT0W12345.
        AddModem(1, {{"Name", "FakeModem"}, {"Device", path_}, {"Init", "ATZ E0"}, {"DialPrefix", "T0W"}});
    }
    void TearDown() override
    {
        // The port was built on a reference to the application, so it goes first. The fake modem
        // stops last and is still there to hear the hang-up.
        port_.reset();
        app_.reset();
        modem_.Stop();
    }

    // The port of the modem named `line`, initialised.
    ModemPort& MakePort(const char* line = "FakeModem")
    {
        // The test must not keep a reference from an earlier call, since a second MakePort
        // destroys the port made before.
        port_ = std::make_unique<ModemPort>(*app_);
        std::string cfg = std::string("Linename = ") + line;
        EXPECT_EQ(port_->Init(cfg.c_str()), 0u);
        return *port_;
    }

    // Opens `address` and waits until the port is open.
    void OpenPort(const char* address)
    {
        // The job's record is local, which works because the function waits for the end of the
        // job. A failing ASSERT leaves only this helper, and the calling test runs on.
        PortJob open;
        ASSERT_EQ(port_->StartOpenJob(open.rec, address), 0u);
        ASSERT_TRUE(open.Ended());
        ASSERT_EQ(open.rec.GetEndResult(), 0u);
        ASSERT_TRUE(port_->IsOpen());
    }

    // A connection with the device's ASCII protocol (97) to address 1.
    CConnection* Connect97()
    {
        CConnection* conn = nullptr;
        EXPECT_EQ(port_->CreateConn(97, 1, 0, conn), 0u);
        return conn;
    }

    // Sends one identification request and waits for its end. The reply is overwritten with
    // whatever the record holds, also when the job failed, so callers check the code first.
    static uint32_t Identify(CConnection* conn, std::string& reply)
    {
        CommResTp rec;
        uint32_t rc = conn->DoJob("G00000", 6, nullptr, rec, 3000, nullptr);
        reply.assign(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
        return rc;
    }

    testsupport::TempDir dir_;
    // Declared before the modem, which is constructed with it, and so destroyed after it.
    devsim::Device device_;
    fakemodem::Modem modem_{device_};
    std::string path_;
    // Built before SetUp has written any settings. The tests rely on the modem list being read at
    // first use and not in this constructor.
    std::unique_ptr<CTAPIApp> app_ = std::make_unique<CTAPIApp>();
    // Declared after the application, so that it is destroyed first even without TearDown.
    std::unique_ptr<ModemPort> port_;
};

TEST_F(ModemPortTest, DialsAndCarriesAJobToTheDevice)
{
    MakePort();
    // The delay keeps the call from being connected at once, so the checks below can see the port
    // while it is still opening.
    modem_.SetConnectDelay(100);
    PortJob open;
    ASSERT_EQ(port_->StartOpenJob(open.rec, "12345"), 0u);
    EXPECT_EQ(open.status.load(), kStatusOpening);
    EXPECT_EQ(port_->GetPhoneNr(), "") << "not open yet";
    ASSERT_TRUE(open.Ended());
    ASSERT_EQ(open.rec.GetEndResult(), 0u);
    // The whole dialogue in order: the init string first, then ATD with prefix and number. An
    // extra or repeated command would fail the comparison.
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ E0", "ATDT0W12345"}));
    EXPECT_TRUE(modem_.Connected());
    EXPECT_EQ(port_->GetState(), PortState::Open);
    EXPECT_EQ(port_->GetPhoneNr(), "12345");
    EXPECT_GE(port_->ConvertToHndl(), 0);

    CConnection* conn = Connect97();
    ASSERT_NE(conn, nullptr);
    std::string reply;
    EXPECT_EQ(Identify(conn, reply), 0u);
    EXPECT_EQ(reply, devsim::IdentificationObject(1));

    // An event character out of range changes nothing.
    int evChar = port_->GetCharForRcvdEvent();
    uint32_t mask = port_->GetEventMask();
    // 300 does not fit into a byte, so neither the character nor the event mask may change.
    port_->SetCharForRcvdEvent(300);
    EXPECT_EQ(port_->GetCharForRcvdEvent(), evChar);
    EXPECT_EQ(port_->GetEventMask(), mask);

    EXPECT_EQ(port_->Close(), 0u);
    EXPECT_EQ(port_->GetState(), Closed);
    EXPECT_EQ(port_->GetPhoneNr(), "");
    EXPECT_EQ(port_->ConvertToHndl(), -1);
    // The hang-up is seen on the modem's side, which may lag behind Close, hence a wait and not a
    // plain check.
    EXPECT_TRUE(modem_.WaitForHangUps(1, kDeadlineMs));
    EXPECT_EQ(app_->LineCount(), 0u);

    // The line is free for the next call.
    OpenPort("7");
    // The connection made before Close is used again: it belongs to the port and outlives the
    // single call.
    EXPECT_EQ(Identify(conn, reply), 0u);
    EXPECT_EQ(port_->GetPhoneNr(), "7");
}

// One row of the failure table: the suffix of the test's name, what the modem answers to the dial,
// and the code the open job must end with.
struct FailCase {
    const char* name;
    DialResult answer;
    uint32_t code;
};

class ModemPortFailTest : public ModemPortTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ModemPortFailTest, TheModemsAnswerEndsTheOpenAfterTheHangUp)
{
    MakePort();
    modem_.SetDialResult(GetParam().answer);
    PortJob open;
    ASSERT_EQ(port_->StartOpenJob(open.rec, "12345"), 0u);
    ASSERT_TRUE(open.Ended());
    EXPECT_EQ(open.rec.GetEndResult(), GetParam().code);
    EXPECT_EQ(port_->GetState(), Closed);
    // Checked straight after the job's end and without waiting, because the line has to be
    // released before the caller learns the result.
    EXPECT_EQ(app_->LineCount(), 0u) << "hung up before the job ended";
    EXPECT_TRUE(modem_.WaitForHangUps(1, kDeadlineMs));
    EXPECT_EQ(port_->GetPhoneNr(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ModemPortFailTest,
                         ::testing::Values(FailCase{"Busy", DialResult::Busy, 0xC0009},
                                           FailCase{"NoDialtone", DialResult::NoDialtone, 0xC00CC},
                                           FailCase{"NoAnswer", DialResult::NoAnswer, 0xC00CA}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemPortTest, TheLoggedDialLineShowsNoDigitsOfTheNumber)
{
    // The capture starts before the port is made, so that it also holds the init command.
    commtest::LogCapture log;
    MakePort();
    OpenPort("0301 234567");
    // The modem must still get the full number; only the log is masked.
    ASSERT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ E0", "ATDT0W0301 234567"}));
    const std::string text = log.Text();
    EXPECT_EQ(log.Lines("-> modem: ATZ E0"), 1) << text;
    EXPECT_EQ(log.Lines("-> modem: ATD***"), 1) << "masked as secrets are: " << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ATD") != std::string::npos) {
            // No digit at all is allowed on such a line, so the 0 of the prefix T0W has to be
            // hidden as well.
            EXPECT_EQ(line.find_first_of("0123456789"), std::string::npos) << line;
        }
    }
    // The number is searched for in its two halves over the whole log, so a line without ATD
    // cannot give it away either.
    for (const char* part : {"234567", "0301"})
        EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
}

TEST_F(ModemPortTest, ANumberThatIsNotDialledIsRefusedBeforeTheModemHearsIt)
{
    MakePort();
    // Both strings hold characters with a meaning to a modem. A carriage return ends a command, so
    // "12\rATH" would dial 12 and then send ATH as a second command.
    for (const char* number : {"12;34", "12\rATH"}) {
        PortJob open;
        EXPECT_EQ(port_->StartOpenJob(open.rec, number), kErrTapiGeneral) << number;
        // The refusal is given twice, as the return value and in the record, so a caller who only
        // watches the record does not wait for ever.
        EXPECT_EQ(open.rec.GetEndResult(), kErrTapiGeneral);
        EXPECT_EQ(port_->GetState(), Closed);
    }
    // Not even the init string was sent, so the number is checked before the line is used.
    EXPECT_TRUE(modem_.Commands().empty());
}

TEST_F(ModemPortTest, ALostCarrierBreaksTheNextJob)
{
    MakePort();
    OpenPort("12345");
    CConnection* conn = Connect97();
    ASSERT_NE(conn, nullptr);
    std::string reply;
    ASSERT_EQ(Identify(conn, reply), 0u);
    ASSERT_TRUE(modem_.DropCarrier());
    uint32_t code = 0;
    // The loss is noticed on another thread some time after the carrier drops, so the test polls.
    // LineBroken also fills in the code that the next job must end with.
    EXPECT_TRUE(Eventually([&] { return port_->LineBroken(code); }));
    EXPECT_EQ(code, kErrLineBroken);
    EXPECT_EQ(Identify(conn, reply), kErrLineBroken);
    EXPECT_EQ(port_->GetState(), PortState::Open) << "open until closed";
    EXPECT_EQ(port_->Close(), 0u);
    EXPECT_TRUE(modem_.WaitForHangUps(1, kDeadlineMs));
    // A new open starts whole.
    OpenPort("12345");
    // The old connection works again, so the broken state of the first call has not been carried
    // over.
    EXPECT_EQ(Identify(conn, reply), 0u);
}

TEST_F(ModemPortTest, WaitsForACallAndAnswersTheRing)
{
    MakePort();
    PortJob open;
    // An empty address means waiting for a call instead of dialling.
    ASSERT_EQ(port_->StartOpenJob(open.rec, ""), 0u);
    EXPECT_EQ(open.status.load(), kStatusWaitingForCall);
    EXPECT_EQ(port_->GetState(), WaitingForCall);
    // Ringing starts only after the port has sent its init string.
    ASSERT_TRUE(modem_.WaitForCommand("ATZ E0", kDeadlineMs));
    // It rings until the line answers.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDeadlineMs);
    bool answered = false;
    while (!answered && SteadyClock::now() < deadline) {
        modem_.Ring();
        // Each round waits up to 50 ms for the answer before ringing again, so one ring that comes
        // too early does no harm.
        answered = modem_.WaitForCommand("ATA", 50);
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(open.Ended());
    EXPECT_EQ(open.rec.GetEndResult(), 0u);
    EXPECT_TRUE(port_->IsOpen());
    // No number was dialled, so there is none to report although the port is open.
    EXPECT_EQ(port_->GetPhoneNr(), "");
    CConnection* conn = Connect97();
    ASSERT_NE(conn, nullptr);
    std::string reply;
    EXPECT_EQ(Identify(conn, reply), 0u);
    EXPECT_EQ(reply, devsim::IdentificationObject(1));
}

// The parameter is the address to open: a number for a cancelled dial, an empty string for a
// cancelled wait.
class ModemPortCancelTest : public ModemPortTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ModemPortCancelTest, ACancelledOpenEndsOnceTheLineIsHungUp)
{
    MakePort();
    // The modem takes the dial command but gives no result, so the open cannot end before it is
    // cancelled.
    modem_.SetDialResult(DialResult::Silent);
    std::string address = GetParam();
    PortJob open;
    ASSERT_EQ(port_->StartOpenJob(open.rec, address.c_str()), 0u);
    // Cancelling waits until the modem has the last command due in this state: the dial with a
    // number, only the init string without one.
    ASSERT_TRUE(modem_.WaitForCommand(address.empty() ? "ATZ E0" : "ATDT0W" + address, kDeadlineMs));
    // The default handle names no particular job, and the running open is cancelled by it.
    EXPECT_EQ(port_->CancelJob(JobHndlTp()), 0u);
    ASSERT_TRUE(open.Ended());
    EXPECT_EQ(open.rec.GetEndResult(), kErrCancelled);
    EXPECT_EQ(port_->GetState(), Closed);
    EXPECT_EQ(app_->LineCount(), 0u);
    EXPECT_TRUE(modem_.WaitForHangUps(1, kDeadlineMs));
}

// The name follows from the first character: an empty address begins with the terminator and gives
// "Waiting".
INSTANTIATE_TEST_SUITE_P(Table, ModemPortCancelTest, ::testing::Values("12345", ""),
                         [](const auto& info) { return *info.param ? "Dialling" : "Waiting"; });

TEST_F(ModemPortTest, ASilentModemEndsTheOpenAfterTheDialTimeout)
{
    // Adds a value to the entry SetUp wrote; name and device stay. It has to come before MakePort,
    // which makes the application read its list.
    AddModem(1, {{"DialTimeout", "90"}});
    sys::FakeClock clock(1000);
    // Installed before the port is made, so the start of the dial is already measured on the fake
    // clock.
    sys::ScopedClock installed(clock);
    MakePort();
    // Here the modem does not even answer the init string, unlike DialResult::Silent, which
    // concerns the dial alone.
    modem_.SetSilent(true);
    PortJob open;
    ASSERT_EQ(port_->StartOpenJob(open.rec, "12345"), 0u);
    ASSERT_TRUE(modem_.WaitForCommand("ATZ E0", kDeadlineMs));
    // The time-out is set in seconds and the clock moves in milliseconds: 90 becomes 90000. Moving
    // it only after the init string was seen makes sure that the time-out was already running.
    clock.Advance(90000);
    // The port looks at its line whenever it wakes.
    port_->TriggerPortEv(0);
    ASSERT_TRUE(open.Ended());
    // The same code as for a modem that reports no answer.
    EXPECT_EQ(open.rec.GetEndResult(), 0xC00CAu);
    EXPECT_EQ(port_->GetState(), Closed);
    EXPECT_TRUE(modem_.WaitForHangUps(1, kDeadlineMs));
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ E0"})) << "never dialled";
}

struct InitCase {
    const char* cfg;
    uint32_t code;
};

class ModemPortInitTest : public ModemPortTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(ModemPortInitTest, TheLineNameOfTheConfiguration)
{
    // A local port, separate from port_, so each row starts uninitialised.
    ModemPort port(*app_);
    EXPECT_EQ(port.Init(GetParam().cfg), GetParam().code) << GetParam().cfg;
    EXPECT_EQ(port.IsInitialized(), GetParam().code == 0);
    // The device id counts from 0, so modem 1 gets id 0; after a refused Init it is -1.
    EXPECT_EQ(port.GetDeviceId(), GetParam().code == 0 ? 0 : -1);
}

// The key is matched without regard to case, and blanks and quotes around the value are optional.
// A missing key, an empty name and an unknown name all give the same code.
INSTANTIATE_TEST_SUITE_P(Table, ModemPortInitTest,
                         ::testing::Values(InitCase{"Linename = FakeModem", 0}, InitCase{"LINENAME=FakeModem", 0},
                                           InitCase{"lineName = \"FakeModem\"", 0},
                                           InitCase{"PortID = COM1", 0xC0004}, InitCase{"Linename = ", 0xC0004},
                                           InitCase{"Linename = Other", 0xC0004}),
                         [](const auto& info) { return "Config" + std::to_string(info.index); });

TEST_F(ModemPortTest, TheFactoryMakesAModemPort)
{
    // The factory's ports share the process's modem list, read at their first
    // use: a process of its own reads this test's list.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed EXPECT in the child process does not reach the parent, so the child turns it into
    // exit code 1 and the parent asks for 0. The port that was made belongs to the caller; a
    // failed creation must set the pointer to null.
    EXPECT_EXIT(
        {
            CPort* made = nullptr;
            EXPECT_EQ(CPort::CreateAndInitPort("Tapi", "Linename = FakeModem", made), 0u);
            std::unique_ptr<CPort> owned(made);
            EXPECT_NE(dynamic_cast<CTAPIPort*>(made), nullptr);
            EXPECT_EQ(CPort::CreateAndInitPort("tapi", "Linename = Nobody", made), 0xC0004u);
            EXPECT_EQ(made, nullptr);
            // No dialogs here.
            EXPECT_EQ(CTAPIPort::ConfigDialog(std::string("FakeModem"), nullptr), 0u);
            EXPECT_EQ(CTAPIPort::ConfigDialog(std::string("Nobody"), nullptr), 0u);
            EXPECT_EQ(CTAPIPort::ConfigProvider(nullptr), 0u);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A modem line whose far end the test plays: it answers the dial with
// CONNECT and then takes no more bytes.
class StuckModemTest : public ModemPortTest {
protected:
    void SetUp() override
    {
        ModemPortTest::SetUp();
        int slave = -1;
        ASSERT_EQ(devsim::OpenRawPty(master_, slave, stuckPath_), 0);
        // The slave is closed when SetUp ends. The port later opens it again by its path.
        sys::UniqueFd closeSlave(slave);
        // Takes ownership of the descriptor, while master_ stays a plain number for the calls.
        // Resetting masterFd_ is how a test makes the modem vanish.
        masterFd_ = std::make_unique<sys::UniqueFd>(master_);
        AddModem(2, {{"Name", "Stuck"}, {"Device", stuckPath_}, {"Init", ""}});
    }
    void TearDown() override
    {
        // The port is closed while the master is still open, so it does not meet a vanished modem
        // on its way out.
        ModemPortTest::TearDown();
        masterFd_.reset();
    }

    // Reads the modem side until `text` came; false at the deadline or a
    // hang-up.
    bool ReadUntil(const std::string& text)
    {
        // Input is gathered over several reads, since a command may arrive in pieces.
        std::string got;
        auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (got.find(text) == std::string::npos) {
            if (SteadyClock::now() > deadline)
                return false;
            // The wait is cut into steps of 100 ms so that the deadline is looked at even when
            // nothing arrives.
            sys::WaitAny({}, {sys::WaitFd{master_, sys::kFdReadable}}, 100);
            char buf[256];
            size_t n = 0;
            if (sys::ReadNow(master_, buf, sizeof buf, n) != 0)
                return false;
            got.append(buf, n);
        }
        return true;
    }

    // Opens the port with the test playing the modem: it waits for the dial command, then writes
    // CONNECT by hand. From then on bytes leave the line only when the test reads master_, so a
    // large write gets stuck.
    void OpenStuck()
    {
        MakePort("Stuck");
        PortJob open;
        ASSERT_EQ(port_->StartOpenJob(open.rec, "1"), 0u);
        ASSERT_TRUE(ReadUntil("ATDT1\r"));
        std::string connect = "\r\nCONNECT 9600\r\n";
        size_t written = 0;
        ASSERT_EQ(sys::WriteNow(master_, connect.data(), connect.size(), written), 0);
        ASSERT_TRUE(open.Ended());
        ASSERT_EQ(open.rec.GetEndResult(), 0u);
    }

    int master_ = -1;
    std::string stuckPath_;
    std::unique_ptr<sys::UniqueFd> masterFd_;
};

TEST_F(StuckModemTest, AWriteWithoutARecordEndsAtTheSendDeadline)
{
    OpenStuck();
    port_->SetSendDeadline(200);
    // 1 << 20 is 1048576 bytes, far more than the pty buffers while nobody reads, so the write
    // cannot complete.
    std::string big(1 << 20, 'x');
    uint32_t sent = 0;
    auto start = SteadyClock::now();
    EXPECT_EQ(port_->Send(big.data(), static_cast<uint32_t>(big.size()), sent, nullptr, -1), kErrTapiWriteFailed);
    // Only a loose bound, so that a slow machine does not fail the test; it shows that the call
    // came back by itself.
    EXPECT_LT(testsupport::MsSince(start), static_cast<long>(kDeadlineMs));
    // A failed write reports 0 bytes, even if the line had already taken a first part.
    EXPECT_EQ(sent, 0u);
}

TEST_F(StuckModemTest, AWriteWithARecordGoesOnAsTheLineTakesIt)
{
    OpenStuck();
    std::string big(1 << 18, 'y');
    COverlapped ov(port_.get());
    uint32_t sent = 0;
    // 1 << 18 is 262144 bytes, again too many for the line to take at once, so the call returns
    // while the rest is outstanding.
    ASSERT_EQ(ov.Send(big.data(), static_cast<uint32_t>(big.size()), sent, -1), kStatusPending);
    // The modem reads again: the port thread writes the rest.
    size_t got = 0;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDeadlineMs);
    // Draining the master makes room again and again. The loop ends at the full size or at the
    // deadline, and the count after it tells which.
    while (got < big.size() && SteadyClock::now() < deadline) {
        sys::WaitAny({}, {sys::WaitFd{master_, sys::kFdReadable}}, 100);
        char buf[4096];
        size_t n = 0;
        ASSERT_EQ(sys::ReadNow(master_, buf, sizeof buf, n), 0);
        got += n;
    }
    EXPECT_EQ(got, big.size());
    // The event is waited for first, because the last bytes can be read here before the port has
    // marked the write as finished.
    ASSERT_TRUE(ov.GetEvent().Wait(kDeadlineMs));
    uint32_t bytes = 0;
    EXPECT_EQ(ov.GetResult(bytes, 0), 0u);
    EXPECT_EQ(bytes, big.size());

    // A write that the line does not take ends when it is cancelled.
    ASSERT_EQ(ov.Send(big.data(), static_cast<uint32_t>(big.size()), sent, -1), kStatusPending);
    // Nonzero is the good answer here, unlike the codes around it, where 0 means success.
    EXPECT_NE(port_->CancelIO(), 0);
    EXPECT_EQ(ov.GetResult(bytes, 0), kErrIoAborted);
}

TEST_F(StuckModemTest, AWriteThatFailsAtOnceIsAFailedWrite)
{
    OpenStuck();
    // The modem has gone: every write to the line fails.
    masterFd_.reset();
    EXPECT_EQ(port_->SendRaw("abc", 3, -1, 1000), kErrTapiWriteFailed);
    // A job's write: failed, unless the port has seen the line break first.
    uint32_t sent = 0;
    uint32_t rc = port_->Send("abc", 3, sent, nullptr, -1);
    uint32_t broken = 0;
    // Two outcomes are right, depending on which thread is quicker: the port has already noticed
    // the break and returns its code, or the write itself fails.
    if (!(port_->LineBroken(broken) && rc == broken)) {
        EXPECT_EQ(rc, kErrTapiWriteFailed);
    }
    EXPECT_EQ(sent, 0u);
}

// A modem's serial line whose next read, once armed, blocks until the test
// lets it go: an event thread that does not stop in time. It tells when the
// line is let go of.
struct LineGate {
    // Set by the test and cleared by the first read that finds it, so a single read blocks.
    std::atomic<bool> armed{false};
    sys::Event entered{true, false};
    sys::Event release{true, false};
    // Set by the line's destructor; this is how the test learns that nobody holds the line any
    // more.
    sys::Event gone{true, false};
};

// Passes its calls on to a real TermiosLine, so the fake modem is talked to as usual. Only Read
// can be held up.
class GatedLine final : public sys::SerialLine {
public:
    explicit GatedLine(std::shared_ptr<LineGate> gate) : gate_(std::move(gate)) {}
    ~GatedLine() override { gate_->gone.Set(); }
    int Open(const std::string& path) override { return line_.Open(path); }
    int Configure(const sys::SerialSettings& settings) override { return line_.Configure(settings); }
    bool IsOpen() const override { return line_.IsOpen(); }
    int Fd() const override { return line_.Fd(); }
    int Read(void* buffer, size_t size, size_t& got) override
    {
        // The exchange tests and clears the flag in one step, so two reads can never both take the
        // gate.
        if (gate_->armed.exchange(false)) {
            gate_->entered.Set();
            // The wait has a limit, so a test that fails before it opens the gate does not leave
            // the thread hanging for good.
            gate_->release.Wait(kDeadlineMs);
        }
        return line_.Read(buffer, size, got);
    }
    int Write(const void* data, size_t length, size_t& written) override { return line_.Write(data, length, written); }
    int Purge(bool tx, bool rx) override { return line_.Purge(tx, rx); }
    int SetBreak(bool on) override { return line_.SetBreak(on); }
    int GetCounters(sys::SerialCounters& counters) override { return line_.GetCounters(counters); }
    int DropModemLines() override { return line_.DropModemLines(); }
    bool HungUp() const override { return line_.HungUp(); }
    void Close() override { line_.Close(); }

private:
    // Shared with the test because the line may be destroyed on the event thread, at a time the
    // test does not control.
    std::shared_ptr<LineGate> gate_;
    sys::TermiosLine line_;
};

TEST_F(ModemPortTest, AnEventThreadGivenUpOnKeepsTheLinesItUses)
{
    auto gate = std::make_shared<LineGate>();
    // Replaces the fixture's application; no port has been made yet, so nothing refers to the old
    // one.
    app_ = std::make_unique<CTAPIApp>(50);
    app_->SetSerialFactory([gate] { return std::make_unique<GatedLine>(gate); });
    // Armed before the call is made, since the event thread may read as soon as the line is open.
    gate->armed = true;
    HLINE line = 0;
    ASSERT_EQ(app_->MakeCall(line, 0, "12345"), 0u);
    ASSERT_TRUE(gate->entered.Wait(kDeadlineMs)) << "the event thread reads the modem's answer";
    EXPECT_FALSE(app_->StopEventThread()) << "it hangs in the line";
    // Destroys the application while its thread is still inside Read. That thread will go on to
    // use the line, so the line must not be destroyed along with the application.
    app_.reset();
    EXPECT_FALSE(gate->gone.IsSet()) << "the line stays while the thread may use it";
    // The read now goes on into the real line, and only after that may the line be let go.
    gate->release.Set();
    EXPECT_TRUE(gate->gone.Wait(kDeadlineMs)) << "and goes when the thread has let go";
}

} // namespace
