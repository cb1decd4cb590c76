// The time range dialog offscreen: limits to the archive's data, the OK
// button's rule, the calendar, and Cancel.
#include "UiFixture.h"

#include "VarnisUi/TimeRangeDialog.h"

#include "Varnis/PQLocalTimeStamp.h"

#include "platform/ui/DateTimeCtrl.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using varnisuitest::UiTest;

// The dialog takes its limits as UTC stamps, while its pickers show local time. Building the
// limits from local values lets the tests compare with the same figures they put in.
CPQUTCTimeStamp Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return LocalToUTC(COleDateTime(y, mo, d, h, mi, s));
}

// Opens the dialog on data from 1 January 2004 to 1 March 2004, 12:00. Both limits are set before
// Create, which puts them into the pickers.
class TimeRangeTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        dlg = std::make_unique<CTimeRangeDialog>();
        dlg->m_EarliestTime = Local(2004, 1, 1);
        dlg->m_LatestTime = Local(2004, 3, 1, 12);
        dlg->Create();
    }
    // The user sets a picker.
    void Set(int id, const ui::SystemTime& t)
    {
        // The value goes in first and the notification follows, because the dialog reads the
        // picker when it is told of the change.
        dlg->Picker(id)->SetTime(t);
        dlg->SendNotify(id, ui::DTN_DATETIMECHANGE);
    }
    bool OkEnabled() const { return dlg->GetDlgItem(ui::IDOK)->isEnabled(); }

    std::unique_ptr<CTimeRangeDialog> dlg;
};

TEST_F(TimeRangeTest, OpensWithTheDataRangeInTheArchiveFormat)
{
    EXPECT_EQ((ui::SystemTime{2004, 1, 1, 0, 0, 0}), dlg->Picker(CTimeRangeDialog::kFrom)->GetTime());
    EXPECT_EQ((ui::SystemTime{2004, 3, 1, 12, 0, 0}), dlg->Picker(CTimeRangeDialog::kTo)->GetTime());
    // The picker puts a dash between date and time; the message texts in the tests below do not.
    EXPECT_EQ("01.01.2004 - 00:00:00", dlg->Picker(CTimeRangeDialog::kFrom)->text().toStdString());
    EXPECT_EQ("Zeitbereich wählen", dlg->windowTitle().toStdString());
}

TEST_F(TimeRangeTest, FromBeforeTheEarliestDataShowsText103AndTakesTheEarliest)
{
    // One day before the earliest data. The picker goes back to 1 January, which is before To, so
    // OK stays enabled.
    Set(CTimeRangeDialog::kFrom, {2003, 12, 31, 0, 0, 0});
    ASSERT_EQ(1u, answers.boxes.size());
    EXPECT_EQ("Es liegen keine Daten vor '01.01.2004 00:00:00' vor.", answers.boxes[0].text);
    EXPECT_EQ("01.01.2004 - 00:00:00", dlg->Picker(CTimeRangeDialog::kFrom)->text().toStdString());
    EXPECT_TRUE(OkEnabled());
}

TEST_F(TimeRangeTest, ToAfterTheLatestDataShowsText104AndTakesTheLatest)
{
    // 1 May lies after the latest data, so the picker returns to 1 March, 12:00.
    Set(CTimeRangeDialog::kTo, {2004, 5, 1, 0, 0, 0});
    ASSERT_EQ(1u, answers.boxes.size());
    EXPECT_EQ("Es liegen keine Daten nach '01.03.2004 12:00:00' vor.", answers.boxes[0].text);
    EXPECT_EQ((ui::SystemTime{2004, 3, 1, 12, 0, 0}), dlg->Picker(CTimeRangeDialog::kTo)->GetTime());
}

TEST_F(TimeRangeTest, ToBeforeFromDisablesOkAndMovingItBackEnablesIt)
{
    Set(CTimeRangeDialog::kFrom, {2004, 2, 1, 0, 0, 0});
    EXPECT_TRUE(OkEnabled());
    // 15 January is within the data but before From = 1 February. This shows no box; it only
    // disables OK.
    Set(CTimeRangeDialog::kTo, {2004, 1, 15, 0, 0, 0});
    EXPECT_FALSE(OkEnabled());
    // With To equal to From, OK is still disabled; one day later it is enabled.
    Set(CTimeRangeDialog::kTo, {2004, 2, 1, 0, 0, 0}); // equal is not before
    EXPECT_FALSE(OkEnabled());
    Set(CTimeRangeDialog::kTo, {2004, 2, 2, 0, 0, 0});
    EXPECT_TRUE(OkEnabled());
    EXPECT_TRUE(answers.boxes.empty());
}

// While the calendar is dropped down a change is not checked (no box over
// the calendar); it is checked once the calendar closes, so a date picked
// there cannot leave OK enabled on an inverted range.
TEST_F(TimeRangeTest, ADatePickedInTheCalendarIsCheckedWhenTheCalendarCloses)
{
    // From here until DTN_CLOSEUP changes are only taken in, so OK stays enabled although To is
    // already before From.
    dlg->SendNotify(CTimeRangeDialog::kTo, ui::DTN_DROPDOWN);
    Set(CTimeRangeDialog::kTo, {2003, 6, 1, 0, 0, 0});
    EXPECT_TRUE(OkEnabled());
    EXPECT_TRUE(answers.boxes.empty());
    // Closing runs the check that was put off. 1 June 2003 is not after the latest time, so there
    // is no text, but it is before From = 1 January 2004, so OK goes off.
    dlg->SendNotify(CTimeRangeDialog::kTo, ui::DTN_CLOSEUP);
    EXPECT_FALSE(OkEnabled());
    EXPECT_TRUE(answers.boxes.empty()); // within the data, only before From

    dlg->SendNotify(CTimeRangeDialog::kFrom, ui::DTN_DROPDOWN);
    Set(CTimeRangeDialog::kFrom, {2003, 1, 1, 0, 0, 0});
    dlg->SendNotify(CTimeRangeDialog::kFrom, ui::DTN_CLOSEUP);
    // Exactly one box for the whole sequence: the change and the closing must not both report the
    // same date.
    ASSERT_EQ(1u, answers.boxes.size());
    EXPECT_EQ((ui::SystemTime{2004, 1, 1, 0, 0, 0}), dlg->Picker(CTimeRangeDialog::kFrom)->GetTime());
}

TEST_F(UiTest, TimeRangeOkHandsTheChosenRangeAndCancelLeavesTheCallersValues)
{
    // The same input is ended once with OK and once with Cancel, each time on a new dialog.
    for (const bool ok : {true, false}) {
        CTimeRangeDialog dlg;
        dlg.m_EarliestTime = Local(2004, 1, 1);
        dlg.m_LatestTime = Local(2004, 3, 1, 12);
        // Runs inside DoModal, which blocks until the click at the end. The dialog is also the
        // timer's context object, so the call is dropped if the dialog is gone.
        QTimer::singleShot(0, &dlg, [&dlg, ok] {
            dlg.Picker(CTimeRangeDialog::kTo)->SetTime(ui::SystemTime{2004, 2, 1, 6, 30, 0});
            dlg.SendNotify(CTimeRangeDialog::kTo, ui::DTN_DATETIMECHANGE);
            dlg.Item<QPushButton>(ok ? ui::IDOK : ui::IDCANCEL)->click();
        });
        const int result = dlg.DoModal();
        if (ok) {
            EXPECT_EQ(ui::IDOK, result);
            // From was not touched, so it comes back as the earliest time, in local time like the
            // pickers.
            EXPECT_EQ(COleDateTime(2004, 1, 1, 0, 0, 0), dlg.m_From);
            EXPECT_EQ(COleDateTime(2004, 2, 1, 6, 30, 0), dlg.m_To);
        } else {
            EXPECT_EQ(ui::IDCANCEL, result);
            // The dialog's opening values, not what the user entered.
            EXPECT_EQ(COleDateTime(2004, 3, 1, 12, 0, 0), dlg.m_To);
        }
    }
}

} // namespace
