// The common settings page on Qt widgets (offscreen) in Europe/Berlin with
// German formats: the pickers and lists as shown, the options' enabling,
// and the corrections of a reversed period on leaving a picker and on
// leaving the page through the frame's OK.
#include "common/ScopedZone.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"
#include "KorQDev/common/KorCommonDlg.h"
#include "KorQDev/ui/KorQDevUi.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/DialogPageControls.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "Varnis/PQLocalTimeStamp.h"

#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <QComboBox>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <optional>

using namespace kordev;

namespace {

// Each test optionally stores a period, opens the page, acts on the pickers and then reads the
// message boxes, the pickers and the stored UTC values. The order of the members matters, because
// later ones point to earlier ones.
struct CommonUiFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        // After the application, which takes the environment's locale.
        zone.emplace("Europe/Berlin", "de_DE.utf8");
        ASSERT_TRUE(zone->HaveLocale()) << "de_DE.utf8 missing";
        InitTamro32DLL("GR");
        InitKorQDevDLL("GR");
        tamro_ui::InstallQtUi();
        kordev_ui::InstallKorQDevUi();
        common.Initialize();
    }
    // Configure returns with the frame still open, so the test can go on using it. A failed ASSERT
    // leaves only this helper, not the test, and page then stays null.
    void Open()
    {
        common.Configure("geraet.kqd", 1);
        auto frames = manager.GetOpenFrames();
        ASSERT_FALSE(frames.empty());
        frame = frames.back();
        // The cast succeeds only for pages built by the Qt Ui, so the Ui must be installed before
        // the page is opened.
        auto* controls = dynamic_cast<tamro_ui::DialogPageControls*>(frame->GetCurrentPage()->Controls());
        ASSERT_TRUE(controls);
        page = controls->Dialog();
    }
    void TearDown() override
    {
        kordev_ui::RemoveKorQDevUi();
        tamro_ui::RemoveQtUi();
    }
    // A reference into the live data, not a snapshot: after OnOK the same call shows what the page
    // wrote.
    KorCfgCommonDataStorage& Stored() { return *static_cast<KorCfgCommon*>(common.GetCfgData())->Values(); }
    // Call it before Open(), which fills the page from these values. The times are local and are
    // stored as UTC, so the zone must already be set.
    void StorePeriod(const COleDateTime& start, const COleDateTime& end)
    {
        // Mode 2 belongs to the third radio button, "von... bis", the one that enables both
        // pickers.
        Stored().RecordingMode = 2;
        Stored().RecordingStart = CPQLocalTimeStamp(start).ToUTCTime();
        Stored().RecordingStop = CPQLocalTimeStamp(end).ToUTCTime();
    }
    ui::DateTimeCtrl* Picker(int id) { return page->Item<ui::DateTimeCtrl>(id); }
    // The user sets both pickers, then leaves one of them.
    void SetPeriod(const ui::SystemTime& start, const ui::SystemTime& end)
    {
        ASSERT_TRUE(Picker(kStartPicker) && Picker(kEndPicker));
        ASSERT_TRUE(Picker(kStartPicker)->SetTime(start));
        ASSERT_TRUE(Picker(kEndPicker)->SetTime(end));
    }
    // Sends the notification directly instead of moving the focus, so the correction has run by
    // the time this returns.
    void LeavePicker(int id) { emit Picker(id)->Notified(ui::NM_KILLFOCUS); }

    // Optional because it must be built after the application, in SetUp. As the first member it is
    // destroyed last, so zone and locale hold while the others go.
    std::optional<kortest::ScopedZoneAndLocale> zone;
    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
    XCfgManager manager;
    // Keeps a pointer to manager, so it must stay declared after it in order to be destroyed
    // first.
    KorCommon common{&manager};
    XCfgFrameDlg* frame = nullptr;
    ui::Dialog* page = nullptr;
};

} // namespace

TEST_F(CommonUiFixture, ShowsTheListsAndPickersAndFollowsTheOptions)
{
    Open();
    auto* list = page->Item<QComboBox>(kBaseTimeUIList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 19);
    EXPECT_EQ(list->currentText().toStdString(), "100 ms");
    EXPECT_EQ(page->Item<QComboBox>(kBaseTimeOtherList)->currentText().toStdString(), "1 s");
    ASSERT_TRUE(Picker(kStartPicker));
    // Without a stored period the page opens in a mode that needs neither time.
    EXPECT_FALSE(Picker(kStartPicker)->isEnabled());
    EXPECT_FALSE(Picker(kEndPicker)->isEnabled());
    // The page's start (now) reaches the Qt picker.
    const COleDateTime start = Stored().RecordingStart.ToLocalTime().ToOleDateTime();
    EXPECT_EQ(Picker(kStartPicker)->GetTime().year, start.GetYear());
    EXPECT_EQ(Picker(kStartPicker)->GetTime().minute, start.GetMinute());

    page->Item<QRadioButton>(kRecordingRadio + 1)->click(); // "ab .."
    EXPECT_TRUE(Picker(kStartPicker)->isEnabled());
    EXPECT_FALSE(Picker(kEndPicker)->isEnabled());
    page->Item<QRadioButton>(kRecordingRadio + 2)->click(); // "von... bis"
    EXPECT_TRUE(Picker(kEndPicker)->isEnabled());
    // Switching the options alone must not trigger a period correction.
    EXPECT_TRUE(answers.boxes.empty());
    // In the format of the string table.
    ASSERT_TRUE(Picker(kEndPicker)->SetTime(ui::SystemTime{2005, 3, 15, 10, 0, 0}));
    EXPECT_EQ(Picker(kEndPicker)->text().toStdString(), "15.03.2005 - 10:00:00");
}

TEST_F(CommonUiFixture, LeavingTheStartPickerMovesTheEnd)
{
    // A valid period, so that opening the page raises no box and the one counted below comes from
    // leaving the picker.
    StorePeriod({2005, 1, 1, 0, 0, 0}, {2005, 6, 1, 0, 0, 0});
    Open();
    SetPeriod({2005, 3, 15, 10, 0, 0}, {2005, 3, 1, 10, 0, 0});
    LeavePicker(kStartPicker);
    // The end, 1 March, lies before the start, 15 March 2005, and is moved to the beginning of the
    // following year.
    EXPECT_EQ(Picker(kEndPicker)->GetTime(), (ui::SystemTime{2006, 1, 1, 0, 0, 0}));
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Das Aufzeichnungsende muss nach dem Aufzeichnungsbeginn liegen.\n"
                                     "Das Aufzeichnungsende wurde auf \"So 01 Jan 2006 00:00:00 CET\" angepasst.");
    frame->OnOK();
    // The period is in order by now, so OK has nothing left to correct and adds no second box.
    EXPECT_EQ(answers.boxes.size(), 1u);
    // 1 January 2006 00:00 in Berlin is CET, one hour ahead of UTC, so the stored value falls on
    // the evening before.
    EXPECT_EQ(Stored().RecordingStop.Format("%d.%m.%Y %H:%M:%S"), "31.12.2005 23:00:00");
}

TEST_F(CommonUiFixture, LeavingTheEndPickerMovesTheStart)
{
    StorePeriod({2005, 1, 1, 0, 0, 0}, {2005, 6, 1, 0, 0, 0});
    Open();
    SetPeriod({2005, 6, 1, 0, 0, 0}, {2005, 1, 1, 0, 0, 0});
    LeavePicker(kEndPicker);
    // Leaving the end picker keeps the end and moves the start instead, here to a year before the
    // end, 1 January 2005.
    EXPECT_EQ(Picker(kStartPicker)->GetTime(), (ui::SystemTime{2004, 1, 1, 0, 0, 0}));
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Der Aufzeichnungsbeginn muss vor dem Aufzeichnungsende liegen.\n"
                                     "Der Aufzeichnungsbeginn wurde auf \"Do 01 Jan 2004 00:00:00 CET\" angepasst.");
}

// Leaving the page reports its correction of the end with the new end.
TEST_F(CommonUiFixture, LeavingThePageCorrectsTheEndOnceAndStoresIt)
{
    StorePeriod({2005, 1, 1, 0, 0, 0}, {2005, 6, 1, 0, 0, 0});
    Open();
    SetPeriod({2005, 3, 15, 10, 0, 0}, {2005, 3, 1, 10, 0, 0});
    // No picker was left before, so the correction and its box must come from the frame's OK
    // itself.
    frame->OnOK();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Das Aufzeichnungsende muss nach dem Aufzeichnungsbeginn liegen.\n"
                                     "Das Aufzeichnungsende wurde auf \"So 01 Jan 2006 00:00:00 CET\" angepasst.");
    // 15 March is before the change to summer time, so 10:00 local is 09:00 UTC.
    EXPECT_EQ(Stored().RecordingStart.Format("%d.%m.%Y %H:%M"), "15.03.2005 09:00");
    EXPECT_EQ(Stored().RecordingStop.Format("%d.%m.%Y %H:%M"), "31.12.2005 23:00");
}

TEST_F(CommonUiFixture, OpeningAReversedPeriodShowsTheCorrectedEnd)
{
    StorePeriod({2005, 3, 15, 10, 0, 0}, {2005, 3, 1, 10, 0, 0});
    Open();
    // The box came up during Open(), before any user action.
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(Picker(kEndPicker)->GetTime(), (ui::SystemTime{2006, 1, 1, 0, 0, 0}));
    frame->OnOK();
    EXPECT_EQ(answers.boxes.size(), 1u);
    // The corrected end is what gets stored, not the reversed one the page was opened with.
    EXPECT_EQ(Stored().RecordingStop.Format("%d.%m.%Y %H:%M"), "31.12.2005 23:00");
}
