// The device's clock, recording and restart over a pty, driven with raw
// telegrams; the device runs on a fake clock, so time passes when told.
#include "common/RawLine.h"

#include "platform/sys/Clock.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

using namespace devsim;
using namespace devsim::test;
using namespace std::chrono;

namespace {

// The fields must name a real date, as nothing here checks them. The result is a whole second in
// UTC, so tests can add milliseconds to it and compare it directly with the model's clock.
system_clock::time_point Utc(int y, unsigned mo, unsigned d, int h, int mi, int s)
{
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

// Commands go in over the line, while their effects are read straight from the model.
class Commands : public OnAPty {
protected:
    // A member of the derived class is destroyed before `served` in the base, so the simulator
    // would outlive this clock if TearDown did not stop it first.
    sys::FakeClock clock{0, Utc(2024, 3, 5, 7, 0, 0)};
    void SetUp() override
    {
        // This comes before the base's SetUp, which starts the simulator: from its first request
        // on, the device runs on the fake clock.
        Model().UseClock(clock);
        OnAPty::SetUp();
    }
    // The device's thread stops before the clock it runs on goes.
    void TearDown() override { served.sim.Stop(); }
};

} // namespace

TEST_F(Commands, TheClockIsSetAndRuns)
{
    EXPECT_EQ(Model().Clock(), Utc(2024, 3, 5, 7, 0, 0)) << "it starts at the process's time";
    // After "K00014" come 14 digits, day first: 03 02 2001 04 05 06 is 3 February 2001, 04:05:06.
    EXPECT_EQ(line->Ask("K0001403022001040506"), "a00000");
    EXPECT_EQ(Model().Clock(), Utc(2001, 2, 3, 4, 5, 6));
    clock.Advance(1500);
    EXPECT_EQ(Model().Clock(), Utc(2001, 2, 3, 4, 5, 6) + milliseconds(1500));
    EXPECT_EQ(served.device.Received().back(), "K0001403022001040506");
}

TEST_F(Commands, ATimeThatDoesNotExistIsRefused)
{
    // In turn: 31 February, month 13, hour 24, the year 1969, 13 digits instead of 14, and a
    // letter among the digits.
    for (const char* object : {"K0001431022001040506", "K0001403132001040506", "K0001403022001240506",
                               "K0001403021969040506", "K000130302200104050", "K0001403022001x40506"}) {
        EXPECT_EQ(line->Ask(object), "b00000") << object;
    }
    EXPECT_EQ(Model().Clock(), Utc(2024, 3, 5, 7, 0, 0));
}

TEST_F(Commands, RecordingStartsNowAndStops)
{
    EXPECT_EQ(Model().State(), MeasState::NotStarted);
    EXPECT_EQ(line->Ask("M20000"), "a00000");
    EXPECT_EQ(Model().State(), MeasState::Running);
    EXPECT_EQ(Model().Recording(), RecordingType::Infinite);
    EXPECT_EQ(line->Ask("M20000"), "b00000") << "a start while it records is refused";
    clock.Advance(10000);
    auto records = Model().Records();
    // Ten seconds with both ends counted are 11 instants, each with one record per quantity.
    ASSERT_EQ(records.size(), 11u * DeviceModel::kRecordedQuantities) << "an instant a second, both ends";
    EXPECT_EQ(records[0].Time(), Utc(2024, 3, 5, 7, 0, 0));
    EXPECT_EQ(records[3].id, 1u);
    EXPECT_EQ(records.back().Time(), Utc(2024, 3, 5, 7, 0, 10));
    EXPECT_EQ(line->Ask("M40000"), "a00000");
    EXPECT_EQ(Model().State(), MeasState::Stopped);
    clock.Advance(10000);
    EXPECT_EQ(Model().Records().size(), records.size()) << "a stopped recording stores nothing";
    // The stop left the records readable; this command drops them and takes the device back to its
    // state before any recording.
    EXPECT_EQ(line->Ask("M50000"), "a00000");
    EXPECT_EQ(Model().State(), MeasState::NotStarted);
    EXPECT_EQ(Model().Recording(), RecordingType::None);
    EXPECT_TRUE(Model().Records().empty());
}

TEST_F(Commands, RecordingWaitsForItsStart)
{
    // The start is 05 03 2024 07 09 00, nine minutes after the fixture's 07:00:00. The two
    // advances below stop one millisecond short of it and then land on it, when the first instant
    // is stored.
    EXPECT_EQ(line->Ask("M30014050320240709" "00"), "a00000");
    EXPECT_EQ(Model().State(), MeasState::Waiting);
    EXPECT_EQ(Model().Recording(), RecordingType::StartAtTime);
    EXPECT_EQ(Model().RecordingStart(), Utc(2024, 3, 5, 7, 9, 0));
    EXPECT_EQ(line->Ask("M20000"), "b00000") << "waiting counts as recording";
    clock.Advance(9 * 60000 - 1);
    EXPECT_EQ(Model().State(), MeasState::Waiting);
    clock.Advance(1);
    EXPECT_EQ(Model().State(), MeasState::Running);
    EXPECT_EQ(Model().Records().size(), 1u * DeviceModel::kRecordedQuantities);
}

TEST_F(Commands, AnIntervalEndsByItself)
{
    // 14 digits of start time (07:01:00) are followed by five digits of length in minutes: 00002
    // gives the end 07:03:00.
    EXPECT_EQ(line->Ask("M60019" "05032024070100" "00002"), "a00000");
    EXPECT_EQ(Model().Recording(), RecordingType::Interval);
    EXPECT_EQ(Model().RecordingEnd(), Utc(2024, 3, 5, 7, 3, 0));
    clock.Advance(60000);
    EXPECT_EQ(Model().State(), MeasState::Running);
    // One step jumps far past the end, to 07:12:00, yet the records stop at 07:03:00: 2 * 60 + 1 =
    // 121 instants.
    clock.Advance(10 * 60000);
    EXPECT_EQ(Model().State(), MeasState::Stopped);
    EXPECT_EQ(Model().Records().size(), 121u * DeviceModel::kRecordedQuantities) << "two minutes, both ends";
    EXPECT_EQ(line->Ask("M20000"), "a00000") << "a stopped device starts again";
}

TEST_F(Commands, AStartInThePastRunsAtOnceAndBadStartsAreRefused)
{
    EXPECT_EQ(line->Ask("M30014010120240000" "00"), "a00000");
    EXPECT_EQ(Model().State(), MeasState::Running);
    EXPECT_EQ(Model().Records().front().Time(), Utc(2024, 3, 5, 7, 0, 0)) << "nothing before it was asked";
    // The recording must be stopped first: while it runs, even a well-formed start is refused, and
    // the refusals below would prove nothing about the objects.
    EXPECT_EQ(line->Ask("M40000"), "a00000");
    // In turn: 32 January, a date without a time, a letter in the length, a length of four digits
    // instead of five, and an M command of an unknown kind.
    for (const char* object : {"M30014320120240000" "00", "M3000801012024", "M60019" "05032024070100" "0000x",
                               "M60018" "05032024070100" "0002", "M90000"}) {
        EXPECT_EQ(line->Ask(object), "b00000") << object;
    }
    EXPECT_EQ(Model().State(), MeasState::Stopped);
}

TEST_F(Commands, ARestartKeepsItSilentForAWhile)
{
    // The 3000 ms pass on the fake clock, so the silence lasts until the test advances it, however
    // long the real exchange takes.
    Model().SetRestartMs(3000);
    EXPECT_EQ(line->Ask("R00000"), "a00000");
    EXPECT_EQ(Model().Restarts(), 1u);
    EXPECT_TRUE(Model().Restarting());
    Device& device = served.device;
    ASSERT_TRUE(line->Send("G00000"));
    // Wait for the count before moving the clock: a request still unread when the silence ends
    // would be answered, and that answer would be taken for a later request's.
    ASSERT_TRUE(testsupport::Eventually([&] { return device.Ignored() == 1; }));
    clock.Advance(2999);
    ASSERT_TRUE(line->Send("G00000"));
    ASSERT_TRUE(testsupport::Eventually([&] { return device.Ignored() == 2; }));
    clock.Advance(1);
    EXPECT_FALSE(Model().Restarting());
    // The first answer is the one to the request after the silence.
    EXPECT_EQ(line->Ask("L10000"), "a00000");
    auto received = served.device.Received();
    ASSERT_GE(received.size(), 2u);
    // The last entry is the L10000 just answered, so the one before it shows that ignored requests
    // are counted but not listed as received.
    EXPECT_EQ(received[received.size() - 2], "R00000") << "nothing heard while it restarted";
}

TEST_F(Commands, TheStatusFileTellsTheState)
{
    EXPECT_EQ(Model().StatusText(), "[DeviceStatus]\r\n"
                                    "MeasRecordingType=NoMeasRecording\r\n"
                                    "MeasState=NotStarted\r\n"
                                    "Buffer=Normal\r\n"
                                    "OldestMeasValue=\r\n"
                                    "NewestMeasValue=\r\n"
                                    "NrOfPossibleEntries=100000\r\n"
                                    "NrOfUsedEntries=0\r\n"
                                    "MeasCapacity=33333\r\n");
    ASSERT_EQ(line->Ask("K0001401022003103000"), "a00000");
    // Nine entries hold three instants of three quantities. Five seconds would give six instants,
    // but storing ends with the third, at 10:30:02: the oldest values are kept, and the state
    // stays Running although the buffer is full.
    Model().SetCapacity(9);
    ASSERT_EQ(line->Ask("M20000"), "a00000");
    clock.Advance(5000);
    EXPECT_EQ(FetchFile(*line, kStatus).data, "[DeviceStatus]\r\n"
                                              "MeasRecordingType=Infinite\r\n"
                                              "MeasState=Running\r\n"
                                              "Buffer=Full\r\n"
                                              "OldestMeasValue=2003-02-01 10:30:00\r\n"
                                              "NewestMeasValue=2003-02-01 10:30:02\r\n"
                                              "NrOfPossibleEntries=9\r\n"
                                              "NrOfUsedEntries=9\r\n"
                                              "MeasCapacity=3\r\n");
}

TEST_F(Commands, AnAddressObjectMovesItToTheNewAddress)
{
    // Addresses 0 and 255 are refused, as is one with a letter in it.
    for (const char* refused : {"P00003000", "P00003255", "P0000312x"})
        EXPECT_EQ(line->Ask(refused), "b00000") << refused;
    EXPECT_EQ(served.device.Address(), 1);
    EXPECT_EQ(line->Ask("P00003125"), "a00000") << "answered from the old address";
    EXPECT_EQ(served.device.Address(), 125);
    EXPECT_EQ(line->Ask("L10000", 125), "a00000");
    ASSERT_TRUE(line->Send("L10000", 1));
    // This waits 200 ms of real time; the fake clock plays no part in it.
    EXPECT_FALSE(line->Receive(200)) << "the old address is silent";
    EXPECT_EQ(line->Ask("P00003001", 125), "a00000");
    EXPECT_EQ(served.device.Address(), 1);
}

TEST_F(Commands, NewFirmwareRestartsIt)
{
    Model().SetRestartMs(3000);
    // The acknowledge of the file's end must go out before the silence begins, or the sender could
    // not tell that the transfer succeeded.
    auto answers = AskAll(*line, SendObjects(kFirmware, "firmware", 482));
    EXPECT_EQ(answers.back(), "a00000") << "the end is still answered";
    EXPECT_EQ(Model().Restarts(), 1u);
    EXPECT_TRUE(Model().Restarting());
    clock.Advance(3000);
    EXPECT_FALSE(Model().Restarting());
    EXPECT_EQ(line->Ask("L10000"), "a00000");

    // Sent only once the device answers again: during a restart the file would be ignored, and the
    // unchanged count would show nothing.
    AskAll(*line, SendObjects(kDeviceParameters, "K=1\r", 482));
    EXPECT_EQ(Model().Restarts(), 1u) << "other files do not restart it";
}
