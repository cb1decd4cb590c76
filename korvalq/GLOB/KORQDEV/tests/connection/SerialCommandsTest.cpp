// The device commands of a serial connection against the simulated device:
// clock, recording, restart and status.
#include "connection/DeviceLink.h"

#include "Comm/CommResults.h"

#include <chrono>

using namespace kortest;
using std::chrono::system_clock;

namespace {

// Brings a stamp to the type of the simulated clock, in whole seconds since 1970, so that the two
// can be compared.
system_clock::time_point TimeOf(const CPQUTCTimeStamp& stamp)
{
    return system_clock::from_time_t(static_cast<std::time_t>(stamp.GetSecondsSince1970()));
}

using SerialCommands = DeviceLink;

TEST_F(SerialCommands, SetDeviceTimeSetsTheDevicesClock)
{
    const CPQUTCTimeStamp when = CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0);
    ASSERT_EQ(conn->SetDeviceTime(when), 0u);
    EXPECT_EQ(Requests(), std::vector<std::string>{"K0001403022001040506"});
    const system_clock::time_point clock = Model().Clock();
    // The clock is read some time after it was set, so the test checks a range from the set time
    // up to one minute later.
    EXPECT_GE(clock, TimeOf(when));
    EXPECT_LT(clock, TimeOf(when) + std::chrono::minutes(1)) << "the clock runs on from the time set";
}

TEST_F(SerialCommands, StartRecordingAtATimeAndForADuration)
{
    const CPQUTCTimeStamp start = CPQUTCTimeStamp::CreateUTCTimeStamp(2024, 3, 5, 7, 9, 59, 0);
    ASSERT_EQ(conn->StartRecording(start, std::nullopt), 0u);
    // 5 March 2024, 07:09:59 goes out as 05032024 and 070900.
    EXPECT_EQ(Requests(), std::vector<std::string>{"M3001405032024070900"});
    EXPECT_EQ(Model().Recording(), devsim::RecordingType::StartAtTime);
    ASSERT_TRUE(Model().RecordingStart());
    EXPECT_EQ(*Model().RecordingStart(), TimeOf(CPQUTCTimeStamp::CreateUTCTimeStamp(2024, 3, 5, 7, 9, 0, 0)))
        << "the seconds are sent as 00";

    // A recording device refuses a start: stop it first.
    ASSERT_EQ(conn->StopRecording(false), 0u);
    // Called for its effect: reading the requests also empties the list. This drops the stop's
    // M40000, so the next check sees the start alone.
    Requests();
    // 100000 minutes, given in seconds, is one more than the five digits at the end of the request
    // can hold.
    ASSERT_EQ(conn->StartRecording(start, CPQMSecTimeSpan(100000u * 60, 0)), 0u);
    EXPECT_EQ(Requests(), std::vector<std::string>{"M600190503202407090099999"}) << "limited to 99999 minutes";
    EXPECT_EQ(Model().Recording(), devsim::RecordingType::Interval);
    ASSERT_EQ(conn->StopRecording(false), 0u);
    Requests();
    // 90 seconds are one and a half minutes and are sent as 00001, so a part of a minute is cut
    // off and not rounded up.
    ASSERT_EQ(conn->StartRecording(start, CPQMSecTimeSpan(90, 0)), 0u);
    EXPECT_EQ(Requests(), std::vector<std::string>{"M600190503202407090000001"}) << "whole minutes";

    // The parameters are refused before anything reaches the line. The list was emptied by the
    // check above, so a request sent here would show.
    EXPECT_EQ(conn->StartRecording(std::nullopt, CPQMSecTimeSpan(600, 0)), comm::kErrParam);
    EXPECT_TRUE(Requests().empty()) << "a duration without a start sends nothing";
}

TEST_F(SerialCommands, StartNowStopAndClear)
{
    ASSERT_EQ(conn->StartRecording(std::nullopt, std::nullopt), 0u);
    EXPECT_EQ(Model().State(), devsim::MeasState::Running);
    ASSERT_EQ(conn->StopRecording(false), 0u);
    EXPECT_EQ(Model().State(), devsim::MeasState::Stopped);
    // The flag asks for the memory to be cleared after the stop. The device has stopped already,
    // and the repeated stop still succeeds.
    ASSERT_EQ(conn->StopRecording(true), 0u);
    ASSERT_EQ(conn->ClearMemory(), 0u);
    // Four calls give five requests: M20000 for the start, M40000 for the plain stop, M40000 and
    // M50000 for the stop with clearing, and M50000 for ClearMemory.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"M20000", "M40000", "M40000", "M50000", "M50000"}));
}

TEST_F(SerialCommands, AFailingStopIsTheResultAndClearsNothing)
{
    // Busy to the stop, not to the first job's resync.
    FirstJobDone();
    device.SetBusy(-1);
    // The clearing is asked for here, but the stop fails first. Its code must come back and the
    // memory must stay as it is.
    EXPECT_EQ(conn->StopRecording(true), comm::kErrDeviceBusy);
    device.SetBusy(0);
    // Checks what each request is and not how many there are, so the test doesn't depend on how
    // often a busy device is asked again.
    for (const std::string& request : Requests())
        EXPECT_EQ(request, "M40000") << "no clear after a failed stop";
}

TEST_F(SerialCommands, RestartSendsR00000)
{
    Model().SetRestartMs(50);
    ASSERT_EQ(conn->RestartDevice(), 0u);
    EXPECT_EQ(Requests(), std::vector<std::string>{"R00000"});
    // The model counts the restarts, so this shows that the device carried out the request and
    // didn't just receive it.
    EXPECT_EQ(Model().Restarts(), 1u);
}

TEST_F(SerialCommands, SendCommandRefusesAnEmptyObjectAndCarriesTheAnswer)
{
    CommResTp record;
    EXPECT_EQ(conn->SendCommand(CGlbMem(), record, 2000), comm::kErrParam);
    CGlbMem object;
    // 6 is the length of the text without its terminating null, which must not be sent.
    object.AddTail(6, "G00000");
    ASSERT_EQ(conn->SendCommand(object, record, 2000), 0u);
    // The answer is taken by pointer and size, so the comparison needs no terminating null in the
    // received data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.m_Data.GetPtr()), record.m_Data.GetSize()),
              devsim::IdentificationObject(1));
    // The address is in the low byte. The mask leaves the higher bits out of the check.
    EXPECT_EQ(record.m_UserValue & 0xFF, 1u) << "the answering address";
}

TEST_F(SerialCommands, ReadStatusGivesTheMeasuringState)
{
    ASSERT_EQ(conn->StartRecording(std::nullopt, std::nullopt), 0u);
    std::unique_ptr<KorQStatus> status;
    ASSERT_EQ(conn->ReadStatus(status), 0u);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->GetMeasState(), 3) << "Running";
    EXPECT_EQ(status->GetSubState(), 0);

    // The file now says "running" in lower case while the device is still recording. The state
    // drops from 3 to 0 because the name has to match in case too.
    Model().OverrideFile(devsim::kStatus, std::string("[DeviceStatus]\r\nMeasState=running\r\n"));
    ASSERT_EQ(conn->ReadStatus(status), 0u);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->GetMeasState(), 0) << "compared exactly";
}

TEST_F(SerialCommands, AFailedStatusTransferStillGivesAStatus)
{
    // A running device would report state 3, so the 0 expected below can't have come from a status
    // that was read after all.
    ASSERT_EQ(conn->StartRecording(std::nullopt, std::nullopt), 0u);
    devsim::Faults faults;
    faults.otherKind = true;
    Model().SetFaults(faults);
    std::unique_ptr<KorQStatus> status;
    // The call gives both the error code and a status object. A caller has to look at the code,
    // since the pointer is set even when the transfer failed.
    EXPECT_EQ(conn->ReadStatus(status), 0x40007u);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->GetMeasState(), 0);
}

} // namespace
