// The kinds of link: which ids each supports and which operation each id
// runs; the modem's and PROFIBUS's own answers over a pty to the simulated
// device; a device without command interface.
#include "command/CommandLink.h"

#include "KorQDev/command/LinkCommCmdInterfaces.h"
#include "KorQDev/connection/KorvalFile.h"

#include <map>
#include <set>

using namespace kortest;
using kordev::ConnectionKind;

namespace {

// Records the operation an id reaches instead of running it.
template <class Kind>
class Recorder : public Kind {
public:
    // The base gets a null device. That is enough here because the overrides below record the call
    // and touch no device.
    Recorder() : Kind(nullptr) {}
    // Stays empty until an operation is reached, so an empty string tells CheckTable that the id
    // was refused.
    std::string called;
// The name is turned into a string, so it must be spelled as in kOperation. `override` stops the
// build when a signature no longer matches the base, where a plain overload would silently record
// nothing. Returning 0 keeps a recorded call apart from the refusal 0x4000A.
#define KORTEST_RECORD(name, ...)                                                                                    \
    uint32_t name(__VA_ARGS__) override                                                                              \
    {                                                                                                                \
        called = #name;                                                                                              \
        return 0;                                                                                                    \
    }
    // The list holds the 22 operations named in kOperation. One left out would run the link's own
    // code on the null device instead of being recorded.
    KORTEST_RECORD(Open, bool)
    KORTEST_RECORD(Close, bool)
    KORTEST_RECORD(SendParameters, bool, CGlbMem*)
    KORTEST_RECORD(LoadParameters, bool, CGlbMem*)
    KORTEST_RECORD(SendTime, bool, CGlbMem*)
    KORTEST_RECORD(StartRecording, bool)
    KORTEST_RECORD(StartRecordingAt, bool, CGlbMem*)
    KORTEST_RECORD(RecordInterval, bool, CGlbMem*)
    KORTEST_RECORD(StopRecording, bool)
    KORTEST_RECORD(StopRecordingAndClear, bool)
    KORTEST_RECORD(ShowMeasuredValues, bool)
    KORTEST_RECORD(Calibrate, bool)
    KORTEST_RECORD(SetProfibusAddress, bool)
    KORTEST_RECORD(ReadIdentification, bool, CGlbMem*)
    KORTEST_RECORD(SendFirmware, bool, CGlbMem*)
    KORTEST_RECORD(SendConnectionSettings, bool)
    KORTEST_RECORD(LoadConnectionSettings, bool)
    KORTEST_RECORD(Logon, bool)
    KORTEST_RECORD(Logoff, bool)
    KORTEST_RECORD(ShowDeviceStatus, bool, CGlbMem*)
    KORTEST_RECORD(ReadStatus, CGlbMem*)
    KORTEST_RECORD(RestartDevice, bool)
#undef KORTEST_RECORD
};

// Ids 1 to 22 without a gap. CheckTable looks names up with at(), which throws for a missing id,
// so an id added to a dispatched set needs an entry here too.
const std::map<int, std::string> kOperation = {
    {1, "Open"},           {2, "Close"},
    {3, "SendParameters"}, {4, "LoadParameters"},
    {5, "SendTime"},       {6, "StartRecording"},
    {7, "StartRecordingAt"}, {8, "RecordInterval"},
    {9, "StopRecording"},  {10, "StopRecordingAndClear"},
    {11, "ShowMeasuredValues"}, {12, "Calibrate"},
    {13, "SetProfibusAddress"}, {14, "ReadIdentification"},
    {15, "SendFirmware"},  {16, "SendConnectionSettings"},
    {17, "LoadConnectionSettings"}, {18, "Logon"},
    {19, "Logoff"},        {20, "ShowDeviceStatus"},
    {21, "RestartDevice"}, {22, "ReadStatus"}};

// Both ends are included: Range(1, 5) gives 1, 2, 3, 4, 5. A first above last gives an empty set.
std::set<int> Range(int first, int last)
{
    std::set<int> ids;
    for (int id = first; id <= last; ++id)
        ids.insert(id);
    return ids;
}

std::set<int> Join(std::initializer_list<std::set<int>> parts)
{
    std::set<int> all;
    for (const auto& part : parts)
        all.insert(part.begin(), part.end());
    return all;
}

// Two sets, because what a link reports and what it runs can differ: fixed serial leaves 6 to 10
// out of supported but still dispatches them.
struct KindTable {
    const char* name;
    std::set<int> supported;
    std::set<int> dispatched;
};

template <class Kind>
void CheckTable(const KindTable& table)
{
    SCOPED_TRACE(table.name);
    // Ids beyond both ends of 1 to 22. Together with 0 and 23 from the loop below they must be
    // refused by every kind.
    std::vector<int> ids = {-1, 999, 1000, 1001, 1002};
    for (int id = 0; id <= 23; ++id)
        ids.push_back(id);
    for (int id : ids) {
        SCOPED_TRACE(id);
        // A new recorder for each id, so that a name left by the previous id cannot pass for this
        // one.
        Recorder<Kind> cmd;
        EXPECT_EQ(cmd.IsCommandSupported(id), table.supported.count(id) == 1);
        CGlbMem buffer;
        // Run even when the id is reported as unsupported, since ExecuteCommand is checked against
        // its own set. The buffer is real because several operations take one.
        const uint32_t result = cmd.ExecuteCommand(id, true, &buffer);
        if (table.dispatched.count(id)) {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(cmd.called, kOperation.at(id));
        } else {
            // The refusal must come from the dispatch itself: the code is 0x4000A and no operation
            // was reached.
            EXPECT_EQ(result, 0x4000Au);
            EXPECT_EQ(cmd.called, "");
        }
    }
}

TEST(CommandKinds, SupportedAndDispatchedIds)
{
    const std::set<int> all = Range(1, 22);
    CheckTable<CSerialCommCmdInterface>({"serial", all, all});
    CheckTable<CFixedSerialCommCmdInterface>({"fixed serial", Join({Range(1, 5), Range(11, 22)}), all});
    // Leaves out 11, 12, 13 and 16, the same four ids that
    // ModemRefusesDialogAndSettingsCommandsWithoutTraffic sends to a real device object.
    const std::set<int> modem = Join({Range(1, 10), Range(14, 15), Range(17, 22)});
    CheckTable<CModemCommCmdInterface>({"modem", modem, modem});
    // Leaves out 11 to 17, so identification, firmware and both connection-settings commands are
    // missing as well as the dialogs.
    const std::set<int> profibus = Join({Range(1, 10), Range(18, 22)});
    CheckTable<CPBCommCmdInterface>({"PROFIBUS", profibus, profibus});
}

TEST(CommandKinds, ProfibusExtraOperationsAreNotSupported)
{
    // The operations are called directly, past the dispatch by id, so these are the class's own
    // answers. They need no device, hence the null pointer.
    CPBCommCmdInterface cmd(nullptr);
    EXPECT_EQ(cmd.ExtraCommand30(nullptr), 0x4000Au);
    EXPECT_EQ(cmd.ExtraCommand31(nullptr), 0x4000Au);
    EXPECT_EQ(cmd.ExtraCommand32(nullptr), 0x4000Au);
    EXPECT_EQ(cmd.Calibrate(false), 0x4000Au);
    EXPECT_EQ(cmd.SetProfibusAddress(false), 0x4000Au);
    // Success although there is no logon on this link: a command that logs on first can then go
    // on, as sending parameters does in ProfibusSendsNoLogonAndAnswersTheStatusCommand.
    EXPECT_EQ(cmd.Logon(false), 0u);
    EXPECT_EQ(cmd.Logoff(false), 0u);
}

using KindsOnLink = CommandLink;

TEST_F(KindsOnLink, TheDeviceMakesTheInterfaceOfItsKind)
{
    // Each MakeDevice replaces the device, so the interface is fetched again through Cmd() after
    // every call. A dynamic_cast also accepts a derived class, so each check proves at least the
    // named type.
    MakeDevice(ConnectionKind::Serial);
    EXPECT_NE(dynamic_cast<CSerialCommCmdInterface*>(&Cmd()), nullptr);
    MakeDevice(ConnectionKind::FixedSerial);
    EXPECT_NE(dynamic_cast<CFixedSerialCommCmdInterface*>(&Cmd()), nullptr);
    MakeDevice(ConnectionKind::Modem);
    EXPECT_NE(dynamic_cast<CModemCommCmdInterface*>(&Cmd()), nullptr);
    MakeDevice(ConnectionKind::Profibus);
    EXPECT_NE(dynamic_cast<CPBCommCmdInterface*>(&Cmd()), nullptr);
}

TEST_F(KindsOnLink, WithoutCommandInterfaceNothingRuns)
{
    MakeDevice(ConnectionKind::None);
    ASSERT_EQ(device->GetCommCmdInterface(), nullptr);
    // Valid and invalid ids get the same answer here, since there is no interface to tell them
    // apart.
    for (int id : {-1, 0, 1, 3, 5, 18, 22, 1000}) {
        EXPECT_FALSE(device->CanExecuteCommand(id));
        EXPECT_EQ(device->ExecuteCommand(id, true, nullptr), 0x4000Au);
    }
    KorQStatus* status = nullptr;
    EXPECT_EQ(device->GetLastStatus(&status), 0x4000Au);
    // The out pointer is still null after the failure, so a caller has to look at the return value
    // before using it.
    EXPECT_EQ(status, nullptr);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(KindsOnLink, FixedSerialRunsTheStartItDoesNotReport)
{
    MakeDevice(ConnectionKind::FixedSerial);
    // CanExecuteCommand is a report and not a gate: the same id is refused here and still runs
    // through ExecuteCommand below.
    EXPECT_FALSE(device->CanExecuteCommand(CmdStartRecording));
    EXPECT_EQ(device->ExecuteCommand(CmdStartRecording, true, nullptr), 0u);
    EXPECT_EQ(sim.Model().State(), devsim::MeasState::Running);
}

TEST_F(KindsOnLink, ModemRefusesDialogAndSettingsCommandsWithoutTraffic)
{
    MakeDevice(ConnectionKind::Modem);
    for (int id : {11, 12, 13, 16})
        EXPECT_EQ(device->ExecuteCommand(id, false, nullptr), 0x4000Au) << id;
    // No connection was opened either, so the refusal comes before any dialling.
    EXPECT_EQ(Opened(), 0);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(device->ExecuteCommand(CmdStopRecording, true, nullptr), 0u) << "its own commands run";
    // The whole exchange in order: logon, the stop request, logoff. It also shows that the refused
    // commands before it left nothing behind.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "M40000", "L10000"}));
}

TEST_F(KindsOnLink, ProfibusSendsNoLogonAndAnswersTheStatusCommand)
{
    MakeDevice(ConnectionKind::Profibus);
    CGlbMem buffer;
    // Run with a null buffer and without the unattended flag. The result 0x40000 is neither 0 nor
    // the refusal 0x4000A, so callers must not treat it as either.
    EXPECT_EQ(device->ExecuteCommand(CmdShowDeviceStatus, false, nullptr), 0x40000u);
    EXPECT_TRUE(messages.Messages().empty()) << "no dialog, no box";
    EXPECT_EQ(device->ExecuteCommand(CmdShowDeviceStatus, true, &buffer), 0x40000u);
    EXPECT_EQ(buffer.GetSize(), 0u) << "read, then discarded";
    Requests();

    SetText(buffer, "[NetworkParameter]\r\nNominalVoltage=230\r\n");
    EXPECT_EQ(device->ExecuteCommand(CmdSendParameters, true, &buffer), 0u);
    EXPECT_EQ(sim.Logons(), 0);
    EXPECT_EQ(sim.Logoffs(), 0);
    // The device holds the compacted text, not the bytes of the buffer, so the expected value goes
    // through CompactIniText too.
    EXPECT_EQ(sim.Model().File(devsim::kDeviceParameters), kordev::CompactIniText(TextOf(buffer)));
    for (int id : {CmdLogon, CmdLogoff})
        EXPECT_EQ(device->ExecuteCommand(id, true, nullptr), 0u);
    EXPECT_EQ(sim.Logons(), 0) << "logon and logoff send nothing";
    for (int id : {12, 13, 16})
        EXPECT_EQ(device->ExecuteCommand(id, false, nullptr), 0x4000Au);
}

} // namespace

namespace {

TEST_F(KindsOnLink, ModemUsesTheCallAgainUntilTheLineBreaks)
{
    MakeDevice(ConnectionKind::Modem);
    ASSERT_EQ(device->ExecuteCommand(CmdStopRecording, true, nullptr), 0u);
    CPort* port = SerialCfg()->GetPort();
    ASSERT_NE(port, nullptr);
    // Whether the first call can be used again depends on the port still naming this device's
    // connection as the active one. That is read before the second command, which may change it.
    const bool active = port->GetActiveConnection() == static_cast<CConnection*>(device->GetConnection(false));
    ASSERT_EQ(device->ExecuteCommand(CmdStopRecording, true, nullptr), 0u);
    EXPECT_EQ(Opened(), active ? 1 : 2) << "used again only for its own connection";
    // Taken after the second command, so the check below holds in both cases: 1 becomes 2, or 2
    // becomes 3.
    const int before = Opened();
    // Only the port's state is changed; the next Open has to notice it and replace the connection.
    port->PretendLineBroken(0x10007);
    ASSERT_EQ(device->ExecuteCommand(CmdOpen, true, nullptr), 0u);
    EXPECT_EQ(Opened(), before + 1) << "a broken line is closed and opened again";
}

} // namespace
