// The connection dialog and the thresholds dialog on Qt widgets
// (offscreen): the page of the chosen kind in the placeholder, switching
// kinds, OK writing the configuration; the modem, PROFIBUS and redirector
// pages; F1; a refused threshold and OK.
#include "KorUiTestSetup.h"

#include "common/KorTestFiles.h"
#include "common/ModemLines.h"
#include "common/PortNames.h"

#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/ModemConnectionDlg.h"
#include "KorQDev/config/PBConnectionDlg.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/config/ReDirConnectionDlg.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/config/SerialConnectionDlg.h"
#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/ThresholdsDlg.h"

#include "Comm/ui/ModemSettingsDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "platform/ui/SpinButtonCtrl.h"
#include "platform/ui/UiService.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace kordev;

namespace {

// A test queues its user actions with WhenUp, then opens the dialog with a call that blocks until
// the dialog closes, and afterwards checks the recorded boxes and help calls and the exported
// file.
struct ConnectionDialogsUiTest : testing::Test {
    void SetUp() override
    {
        // Before any modem page asks the modem layer for its lines.
        ASSERT_TRUE(kortest::ListModemLines());
        // The fixture's own manager becomes the global one, so each test starts with no
        // connections from another. TearDown takes it back before the member is destroyed.
        CKorQDevConnectionmanager::SetInstance(&manager);
    }
    void TearDown() override { CKorQDevConnectionmanager::SetInstance(nullptr); }
    // `user` acts on the modal dialog once it is up.
    static void WhenUp(std::function<void(ui::Dialog&)> user)
    {
        // The timer fires only once an event loop runs, and the first one to run is the dialog's
        // own modal loop. So WhenUp must come before the call that opens the dialog.
        QTimer::singleShot(0, [user] {
            auto* dlg = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dlg);
            user(*dlg);
            // A failed ASSERT in user only leaves that function, so the dialog is closed here in
            // any case; otherwise the modal call would never return and the test would hang.
            if (dlg->isVisible())
                dlg->EndDialog(ui::IDCANCEL);
        });
    }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }
    // The user picks the kind named `text` in the kind list.
    static void ChooseKind(ui::Dialog& dlg, const char* text)
    {
        // findText gives -1 for a missing entry, which the ASSERT turns into a message naming the
        // kind.
        const int index = dlg.Item<QComboBox>(kConnKindList)->findText(QString::fromUtf8(text));
        ASSERT_GE(index, 0) << text;
        dlg.SetCurSel(kConnKindList, index);
        // Setting the selection from code is not the user's choice; the notification that goes
        // with one is sent by hand.
        dlg.SendNotify(kConnKindList, ui::CBN_SELCHANGE);
    }
    // F1 in the active window `w`.
    static void PressF1(QWidget& w)
    {
        w.activateWindow();
        // A key press needs an active window, and activation may arrive only after some events, so
        // it is waited for.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F1);
    }
    // The value of `key` in the file the configuration writes.
    std::string Written(CConnectionCfg& cfg, const char* key)
    {
        // Every call exports afresh to the same file, so the value read is the configuration's
        // present state. Export returns 0 on failure.
        const std::string out = files.Path("out.kqd");
        EXPECT_NE(cfg.Export(out), 0);
        return kortest::TempFiles::Value(out, "KorPCConnection", key);
    }
    // "Modem konfigurieren" on `page`: true when the modem settings dialog
    // came up (`user` acts on it; then it is cancelled unless closed).
    static bool ModemSettingsComeUp(ui::Dialog& page, std::function<void(comm_ui::ModemSettingsDialog&)> user = {})
    {
        bool up = false;
        // Queued before the click, because click() does not return until the modal settings dialog
        // has closed.
        QTimer::singleShot(0, [&up, user] {
            auto* settings = dynamic_cast<comm_ui::ModemSettingsDialog*>(QApplication::activeModalWidget());
            // If the button opened nothing, the active modal widget is still the connection
            // dialog; the cast gives null and the result stays false.
            if (!settings)
                return;
            up = true;
            // The default argument is an empty function, and calling that would throw.
            if (user)
                user(*settings);
            if (settings->isVisible())
                settings->reject();
        });
        Click(page, kConfigureModemButton);
        return up;
    }
    // The visible page window over the dialog's placeholder.
    static ui::Dialog* ShownPage(ui::Dialog& frame)
    {
        // Pages are direct children of the frame and stay its children while hidden, so visibility
        // tells which one is current. Null means that no page is shown.
        for (auto* child : frame.findChildren<ui::Dialog*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                return child;
        return nullptr;
    }

    kortest::ScopedKorQDevUi qt;
    kortest::ScopedPortNames ports;
    kortest::TempFiles files;
    // Declared last and so destroyed first, while the Ui, the port names and the files are still
    // in place.
    CKorQDevLinkManager manager;
};

} // namespace

TEST_F(ConnectionDialogsUiTest, SerialPageInThePlaceholderAndOkWritesTheDeviceFile)
{
    // The file has no address, so the "42" checked at the end can come only from the dialog.
    CConnectionCfg* cfg = manager.AddConnectionCfg(
        files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CSerialConnectionCfg\r\nPortName=COM2\r\n"));
    WhenUp([](ui::Dialog& dlg) {
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Geräteverbindung einstellen");
        ui::Dialog* page = ShownPage(dlg);
        ASSERT_TRUE(page);
        const QRect ph = dlg.GetDlgItem(kConnPlaceholder)->geometry();
        const QRect r = page->geometry();
        EXPECT_TRUE(ph.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        // An odd remainder cannot be split evenly: 11 spare pixels give 5 and 6, so a difference
        // of 1 is allowed.
        EXPECT_LE(std::abs((r.left() - ph.left()) - (ph.right() - r.right())), 1); // centred
        EXPECT_EQ(page->GetDlgItemText(kPortBox), "COM2");

        const int none = dlg.Item<QComboBox>(kConnKindList)->findText(QString::fromUtf8("keine Verbindung"));
        // Greater than 0, because the kind in use heads the list. That is also why index 0 leads
        // back to the serial page below.
        ASSERT_GT(none, 0);
        dlg.SetCurSel(kConnKindList, none);
        dlg.SendNotify(kConnKindList, ui::CBN_SELCHANGE);
        // The page left behind is only hidden. Choosing its kind again brings back the same
        // object, as the pointer comparison below shows.
        EXPECT_FALSE(page->isVisible());
        // Without a connection there is no device address to enter, so the field goes away with
        // the page.
        EXPECT_FALSE(dlg.GetDlgItem(kConnAddressEdit)->isVisible());
        ASSERT_TRUE(ShownPage(dlg));
        EXPECT_NE(ShownPage(dlg), page);
        dlg.SetCurSel(kConnKindList, 0);
        dlg.SendNotify(kConnKindList, ui::CBN_SELCHANGE);
        EXPECT_EQ(ShownPage(dlg), page);
        EXPECT_TRUE(dlg.GetDlgItem(kConnAddressEdit)->isVisible());

        // The index counts from 0: entry 3 is COM4, written as PortName COM4 and PortNr 3.
        page->Item<QComboBox>(kPortBox)->setCurrentIndex(3);
        page->SetCurSel(kBaudBox, 9);
        page->Item<QCheckBox>(kEchoCheck)->setChecked(true);
        // Outside 1 to 254, so OK must show the message and leave the dialog open for the second
        // try.
        dlg.SetDlgItemText(kConnAddressEdit, "300");
        Click(dlg, ui::IDOK);
        EXPECT_TRUE(dlg.isVisible()); // refused
        dlg.SetDlgItemText(kConnAddressEdit, "42");
        Click(dlg, ui::IDOK);
    });
    // The kind ended as it began, so the same configuration object is updated and returned.
    EXPECT_EQ(manager.Configure(cfg, 0, 0), cfg);
    ASSERT_EQ(qt.answers.boxes.size(), 1u);
    EXPECT_EQ(qt.answers.boxes[0].text, "Die Geräteadresse muss zwischen 1 und 254 liegen.");

    const std::string out = files.Path("out.kqd");
    ASSERT_NE(cfg->Export(out), 0);
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "PortName"), "COM4");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "PortNr"), "3");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "BaudRate"), "115200");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "OutputCopiedToInput"), "1");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "Address"), "42");
}

TEST_F(ConnectionDialogsUiTest, HelpButtonOpensTheTopic)
{
    // Help leaves the dialog open; WhenUp then cancels it, which lets Configure return.
    WhenUp([](ui::Dialog& dlg) { Click(dlg, kConnHelp); });
    // Configure also takes a null configuration and still shows the dialog.
    manager.Configure(nullptr, 0, 0);
    ASSERT_EQ(qt.answers.helps.size(), 1u);
    EXPECT_EQ(qt.answers.helps[0].data, 141212u);
}

TEST_F(ConnectionDialogsUiTest, ModemCurrentInMeasurementModeAndOkWritesLineAndNumber)
{
    // "Altes Modem" is not among the listed lines, so the page has to fall back to another one.
    CConnectionCfg* cfg = manager.AddConnectionCfg(files.File(
        "dev.kqd", "[KorPCConnection]\r\nConnection=CModemConnectionCfg\r\nLine=Altes Modem\r\nPhoneNr=0123\r\n"));
    WhenUp([this](ui::Dialog& dlg) {
        auto* kinds = dlg.Item<QComboBox>(kConnKindList);
        // The kind in use comes first, and Profibus DP is not offered here.
        ASSERT_EQ(kinds->count(), 3);
        EXPECT_EQ(kinds->itemText(0).toStdString(), "Modemverbindung");
        EXPECT_EQ(kinds->itemText(1).toStdString(), "keine Verbindung");
        EXPECT_EQ(kinds->itemText(2).toStdString(), "Direktverbindung");
        ui::Dialog* page = ShownPage(dlg);
        ASSERT_TRUE(page);
        EXPECT_TRUE(dlg.GetDlgItem(kConnPlaceholder)->geometry().contains(page->geometry()));
        auto* lines = page->Item<QComboBox>(kModemLineList);
        ASSERT_EQ(lines->count(), 3);
        EXPECT_EQ(lines->currentIndex(), 0); // the stored line is gone
        EXPECT_EQ(lines->currentText().toStdString(), "Modem A");
        EXPECT_EQ(page->GetDlgItemText(kPhoneEdit), "0123");

        // The settings dialog runs its own modal loop inside that of the connection dialog, and
        // the connection dialog goes on once it is cancelled.
        EXPECT_TRUE(ModemSettingsComeUp(*page));
        EXPECT_TRUE(qt.answers.boxes.empty());
        EXPECT_EQ(lines->count(), 3) << "cancelled: the same lines";

        lines->setCurrentIndex(2); // a name the port string cannot hold
        Click(dlg, ui::IDOK);
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_EQ(qt.answers.boxes.size(), 1u);
        EXPECT_NE(qt.answers.boxes[0].text.find("ISDN, Kanal 2"), std::string::npos);
        // The refusal also puts the selection back to the first line, which is why the second OK
        // succeeds and "Modem A" is written.
        EXPECT_EQ(lines->currentIndex(), 0);

        page->SetDlgItemText(kPhoneEdit, "0456");
        // The file has no address, so the field starts at 3; one step up gives the 4 that is
        // written.
        EXPECT_EQ(dlg.GetDlgItemText(kConnAddressEdit), "3");
        dlg.Item<ui::SpinButtonCtrl>(kConnAddressSpin)->Step(+1); // the arrows step the address field
        Click(dlg, ui::IDOK);
    });
    EXPECT_EQ(manager.Configure(cfg, 0, 0), cfg);
    EXPECT_EQ(Written(*cfg, "Line"), "Modem A");
    EXPECT_EQ(Written(*cfg, "PhoneNr"), "0456");
    EXPECT_EQ(Written(*cfg, "Address"), "4");
}

TEST_F(ConnectionDialogsUiTest, ModemSettingsAreStoredForTheUserAndTheLineListShowsThem)
{
    // Created before the dialog opens, since the test changes the modem settings stored for the
    // user.
    kortest::ScopedModemSettings settings;
    CConnectionCfg* cfg = manager.AddConnectionCfg(
        files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CModemConnectionCfg\r\nLine=Modem A\r\n"));
    ASSERT_TRUE(cfg);
    WhenUp([](ui::Dialog& dlg) {
        ui::Dialog* page = ShownPage(dlg);
        ASSERT_TRUE(page);
        auto* lines = page->Item<QComboBox>(kModemLineList);
        EXPECT_TRUE(ModemSettingsComeUp(*page, [](comm_ui::ModemSettingsDialog& modems) {
            // Counts from 0, so 1 is "Modem B", the entry stored under the subkey "\2" that is
            // read at the end.
            modems.ChooseModem(1);
            EXPECT_EQ(modems.NameEdit()->text(), "Modem B");
            modems.NameEdit()->setText("Modem Zuhause");
            modems.accept();
        }));
        // Still three lines: the modem was renamed in place, not added as a further one.
        ASSERT_EQ(lines->count(), 3);
        EXPECT_EQ(lines->itemText(1).toStdString(), "Modem Zuhause");
        EXPECT_EQ(lines->currentIndex(), 0) << "the line chosen before";
        lines->setCurrentIndex(1);
        Click(dlg, ui::IDOK);
    });
    EXPECT_EQ(manager.Configure(cfg, 0, 0), cfg);
    EXPECT_EQ(Written(*cfg, "Line"), "Modem Zuhause");
    const std::string key = std::string(CTAPIApp::kModemsKey) + "\\2";
    // The new name goes to the current user's settings, while the machine-wide entry keeps "Modem
    // B".
    EXPECT_EQ(sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser, key)->GetString("Name"), "Modem Zuhause");
    EXPECT_EQ(sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, key)->GetString("Name"), "Modem B");
}

TEST_F(ConnectionDialogsUiTest, ChoosingModemAndProfibusSwapsPagesAndOkWritesTheBoard)
{
    CConnectionCfg* cfg = manager.AddConnectionCfg(
        files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CSerialConnectionCfg\r\nPortName=COM2\r\n"));
    WhenUp([](ui::Dialog& dlg) {
        ui::Dialog* serial = ShownPage(dlg);
        // The modem page is filled in and then left for another kind; its values must not keep the
        // board's configuration from being written.
        ChooseKind(dlg, "Modemverbindung");
        ui::Dialog* modem = ShownPage(dlg);
        ASSERT_TRUE(modem);
        EXPECT_NE(modem, serial);
        modem->SetCurSel(kModemLineList, 1);
        modem->SetDlgItemText(kPhoneEdit, "112");

        ChooseKind(dlg, "Profibus DP");
        ui::Dialog* board = ShownPage(dlg);
        ASSERT_TRUE(board);
        EXPECT_FALSE(modem->isVisible());
        const QRect ph = dlg.GetDlgItem(kConnPlaceholder)->geometry();
        const QRect r = board->geometry();
        EXPECT_TRUE(ph.contains(r));
        EXPECT_LE(std::abs((r.left() - ph.left()) - (ph.right() - r.right())), 1); // centred
        EXPECT_EQ(board->GetDlgItemText(kBoardEdit), "1");
        auto* spin = board->Item<ui::SpinButtonCtrl>(kBoardSpin);
        ASSERT_TRUE(spin);
        // Five steps from 1 would give 6, but the arrows stop at 4. The step back then gives the 3
        // expected as BoardNr.
        for (int i = 0; i < 5; ++i)
            spin->Step(+1);
        EXPECT_EQ(board->GetDlgItemText(kBoardEdit), "4"); // the arrows stop at 4
        spin->Step(-1);
        dlg.SetDlgItemText(kConnAddressEdit, "33");
        Click(dlg, ui::IDOK);
    });
    // The last argument is 1 here; with 0 the modem test sees a kind list without Profibus DP.
    CConnectionCfg* chosen = manager.Configure(cfg, 0, 1);
    // Another kind needs another configuration type, so the result is a new object and not the one
    // passed in.
    ASSERT_NE(chosen, cfg);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Written(*chosen, "Connection"), "CPBConnectionCfg");
    EXPECT_EQ(Written(*chosen, "BoardNr"), "3");
    EXPECT_EQ(Written(*chosen, "Address"), "33");
}

TEST_F(ConnectionDialogsUiTest, RedirectorPageShowsTheStoredSerialLinkAndTheRadiosSwitchTheGroups)
{
    // 12345 is not a rate the page offers. It shows 19200 instead, and OK writes that even though
    // the LAN link is chosen.
    CConnectionCfg* cfg = manager.AddConnectionCfg(
        files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CReDirConnectionCfg\r\nRedirTyp=1\r\nPortNr=2\r\n"
                              "BaudRate=12345\r\nDeviceID=7\r\nDeviceName=Anlage 1\r\n"));
    WhenUp([this](ui::Dialog& dlg) {
        EXPECT_EQ(dlg.Item<QComboBox>(kConnKindList)->itemText(0).toStdString(), "Vermittelte Verbindung");
        ui::Dialog* page = ShownPage(dlg);
        ASSERT_TRUE(page);
        EXPECT_TRUE(dlg.GetDlgItem(kConnPlaceholder)->geometry().contains(page->geometry()));
        auto* serial = page->Item<QRadioButton>(kRedirSerialRadio);
        ASSERT_TRUE(serial);
        EXPECT_TRUE(serial->isChecked());
        // Checked because it is the stored type, yet disabled: the user can leave the serial link
        // but not click back to it.
        EXPECT_FALSE(serial->isEnabled());
        // PortNr counts from 1 here, so 2 is "COM 2"; the serial page writes 3 for COM4.
        EXPECT_EQ(page->Item<QComboBox>(kPortBox)->currentText().toStdString(), "COM 2");
        EXPECT_EQ(page->Item<QComboBox>(kBaudBox)->currentText().toStdString(), "19200");
        EXPECT_TRUE(page->GetDlgItem(kPortBox)->isEnabled());
        EXPECT_TRUE(page->GetDlgItem(kBaudBox)->isEnabled());
        EXPECT_FALSE(page->GetDlgItem(kRedirAddressEdit)->isEnabled());
        EXPECT_FALSE(page->GetDlgItem(kModemLineList)->isEnabled());
        EXPECT_EQ(page->Item<QComboBox>(kRedirDeviceBox)->currentText().toStdString(), "Anlage 1");
        // Every control lies in the part of the page the placeholder shows.
        for (int id : {kRedirLanRadio, kRedirAddressEdit, kBaudBox, kPhoneEdit, kRedirDeviceBox,
                       kLoadDeviceListButton})
            EXPECT_LE(page->GetDlgItem(id)->geometry().bottom(), page->height()) << id;

        // The radios form one group, so this also unchecks the disabled serial one, and each
        // choice enables only its own fields.
        Click(*page, kRedirModemRadio);
        EXPECT_FALSE(serial->isChecked());
        EXPECT_TRUE(page->GetDlgItem(kModemLineList)->isEnabled());
        EXPECT_TRUE(page->GetDlgItem(kPhoneEdit)->isEnabled());
        EXPECT_FALSE(page->GetDlgItem(kPortBox)->isEnabled());
        EXPECT_TRUE(ModemSettingsComeUp(*page));
        EXPECT_TRUE(qt.answers.boxes.empty());

        Click(*page, kRedirLanRadio);
        EXPECT_TRUE(page->GetDlgItem(kRedirAddressEdit)->isEnabled());
        EXPECT_TRUE(page->GetDlgItem(kRedirAddressLabel)->isEnabled());
        EXPECT_FALSE(page->GetDlgItem(kModemLineList)->isEnabled());
        EXPECT_FALSE(page->GetDlgItem(kPortBox)->isEnabled());
        // The device is chosen for every kind of link, so its box does not follow the radios.
        EXPECT_TRUE(page->GetDlgItem(kRedirDeviceBox)->isEnabled());
        page->SetDlgItemText(kRedirAddressEdit, "127.0.0.1");
        // The typed name belongs to no entry, so the stored DeviceID 7 no longer applies: -1 is
        // written together with the name.
        page->Item<QComboBox>(kRedirDeviceBox)->setEditText("Trafo 2"); // typed over the entry
        Click(dlg, ui::IDOK);
    });
    EXPECT_EQ(manager.Configure(cfg, 0, 0), cfg);
    EXPECT_EQ(Written(*cfg, "RedirTyp"), "0");
    EXPECT_EQ(Written(*cfg, "IPAddress"), "127.0.0.1");
    // The serial fields are disabled by now but are still written with the values they show.
    EXPECT_EQ(Written(*cfg, "PortNr"), "2");
    EXPECT_EQ(Written(*cfg, "BaudRate"), "19200");
    EXPECT_EQ(Written(*cfg, "DeviceID"), "-1");
    EXPECT_EQ(Written(*cfg, "DeviceName"), "Trafo 2");
}

TEST_F(ConnectionDialogsUiTest, F1OpensTheTopicOfEitherDialog)
{
    WhenUp([](ui::Dialog& dlg) { PressF1(dlg); });
    manager.Configure(nullptr, 0, 0);
    std::unique_ptr<CThresholdsDialog> thresholds = MakeThresholdsDialog();
    ASSERT_TRUE(thresholds);
    // The dialog gets its data from these members, which must be set before DoModal.
    thresholds->recordingIndex = 17;
    thresholds->upperBound = 5000;
    thresholds->thresholdTexts = {"1", "2", "3", "4", "5"};
    thresholds->unitFactors = {1, 1, 1, 1, 1};
    WhenUp([](ui::Dialog& dlg) { PressF1(dlg); });
    // F1 does not close the dialog, so the cancel comes from WhenUp.
    EXPECT_EQ(thresholds->DoModal(), tamro::IDCANCEL);
    ASSERT_EQ(qt.answers.helps.size(), 2u);
    EXPECT_EQ(qt.answers.helps[0].data, 141212u);
    EXPECT_EQ(qt.answers.helps[0].command, ui::HELP_CONTEXT);
    EXPECT_EQ(qt.answers.helps[1].data, 141209u);
}

TEST_F(ConnectionDialogsUiTest, F1OpensTheDialogsHelpPage)
{
    testsupport::TempDir help;
    // The page is looked up as <help folder>/<stem of the help file>/<topic>.html, so the test
    // builds just that path.
    const std::string stem = std::filesystem::path(kordev::HelpFileName()).stem().string();
    const std::string page = help / (stem + "/141212.html");
    std::filesystem::create_directories(help / stem);
    testsupport::WriteFile(page, "<html></html>\n");
    std::vector<std::string> opened;
    // The opener is global and holds a reference to the local vector, so the previous one must be
    // put back before the test ends.
    ui::HelpOpener previous = ui::SetHelpOpener([&opened](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    ui::SetHelpFolder(help.Path());
    // Lets the help request go on to the opener; the other tests only read the recorded request.
    qt.answers.showPages = true;
    WhenUp([](ui::Dialog& dlg) { PressF1(dlg); });
    manager.Configure(nullptr, 0, 0);
    ui::SetHelpFolder("");
    ui::SetHelpOpener(std::move(previous));
    EXPECT_EQ(opened, std::vector<std::string>{page});
    // The page exists in the folder, so no box may complain about a missing one.
    EXPECT_TRUE(qt.answers.boxes.empty());
}

TEST_F(ConnectionDialogsUiTest, ThresholdRefusedInKiloAmpereThenAccepted)
{
    std::unique_ptr<CThresholdsDialog> dlg = MakeThresholdsDialog();
    ASSERT_TRUE(dlg);
    dlg->recordingIndex = 17;
    dlg->upperBound = 5000;
    dlg->fiveThresholds = true;
    dlg->thresholdTexts = {"1", "2", "3", "4", "5"};
    // The factor turns the first field's text into amperes: "6" stands for 6000 and exceeds the
    // bound of 5000, while "4.5" stands for 4500 and fits.
    dlg->unitFactors = {1000, 1, 1, 1, 1};
    WhenUp([this](ui::Dialog& w) {
        EXPECT_EQ(w.windowTitle().toStdString(), "Grenzwerte eingeben");
        EXPECT_EQ(w.GetItemText(kThresholdUnitLists[0], w.GetCurSel(kThresholdUnitLists[0])), "kA");
        EXPECT_FALSE(w.GetDlgItem(kHysteresisEdit)->isVisible());
        kortest::Enter(w, kThresholdEdits[0], "6");
        ASSERT_EQ(qt.answers.boxes.size(), 1u);
        // A refused entry is replaced by the last accepted text, so the field does not keep a
        // value out of range.
        EXPECT_EQ(w.GetDlgItemText(kThresholdEdits[0]), "1");
        kortest::Enter(w, kThresholdEdits[0], "4.5");
        Click(w, kThresholdsHelp);
        Click(w, ui::IDOK);
    });
    EXPECT_EQ(dlg->DoModal(), tamro::IDOK);
    // Still the one box from the refused "6"; neither the second entry nor OK added another.
    EXPECT_EQ(qt.answers.boxes.size(), 1u);
    // The text comes back as typed, in the chosen unit, and is not converted to 4500.
    EXPECT_EQ(dlg->thresholdTexts[0], "4.5");
    ASSERT_EQ(qt.answers.helps.size(), 1u);
    EXPECT_EQ(qt.answers.helps[0].data, 141209u);
}
