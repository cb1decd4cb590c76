// The firmware and device-address dialogs on Qt widgets (offscreen): the
// send button follows the name, the chooser's path lands in the edit, the
// spin stops at 1 and 254, refused entries are told, help opens the topics.
#include "KorUiTestSetup.h"

#include "KorQDev/device/KorDevice.h"
#include "KorQDev/ui/FirmwareAddressDialogsUi.h"

#include "platform/ui/SpinButtonCtrl.h"
#include "testsupport/TempDir.h"

#include <QAbstractButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace kordev;

namespace {

// Runs the firmware and address dialogs modally while a queued lambda plays the user, then checks
// the texts, message boxes and help calls recorded by the fake service. Run serves dialogs the
// test creates itself. The last test lets the library open its own dialogs and looks for them
// among the top-level widgets. Since the modal call blocks, the user's part is queued first and
// has to close the dialog.
struct FirmwareAddressUiTest : testing::Test {
    // Callers name Dlg explicitly, because a lambda is not a std::function and the compiler could
    // not deduce the type from it.
    template <class Dlg>
    int Run(Dlg& dlg, std::function<void(Dlg&)> user)
    {
        // The dialog can be captured by reference, as it outlives DoModal; the lambda is copied
        // into the timer's callback.
        QTimer::singleShot(0, [&dlg, user] { user(dlg); });
        return dlg.DoModal();
    }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }
    static bool Enabled(ui::Dialog& dlg, int id) { return dlg.GetDlgItem(id)->isEnabled(); }

    kortest::ScopedKorQDevUi qt;
    KorDevice device; // no connection
    testsupport::TempDir dir;
};

} // namespace

TEST_F(FirmwareAddressUiTest, FirmwareSendIsDisabledUntilANameIsEntered)
{
    kordev_ui::CSendFirmwareDlg dlg(&device);
    ASSERT_TRUE(dlg.HasTemplate());
    // Stands in for the file selection. The file fw.B2 is not created here, so the path alone has
    // to enable the send button.
    dlg.SetFileChooser([this] { return std::optional<std::string>(dir / "fw.B2"); });
    const int result = Run<kordev_ui::CSendFirmwareDlg>(dlg, [](kordev_ui::CSendFirmwareDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Firmware senden");
        EXPECT_FALSE(Enabled(d, kSendFirmwareButton));
        EXPECT_TRUE(kortest::Enter(d, kFirmwareNameEdit, "x.B2"));
        EXPECT_TRUE(Enabled(d, kSendFirmwareButton));
        // Emptying the name must disable the button again, so that the chooser's path is seen to
        // enable it by itself.
        EXPECT_TRUE(kortest::Enter(d, kFirmwareNameEdit, ""));
        EXPECT_FALSE(Enabled(d, kSendFirmwareButton));
        Click(d, kChooseFirmwareButton);
        EXPECT_TRUE(Enabled(d, kSendFirmwareButton));
        Click(d, ui::IDCANCEL);
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    // The edit can still be read after DoModal has returned, since the dialog object lives on in
    // the test.
    EXPECT_EQ(dlg.GetDlgItemText(kFirmwareNameEdit), dir / "fw.B2");
    EXPECT_TRUE(qt.answers.boxes.empty());
}

TEST_F(FirmwareAddressUiTest, FirmwareOfAnEmptyFileIsNotSentAndHelpOpensItsTopic)
{
    testsupport::WriteFile(dir / "empty.B2", "");
    kordev_ui::CSendFirmwareDlg dlg(&device);
    Run<kordev_ui::CSendFirmwareDlg>(dlg, [this](kordev_ui::CSendFirmwareDlg& d) {
        EXPECT_TRUE(kortest::Enter(d, kFirmwareNameEdit, (dir / "empty.B2").c_str()));
        Click(d, kSendFirmwareButton);
        // The key press is meant for an active window, so the test waits for the activation before
        // it sends F1.
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_F1);
        Click(d, kOperateHelpButton);
        Click(d, ui::IDCANCEL);
    });
    ASSERT_EQ(qt.answers.boxes.size(), 1u);
    EXPECT_EQ(qt.answers.boxes[0].text, "Übertragen der Firmware fehlgeschlagen!");
    // F1 and the help button count as one call each and lead to the same topic, 0x20000 + 10133 =
    // 141205.
    ASSERT_EQ(qt.answers.helps.size(), 2u);
    EXPECT_EQ(qt.answers.helps[0].data, 141205u);
    EXPECT_EQ(qt.answers.helps[1].data, 141205u);
}

TEST_F(FirmwareAddressUiTest, AddressSpinStopsAtItsEndsAndRefusedEntriesAreTold)
{
    kordev_ui::CProfiBusAdrDlg dlg(&device);
    ASSERT_TRUE(dlg.HasTemplate());
    const int result = Run<kordev_ui::CProfiBusAdrDlg>(dlg, [](kordev_ui::CProfiBusAdrDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Geräteadresse einstellen");
        EXPECT_EQ(d.GetDlgItemText(kAddressEdit), "3") << "a device without configuration";
        auto* spin = d.Item<ui::SpinButtonCtrl>(kAddressSpin);
        if (!spin) {
            ADD_FAILURE() << "no spin button";
            // Ends the dialog before leaving the lambda; a plain return would leave the modal loop
            // running with nobody to close it.
            return d.EndDialog(ui::IDCANCEL);
        }
        int lower = 0, upper = 0;
        spin->GetRange(lower, upper);
        EXPECT_EQ(std::make_pair(lower, upper), std::make_pair(1, 254));
        d.SetDlgItemText(kAddressEdit, "254");
        // A step up from 254 must neither go past the end nor wrap round to 1; the step down from
        // 1 is checked the same way.
        spin->Step(+1);
        EXPECT_EQ(d.GetDlgItemText(kAddressEdit), "254");
        d.SetDlgItemText(kAddressEdit, "1");
        spin->Step(-1);
        EXPECT_EQ(d.GetDlgItemText(kAddressEdit), "1");
        // One above the upper end. Send and OK both refuse it, which accounts for the first two of
        // the three messages below.
        d.SetDlgItemText(kAddressEdit, "255");
        Click(d, kSendAddressButton);
        Click(d, ui::IDOK); // refused: the dialog stays
        d.SetDlgItemText(kAddressEdit, "125");
        Click(d, kSendAddressButton); // no link: fails
        Click(d, ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    std::vector<std::string> texts;
    for (const auto& box : qt.answers.boxes)
        texts.push_back(box.text);
    // The order matters: two refusals of 255, then the failed sending of 125.
    EXPECT_EQ(texts, (std::vector<std::string>{"Bitte geben Sie eine ganze Zahl zwischen 1 und 254 ein.",
                                               "Bitte geben Sie eine ganze Zahl zwischen 1 und 254 ein.",
                                               "Senden der Geräteadresse fehlgeschlagen!"}));
    // The failed sending does not undo the entry: OK accepts 125 and the dialog keeps it.
    EXPECT_EQ(dlg.GetAddress(), 125);
}

TEST_F(FirmwareAddressUiTest, TheInstalledDialogsServeTheDeviceAndCommand13)
{
    bool shown = false;
    // The library creates this dialog itself, so the test has no pointer to it and searches the
    // top-level widgets by type. The timer is started before the blocking call.
    QTimer::singleShot(0, [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<kordev_ui::CSendFirmwareDlg*>(w); dlg && dlg->isVisible()) {
                shown = true;
                dlg->EndDialog(ui::IDCANCEL);
            }
    });
    device.SendFirmware();
    EXPECT_TRUE(shown);
    // Cleared so that the second check cannot pass on the result of the first.
    shown = false;
    QTimer::singleShot(0, [&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<kordev_ui::CProfiBusAdrDlg*>(w); dlg && dlg->isVisible()) {
                shown = true;
                dlg->EndDialog(ui::IDOK);
            }
    });
    RunAddressDialog(device);
    EXPECT_TRUE(shown);
}
