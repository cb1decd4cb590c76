// The firmware and device-address dialogs' logic on controls built from
// their templates, over a pty to the simulated device: the file checked
// before anything is sent, the whole file at the device, the address object
// between log-on and log-off, refused entries, and commands 13 and 15.
#include "command/CommandLink.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/command/LinkCommCmdInterfaces.h"
#include "KorQDev/connection/KorvalFile.h"
#include "KorQDev/operate/FirmwareAddressDialogs.h"

#include "platform/res/ResourceChain.h"
#include "testsupport/Timing.h"

#include <sys/stat.h>

using namespace kortest;
using namespace kordev;

namespace {

const char* const kSent = "Firmware übertragen!\n\nDas Gerät führt einen Neustart durch (Dauer ca. 2 Minuten).";
const char* const kNotSent = "Übertragen der Firmware fehlgeschlagen!";
const char* const kRange = "Bitte geben Sie eine ganze Zahl zwischen 1 und 254 ein.";

// The template comes from the registered resources, so the library must be started before the
// search. A missing template is recorded as a failure and gives empty controls, which lets the
// fixture be built all the same.
tamro::MemoryPageControls ControlsOf(unsigned templateId)
{
    EnsureStarted();
    auto t = res::ResourceChain::Instance().FindDialog(templateId);
    EXPECT_TRUE(t) << templateId;
    return t ? tamro::MemoryPageControls(*t) : tamro::MemoryPageControls();
}

// Every byte kept by the firmware preparation.
std::string Image(size_t size)
{
    std::string bytes;
    // Runs from '!' (33) to 'z' (122) and starts over at index 90, so no blank, line end or
    // control character occurs that reading the file would strip.
    for (size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>('!' + i % 90));
    return bytes;
}

// Records the commands the dialog runs, with the objects the device had got
// by then.
class RecordingSerialCmd : public CSerialCommCmdInterface {
public:
    RecordingSerialCmd(KorDevice* device, devsim::Device& sim, std::vector<std::string>& log)
        : CSerialCommCmdInterface(device), m_Sim(sim), m_Log(log)
    {
    }
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override
    {
        // Reads the record without clearing it, so a later Requests() still gets everything.
        const auto got = m_Sim.Received();
        // Logged before the command runs: "19 after P00003125" means that the device already had
        // the address object when command 19 began.
        m_Log.push_back(std::to_string(command) + (got.empty() ? "" : " after " + got.back()));
        return CSerialCommCmdInterface::ExecuteCommand(command, flag, buffer);
    }

private:
    devsim::Device& m_Sim;
    std::vector<std::string>& m_Log;
};

// The firmware dialog's model on a link that is already open and logged on. Tests type or choose a
// name, send, and then compare the messages, the objects received and the file at the device.
class FirmwareDialog : public CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        // The simulated restart takes no time, so a successful transfer does not hold up the test.
        sim.Model().SetRestartMs(0);
        // As command 15 leaves the link for the dialog: open, logged on.
        ASSERT_EQ(device->ExecuteCommand(CmdOpen, false, nullptr), 0u);
        ASSERT_EQ(device->ExecuteCommand(CmdLogon, false, nullptr), 0u);
        // Drops the logon, so that the tests see just what the dialog itself sends.
        Requests();
        model = std::make_unique<SendFirmwareDlgModel>(controls, device.get());
        model->OnInitDialog();
    }
    // The name typed into the edit, which then loses the focus.
    void Type(const std::string& name)
    {
        controls.SetText(kFirmwareNameEdit, name);
        // Setting the text does not run the handler here, so the loss of focus is played by hand.
        model->OnKillFocusName();
    }
    std::string File(const std::string& name, const std::string& bytes)
    {
        testsupport::WriteFile(dir / name, bytes);
        return dir / name;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& m : controls.Messages())
            texts.push_back(m.text);
        return texts;
    }

    // Declared before `model`, which works on these controls and is therefore destroyed first.
    tamro::MemoryPageControls controls = ControlsOf(kFirmwareTemplate);
    std::unique_ptr<SendFirmwareDlgModel> model;
};

// The address dialog's model on a closed link, with a command interface that records the commands
// the dialog runs.
class AddressDialog : public CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        // Installed before MakeDevice, so that the device gets the recording interface and not the
        // usual one.
        CCommCmdInterface::SetFactory(ConnectionKind::Serial, [this](KorDevice* d) {
            return std::make_unique<RecordingSerialCmd>(d, sim, commands);
        });
        MakeDevice(ConnectionKind::Serial);
        model = std::make_unique<ProfiBusAdrDlgModel>(controls, device.get());
        model->OnInitDialog();
    }
    void TearDown() override
    {
        // The device goes first, then the factory, which holds a pointer to this fixture and must
        // not outlive it.
        CommandLink::TearDown();
        CCommCmdInterface::SetFactory(ConnectionKind::Serial, nullptr);
    }
    std::optional<uint32_t> Send(const std::string& typed)
    {
        controls.SetText(kAddressEdit, typed);
        return model->OnSendAddress();
    }

    std::vector<std::string> commands;
    tamro::MemoryPageControls controls = ControlsOf(kAddressTemplate);
    std::unique_ptr<ProfiBusAdrDlgModel> model;
};

} // namespace

TEST_F(FirmwareDialog, SendStaysDisabledUntilANameIsEntered)
{
    EXPECT_FALSE(controls.IsEnabled(kSendFirmwareButton));
    // No value means that nothing was tried; 0 would mean a successful transfer.
    EXPECT_EQ(model->OnSendFirmware(), std::nullopt) << "an empty name does nothing";
    Type("/tmp/fw.B2");
    EXPECT_TRUE(controls.IsEnabled(kSendFirmwareButton));
    Type("");
    EXPECT_FALSE(controls.IsEnabled(kSendFirmwareButton));
    // A chosen file enables the button without a loss of focus. This one does not exist, which
    // shows that the name alone decides here.
    model->OnFileChosen(dir / "chosen.B2");
    EXPECT_TRUE(controls.IsEnabled(kSendFirmwareButton));
    EXPECT_EQ(controls.GetText(kFirmwareNameEdit), dir / "chosen.B2");
    EXPECT_TRUE(controls.Messages().empty());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FirmwareDialog, A10000ByteFileReachesTheDeviceWhole)
{
    const std::string image = Image(10000);
    model->OnFileChosen(File("fw.B2", image));
    EXPECT_EQ(model->OnSendFirmware(), 0u);
    // Compared inside EXPECT_TRUE, so a failure does not print both 10000-byte texts.
    EXPECT_TRUE(sim.Model().File(devsim::kFirmware) == image);
    EXPECT_EQ(sim.Model().Restarts(), 1u) << "the device restarts with it";
    const std::vector<std::string> got = Requests();
    ASSERT_FALSE(got.empty());
    // The first object ends in the total, 10000. The objects between the first and the last are
    // covered by the comparison of the stored file.
    EXPECT_EQ(got.front(), "XF001000A0010000");
    EXPECT_EQ(got.back(), "XE0000");
    EXPECT_EQ(Texts(), std::vector<std::string>{kSent});
    EXPECT_EQ(controls.Messages()[0].style, tamro::MB_OK | tamro::MB_ICONINFORMATION);
    EXPECT_TRUE(controls.IsEnabled(kSendFirmwareButton)) << "the dialog stays for another file";
}

TEST_F(FirmwareDialog, ASilentDeviceFails)
{
    sim.SetSilent(true);
    model->OnFileChosen(File("fw.B2", Image(1000)));
    // Any error code will do; what counts is the message and that no firmware is stored at the
    // device.
    EXPECT_NE(model->OnSendFirmware(), 0u);
    EXPECT_EQ(Texts(), std::vector<std::string>{kNotSent});
    EXPECT_EQ(sim.Model().File(devsim::kFirmware), "");
}

TEST_F(FirmwareDialog, FilesThatCannotBeSentAreRefusedBeforeAnythingGoes)
{
    ::mkdir((dir / "folder.B2").c_str(), 0700);
    ::mkfifo((dir / "pipe.B2").c_str(), 0600);
    // Kept out of the table below because its outcome depends on who runs the test.
    const std::string unreadable = File("locked.B2", Image(10));
    ::chmod(unreadable.c_str(), 0);
    // Root can read a file whatever its mode, so the locked file is refused for other users only.
    const bool root = ::geteuid() == 0;
    // The blank file holds nothing but characters that reading strips. The pipe has no writer, so
    // simply opening it for reading would block the dialog. The long file is one character over
    // the limit.
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {File("empty.B2", ""), "empty"},
        {File("blank.B2", " \r\n\x02\x03  \n"), "nothing left after the preparation"},
        {dir / "folder.B2", "a directory"},
        {dir / "pipe.B2", "a pipe"},
        {dir / "missing.B2", "no such file"},
        {File("long.B2", std::string(kMaxFileLength + 1, 'x')), "longer than the total can announce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FirmwareDialog::Type(c.path);
        EXPECT_EQ(model->OnSendFirmware(), kNotSupported);
        EXPECT_EQ(Texts().back(), kNotSent);
        EXPECT_TRUE(Requests().empty()) << "nothing was sent";
    }
    if (!root) {
        FirmwareDialog::Type(unreadable);
        EXPECT_EQ(model->OnSendFirmware(), kNotSupported);
        EXPECT_TRUE(Requests().empty());
    }
    // One message per attempt: seven, or six when run as root.
    EXPECT_EQ(controls.Messages().size(), std::size(cases) + (root ? 0 : 1));
}

TEST_F(FirmwareDialog, ReadingStripsWhatTheDeviceDoesNotTakeAndAllowsTheLongestTotal)
{
    // The blank, the line end and the bytes 2 and 3 go; the letters close up.
    EXPECT_EQ(ReadFirmwareFile(File("fw.B2", "AB C\r\nD\x02\x03")), "ABCD");
    // The limit applies to what is left after stripping: this file is two bytes longer than
    // kMaxFileLength and is still accepted.
    const auto longest = ReadFirmwareFile(File("max.B2", std::string(kMaxFileLength, 'x') + "\r\n"));
    // An assertion, because the next line dereferences the result.
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), kMaxFileLength);
}

TEST_F(FirmwareDialog, HelpOpensItsTopic)
{
    model->OnHelp();
    ASSERT_EQ(controls.HelpCalls().size(), 1u);
    EXPECT_EQ(controls.HelpCalls()[0].data, 141205u);
    EXPECT_EQ(controls.HelpCalls()[0].command, tamro::HELP_CONTEXT);
}

TEST_F(AddressDialog, OpensWithTheConfiguredAddress)
{
    // MakeDevice gives the configuration the address 1.
    EXPECT_EQ(controls.GetText(kAddressEdit), "1");
    EXPECT_EQ(model->Address(), 1);
}

TEST_F(AddressDialog, Address125GoesBetweenLogonAndLogoffAndIsStored)
{
    EXPECT_EQ(Send("125"), 0u);
    // "1" and "18" carry no "after", so the device had got nothing before the logon; the address
    // object then arrives before command 19, the logoff.
    EXPECT_EQ(commands, (std::vector<std::string>{"1", "18", "19 after P00003125"}));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "P00003125"}))
        << "the logoff goes to the old address, which no longer answers";
    EXPECT_EQ(sim.Address(), 125);
    ASSERT_EQ(controls.Messages().size(), 1u);
    EXPECT_EQ(controls.Messages()[0].text, "Geräteadresse gesendet!");
    EXPECT_EQ(controls.Messages()[0].style, tamro::MB_OK | tamro::MB_ICONINFORMATION);
    // The configuration follows the device; with the old address kept, later commands would no
    // longer reach it.
    EXPECT_EQ(device->GetConnectionCfg()->GetAddress(), 125);

    // A second model on the same controls plays the dialog being opened again.
    ProfiBusAdrDlgModel next(controls, device.get());
    next.OnInitDialog();
    EXPECT_EQ(controls.GetText(kAddressEdit), "125") << "the next open shows the new address";
}

TEST_F(AddressDialog, Address200IsSentAsWell)
{
    EXPECT_EQ(Send("200"), 0u);
    EXPECT_EQ(Requests().back(), "P00003200");
    EXPECT_EQ(device->GetConnectionCfg()->GetAddress(), 200);
}

TEST_F(AddressDialog, EntriesOutsideTheRangeOrNoNumberAreRefusedAndNothingIsSent)
{
    // Whole numbers outside 1 to 254 get the range message, anything else the one for no number.
    // "12x" is not read as 12: the entire entry must be a number.
    const std::pair<const char*, const char*> refused[] = {
        {"0", kRange}, {"255", kRange}, {"-1", kRange}, {"abc", "Bitte geben Sie eine ganze Zahl ein."},
        {"", "Bitte geben Sie eine ganze Zahl ein."}, {"12x", "Bitte geben Sie eine ganze Zahl ein."}};
    for (const auto& [typed, text] : refused) {
        SCOPED_TRACE(typed);
        // No value, as in the firmware dialog: the entry was refused before any command ran.
        EXPECT_EQ(Send(typed), std::nullopt);
        EXPECT_EQ(controls.Messages().back().text, text);
        EXPECT_EQ(controls.Focus(), kAddressEdit);
        EXPECT_FALSE(AddressDialog::model->OnOK()) << "Schließen keeps the dialog open";
    }
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(device->GetConnectionCfg()->GetAddress(), 1);
    // The upper end of the range is accepted, and closing sends nothing.
    controls.SetText(kAddressEdit, "254");
    EXPECT_TRUE(model->OnOK());
}

TEST_F(AddressDialog, ARefusedAddressKeepsTheConfiguration)
{
    // The logon succeeds and the address object itself is refused.
    sim.SetAnswer("P00003125", "b00000");
    EXPECT_NE(Send("125"), 0u);
    EXPECT_EQ(controls.Messages().back().text, "Senden der Geräteadresse fehlgeschlagen!");
    EXPECT_EQ(commands.back(), "19 after P00003125") << "logged off all the same";
    // The address is stored after the device has accepted it, not before; otherwise the next
    // command would go to an address where nothing answers.
    EXPECT_EQ(device->GetConnectionCfg()->GetAddress(), 1);
    EXPECT_EQ(sim.Address(), 1);
}

TEST_F(AddressDialog, ARefusedLogonSendsNoAddress)
{
    sim.SetAnswer("L00008", "a10000", true);
    EXPECT_EQ(Send("125"), 0x4000Fu);
    // No command 19: without a logon there is nothing to log off from.
    EXPECT_EQ(commands, (std::vector<std::string>{"1", "18"}));
    EXPECT_EQ(Requests(), std::vector<std::string>{"L00008abc     "});
    EXPECT_EQ(controls.Messages().back().text, "Senden der Geräteadresse fehlgeschlagen!");
}

TEST_F(AddressDialog, HelpOpensItsTopic)
{
    model->OnHelp();
    ASSERT_EQ(controls.HelpCalls().size(), 1u);
    EXPECT_EQ(controls.HelpCalls()[0].data, 141200u);
}

// Commands 13 and 15 run the installed dialogs.
class DialogCommands : public CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        // The hooks take the place of the real dialogs and count their calls.
        SetSendFirmwareHook([this](KorDevice& d) {
            EXPECT_EQ(&d, device.get());
            // Requests() empties the record, so this keeps what came before the dialog and leaves
            // the test what came after it.
            seenDuring = Requests();
            ++firmwareDialogs;
        });
        SetAddressDialogHook([this](KorDevice& d) {
            EXPECT_EQ(&d, device.get());
            ++addressDialogs;
        });
    }
    void TearDown() override
    {
        // The hooks hold a pointer to this fixture, so they are removed before it goes.
        SetSendFirmwareHook(nullptr);
        SetAddressDialogHook(nullptr);
        CommandLink::TearDown();
    }
    int firmwareDialogs = 0, addressDialogs = 0;
    std::vector<std::string> seenDuring;
};

TEST_F(DialogCommands, Command13ShowsTheAddressDialogOnly)
{
    // Unlike command 15, this one has no frame around it: no opening and no logon.
    EXPECT_EQ(device->ExecuteCommand(CmdSetProfibusAddress, false, nullptr), 0u);
    EXPECT_EQ(addressDialogs, 1);
    EXPECT_EQ(Opened(), 0) << "the link is not opened for it";
    EXPECT_TRUE(Requests().empty());
}

TEST_F(DialogCommands, Command15ShowsTheFirmwareDialogOnTheLoggedOnLink)
{
    EXPECT_EQ(device->ExecuteCommand(CmdSendFirmware, false, nullptr), 0u);
    EXPECT_EQ(firmwareDialogs, 1);
    // The logon comes before the dialog and the logoff after it, so the dialog runs inside the
    // frame.
    EXPECT_EQ(seenDuring, std::vector<std::string>{"L00008abc     "});
    EXPECT_EQ(Requests(), std::vector<std::string>{"L10000"});
    EXPECT_EQ(Opened(), 1);
}

TEST_F(DialogCommands, Command15WithARefusedLogonShowsNothing)
{
    sim.SetAnswer("L00008", "a10000", true);
    EXPECT_EQ(device->ExecuteCommand(CmdSendFirmware, false, nullptr), 0x4000Fu);
    // The refused logon ends the command before the hook is reached.
    EXPECT_EQ(firmwareDialogs, 0);
}

TEST_F(DialogCommands, TheDevicesFirmwareCommandShowsTheDialogWithoutOpeningTheLink)
{
    // Goes to the hook without the frame of command 15, so the device has got nothing when the
    // dialog shows.
    device->SendFirmware();
    EXPECT_EQ(firmwareDialogs, 1);
    EXPECT_EQ(Opened(), 0);
    EXPECT_TRUE(seenDuring.empty());
}
