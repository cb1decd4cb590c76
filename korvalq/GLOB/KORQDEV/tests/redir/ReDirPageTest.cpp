// The redirector page in the connection dialog without Qt: the link kinds'
// controls, the device typed or chosen, the device list from a real
// communication server process and from a scripted one, names a port
// string cannot hold; OK writes the configuration and its device file.
#include "common/FrameUser.h"
#include "common/KorTestFiles.h"
#include "common/ModemLines.h"
#include "common/PortNames.h"
#include "common/ServerProcess.h"
#include "redir/FakeServer.h"
#include "redir/RedirLink.h"

#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ReDirConnectionDlg.h"
#include "KorQDev/config/ReDirDeviceList.h"

#include "Tamro32/cfg/ModalHost.h"
#include "Util/ErrText.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace kordev;
using tamro::MemoryPageControls;

namespace kortest {
namespace {

// The controls of each link kind, the kind's radio first.
const std::vector<std::pair<int, std::vector<int>>>& KindControls()
{
    // The order of the ids matters: EnabledKindControls collects them in this order, and the tests
    // compare whole vectors.
    static const std::vector<std::pair<int, std::vector<int>>> kinds{
        {0, {kRedirAddressEdit, kRedirAddressLabel}},
        {1, {kPortBox, kBaudBox, kRedirPortLabel, kRedirRateLabel}},
        {2, {kConfigureModemButton, kModemLineList, kRedirModemLabel, kRedirPhoneLabel, kPhoneEdit}},
    };
    return kinds;
}

// The ids of the kinds' controls that are enabled.
std::vector<int> EnabledKindControls(const MemoryPageControls& page)
{
    // Goes through the controls of all three kinds, so a control left on from another kind appears
    // as an extra id.
    std::vector<int> enabled;
    for (const auto& [kind, ids] : KindControls())
        for (int id : ids)
            if (page.IsEnabled(id))
                enabled.push_back(id);
    return enabled;
}

std::vector<std::pair<int, std::string>> Devices(const MemoryPageControls& page)
{
    std::vector<std::pair<int, std::string>> devices;
    // The item data holds the device id in a pointer-sized value. Casting through intptr_t to int
    // brings negative ids such as -5 back unchanged.
    for (int i = 0; i < page.GetCount(kRedirDeviceBox); ++i)
        devices.emplace_back(static_cast<int>(static_cast<intptr_t>(page.GetItemData(kRedirDeviceBox, i))),
                             page.GetItemText(kRedirDeviceBox, i));
    return devices;
}

using Devs = std::vector<std::pair<int, std::string>>;

// A test hands Configure the stored keys and a function that plays the user. The dialog runs that
// function in place of a modal loop, and the test then looks at the configuration and at the file
// it exports.
class ReDirPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The modem tests rely on the positions in this list: index 1 is Modem B and index 2 is
        // the line with a comma in its name.
        ASSERT_TRUE(ListModemLines());
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
    }
    void TearDown() override
    {
        // The script, message and manager hooks are global and two of them point to members of
        // this fixture, so they are cleared before the members are destroyed.
        tamro::SetModalScript(nullptr);
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
    }

    using User = std::function<void(CConnectionFrameDlg&, MemoryPageControls&, CReDirConnectionDlg&)>;
    // The dialog on the listed configuration of `keys`, its page current.
    CConnectionCfg* Configure(const std::string& keys, User user)
    {
        // The manager owns the configuration. A test that calls this in a loop deletes the entry
        // at the end of each round.
        current = manager.AddConnectionCfg(
            files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CReDirConnectionCfg\r\n" + keys));
        EXPECT_EQ(current->GetKind(), ConnectionKind::Redirector);
        // The script copies `user`, so it does not depend on the parameter's lifetime. It must end
        // the dialog through OnOK or OnCancel, as the tests here do.
        tamro::SetModalScript([user](XCfgDlg& dlg, tamro::PageControls&) {
            auto& frame = dynamic_cast<CConnectionFrameDlg&>(dlg);
            // A failure here leaves just the script, before the casts below, which throw if the
            // page is of another class.
            ASSERT_EQ(frame.GetShownPage()->GetTemplateId(), kRedirPageTemplate);
            user(frame, ShownPage(frame), dynamic_cast<CReDirConnectionDlg&>(*frame.GetShownPage()));
        });
        // After OK this is the configuration itself, as one of the tests checks.
        return manager.Configure(current, 0, 0);
    }
    // Valid from Configure until the configuration is deleted.
    CReDirConnectionCfg& Current() { return dynamic_cast<CReDirConnectionCfg&>(*current); }
    // The value of `key` in the file the configuration writes.
    std::string Written(const char* key)
    {
        // Exports to a file other than the one read, so the value comes from the configuration's
        // present state and not from the keys that went in.
        const std::string out = files.Path("out.kqd");
        EXPECT_NE(current->Export(out), 0);
        return TempFiles::Value(out, "KorPCConnection", key);
    }

    ScopedPortNames ports;
    // Declared before the manager, so the files are still there while the manager is destroyed.
    TempFiles files;
    RedirPortManager manager;
    tamro::RecordingMessageSeam messages;
    CConnectionCfg* current = nullptr;
};

TEST_F(ReDirPageTest, EachLinkKindEnablesItsOwnControls)
{
    struct Case {
        int stored;
        int radio;
    };
    // 7 is no known kind: no radio is set and no kind's controls are enabled.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, -1}}) {
        Configure("RedirTyp=" + std::to_string(c.stored) + "\r\n",
                  [&c](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg&) {
                      EXPECT_EQ(page.GetRadio(kRedirLanRadio), c.radio) << c.stored;
                      // Stays empty for the unknown kind, which finds no match in the table.
                      std::vector<int> expected;
                      for (const auto& [kind, ids] : KindControls())
                          if (kind == c.stored)
                              expected = ids;
                      EXPECT_EQ(EnabledKindControls(page), expected) << c.stored;
                      // The serial kind cannot be chosen even when it is the stored one; the page
                      // just shows it.
                      EXPECT_FALSE(page.IsEnabled(kRedirSerialRadio));
                      EXPECT_TRUE(page.IsEnabled(kRedirLanRadio));
                      EXPECT_TRUE(page.IsEnabled(kRedirModemRadio));
                      EXPECT_TRUE(page.IsEnabled(kRedirDeviceBox));
                      EXPECT_TRUE(page.IsEnabled(kLoadDeviceListButton));
                      dlg.OnCancel();
                  });
        // Each round lists a new configuration from the same file name, so the old entry goes
        // first.
        manager.DeleteConnectionCfg(current);
    }
}

TEST_F(ReDirPageTest, SerialKindShowsItsPortAndTheRateSwitchedToLanOkWritesIt)
{
    CConnectionCfg* result = Configure(
        "RedirTyp=1\r\nPortNr=3\r\nBaudRate=12345\r\nIPAddress=10.1.2.3\r\nDeviceID=7\r\nDeviceName=Anlage 1\r\n"
        "Address=9\r\n",
        [](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg& redir) {
            // A stored serial link is displayed as such, but its radio stays disabled, so the user
            // can leave this kind and not return to it.
            EXPECT_EQ(page.GetCheck(kRedirSerialRadio), 1);
            EXPECT_FALSE(page.IsEnabled(kRedirSerialRadio));
            EXPECT_EQ(page.GetCount(kPortBox), 4);
            EXPECT_EQ(page.GetItemText(kPortBox, page.GetCurSel(kPortBox)), "COM 3");
            EXPECT_EQ(page.GetCount(kBaudBox), 10);
            // A rate missing from the box is shown as 19200, and OK then stores that rate in place
            // of 12345, even though the kind has become LAN by then.
            EXPECT_EQ(page.GetItemText(kBaudBox, page.GetCurSel(kBaudBox)), "19200"); // 12345 is not listed
            EXPECT_EQ(page.GetText(kRedirAddressEdit), "10.1.2.3");
            EXPECT_EQ(Devices(page), (Devs{{7, "Anlage 1"}}));
            EXPECT_EQ(page.GetCurSel(kRedirDeviceBox), 0);

            page.SetRadio(kRedirLanRadio, 0);
            // The test calls the change handler itself after setting the radio; the enabled
            // controls are then those of the LAN kind.
            redir.OnRedirTypChanged();
            EXPECT_EQ(EnabledKindControls(page), (std::vector<int>{kRedirAddressEdit, kRedirAddressLabel}));
            page.SetText(kRedirAddressEdit, "127.0.0.1");
            dlg.OnOK();
            EXPECT_EQ(dlg.GetResult(), tamro::IDOK);
        });
    ASSERT_EQ(result, current);
    EXPECT_EQ(Current().GetRedirTyp(), 0);
    EXPECT_EQ(Current().GetIPAddress(), "127.0.0.1");
    // The serial settings are written as well under the LAN kind, so the port number survives the
    // switch.
    EXPECT_EQ(Current().GetPortNr(), 3);
    EXPECT_EQ(Current().GetBaudRate(), 19200);
    EXPECT_EQ(Current().GetDeviceID(), 7);
    EXPECT_EQ(Current().GetDeviceName(), "Anlage 1");
    // Address is not touched by the script, and its 9 has to pass through the dialog unchanged.
    const std::pair<const char*, const char*> keys[] = {{"RedirTyp", "0"},         {"IPAddress", "127.0.0.1"},
                                                        {"PortNr", "3"},           {"BaudRate", "19200"},
                                                        {"DeviceID", "7"},         {"DeviceName", "Anlage 1"},
                                                        {"Address", "9"}};
    for (const auto& [key, value] : keys)
        EXPECT_EQ(Written(key), value) << key;
}

TEST_F(ReDirPageTest, TypedDeviceNameHasNoIdTheEntryKeepsItsOwn)
{
    struct Case {
        const char* what;
        std::function<void(MemoryPageControls&)> act;
        int id;
        std::string name;
    };
    // An id belongs to the listed entry, not to the text. It is kept while the text still matches
    // the selected entry; typing over it gives -1 even if the selection remains at 0.
    const Case cases[] = {
        {"entry kept", [](MemoryPageControls&) {}, 7, "Anlage 1"},
        {"typed, no entry selected",
         [](MemoryPageControls& page) {
             page.SetCurSel(kRedirDeviceBox, -1);
             page.SetText(kRedirDeviceBox, "Trafo 2");
         },
         -1, "Trafo 2"},
        {"typed over the selected entry",
         [](MemoryPageControls& page) { page.SetText(kRedirDeviceBox, "Trafo 3"); }, -1, "Trafo 3"},
    };
    for (const Case& c : cases) {
        Configure("DeviceID=7\r\nDeviceName=Anlage 1\r\n",
                  [&c](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg&) {
                      c.act(page);
                      dlg.OnOK();
                      EXPECT_EQ(dlg.GetResult(), tamro::IDOK) << c.what;
                  });
        EXPECT_EQ(Current().GetDeviceID(), c.id) << c.what;
        // The file is checked besides the object, so -1 must also be what is exported.
        EXPECT_EQ(Written("DeviceID"), std::to_string(c.id)) << c.what;
        EXPECT_EQ(Written("DeviceName"), c.name) << c.what;
        manager.DeleteConnectionCfg(current);
    }
}

TEST_F(ReDirPageTest, NamesAPortStringCannotHoldAreRefusedAndTheLastTextComesBack)
{
    struct Case {
        int field;
        std::function<void(MemoryPageControls&)> act;
        std::string refused;
    };
    // Both names contain a comma, which would end the value within the port string. One is typed
    // in, the other comes from the list of modem lines.
    const Case cases[] = {
        {kRedirAddressEdit, [](MemoryPageControls& p) { p.SetText(kRedirAddressEdit, "10.0.0.1, Service=25"); },
         "10.0.0.1, Service=25"},
        {kModemLineList, [](MemoryPageControls& p) { p.SetCurSel(kModemLineList, 2); }, "ISDN, Kanal 2"},
    };
    for (const Case& c : cases) {
        // The kind is modem in both rounds, so the address is checked too although this kind does
        // not use it.
        Configure("RedirTyp=2\r\nIPAddress=10.0.0.1\r\nLine=Modem B\r\nPhoneNr=0301234\r\n",
                  [&c](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg&) {
                      c.act(page);
                      dlg.OnOK();
                      // Result 0 means that the dialog has not ended, and the same script goes on
                      // with it.
                      EXPECT_EQ(dlg.GetResult(), 0) << c.refused; // stays open
                      ASSERT_EQ(page.Messages().size(), 1u) << c.refused;
                      EXPECT_EQ(page.Messages()[0].text, "Der Name \"" + c.refused +
                                                             "\" kann keine Schnittstelle sein: Anführungszeichen, "
                                                             "Komma, \"=\" und Steuerzeichen sind nicht erlaubt.");
                      EXPECT_EQ(page.Focus(), c.field);
                      // The refused field returns to its stored value and the others keep theirs;
                      // Modem B is index 1 again.
                      EXPECT_EQ(page.GetText(kRedirAddressEdit), "10.0.0.1");
                      EXPECT_EQ(page.GetText(kPhoneEdit), "0301234");
                      EXPECT_EQ(page.GetCurSel(kModemLineList), 1);
                      // Without another edit the second OK succeeds, which shows that the restored
                      // values are valid.
                      dlg.OnOK();
                      EXPECT_EQ(dlg.GetResult(), tamro::IDOK) << c.refused;
                  });
        EXPECT_EQ(Written("IPAddress"), "10.0.0.1");
        EXPECT_EQ(Written("Line"), "Modem B");
        EXPECT_EQ(Written("PhoneNr"), "0301234");
        manager.DeleteConnectionCfg(current);
    }
}

TEST_F(ReDirPageTest, ConfigureModemTellsThatTheModemsAreSetInTheSettings)
{
    Configure("RedirTyp=2\r\n", [](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg& redir) {
        EXPECT_EQ(page.GetText(kConfigureModemButton), "Modem konfigurieren");
        // There is no dialog to open; the button answers with one message on the page.
        redir.OnConfigureModem();
        ASSERT_EQ(page.Messages().size(), 1u);
        EXPECT_EQ(page.Messages()[0].text, "Für die Modems gibt es keinen Konfigurationsdialog: Sie werden in den "
                                           "Einstellungen unter \"SOFTWARE\\Valdrin\\Zel\\Modems\" eingerichtet.");
        dlg.OnCancel();
    });
}

// The device list from the communication server program.
TEST_F(ReDirPageTest, DeviceListFromTheServerFillsTheBoxAndTheLinkIsReleased)
{
    // Describes a real server process: its directory, its port and the device sections it offers.
    cstest::ServerSetup setup;
    const std::string meter = setup.dir / "meter.kqd";
    // The server needs a device file behind each entry. Both sections use this one, since the test
    // asks for the list and reads no meter.
    testsupport::WriteFile(meter, "[KorPCConnection]\nConnection=CSerialConnectionCfg\nPortName=/dev/null\n");
    // The section title behind the word KorQ becomes the device's name. Trafo 2 is put first with
    // the higher id, so a list sorted by name or id would be noticed.
    setup.Write("", "[KorQ Trafo 2]\nFile=" + meter + "\nDeviceID=12\n[KorQ Anlage 1]\nFile=" + meter +
                        "\nDeviceID=7\n");
    auto server = cstest::StartListening(setup);
    ASSERT_NE(server, nullptr);
    // Must be set before the list is loaded, as the link is opened to this port.
    manager.serverPort = setup.port;
    const std::string portName = "Service=ZelRedir, Host=127.0.0.1";

    Configure("RedirTyp=0\r\nIPAddress=127.0.0.1\r\nDeviceID=3\r\nDeviceName=Alt\r\n",
              [&](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg& redir) {
                  redir.OnLoadDeviceList();
                  EXPECT_TRUE(page.Messages().empty());
                  EXPECT_TRUE(messages.Messages().empty());
                  // The stored entry Alt with id 3 is gone: the loaded list replaces the box's
                  // content.
                  EXPECT_EQ(Devices(page), (Devs{{12, "Trafo 2"}, {7, "Anlage 1"}})); // as the server lists them
                  EXPECT_EQ(page.GetCurSel(kRedirDeviceBox), 0);
                  EXPECT_EQ(page.GetText(kRedirDeviceBox), "Trafo 2");
                  // The manager still lists the port, but with a use count of 0: loading the list
                  // gives back its hold before the dialog ends.
                  EXPECT_EQ(manager.Names(), std::vector<std::string>{portName});
                  EXPECT_EQ(manager.GetUseCount(portName), 0u);
                  // Selection and text are set together. With the text still at Trafo 2 the entry
                  // would not match, and the device would lose its id.
                  page.SetCurSel(kRedirDeviceBox, 1);
                  page.SetText(kRedirDeviceBox, "Anlage 1");
                  dlg.OnOK();
              });
    EXPECT_EQ(Current().GetDeviceID(), 7);
    EXPECT_EQ(Written("DeviceID"), "7");
    EXPECT_EQ(Written("DeviceName"), "Anlage 1");
    EXPECT_EQ(manager.GetUseCount(portName), 0u);
}

// The device list from a scripted server, and a link that cannot be had.
TEST_F(ReDirPageTest, DeviceListAnswersAndFailures)
{
    // Lives outside the loop, so it gathers the requests of all rounds for the count at the end.
    FakeServer fake;
    ASSERT_TRUE(fake.Start());
    const std::string portName = "Service=ZelRedir, Host=127.0.0.1";
    struct Case {
        const char* what;
        std::string address;
        bool serverUp;
        ServerAnswer answer;
        Devs devices;
        // 1 stands for some message whose text is not compared; other values are codes whose error
        // text must appear.
        uint32_t told; // 0: nothing
    };
    // A failed request leaves the old entry Alt in the box and shows a message. A reply of another
    // kind is an empty list instead: the box is cleared and nothing is said.
    const Case cases[] = {
        {"two devices", "127.0.0.1", true, {0, DeviceListReply({{4, "Trafo 2"}, {-5, "Anlage 1"}})},
         Devs{{4, "Trafo 2"}, {-5, "Anlage 1"}}, 0},
        {"server error", "127.0.0.1", true, {0x1000E, {}}, Devs{{3, "Alt"}}, 0x1000E},
        {"another kind", "127.0.0.1", true, {0, AnswerReply(0, "list")}, Devs{}, 0},
        {"no server", "127.0.0.1", false, {}, Devs{{3, "Alt"}}, 1},
    };
    for (const Case& c : cases) {
        // Holds a reference to this round's case. The next round sets a new answerer before it
        // asks for the list.
        fake.SetAnswerer([&c](const std::string&) { return c.answer; });
        // For the case without a server a free port is used, so nothing answers there while the
        // fake server keeps running.
        manager.serverPort = c.serverUp ? fake.Port() : cstest::FreeTcpPort();
        Configure("RedirTyp=0\r\nIPAddress=" + c.address + "\r\nDeviceID=3\r\nDeviceName=Alt\r\n",
                  [&](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg& redir) {
                      redir.OnLoadDeviceList();
                      EXPECT_EQ(Devices(page), c.devices) << c.what;
                      // A filled list selects its first entry; an empty one leaves no selection
                      // and no text.
                      EXPECT_EQ(page.GetCurSel(kRedirDeviceBox), c.devices.empty() ? -1 : 0) << c.what;
                      EXPECT_EQ(page.GetText(kRedirDeviceBox), c.devices.empty() ? "" : c.devices[0].second)
                          << c.what;
                      if (c.told == 0) {
                          EXPECT_TRUE(page.Messages().empty()) << c.what;
                      } else {
                          ASSERT_EQ(page.Messages().size(), 1u) << c.what;
                          if (c.told != 1) {
                              EXPECT_EQ(page.Messages()[0].text, GetErrText(c.told)) << c.what;
                          }
                      }
                      // The link has to be released after a failure just as after a success.
                      EXPECT_EQ(manager.GetUseCount(portName), 0u) << c.what;
                      dlg.OnCancel();
                  });
        manager.DeleteConnectionCfg(current);
    }
    const std::string request = DeviceListRequest();
    // Three of the four rounds reach the server, each with one request of 8 bytes; the round
    // without a server adds none.
    EXPECT_EQ(fake.Blocks(), (std::vector<std::string>(3, request)));
}

TEST_F(ReDirPageTest, AddressAPortStringCannotHoldAsksNoPortForTheList)
{
    Configure("RedirTyp=0\r\nIPAddress=127.0.0.1\r\n",
              [this](CConnectionFrameDlg& dlg, MemoryPageControls& page, CReDirConnectionDlg& redir) {
                  // The comma would end the host and start a second Host key, leading the link to
                  // another server than the one shown.
                  page.SetText(kRedirAddressEdit, "127.0.0.1, Host=10.0.0.9");
                  redir.OnLoadDeviceList();
                  ASSERT_EQ(page.Messages().size(), 1u);
                  EXPECT_NE(page.Messages()[0].text.find("127.0.0.1, Host=10.0.0.9"), std::string::npos);
                  // The field goes back to the stored address and gets the focus.
                  EXPECT_EQ(page.GetText(kRedirAddressEdit), "127.0.0.1");
                  EXPECT_EQ(page.Focus(), kRedirAddressEdit);
                  // The name is refused before the manager is asked, so no port was ever listed.
                  EXPECT_TRUE(manager.Names().empty());
                  dlg.OnCancel();
              });
}

} // namespace
} // namespace kortest
