// The modal dialog of the device-side connection settings without Qt: a
// script plays the user (MemoryPageControls); OK takes the values, Cancel
// nothing.
#include "common/KorTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/conn/KorDevConnection.h"
#include "KorQDev/conn/KorDevConnectionDlg.h"

#include "Tamro32/cfg/ModalHost.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Each test drives the dialog through one modal run. Run installs the script,
// ConfigureDeviceConnection opens the dialog, the script sets controls and calls the handlers a
// click would reach, and Stored() then shows what the connection took over.
class DevConnectionDlgTest : public ::testing::Test {
protected:
    void SetUp() override { conn.Initialize(); }
    // The script is set through a free function and not held by the fixture, so it is taken out
    // here; otherwise it would still be installed when the next test starts.
    void TearDown() override { tamro::SetModalScript(nullptr); }

    // Runs the dialog with `user` acting on it; gives the dialog's result.
    int Run(std::function<void(KorDevConnectionDlg&, tamro::MemoryPageControls&)> user)
    {
        // The script receives base-class references. The casts are to references, so a different
        // dialog or a different kind of controls throws std::bad_cast instead of handing the test
        // a null pointer.
        tamro::SetModalScript([user](XCfgDlg& dlg, tamro::PageControls& controls) {
            user(dynamic_cast<KorDevConnectionDlg&>(dlg), dynamic_cast<tamro::MemoryPageControls&>(controls));
        });
        return conn.ConfigureDeviceConnection();
    }
    // A reference to the live values, not a copy: tests read it after Run and also write through
    // it beforehand to preset what the dialog will show.
    KorDevConnectionValues& Stored() { return *static_cast<KorCfgDevConnection*>(conn.GetCfgData())->Values(); }

    // Order matters: conn is built with the address of manager, and members are destroyed in
    // reverse, so manager outlives conn.
    ScopedMessages seams;
    XCfgManager manager;
    KorDevConnection conn{&manager};
};

} // namespace

TEST_F(DevConnectionDlgTest, ShowsTheStoredValuesAndOkTakesTheChanges)
{
    const int result = Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        EXPECT_EQ(c.GetText(kDevConnPassword), "39207146");
        // A failing ASSERT returns only from the script, not from the test. The dialog then ends
        // without a button and the checks after Run still execute.
        ASSERT_EQ(c.GetCount(kDevConnBaudList), 10);
        EXPECT_EQ(c.GetItemText(kDevConnBaudList, 0), "300");
        EXPECT_EQ(c.GetItemData(kDevConnBaudList, 9), 115200u);
        EXPECT_EQ(c.GetCurSel(kDevConnBaudList), 5); // 9600
        EXPECT_EQ(c.GetRadio(kDevConnModemRadio), kConnKindDirect);
        EXPECT_FALSE(c.IsEnabled(kDevConnInitString));
        // With the direct cable the init string is greyed but still shows its stored text.
        EXPECT_EQ(c.GetText(kDevConnInitString), "HSB6E6J0X1T6=0^A");

        c.SetRadio(kDevConnModemRadio, kConnKindModem);
        // Setting the radio changes the control only; the script calls the click handler itself,
        // and that is what enables the init string.
        dlg.OnConnectionKind();
        EXPECT_TRUE(c.IsEnabled(kDevConnInitString));
        c.SetText(kDevConnInitString, "ATZ^M");
        c.SetText(kDevConnPassword, "neu12345");
        c.SetCurSel(kDevConnBaudList, 9);
        dlg.OnOK();
    });
    EXPECT_EQ(result, tamro::IDOK);
    EXPECT_EQ(Stored().Password, "neu12345");
    EXPECT_EQ(Stored().ModemInitString, "ATZ^M");
    // The flag is stored the other way round from the choice of a modem: modem chosen gives 0,
    // direct cable gives 1.
    EXPECT_EQ(Stored().DirectCableConnection, 0);
    EXPECT_EQ(Stored().Baudrate, 115200u);
}

TEST_F(DevConnectionDlgTest, CancelChangesNothing)
{
    const int result = Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        c.SetText(kDevConnPassword, "anders");
        // Entry 0 is 300 baud, so a dialog that stored on Cancel would show up below as 300 in
        // place of 9600.
        c.SetCurSel(kDevConnBaudList, 0);
        dlg.OnCancel();
    });
    EXPECT_EQ(result, tamro::IDCANCEL);
    EXPECT_EQ(Stored().Password, "39207146");
    EXPECT_EQ(Stored().Baudrate, 9600u);
}

TEST_F(DevConnectionDlgTest, NineCharacterPasswordIsRefusedAndTheDialogStays)
{
    const int result = Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        c.SetText(kDevConnPassword, "123456789");
        dlg.OnOK();
        EXPECT_EQ(dlg.GetResult(), 0); // still open
        ASSERT_EQ(c.Messages().size(), 1u);
        EXPECT_EQ(c.Messages()[0].text, "Bitte geben Sie nicht mehr als 8 Zeichen ein.");
        EXPECT_EQ(c.Focus(), kDevConnPassword);
        // In UTF-8 the four non-ASCII letters take two bytes each, so this text is 12 bytes long.
        // It passes only if the limit of 8 counts characters.
        c.SetText(kDevConnPassword, "äöüß1234"); // eight characters
        dlg.OnOK();
    });
    EXPECT_EQ(result, tamro::IDOK);
    EXPECT_EQ(Stored().Password, "äöüß1234");
}

TEST_F(DevConnectionDlgTest, ATooLongPasswordAlsoStopsTheConnectionKindClick)
{
    Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        c.SetText(kDevConnPassword, "123456789");
        c.SetRadio(kDevConnModemRadio, kConnKindModem);
        // The handler reads the fields as OK does, so the overlong password is reported here too,
        // once.
        dlg.OnConnectionKind();
        EXPECT_EQ(c.Messages().size(), 1u);
        dlg.OnCancel();
    });
    EXPECT_EQ(Stored().Password, "39207146");
}

TEST_F(DevConnectionDlgTest, RateOutsideTheListSelectsNoneAndIsKept)
{
    // 14400 is not among the ten listed rates. The list then has no selection (-1), and OK with no
    // selection must leave the stored rate as it was.
    Stored().Baudrate = 14400;
    const int result = Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        EXPECT_EQ(c.GetCurSel(kDevConnBaudList), -1);
        dlg.OnOK();
    });
    EXPECT_EQ(result, tamro::IDOK);
    EXPECT_EQ(Stored().Baudrate, 14400u);
}

TEST_F(DevConnectionDlgTest, DirectCableKeepsTheInitStringDisabledAndUnchanged)
{
    // Starts with the modem chosen, so that the init string is enabled first and the switch to the
    // direct cable has something to disable.
    Stored().DirectCableConnection = 0;
    Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        EXPECT_TRUE(c.IsEnabled(kDevConnInitString));
        c.SetRadio(kDevConnModemRadio, kConnKindDirect);
        dlg.OnConnectionKind();
        EXPECT_FALSE(c.IsEnabled(kDevConnInitString));
        dlg.OnOK();
    });
    EXPECT_EQ(Stored().DirectCableConnection, 1);
    EXPECT_EQ(Stored().ModemInitString, "HSB6E6J0X1T6=0^A");
}

TEST_F(DevConnectionDlgTest, HelpOnTheTopicOfTheDialog)
{
    Run([](KorDevConnectionDlg& dlg, tamro::MemoryPageControls& c) {
        // OnHelp and OnHelpInfo(true) each record one help call, hence the two expected below.
        dlg.OnHelp();
        EXPECT_TRUE(dlg.OnHelpInfo(true));
        ASSERT_EQ(c.HelpCalls().size(), 2u);
        EXPECT_EQ(c.HelpCalls()[0].data, 0x20000ul + 14004);
        EXPECT_EQ(c.HelpCalls()[0].command, tamro::HELP_CONTEXT);
        dlg.OnCancel();
    });
}

TEST_F(DevConnectionDlgTest, ADialogClosedWithoutAButtonIsCancelled)
{
    // The script returns without calling OnOK or OnCancel, so the run itself has to supply the
    // result, and the typed text is dropped.
    EXPECT_EQ(Run([](KorDevConnectionDlg&, tamro::MemoryPageControls& c) { c.SetText(kDevConnPassword, "x"); }),
              tamro::IDCANCEL);
    EXPECT_EQ(Stored().Password, "39207146");
}
