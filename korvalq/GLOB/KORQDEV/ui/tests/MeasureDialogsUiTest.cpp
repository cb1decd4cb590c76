// The measured-values and calibration dialogs on Qt widgets (offscreen),
// run by commands 11 and 12 over a pty to the simulated device.
#include "KorUiTestSetup.h"
#include "command/CommandLink.h"

#include "KorQDev/ui/MeasureDialogsUi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace kordev;

namespace {

// Runs the measuring and calibration commands against the simulated device while a polling timer
// plays the user. A test calls WhenShown first and then ExecuteCommand, which blocks while the
// dialog is up; the timer finds the dialog, waits for a condition and runs the user's lambda,
// which must close it. What the lambda reads goes into locals of the test and is checked after the
// command returns, together with the requests or calibrations the simulator recorded.
class MeasureDialogsUi : public kortest::CommandLink {
protected:
    // The Qt side comes after the fixture's status window, which stands
    // on a parent that is no widget.
    void SetUp() override
    {
        CommandLink::SetUp();
        qt = std::make_unique<kortest::ScopedKorQDevUi>();
        MakeDevice(ConnectionKind::Serial);
    }
    void TearDown() override
    {
        // Goes back in the reverse order of SetUp: the command side is taken down while the Qt
        // side is still installed.
        CommandLink::TearDown();
        qt.reset();
    }
    // Once the command's dialog is up: `until` is asked every 20 ms (at most
    // 10 s), then `user` acts on the dialog.
    void WhenShown(std::function<bool(ui::Dialog&)> until, std::function<void(ui::Dialog&)> user)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto* poll = new QTimer(QApplication::instance());
        // Everything is captured by copy, because WhenShown has returned long before the first
        // tick. The references inside the user's lambda stay valid, as the test is still blocked
        // in ExecuteCommand.
        QObject::connect(poll, &QTimer::timeout, [=] {
            ui::Dialog* dlg = ShownDialog();
            if (!dlg)
                return;
            // Past the deadline the user acts even though the condition failed. The dialog is
            // closed then and the test fails on its values instead of hanging.
            if (!until(*dlg) && std::chrono::steady_clock::now() < deadline)
                return;
            // Stopped before the user acts, since the action may process events and a further tick
            // would run it twice. Deletion is deferred because this code runs in the timer's own
            // signal.
            poll->stop();
            poll->deleteLater();
            user(*dlg);
        });
        poll->start(20);
    }
    static ui::Dialog* ShownDialog()
    {
        // Takes the first visible dialog, so it relies on there being no other one open at the
        // same time.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<ui::Dialog*>(w); dlg && dlg->isVisible())
                return dlg;
        return nullptr;
    }
    static std::string Label(ui::Dialog& dlg, int id)
    {
        auto* label = dlg.Item<QLabel>(id);
        return label ? label->text().toStdString() : "";
    }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }

    std::unique_ptr<kortest::ScopedKorQDevUi> qt;
};

} // namespace

TEST_F(MeasureDialogsUi, MeasuredValuesPollTheDeviceEverySecond)
{
    sim.SetAnswer("E00000", "e00030230122301223012049990499904999");
    std::string caption, initialFrequency, frequency, voltage, current, time;
    bool bold = false;
    // Waits for a value that comes from the prepared answer, so a poll has gone through before the
    // other fields are read.
    WhenShown([](ui::Dialog& d) { return d.GetDlgItemText(kMomentaryEdits[5]) == "0.4999"; },
              [&](ui::Dialog& d) {
                  caption = d.windowTitle().toStdString();
                  frequency = Label(d, kFrequencyText);
                  voltage = d.GetDlgItemText(kMomentaryEdits[0]);
                  current = d.GetDlgItemText(kMomentaryEdits[5]);
                  time = d.GetDlgItemText(kMeasureTimeEdit);
                  bold = d.GetDlgItem(kMomentaryEdits[0])->font().bold();
                  Click(d, ui::IDOK);
              });
    EXPECT_EQ(device->ExecuteCommand(CmdShowMeasuredValues, false, nullptr), 0u);
    EXPECT_EQ(caption, "Messwerte anzeigen");
    EXPECT_EQ(frequency, "50 Hz");
    EXPECT_EQ(voltage, "230.12");
    EXPECT_EQ(current, "0.4999");
    // The time differs from run to run, so its length is checked and not its text.
    EXPECT_EQ(time.size(), 19u) << time;
    EXPECT_TRUE(bold);
    const auto sent = Requests();
    // The number of polls depends on timing. The three opening requests are checked by position
    // and the closing one from the back.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.front(), "L00008abc     ");
    EXPECT_EQ(sent[1], "G00000");
    EXPECT_EQ(sent[2], "E00000");
    EXPECT_EQ(sent.back(), "L10000");
}

TEST_F(MeasureDialogsUi, MeasuredValuesShowTheTemplateTextUntilTheFirstPollAndHelp)
{
    std::string frequency, voltage;
    // True at once, so the user acts on the first tick that finds the dialog, about 20 ms in and
    // ahead of the one-second poll.
    WhenShown([](ui::Dialog&) { return true; },
              [&](ui::Dialog& d) {
                  frequency = Label(d, kFrequencyText);
                  voltage = d.GetDlgItemText(kMomentaryEdits[0]);
                  Click(d, kMeasureHelp);
                  QTest::keyClick(&d, Qt::Key_F1);
                  // Escape closes the dialog and lets the command return.
                  QTest::keyClick(&d, Qt::Key_Escape);
              });
    EXPECT_EQ(device->ExecuteCommand(CmdShowMeasuredValues, false, nullptr), 0u);
    EXPECT_EQ(frequency, "xx Hz");
    EXPECT_EQ(voltage, "");
    ASSERT_EQ(qt->answers.helps.size(), 2u) << "the button and F1";
    // The library's topics start at 0x20000, so both calls must ask for 131072 + 10135 = 141207.
    EXPECT_EQ(qt->answers.helps[0].data, 0x20000u + 10135u);
    EXPECT_EQ(qt->answers.helps[1].data, 0x20000u + 10135u);
}

TEST_F(MeasureDialogsUi, CalibrationRunsBothStepsFromTheButton)
{
    std::string frequency;
    WhenShown([](ui::Dialog&) { return true; },
              [&](ui::Dialog& d) {
                  frequency = Label(d, kCalibrateFrequency);
                  Click(d, kCalibrateButton);
                  Click(d, ui::IDOK);
              });
    EXPECT_EQ(device->ExecuteCommand(CmdCalibrate, false, nullptr), 0u);
    EXPECT_EQ(frequency, "50 Hz");
    ASSERT_EQ(sim.Model().Calibrations().size(), 4u);
    // Three messages appear in all; the success text has to be the last one.
    ASSERT_EQ(qt->answers.boxes.size(), 3u);
    EXPECT_EQ(qt->answers.boxes[2].text, "KORVAL Q kalibriert!");
}

TEST_F(MeasureDialogsUi, CalibrationRefusesAVoltageOutOfRange)
{
    std::string voltage;
    WhenShown([](ui::Dialog&) { return true; },
              [&](ui::Dialog& d) {
                  d.SetDlgItemText(kVoltageSetPoint, "300");
                  // Setting the text moves no focus, so the notification for leaving the field is
                  // sent by hand to start the range check.
                  d.SendNotify(kVoltageSetPoint, ui::EN_KILLFOCUS);
                  voltage = d.GetDlgItemText(kVoltageSetPoint);
                  Click(d, ui::IDOK);
              });
    EXPECT_EQ(device->ExecuteCommand(CmdCalibrate, false, nullptr), 0u);
    // 300 lies above the limit of 280 V, and the field is set to 170 instead of being cut to the
    // limit.
    EXPECT_EQ(voltage, "170");
    ASSERT_FALSE(qt->answers.boxes.empty());
    EXPECT_EQ(qt->answers.boxes[0].text, "Die Kalibrierspannung muß im Bereich von 50 V bis 280 V sein!");
    // Leaving the field and pressing OK must not start a calibration; the device has recorded
    // none.
    EXPECT_TRUE(sim.Model().Calibrations().empty());
}
