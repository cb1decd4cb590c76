// The modal dialog of the device-side connection settings on Qt widgets
// (offscreen): the user types, picks and presses the dialog's buttons.
#include "KorUiTestSetup.h"

#include "KorQDev/conn/KorDevConnection.h"
#include "KorQDev/conn/KorDevConnectionDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Opens the real modal connection dialog and plays the user from inside its event loop. Run queues
// a zero-delay timer and then calls ConfigureDeviceConnection, which blocks; the timer fires once
// the dialog's loop runs, finds the active modal widget and hands it to the test's lambda. The
// lambda has to end the dialog with OK or Cancel, or Run does not return. Stored then reads the
// connection's values to show what the dialog wrote back.
struct DevConnUiFixture : testing::Test {
    void SetUp() override { conn.Initialize(); }
    // Runs the dialog; `user` acts on it once it is up.
    int Run(std::function<void(ui::Dialog&)> user)
    {
        QTimer::singleShot(0, [user] {
            auto* dlg = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dlg);
            user(*dlg);
        });
        return conn.ConfigureDeviceConnection();
    }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }
    const KorDevConnectionValues& Stored()
    {
        return *static_cast<KorCfgDevConnection*>(conn.GetCfgData())->Values();
    }

    // Declared ahead of the manager and the connection, so the libraries are initialised before
    // these are built and are taken down after them.
    kortest::ScopedKorQDevUi qt;
    uitest::FakeUiService& answers = qt.answers;
    XCfgManager manager;
    KorDevConnection conn{&manager};
};

} // namespace

TEST_F(DevConnUiFixture, OkTakesTheModemAndItsInitString)
{
    const int result = Run([](ui::Dialog& dlg) {
        using namespace kordev;
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Verbindungsparameter einstellen");
        EXPECT_EQ(dlg.GetCurSel(kDevConnBaudList), 5);
        EXPECT_EQ(dlg.Item<QLineEdit>(kDevConnPassword)->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(dlg.Item<QLineEdit>(kDevConnInitString)->isEnabled());
        Click(dlg, kDevConnModemRadio);
        EXPECT_TRUE(dlg.Item<QLineEdit>(kDevConnInitString)->isEnabled());
        dlg.Item<QLineEdit>(kDevConnInitString)->setText("ATZ^M");
        // Moves from the preselected entry 5 to entry 6, which is stored as the rate 19200 rather
        // than as an index.
        dlg.SetCurSel(kDevConnBaudList, 6);
        Click(dlg, ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(Stored().DirectCableConnection, 0);
    EXPECT_EQ(Stored().ModemInitString, "ATZ^M");
    EXPECT_EQ(Stored().Baudrate, 19200u);
}

TEST_F(DevConnUiFixture, NineCharacterPasswordKeepsTheDialogOpen)
{
    const int result = Run([this](ui::Dialog& dlg) {
        // One character over the limit of 8, so OK is refused and the dialog must still be visible
        // afterwards.
        dlg.Item<QLineEdit>(kordev::kDevConnPassword)->setText("123456789");
        Click(dlg, ui::IDOK);
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(answers.boxes[0].text, "Bitte geben Sie nicht mehr als 8 Zeichen ein.");
        Click(dlg, kordev::kDevConnHelp);
        ASSERT_EQ(answers.helps.size(), 1u);
        EXPECT_EQ(answers.helps[0].data, 0x20000ul + 14004);
        Click(dlg, ui::IDCANCEL);
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    // Cancel leaves the password that was stored before; the nine typed characters are dropped.
    EXPECT_EQ(Stored().Password, "39207146");
}

TEST_F(DevConnUiFixture, RateOutsideTheListIsKeptOnOk)
{
    // 14400 has no entry in the list, so the selection is -1. OK must treat that as no choice and
    // leave the stored rate alone.
    static_cast<KorCfgDevConnection*>(conn.GetCfgData())->Values()->Baudrate = 14400;
    const int result = Run([](ui::Dialog& dlg) {
        EXPECT_EQ(dlg.GetCurSel(kordev::kDevConnBaudList), -1);
        Click(dlg, ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(Stored().Baudrate, 14400u);
}
