// The time dialogs on Qt widgets (offscreen): the user types into the
// fields and presses the buttons; the dialogs give back what was typed.
#include "KorUiTestSetup.h"
#include "common/ScopedZone.h"

#include "KorQDev/ui/TimeDialogsUi.h"

#include "platform/sys/Clock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kordev;

namespace {

// Runs the time dialogs modally while a zero-delay timer plays the user: it fills the day, month,
// year, hour and minute fields, reports each loss of focus, and presses a button that ends the
// loop. The tests then read the time back from the dialog object, which outlives its modal run.
// They cover accepted input, a refused month, sending a manual time, an interval with equal ends,
// and the installed hook that runs such dialogs itself.
struct TimeDialogsUiTest : testing::Test {
    // Runs `dlg` modally; `user` acts once it is up.
    template <class Dlg>
    int Run(Dlg& dlg, std::function<void(Dlg&)> user)
    {
        // Queued before DoModal, which blocks until a button ends the dialog. The callback is
        // copied into the timer, while the dialog is held by reference and so must outlive the
        // run.
        QTimer::singleShot(0, [&dlg, user] { user(dlg); });
        return dlg.DoModal();
    }
    // The texts go in the order day, month, year, hour, minute, matching ids.All(): "04", "7",
    // "2031", "23", "59" means 4 July 2031, 23:59.
    static void Type(ui::Dialog& dlg, const TimeFieldIds& ids, std::array<const char*, 5> texts)
    {
        const auto all = ids.All();
        for (size_t i = 0; i < all.size(); ++i) {
            auto* edit = dlg.Item<QLineEdit>(all[i]);
            ASSERT_TRUE(edit) << all[i];
            edit->setText(texts[i]);
            // setText alone does not move the focus, so the notification is sent by hand; the
            // dialog checks a field when it arrives.
            dlg.SendNotify(all[i], ui::EN_KILLFOCUS); // the focus moves on
        }
    }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }

    kortest::ScopedKorQDevUi qt;
    // The sign in Etc names is reversed: GMT-1 is one hour ahead of UTC, the whole year, with no
    // daylight saving to shift the results.
    kortest::ScopedZoneAndLocale zone{"Etc/GMT-1", "C"};
};

} // namespace

TEST_F(TimeDialogsUiTest, StartTimeGivesTheTypedTime)
{
    kordev_ui::CStartTimeDlg dlg;
    ASSERT_TRUE(dlg.HasTemplate());
    const int result = Run<kordev_ui::CStartTimeDlg>(dlg, [](kordev_ui::CStartTimeDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Aufzeichnung starten ab Zeitpunkt");
        EXPECT_EQ(d.GetDlgItemText(kStartFields.month).size(), 2u);
        Type(d, kStartFields, {"04", "7", "2031", "23", "59"});
        Click(d, ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    COleDateTime start;
    dlg.GetTime(start);
    EXPECT_EQ(start, COleDateTime(2031, 7, 4, 23, 59, 0));
    EXPECT_TRUE(qt.answers.boxes.empty());
}

TEST_F(TimeDialogsUiTest, StartTimeRefusedMonthComesBackAndCancelEnds)
{
    kordev_ui::CStartTimeDlg dlg;
    std::string month;
    const int result = Run<kordev_ui::CStartTimeDlg>(dlg, [&month](kordev_ui::CStartTimeDlg& d) {
        // The prefilled month is remembered rather than written into the test, and a refused entry
        // must bring back exactly this text.
        month = d.GetDlgItemText(kStartFields.month);
        d.Item<QLineEdit>(kStartFields.month)->setText("13");
        d.SendNotify(kStartFields.month, ui::EN_KILLFOCUS);
        EXPECT_EQ(d.GetDlgItemText(kStartFields.month), month);
        Click(d, ui::IDCANCEL);
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    // One box in all: the refused 13 raised it, and cancelling afterwards added none.
    ASSERT_EQ(qt.answers.boxes.size(), 1u);
    EXPECT_EQ(qt.answers.boxes[0].text, "Bitte geben Sie ein gültiges Datum ein");
}

TEST_F(TimeDialogsUiTest, SendTimeShowsTheTemplateTextThenTicksAndSendsTheEnteredTime)
{
    kordev_ui::CSendTimeDlg dlg;
    const int result = Run<kordev_ui::CSendTimeDlg>(dlg, [](kordev_ui::CSendTimeDlg& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Datum, Uhrzeit senden");
        EXPECT_EQ(d.GetDlgItemText(kPcTimeText), "PC-Datum");
        // This dialog has no OK button; it ends through its own send button, whose id DoModal then
        // returns.
        EXPECT_FALSE(d.GetDlgItem(ui::IDOK));
        // The first tick comes within 500 ms.
        QTimer::singleShot(600, [&d] {
            EXPECT_NE(d.GetDlgItemText(kPcTimeText), "PC-Datum");
            // The year first: 29 February of this year may not exist.
            d.Item<QLineEdit>(kSendTimeFields.year)->setText("2004");
            d.SendNotify(kSendTimeFields.year, ui::EN_KILLFOCUS);
            Type(d, kSendTimeFields, {"29", "2", "2004", "14", "30"});
            // The only step that closes the dialog, so it is still open when the 600 ms timer runs
            // and the captured reference holds.
            Click(d, kSendManualTime);
        });
    });
    EXPECT_EQ(result, kSendManualTime);
    EXPECT_EQ(dlg.GetTime(), COleDateTime(2004, 2, 29, 14, 30, 0));
}

TEST_F(TimeDialogsUiTest, IntervalWithEqualTimesSelectsTheEndMinute)
{
    kordev_ui::CStartEndTimeDlg dlg;
    const int result = Run<kordev_ui::CStartEndTimeDlg>(dlg, [](kordev_ui::CStartEndTimeDlg& d) {
        Type(d, kStartFields, {"10", "5", "2006", "12", "0"});
        Type(d, kEndFields, {"10", "5", "2006", "12", "0"});
        // Start and end are both 12:00, so OK is refused: the dialog stays open with the end
        // minute selected, ready to be overtyped.
        Click(d, ui::IDOK);
        auto* minute = d.Item<QLineEdit>(kEndFields.minute);
        EXPECT_EQ(minute->selectedText().toStdString(), "0");
        EXPECT_TRUE(d.isVisible());
        // No focus notification follows this change, yet GetTimes gives 12:30 at the end, so OK
        // itself reads the fields.
        d.Item<QLineEdit>(kEndFields.minute)->setText("30");
        Click(d, ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    COleDateTime start, end;
    dlg.GetTimes(start, end);
    EXPECT_EQ(start, COleDateTime(2006, 5, 10, 12, 0, 0));
    EXPECT_EQ(end, COleDateTime(2006, 5, 10, 12, 30, 0));
}

TEST_F(TimeDialogsUiTest, TheInstalledTimeAskRunsTheStartDialog)
{
    ASSERT_TRUE(GetTimeAsk());
    QTimer::singleShot(0, [] {
        // The hook creates the dialog internally, so the test can reach it only as the active
        // modal widget.
        auto* d = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        // The trailing letter in "5x" is dropped and the minute becomes 5, as the expected 06:05
        // shows.
        Type(*d, kStartFields, {"1", "12", "2030", "6", "5x"});
        Click(*d, ui::IDOK);
    });
    const std::optional<LocalTimeFields> start = GetTimeAsk()->AskStartTime();
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (LocalTimeFields{2030, 12, 1, 6, 5, 0}));
    QTimer::singleShot(0, [] {
        auto* d = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        Click(*d, ui::IDCANCEL);
    });
    // Cancelling gives an empty result instead of a time.
    EXPECT_FALSE(GetTimeAsk()->AskStartEndTime());
}
