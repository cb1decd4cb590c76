// The device object: a new device, its tree, commands and connection
// configurations.
#include "common/FakeComm.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinaryOutput.h"
#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/device/KorCfgDevice.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include "Tamro32/cfg/XCfgManager.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

using kordev::ConnectionKind;

namespace {

class DeviceTest : public ::testing::Test {
protected:
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
};

// Flattens the tree depth first, a parent before its children, with one dot per level: "KORVAL Q",
// then ".Grundeinstellungen", then "..Netzparameter". A component that is no TvCfgCtr adds only
// its own name, which ends the recursion.
std::vector<std::string> Names(const TvCfgComp& comp, int depth = 0)
{
    std::vector<std::string> names{std::string(depth, '.') + comp.GetName()};
    if (auto* ctr = dynamic_cast<const TvCfgCtr*>(&comp))
        for (const auto& child : ctr->GetChildren())
            for (auto& n : Names(*child, depth + 1))
                names.push_back(n);
    return names;
}

} // namespace

TEST_F(DeviceTest, NewDeviceHasTheDefaults)
{
    // The clock is read on both sides of the construction, so the default start time is checked as
    // a range. Comparing with one reading would fail whenever the second changes in between.
    const auto before = CPQUTCTimeStamp::GetCurrentUTCTime();
    KorDevice device(&manager);
    const auto after = CPQUTCTimeStamp::GetCurrentUTCTime();
    ASSERT_NE(device.GetConnectionCfg(), nullptr);
    EXPECT_TRUE(device.IsNoConnection());
    EXPECT_TRUE(comm.manager.IsListed(device.GetConnectionCfg()));
    EXPECT_EQ(device.GetCommCmdInterface(), nullptr);
    EXPECT_EQ(device.GetPassword(), kordev::DefaultDevicePassword());
    SDataTransferInfo info;
    device.GetDataTransferInfo(info);
    EXPECT_TRUE(info.Start.GetSecondsSince1970() >= before.GetSecondsSince1970() &&
                info.Start.GetSecondsSince1970() <= after.GetSecondsSince1970());
    EXPECT_EQ(info.Interval.GetDWTime(), 60u);
    EXPECT_EQ(info.RingBufferSize, 0);
    EXPECT_FALSE(device.GetTimeSyncEnabled());
    // This interval counts minutes, so 1440 is one day, while the transfer interval of 60 above
    // counts seconds.
    EXPECT_EQ(device.GetTimeSyncInterval(), 1440u);
    EXPECT_TRUE(device.GetTimeSyncNoConnection());
    EXPECT_FLOAT_EQ(device.GetFirmwareVersion(), 10.0f);
    EXPECT_NE(device.GetStatusPublisher(), nullptr);
    EXPECT_EQ(device.GetStatusPublisher()->GetMasterObject(), static_cast<tamro::GvObject*>(&device));
    EXPECT_EQ(device.GetDocName(), "KORVAL Q");
    EXPECT_NE(dynamic_cast<KorCfgDevice*>(device.GetCfgData()), nullptr);
}

TEST_F(DeviceTest, WithoutCommandInterfaceCommandsAreNotSupported)
{
    KorDevice device(&manager);
    EXPECT_FALSE(device.CanExecuteCommand(14));
    EXPECT_EQ(device.ExecuteCommand(14, true, nullptr), 0x4000Au);
    KorQStatus* status = nullptr;
    EXPECT_EQ(device.GetLastStatus(&status), 0x4000Au);
    // The device answers by itself here; the refused command never reaches the fake.
    EXPECT_TRUE(comm.commands.empty());
}

TEST_F(DeviceTest, CommandsGoToTheCommandInterfaceUnchanged)
{
    KorDevice device(&manager);
    comm.manager.chooseNext = true;
    comm.manager.next = ConnectionKind::Modem;
    device.ConfigureConnection(0, 0);
    ASSERT_TRUE(device.IsModemConnection());
    CGlbMem buffer(4);
    EXPECT_TRUE(device.CanExecuteCommand(14));
    EXPECT_FALSE(device.CanExecuteCommand(1000));
    EXPECT_EQ(device.ExecuteCommand(14, true, &buffer), 0u);
    // The refusal comes from the command interface, not from the device: the call is recorded
    // below as the second entry, so the device passes a number on without filtering it.
    EXPECT_EQ(device.ExecuteCommand(1001, false, nullptr), 0x4000Au);
    ASSERT_EQ(comm.commands.size(), 2u);
    EXPECT_EQ(comm.commands[0].kind, ConnectionKind::Modem);
    EXPECT_EQ(comm.commands[0].command, 14);
    EXPECT_TRUE(comm.commands[0].flag);
    // Compares addresses, not contents: the interface must get the caller's own buffer.
    EXPECT_EQ(comm.commands[0].buffer, &buffer);
    EXPECT_EQ(comm.commands[1].command, 1001);
    // Exactly one entry: building the device leaves no configure call behind, only the explicit
    // ConfigureConnection does.
    EXPECT_EQ(comm.manager.configureFlags, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(DeviceTest, TreeInTheTablesOrder)
{
    KorDevice device(&manager);
    // The order matters as well as the names, because the whole list is compared. The two blanks
    // in "Binärausgang  1" belong to the name, and a look-up with GetComp needs them too.
    const std::vector<std::string> expected = {
        "KORVAL Q", ".Grundeinstellungen", "..Geräteverbindung", "..Netzparameter", "..Binärausgang  1",
        "..Binärausgang  2", "..Sonstige Einstellungen", ".kontinuierliche Messung", "..Spannung", "..Strom",
        "..Frequenz", "..Wirkleistung", "..Blindleistung", "..Scheinleistung", "..Leistungsfaktor",
        "..Unsymmetrie Strom und Spannung", "..Flicker Kurzzeit", "..Flicker Langzeit", "..Oberschwingungsspannung",
        "..Oberschwingungsstrom", "..Klirrfaktor", "..Arbeit", ".Messung bei Störung", "..Spannung", "..Strom",
        "..Frequenz", "..Wirkleistung", "..Blindleistung", "..Scheinleistung", "..Leistungsfaktor",
        "..Unsymmetrie Strom und Spannung", "..Oberschwingungsspannung", "...Oberschwingungen",
        "..Oberschwingungsstrom", "...Oberschwingungen", "..Klirrfaktor"};
    EXPECT_EQ(Names(device), expected);
    auto* events = dynamic_cast<TvCfgCtr*>(device.GetComp("Messung bei Störung"));
    ASSERT_NE(events, nullptr);
    // The event recordings are numbered without gaps in tree order. Eleven children starting at 16
    // use 16 to 26, which leaves the counter at 27 after the loop.
    int index = 16;
    for (const auto& child : events->GetChildren()) {
        auto* rec = dynamic_cast<KorDistortionRecording*>(child.get());
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->GetIndex(), index++);
        // Only the ninth and tenth child, 16 + 8 = 24 and 16 + 9 = 25, own a harmonics component.
        // They are the two entries followed by a "...Oberschwingungen" line in the list above.
        EXPECT_EQ(rec->Harmonic() != nullptr, rec->GetIndex() == 24 || rec->GetIndex() == 25);
        if (rec->Harmonic()) {
            EXPECT_EQ(rec->Harmonic()->GetParent(), rec);
        }
    }
    EXPECT_EQ(index, 27);
    auto* out2 = dynamic_cast<KorBinaryOutput*>(device.GetComp("Binärausgang  2"));
    ASSERT_NE(out2, nullptr);
    EXPECT_EQ(out2->GetNumber(), 2);
    EXPECT_TRUE(device.IsInitialized());
}

TEST_F(DeviceTest, NominalFrequencyFollowsTheCode)
{
    KorDevice device(&manager);
    auto* net = dynamic_cast<KorPrConnection*>(kordev::FindComp(&device, kordev::kNetworkNameId));
    ASSERT_NE(net, nullptr);
    // Points at the live values of the network component. The device reads them on each query, so
    // a change takes effect without configuring anything again.
    auto* values = static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values();
    // Code 1 gives 50 and code 2 gives 60; the codes 3 and 0 check that other numbers give 0
    // instead of a default frequency.
    for (auto [code, hz] : {std::pair{1, 50}, {2, 60}, {3, 0}, {0, 0}}) {
        values->Frequency = code;
        EXPECT_EQ(device.GetNominalFrequency(), hz) << code;
    }
    values->NominalVoltage = 230.0;
    EXPECT_DOUBLE_EQ(device.GetNominalVoltage(), 230.0);
}

TEST_F(DeviceTest, SerialToParameterisationAndBack)
{
    KorDevice device(&manager);
    comm.manager.chooseNext = true;
    comm.manager.next = ConnectionKind::Serial;
    device.ConfigureConnection(0, 0);
    auto* serial = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg());
    // Each field gets a value that differs from the others, so a field that is dropped or swapped
    // on the way shows up in the checks at the end.
    serial->serial = {7, 19200, 3, true, "/dev/ttyX"};
    EXPECT_EQ(device.GetImageIndex(), 2);

    // Replaces the connection configuration and its command interface. The old configuration is
    // deleted, so the pointer serial must not be used from here on.
    device.SetConnectionCfgToPar();
    ASSERT_TRUE(device.IsFixedConnection());
    EXPECT_FALSE(device.IsSerialConnection());
    ASSERT_NE(device.GetCommCmdInterface(), nullptr);
    EXPECT_EQ(static_cast<kortest::RecordingCommCmd*>(device.GetCommCmdInterface())->kind, ConnectionKind::FixedSerial);
    EXPECT_EQ(device.GetImageIndex(), 0);
    EXPECT_EQ(comm.manager.GetCount(), 1u); // the serial one went

    // Builds a new serial configuration. As the first one is gone, the address, baud rate, port
    // number and copy switch checked below must have been carried through the parameterisation
    // connection.
    device.SetConnectionCfgToNormal();
    ASSERT_TRUE(device.IsSerialConnection());
    EXPECT_EQ(static_cast<kortest::RecordingCommCmd*>(device.GetCommCmdInterface())->kind, ConnectionKind::Serial);
    const auto& s = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg())->serial;
    EXPECT_EQ(s.address, 7);
    EXPECT_EQ(s.baudrate, 19200u);
    EXPECT_EQ(s.portNumber, 3);
    EXPECT_TRUE(s.outputCopiedToInput);
    // The port name does not take part in the round trip: "/dev/ttyX" was set, and the new
    // configuration starts with an empty one.
    EXPECT_EQ(s.portName, "");
}

TEST_F(DeviceTest, OtherKindsStayOnParameterisation)
{
    for (ConnectionKind kind : {ConnectionKind::Modem, ConnectionKind::Profibus, ConnectionKind::Redirector,
                                ConnectionKind::None}) {
        // A new device for each kind, so no round starts with the connection of the one before.
        KorDevice device(&manager);
        comm.manager.chooseNext = true;
        comm.manager.next = kind;
        device.ConfigureConnection(1, 1);
        CConnectionCfg* cfg = device.GetConnectionCfg();
        CCommCmdInterface* cmd = device.GetCommCmdInterface();
        device.SetConnectionCfgToPar();
        device.SetConnectionCfgToNormal();
        // Both switches must leave these kinds alone, so the configuration and the command
        // interface are still the same objects. For None the interface is null before and after.
        EXPECT_EQ(device.GetConnectionCfg(), cfg);
        EXPECT_EQ(device.GetCommCmdInterface(), cmd);
    }
}

TEST_F(DeviceTest, ImageIndexAndSupportByKind)
{
    // Expected answers per kind. Profibus is the only one without device information and restart,
    // and only Serial, Modem and Profibus have an image other than 0.
    struct Case {
        ConnectionKind kind;
        int image;
        bool info;
    } cases[] = {{ConnectionKind::None, 0, true},       {ConnectionKind::Serial, 2, true},
                 {ConnectionKind::FixedSerial, 0, true}, {ConnectionKind::Modem, 3, true},
                 {ConnectionKind::Profibus, 1, false},   {ConnectionKind::Redirector, 0, true}};
    // One device goes through all the kinds in turn, so each row also checks that nothing is left
    // from the kind before, for example image 1 of Profibus when Redirector expects 0.
    KorDevice device(&manager);
    comm.manager.chooseNext = true;
    for (const Case& c : cases) {
        comm.manager.next = c.kind;
        device.ConfigureConnection(0, 1);
        EXPECT_EQ(device.GetImageIndex(), c.image);
        EXPECT_EQ(device.DeviceInfoSupported(), c.info);
        EXPECT_EQ(device.IsRestartSupported(), int(c.info));
        // None is the only kind that leaves the device without a command interface.
        EXPECT_EQ(device.GetCommCmdInterface() != nullptr, c.kind != ConnectionKind::None);
    }
}

TEST_F(DeviceTest, DestructionDeletesTheConfiguration)
{
    {
        // The inner block ends the device's life before the second count, while the fake manager
        // is still there to be asked.
        KorDevice device(&manager);
        EXPECT_EQ(comm.manager.GetCount(), 1u);
    }
    EXPECT_EQ(comm.manager.GetCount(), 0u);
}

TEST_F(DeviceTest, DescriptionAndDocumentName)
{
    // Declared before the device and so destroyed after it, since the device keeps using the
    // document it was given.
    struct Doc : kordev::DeviceDocument {
        std::string title;
        std::string GetTitle() const override { return title; }
    } doc;
    KorDevice device(&manager);
    device.SetDocument(&doc);
    // The name is the title up to its first dot, so "a.b.c" gives "a" and not "a.b"; a title
    // without a dot is kept whole. The title changes after SetDocument, which shows that the
    // device asks the document each time.
    for (auto [title, name] : {std::pair{"Messung.kqd", "Messung"}, {"a.b.c", "a"}, {"ohne", "ohne"}}) {
        doc.title = title;
        EXPECT_EQ(device.GetDocName(), name);
    }
    comm.manager.chooseNext = true;
    comm.manager.next = ConnectionKind::Modem;
    device.ConfigureConnection(0, 0);
    EXPECT_EQ(device.GetDescription(), "Fake");
    EXPECT_EQ(device.GetPortDescription(), "port:Fake");
}

TEST_F(DeviceTest, SendFirmwareRunsTheInstalledDialog)
{
    KorDevice device(&manager);
    KorDevice* shown = nullptr;
    kordev::SetSendFirmwareHook([&](KorDevice& d) { shown = &d; });
    device.SendFirmware();
    // The hook is global and its lambda refers to the local variable shown, so it has to be
    // removed before the test ends.
    kordev::SetSendFirmwareHook(nullptr);
    EXPECT_EQ(shown, &device);
    device.SendFirmware(); // none installed: nothing
}
