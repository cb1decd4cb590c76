// The device's optimised automatic mode on the DP port, on an injected clock:
// the port polls a simulated slave for measured values and sets its clock.
#include "DpTestSupport.h"

#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "testsupport/Timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

using namespace comm;
using namespace std::chrono;

namespace {

constexpr uint8_t kSlave = 3;
constexpr uint8_t kCmdValues = 0x20;
constexpr uint8_t kCmdClock = 0x01;
constexpr uint32_t kQuarterHourMs = 15 * 60000;

uint32_t Seconds(sys_seconds t) { return static_cast<uint32_t>(t.time_since_epoch().count()); }

// Counts the turns of the automatic mode.
class TurnCountingPort : public CProfiBusDPPort {
public:
    ~TurnCountingPort() override { Destroy(); }
    std::atomic<uint64_t> turns{0};

protected:
    void Do_OptAutoMode(CStackCS& lock, uint32_t& delayMs) override
    {
        CProfiBusDPPort::Do_OptAutoMode(lock, delayMs);
        turns.fetch_add(1);
    }
};

class RecordingMode : public CAutoMode {
public:
    using CAutoMode::CAutoMode;
    using CAutoMode::SetFlags;
    void PostMeasuredValues(const unsigned char* bytes, uint32_t length) override
    {
        std::lock_guard lock(mutex_);
        posts_.emplace_back(bytes, bytes + length);
    }
    std::vector<std::vector<uint8_t>> Posts() const
    {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> posts_;
};

// One request the slave saw: its command, its data, and whether the slave
// left it unanswered.
struct Request {
    uint8_t command;
    std::vector<uint8_t> data;
    bool unanswered = false;
};

class DpAutoModeTest : public DpTest {
protected:
    void SetUp() override
    {
        DpTest::SetUp();
        slave = &sim.AddSlave(1, kSlave, 5715, {0xC0, 0x7F, 0x7F});
        slave->SetResponder([this](uint8_t command, const std::vector<uint8_t>& data) {
            std::lock_guard lock(mutex);
            requests.push_back({command, data, silent});
            return silent ? std::vector<uint8_t>{} : answer;
        });
        ASSERT_EQ(port->Init("BoardNr=1, ReadWriteDevices=3"), 0u);
        ASSERT_EQ(port->Open(""), 0u);
        ASSERT_EQ(port->CreateConn(98, kSlave, kSlave, conn), 0u);
        mode = new RecordingMode(conn);
        ASSERT_EQ(conn->ActivateAutoMode(mode, true), 0u);
    }

    void TearDown() override
    {
        port.reset();
        DpTest::TearDown();
    }

    // The answer's bytes from input byte 3 on: dated day/month/year, then
    // one record (identifier 0: none) and an end record.
    void SetAnswer(uint8_t day, uint8_t month, uint8_t year, uint16_t id, uint8_t recDay, uint8_t hour,
                   uint8_t minute, uint16_t msInMinute)
    {
        std::vector<uint8_t> a(9, 0);
        a[6] = day;
        a[7] = month;
        a[8] = year;
        uint8_t r[12] = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 7, 0x11, 0x22, 0x33, 0x44,
                         static_cast<uint8_t>(msInMinute & 0xFF), static_cast<uint8_t>(msInMinute >> 8), minute,
                         hour, recDay};
        a.insert(a.end(), r, r + 12);
        a.insert(a.end(), 12, 0);
        std::lock_guard lock(mutex);
        answer = a;
    }
    void SetEmptyAnswer() { SetAnswer(1, 3, 5, 0, 0, 0, 0, 0); }
    void SetSilent(bool value)
    {
        std::lock_guard lock(mutex);
        silent = value;
    }
    std::vector<Request> Requests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    // The transfer runs; then the slave goes quiet with a request
    // outstanding and drops off the bus.
    void RunThenGoOfflineWithARequestOutstanding()
    {
        SetAnswer(15, 6, 5, 1, 14, 12, 30, 1500);
        ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
        ASSERT_TRUE(testsupport::Eventually([&] { return !mode->Posts().empty(); }));
        SetSilent(true);
        // The port asks again at once after each answer, so the request left
        // unanswered may come before anything here could count the requests.
        ASSERT_TRUE(testsupport::Eventually([&] {
            auto seen = Requests();
            return std::any_of(seen.begin(), seen.end(), [](const Request& r) { return r.unanswered; });
        }));
        slave->SetOnline(false);
    }
    // At least `count` whole turns after now.
    bool Turns(uint64_t count)
    {
        uint64_t until = port->turns.load() + count + 1;
        return testsupport::Eventually([&] {
            port->TriggerPortEv(0);
            return port->turns.load() >= until;
        });
    }

    // 1 March 2005 10:00 UTC.
    sys::FakeClock clock{1000000, system_clock::time_point(sys_days{year{2005} / 3 / 1} + hours{10})};
    sys::ScopedClock scopedClock{clock};
    // A mode's stop event; it outlives the port, which may still be setting it.
    sys::Event stopped{true, false};
    std::unique_ptr<TurnCountingPort> port = std::make_unique<TurnCountingPort>();
    dpsim::Slave* slave = nullptr;
    CConnection* conn = nullptr;
    RecordingMode* mode = nullptr;
    std::mutex mutex;
    std::vector<uint8_t> answer;
    bool silent = false;
    std::vector<Request> requests;
};

uint32_t Stamp(const std::vector<uint8_t>& record)
{
    return record[7] | record[8] << 8 | record[9] << 16 | uint32_t(record[10]) << 24;
}

TEST_F(DpAutoModeTest, AMonthEndRecordOfAnAnswerOfTheFirstIsStampedInTheMonthBefore)
{
    SetAnswer(1, 3, 5, 0x0102, 28, 23, 59, 59999);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return !mode->Posts().empty(); }));
    std::vector<uint8_t> record = mode->Posts().front();
    ASSERT_EQ(record.size(), 13u);
    EXPECT_EQ(record[0], 0x02);
    EXPECT_EQ(record[1], 0x01);
    EXPECT_EQ(record[2], 7);
    EXPECT_EQ(record[6], 0x44);
    EXPECT_EQ(Stamp(record), Seconds(sys_days{year{2005} / 2 / 28} + hours{23} + minutes{59} + seconds{59}));
    EXPECT_EQ(record[11] | record[12] << 8, 999);
    EXPECT_EQ(mode->GetState(), 1);
}

TEST_F(DpAutoModeTest, AnswerYearsBelow80AreThisCentury)
{
    // The slave always has an answer: one left unanswered would stay outstanding.
    SetAnswer(15, 6, 99, 1, 14, 12, 30, 1500);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    for (auto [byte, y] : {std::pair{99, 1999}, {5, 2005}, {79, 2079}}) {
        SetAnswer(15, 6, static_cast<uint8_t>(byte), 1, 14, 12, 30, 1500);
        uint32_t expected = Seconds(sys_days{year{y} / 6 / 14} + hours{12} + minutes{30} + seconds{1});
        EXPECT_TRUE(testsupport::Eventually([&] {
            auto posts = mode->Posts();
            return !posts.empty() && Stamp(posts.back()) == expected;
        })) << byte;
    }
}

TEST_F(DpAutoModeTest, AnEmptyAnswerPostsNothingAndDelaysTheSlaveByTheIdleDelay)
{
    SetEmptyAnswer();
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return Requests().size() == 1; }));
    ASSERT_TRUE(Turns(2));
    clock.Advance(999);
    ASSERT_TRUE(Turns(2));
    EXPECT_EQ(Requests().size(), 1u);
    clock.Advance(1);
    EXPECT_TRUE(testsupport::Eventually([&] { return Requests().size() == 2; }));
    EXPECT_TRUE(mode->Posts().empty());
    EXPECT_EQ(Requests()[0].command, kCmdValues);
}

TEST_F(DpAutoModeTest, TheSequenceAfter255IsOne)
{
    slave->SetInputs({0xFF, 0, 0});
    SetEmptyAnswer();
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return Requests().size() == 1; }));
    std::vector<uint8_t> out = slave->Outputs();
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0x04);
    EXPECT_EQ(out[2], kCmdValues);
}

struct ClockCase {
    uint8_t status;     // the device's answer to the clock setting
    uint32_t nextMs;    // when the next setting follows
};

class DpAutoModeClockTest : public DpAutoModeTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DpAutoModeClockTest, Method2SetsTheClockFirstThenAtItsPeriod)
{
    slave->SetAnswerStatus(GetParam().status);
    SetEmptyAnswer();
    mode->SetFlags(0x000F0000); // every 15 minutes
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod2), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return Requests().size() == 2; }));
    // Its answer taken before the clock moves on.
    ASSERT_TRUE(Turns(1));
    std::vector<Request> seen = Requests();
    ASSERT_EQ(seen[0].command, kCmdClock);
    // 10:00:00.000 on Tuesday 1 March 2005, in UTC.
    const std::vector<uint8_t> time{0, 0, 0x80, 10, 1 | 2 << 5, 3, 5};
    EXPECT_EQ(std::vector<uint8_t>(seen[0].data.begin(), seen[0].data.begin() + 7), time);
    EXPECT_EQ(seen[1].command, kCmdValues);

    // Just before the period ends: a measured-value request.
    clock.Advance(GetParam().nextMs - 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return Requests().size() == 3; }));
    ASSERT_TRUE(Turns(1));
    EXPECT_EQ(Requests()[2].command, kCmdValues);
    // After it (and after the idle delay of the empty answer): the clock.
    clock.Advance(1001);
    ASSERT_TRUE(testsupport::Eventually([&] { return Requests().size() >= 4; }));
    EXPECT_EQ(Requests()[3].command, kCmdClock);
}

INSTANTIATE_TEST_SUITE_P(Confirmation, DpAutoModeClockTest,
                         ::testing::Values(ClockCase{0x03, kQuarterHourMs}, ClockCase{0x00, kQuarterHourMs / 2}));

TEST_F(DpAutoModeTest, AStopCompletesInTheNextTurn)
{
    SetAnswer(15, 6, 5, 1, 14, 12, 30, 1500);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return !mode->Posts().empty(); }));
    EXPECT_EQ(mode->DisableTransfer(&stopped), kStatusRunning);
    ASSERT_TRUE(stopped.Wait(5000));
    EXPECT_EQ(mode->GetState(), -1);
    EXPECT_EQ(mode->GetFlags() & 3, 0u);
    EXPECT_TRUE(mode->CanBeDestroyed());
}

// The slave goes offline with a request outstanding: a stop wanted then
// completes once the slave has lost its synchronisation (10 s).
TEST_F(DpAutoModeTest, AStopWhileTheSlaveIsOfflineCompletesOnceItLosesItsSynchronisation)
{
    ASSERT_NO_FATAL_FAILURE(RunThenGoOfflineWithARequestOutstanding());
    EXPECT_EQ(mode->DisableTransfer(&stopped), kStatusRunning);
    ASSERT_TRUE(Turns(2));
    clock.Advance(9000);
    ASSERT_TRUE(Turns(2));
    EXPECT_FALSE(stopped.IsSet());
    clock.Advance(1001);
    ASSERT_TRUE(testsupport::Eventually([&] {
        port->TriggerPortEv(0);
        return stopped.IsSet();
    }));
    EXPECT_EQ(mode->GetState(), -1);
}

// The port refuses to close while a cycle runs; its end completes the stop.
TEST_F(DpAutoModeTest, AStopWhileTheSlaveIsOfflineCompletesWhenThePortEnds)
{
    ASSERT_NO_FATAL_FAILURE(RunThenGoOfflineWithARequestOutstanding());
    EXPECT_EQ(mode->DisableTransfer(&stopped), kStatusRunning);
    ASSERT_TRUE(Turns(2));
    EXPECT_FALSE(stopped.IsSet());
    EXPECT_EQ(port->Close(), kErrAutoCycleRuns);
    port.reset();
    EXPECT_TRUE(stopped.IsSet());
}

// A mode stopped before the slave first answered stays stopped.
TEST_F(DpAutoModeTest, AModeStoppedBeforeItsFirstAnswerStaysStopped)
{
    slave->SetOnline(false);
    SetEmptyAnswer();
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    ASSERT_TRUE(Turns(2));
    EXPECT_EQ(mode->DisableTransfer(&stopped), 0u);
    slave->SetOnline(true);
    slave->SetInputs({0, 0, 0});
    ASSERT_TRUE(Turns(3));
    EXPECT_EQ(mode->GetState(), -1);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(mode->CanBeDestroyed());
}

} // namespace
