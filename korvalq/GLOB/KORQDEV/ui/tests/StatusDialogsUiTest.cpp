// The identification and device-state dialogs on Qt widgets (offscreen),
// opened by their commands against the simulated device on a pty: the user
// presses the buttons and reads the fields. And the library's progress
// dialog.
#include "KorUiTestSetup.h"
#include "command/CommandLink.h"
#include "common/ScopedZone.h"

#include "KorQDev/ui/StatusDialogsUi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QProgressBar>
#include <QShortcut>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kordev;

namespace {

// Opens each status dialog by running its device command and acts on it from a zero-delay timer,
// which fires while the command is blocked in the dialog's event loop. The identification tests
// press the receive button and compare six fields with what the simulated device was set to
// answer: a good answer, one for another object, and busy. The device-state test does the same
// with a replaced status file. The progress indicator is built directly, without a command or
// device.
const std::string kUnderscores(18, '_');

class StatusDialogsUiTest : public kortest::CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        // Requests gives what was sent since the previous call, so this call drops the traffic of
        // making the device.
        Requests();
    }
    // Runs command `id` for the user; `user` acts on its dialog once it is up.
    template <class Dlg>
    uint32_t RunCommand(int id, std::function<void(Dlg&)> user)
    {
        bool seen = false;
        // Queued before ExecuteCommand because that call does not return until the dialog is
        // closed; queued after it, nothing would ever press a button.
        QTimer::singleShot(0, [&] {
            // The cast gives null both when no modal dialog is up and when it is of another type;
            // seen then stays false and the check after the command reports it.
            auto* dlg = dynamic_cast<Dlg*>(QApplication::activeModalWidget());
            seen = dlg != nullptr;
            if (!dlg)
                return;
            user(*dlg);
            // Ends the modal loop so that ExecuteCommand returns. The callbacks need not close the
            // dialog themselves, and a failed ASSERT in one leaves only that callback, so this
            // click still happens.
            Click(*dlg, ui::IDOK); // "Schließen"
        });
        const uint32_t result = device->ExecuteCommand(id, false, nullptr);
        EXPECT_TRUE(seen) << "the dialog was shown";
        return result;
    }
    void* StatusParent() override { return &window; }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }
    static std::vector<std::string> Texts(ui::Dialog& dlg, std::initializer_list<int> ids)
    {
        std::vector<std::string> texts;
        for (int id : ids)
            texts.push_back(dlg.GetDlgItemText(id));
        return texts;
    }

    // Declared before window, so it is set up before the widget is built and torn down after the
    // widget is gone.
    kortest::ScopedKorQDevUi qt;
    QWidget window;
};

// The expected texts in the tests follow this order: order, serial, calibration after firmware,
// then address and frequency.
const std::initializer_list<int> kIdentFields = {kIdentOrderText,       kIdentSerialText,  kIdentFirmwareText,
                                                 kIdentCalibrationText, kIdentAddressText, kIdentFrequencyText};

} // namespace

TEST_F(StatusDialogsUiTest, TheIdentificationDialogShowsDevsimsFields)
{
    devsim::Identification fields;
    fields.order = "ABC1234-5DE67-8FG0";
    fields.serial = "000000000000012345";
    // Day, month, year, hour and minute without separators: 01 02 2003 10 30 is shown as
    // "01.02.2003 10:30 GMT". Firmware, address and frequency are not set here, so the simulator's
    // own values are expected for them.
    fields.calibration = "010220031030";
    sim.SetIdentification(fields);
    const uint32_t result = RunCommand<kordev_ui::CReadIdentificationDlg>(
        CmdReadIdentification, [this](kordev_ui::CReadIdentificationDlg& dlg) {
            EXPECT_EQ(dlg.windowTitle().toStdString(), "Identifikation empfangen");
            EXPECT_EQ(Texts(dlg, kIdentFields), std::vector<std::string>(6, kUnderscores));
            // Empties the request list, so the check after the click proves that one press sends
            // exactly one read.
            Requests();
            Click(dlg, kIdentReceiveButton);
            EXPECT_EQ(Requests(), std::vector<std::string>{"G00000"});
            EXPECT_EQ(Texts(dlg, kIdentFields),
                      (std::vector<std::string>{"ABC1234-5DE67-8FG0", "000000000000012345", "V01.02.03",
                                                "01.02.2003 10:30 GMT", "001", "50 Hz"}));
            // Emitting the shortcut's signal stands in for the key press, so the test does not
            // depend on keyboard focus.
            for (QShortcut* key : dlg.findChildren<QShortcut*>())
                if (key->key() == QKeySequence(Qt::Key_F1))
                    emit key->activated(); // F1
        });
    EXPECT_EQ(result, 0u);
    // Must stop the test here when no help was recorded, since back() on an empty vector is
    // undefined.
    ASSERT_FALSE(qt.answers.helps.empty());
    EXPECT_EQ(qt.answers.helps.back().data, 0x22793u);
    EXPECT_TRUE(qt.answers.boxes.empty());
}

TEST_F(StatusDialogsUiTest, AnotherObjectsAnswerShowsUnderscoresInEveryField)
{
    const uint32_t result = RunCommand<kordev_ui::CReadIdentificationDlg>(
        CmdReadIdentification, [this](kordev_ui::CReadIdentificationDlg& dlg) {
            Click(dlg, kIdentReceiveButton);
            // Proves that the first read filled the fields, so the underscores checked below come
            // from the second answer and not from the dialog's initial state.
            ASSERT_EQ(dlg.GetDlgItemText(kIdentFrequencyText), "50 Hz");
            // The answer names object 00010 while the dialog asks for 00000. It counts as received
            // but not as identification, so the old values are cleared and no message box appears.
            sim.SetTypeAnswer('G', "g00010ABCDEFGHIJ");
            Click(dlg, kIdentReceiveButton);
            EXPECT_EQ(Texts(dlg, kIdentFields), std::vector<std::string>(6, kUnderscores));
        });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(qt.answers.boxes.empty()) << "no failure";
}

TEST_F(StatusDialogsUiTest, AFailedReadShows18858AndKeepsTheFields)
{
    // Busy to the read, not to the first job's resync.
    FirstJobDone();
    // Only the identification request is answered with busy. The fields still hold their initial
    // underscores afterwards, and the failure shows in one message box.
    sim.SetAnswer("G00000", devsim::kBusyObject);
    RunCommand<kordev_ui::CReadIdentificationDlg>(CmdReadIdentification,
                                                  [](kordev_ui::CReadIdentificationDlg& dlg) {
                                                      Click(dlg, kIdentReceiveButton);
                                                      EXPECT_EQ(Texts(dlg, kIdentFields),
                                                                std::vector<std::string>(6, kUnderscores));
                                                  });
    ASSERT_EQ(qt.answers.boxes.size(), 1u);
    EXPECT_EQ(qt.answers.boxes[0].text, "Empfangen der Identifikation fehlgeschlagen!");
}

TEST_F(StatusDialogsUiTest, TheDeviceStateDialogShowsTheStatus)
{
    // Fixes the zone for the oldest value: Berlin is one hour ahead of UTC in February, so
    // 10:30:00 in the file is shown as 11:30:00.
    kortest::ScopedZoneAndLocale zone("Europe/Berlin", "C");
    // The capacity is in seconds: 90061 = 86400 + 3600 + 60 + 1, shown as "1 T 1 h 1 m 1 s". The
    // file has no entry for the newest value, and its field shows 49 dashes.
    sim.Model().OverrideFile(devsim::kStatus, "[DeviceStatus]\r\nMeasRecordingType=Infinite\r\nMeasState=Running\r\n"
                                              "Buffer=Normal\r\nOldestMeasValue=2003-02-01 10:30:00\r\n"
                                              "NrOfUsedEntries=12\r\nMeasCapacity=90061\r\n");
    RunCommand<kordev_ui::CDeviceStateDlg>(CmdShowDeviceStatus, [](kordev_ui::CDeviceStateDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Gerätestatus anzeigen");
        EXPECT_EQ(dlg.GetDlgItemText(kStateMeasText), "");
        Click(dlg, kStateReceiveButton);
        EXPECT_EQ(Texts(dlg, {kStateKindText, kStateMeasText, kStateBufferText, kStateOldestText,
                              kStateNewestText, kStateCapacityText, kStatePossibleText, kStateUsedText}),
                  (std::vector<std::string>{"Messung gestartet", "Messung läuft", "OK", "01-02-2003 11:30:00",
                                            std::string(49, '-'), "1 T 1 h 1 m 1 s", std::string(49, '-'),
                                            "12"}));
    });
}

TEST_F(StatusDialogsUiTest, TheProgressIndicatorIsMadeHiddenWithItsBarAt0)
{
    kordev_ui::CProgressIndicator indicator;
    ASSERT_TRUE(indicator.HasTemplate());
    EXPECT_EQ(indicator.windowTitle().toStdString(), "Datenübertragung");
    EXPECT_FALSE(indicator.isVisible());
    // Stops before the bar is dereferenced when the template did not supply one.
    ASSERT_TRUE(indicator.m_Progress);
    EXPECT_EQ(indicator.m_Progress->value(), 0);
}
