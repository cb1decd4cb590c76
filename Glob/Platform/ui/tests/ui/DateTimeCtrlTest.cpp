/*
 * Checks the date and time picker: translation of Windows format strings to Qt's, the text shown,
 * conversion between local time and UTC, notifications, the drop-down calendar and the template's
 * styles. Apart from the pure format test, each test gets a fresh dialog built from kPage by
 * PickerFixture, with the Berlin time zone and the C locale. Tests then set values by program, or
 * send keys and clicks, and read back text, time and the recorded notification codes.
 */
#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/Dialog.h"

#include "platform/ui/QtTestApp.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// These must match the control ids in kPage: a picker with a calendar, a disabled one, one for the
// time only, and a hidden one with up-down buttons.
constexpr int kStart = 11072, kEnd = 11073, kClock = 11074, kHidden = 11075;

// The class name of 11073 is in lower case, so the dialog has to match class names without regard
// to case for kEnd to be found.
constexpr const char* kPage = R"(<resources>
  <dialog id="14000" caption="Zeiten" font="MS Sans Serif" size="8" style="WS_POPUP | WS_CAPTION"
          x="0" y="0" cx="232" cy="80">
    <control id="11012" class="STATIC" text="Aufzeichnungsbeginn:" x="7" y="9" cx="70" cy="8"/>
    <control id="11072" class="SysDateTimePick32" style="DTS_RIGHTALIGN | WS_TABSTOP"
             x="80" y="7" cx="110" cy="12"/>
    <control id="11013" class="STATIC" text="Aufzeichnungsende:" x="7" y="25" cx="70" cy="8"/>
    <control id="11073" class="sysdatetimepick32" style="WS_TABSTOP | WS_DISABLED"
             x="80" y="23" cx="110" cy="12"/>
    <control id="11074" class="SysDateTimePick32" style="DTS_TIMEFORMAT" x="80" y="39" cx="60" cy="12"/>
    <control id="11075" class="SysDateTimePick32" style="DTS_UPDOWN | NOT WS_VISIBLE"
             x="80" y="55" cx="60" cy="12"/>
  </dialog>
</resources>)";

// The process's zone for one test.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        // The C library takes over a changed TZ reliably only after tzset, so both the constructor
        // and the destructor call it.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTz()
    {
        // An empty optional means TZ was not set at all, which differs from set but empty, so it
        // is removed again.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Builds expected values independently of the picker. tm counts years from 1900 and months from 0,
// so 2005 and 2 become 105 and 1; timegm reads the fields as UTC whatever TZ says.
std::time_t Utc(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

struct PickerFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        // Day and month names in the expected texts, such as "Tue" and "Mar", are those of the C
        // locale. It is set before the dialog is built, and TearDown goes back to the system's
        // locale.
        QLocale::setDefault(QLocale::c());
        std::string error;
        module = res::ResourceModule::Parse(kPage, &error);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // start without checking it.
        ASSERT_TRUE(module) << error;
        dlg.emplace(*module->FindDialog(14000));
        start = dlg->Item<ui::DateTimeCtrl>(kStart);
        ASSERT_TRUE(start);
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Declared first, so the zone is set before the other members exist and put back only after
    // the dialog and the module are destroyed.
    ScopedTz tz{"Europe/Berlin"};
    std::shared_ptr<const res::ResourceModule> module;
    std::optional<ui::Dialog> dlg;
    ui::DateTimeCtrl* start = nullptr;
};

} // namespace

// Separators come out as quoted literals, and quoted text next to them joins the same literal:
// 'Tag' d becomes 'Tag 'd. Qt knows only two and four digit years, so y turns into yy, and yyy and
// yyyyy into yyyy. Letters that mean something to Qt but not to Windows, as in "zz ap", must be
// quoted or Qt would replace them.
TEST(DateTimeFormat, WindowsNotationToQt)
{
    const struct {
        const char* windows;
        const char* qt;
    } cases[] = {
        {"dd.MM.yyyy - HH:mm:ss", "dd'.'MM'.'yyyy' - 'HH':'mm':'ss"},
        {"d.M.yy H:m:s", "d'.'M'.'yy' 'H':'m':'s"},
        {"ddd, dddd MMM MMMM", "ddd', 'dddd' 'MMM' 'MMMM"},
        {"y yyy yyyyy", "yy' 'yyyy' 'yyyy"},
        {"hh:mm tt", "hh':'mm' 'AP"},
        {"h t", "h' 'AP"},
        {"'Tag' d 'um' HH", "'Tag 'd' um 'HH"},
        {"'It''s' H 'o''clock'", "'It''s 'H' o''clock'"},
        {"zz ap d", "'zz ap 'd"},
        {"'dd.MM.' yyyy", "'dd.MM. 'yyyy"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::QtDateTimeFormat(c.windows).toStdString(), c.qt) << c.windows;
}

TEST_F(PickerFixture, ShowsTheFormatOfTheArchive)
{
    const struct {
        const char* format;
        const char* shown;
    } cases[] = {
        {"dd.MM.yyyy - HH:mm:ss", "01.03.2005 - 14:05:09"},
        {"d.M.yy H:m:s", "1.3.05 14:5:9"},
        {"ddd, dd. MMM yyyy", "Tue, 01. Mar 2005"},
        {"dddd d MMMM yyy", "Tuesday 1 March 2005"},
        {"hh:mm tt", "02:05 PM"},
        {"'It''s' HH 'o''clock'", "It's 14 o'clock"},
        {"zz ap d", "zz ap 1"},
    };
    // The value is set once, before the loop, so each case also shows that a change of format
    // leaves the time alone. 14:05 reads "02:05 PM" with hh and tt, but 14 with HH.
    ASSERT_TRUE(start->SetTime(ui::SystemTime{2005, 3, 1, 14, 5, 9}));
    for (const auto& c : cases) {
        EXPECT_TRUE(start->SetFormat(c.format)) << c.format;
        EXPECT_EQ(start->text().toStdString(), c.shown) << c.format;
    }
}

TEST_F(PickerFixture, ShowsThatLocalTime)
{
    ASSERT_TRUE(start->SetFormat("dd.MM.yyyy - HH:mm:ss"));
    std::time_t midnight = Utc(2005, 2, 28, 23, 0, 0); // 01.03.2005 00:00 CET
    ASSERT_TRUE(start->SetTime(midnight, false));
    EXPECT_EQ(start->text().toStdString(), "01.03.2005 - 00:00:00");
    EXPECT_EQ(start->GetTime(), (ui::SystemTime{2005, 3, 1, 0, 0, 0}));
    EXPECT_EQ(start->GetTime(false), midnight);
    // The flag chooses how the shown fields are read. The picker shows 00:00 on 1 March; taken as
    // UTC that is one hour after the 23:00 UTC that was set, hence the 3600.
    EXPECT_EQ(start->GetTime(true), midnight + 3600);

    // Set as UTC, the same instant shows its own UTC fields, still on 28 February.
    ASSERT_TRUE(start->SetTime(midnight, true));
    EXPECT_EQ(start->text().toStdString(), "28.02.2005 - 23:00:00");
}

TEST_F(PickerFixture, ValuesReadBackUnchanged)
{
    const std::time_t times[] = {
        Utc(2005, 2, 28, 23, 0, 0),
        Utc(2005, 3, 27, 0, 59, 59), // the last second of winter time
        Utc(2005, 3, 27, 1, 0, 0),   // 03:00 summer time
        Utc(2005, 10, 30, 0, 30, 0), // 02:30 summer time
        Utc(2005, 10, 30, 1, 30, 0), // 02:30 winter time, the hour repeated
        0,
        Utc(2105, 12, 31, 23, 59, 59),
    };
    // Berlin goes from 02:00 to 03:00 at 01:00 UTC on 27 March 2005 and repeats the hour from
    // 02:00 on 30 October. Two of these instants therefore have the same local fields, and the
    // picker must keep more than the shown fields to return both. The year 2105 lies beyond what a
    // signed 32-bit time can hold.
    for (bool utc : {false, true}) {
        for (std::time_t t : times) {
            ASSERT_TRUE(start->SetTime(t, utc)) << t;
            EXPECT_EQ(start->GetTime(utc), t) << t << (utc ? " UTC" : " local");
        }
    }
    // Both 02:30 show alike; each reads back as itself.
    start->SetTime(Utc(2005, 10, 30, 0, 30, 0), false);
    EXPECT_EQ(start->GetTime(), (ui::SystemTime{2005, 10, 30, 2, 30, 0}));

    // Shown values as they are, also a local time the zone skips.
    for (ui::SystemTime s : {ui::SystemTime{2005, 3, 27, 2, 30, 0}, ui::SystemTime{1601, 1, 1, 0, 0, 0},
                             ui::SystemTime{9999, 12, 31, 23, 59, 59}}) {
        // No instant matches 02:30 on 27 March in Berlin, so this passes only if the fields are
        // not sent through a conversion to time_t and back.
        ASSERT_TRUE(start->SetTime(s));
        EXPECT_EQ(start->GetTime(), s);
    }
    // A date that does not exist changes nothing.
    EXPECT_FALSE(start->SetTime(ui::SystemTime{2005, 2, 29, 0, 0, 0}));
    // A real date, but one day before the earliest accepted above, so it is refused for its range.
    EXPECT_FALSE(start->SetTime(ui::SystemTime{1600, 12, 31, 0, 0, 0}));
    // The last value of the loop is still there after both refusals.
    EXPECT_EQ(start->GetTime(), (ui::SystemTime{9999, 12, 31, 23, 59, 59}));
}

TEST_F(PickerFixture, OneNotificationPerChange)
{
    int changes = 0;
    dlg->OnNotify(kStart, ui::DTN_DATETIMECHANGE, [&] { ++changes; });
    start->SetFormat("dd.MM.yyyy - HH:mm:ss");
    start->SetTime(ui::SystemTime{2005, 3, 1, 0, 0, 0});
    EXPECT_EQ(changes, 0); // set by the program
    dlg->show();
    start->setFocus();
    // The arrow keys step the current section; with the day chosen, Up goes from 1 to 2 March and
    // Down goes back, with one notification for each key.
    start->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(start, Qt::Key_Up);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(start->GetTime(), (ui::SystemTime{2005, 3, 2, 0, 0, 0}));
    QTest::keyClick(start, Qt::Key_Down);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(start->GetTime(), (ui::SystemTime{2005, 3, 1, 0, 0, 0}));
}

TEST_F(PickerFixture, CalendarDropsDownRightAligned)
{
    std::vector<unsigned> codes;
    // All three codes go into one list, so the comparison at the end checks their order as well as
    // their number.
    for (unsigned code : {ui::DTN_DROPDOWN, ui::DTN_CLOSEUP, ui::DTN_DATETIMECHANGE})
        dlg->OnNotify(kStart, code, [&codes, code] { codes.push_back(code); });
    start->SetFormat("dd.MM.yyyy - HH:mm:ss");
    start->SetTime(ui::SystemTime{2005, 3, 1, 0, 0, 0});
    dlg->move(300, 100);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dlg));
    // Four pixels from the right edge lies on the drop-down button; a click in the text would open
    // no calendar.
    QTest::mouseClick(start, Qt::LeftButton, {}, QPoint(start->width() - 4, start->height() / 2));
    QCalendarWidget* cal = start->calendarWidget();
    ASSERT_TRUE(cal);
    QWidget* popup = cal->window();
    ASSERT_TRUE(popup->isVisible());
    // QRect::right() is the last pixel inside, so it is compared with the picker's last column,
    // width - 1.
    EXPECT_EQ(popup->geometry().right(), start->mapToGlobal(QPoint(start->width() - 1, 0)).x());
    EXPECT_GE(popup->geometry().top(), start->mapToGlobal(QPoint(0, start->height() - 1)).y());

    // A day picked in the calendar: one change, then the close-up.
    cal->setSelectedDate(QDate(2005, 3, 15));
    auto* days = cal->findChild<QTableView*>();
    ASSERT_TRUE(days);
    // Return in the table of days accepts the selected date and closes the popup. Selecting the
    // date and accepting it must together give a single change.
    QTest::keyClick(days, Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(start->GetTime(), (ui::SystemTime{2005, 3, 15, 0, 0, 0}));
    EXPECT_EQ(codes, (std::vector<unsigned>{ui::DTN_DROPDOWN, ui::DTN_DATETIMECHANGE,
                                            ui::DTN_CLOSEUP}));
}

TEST_F(PickerFixture, LeavingThePickerNotifiesButOpeningItsCalendarDoesNot)
{
    int left = 0;
    dlg->OnNotify(kStart, ui::NM_KILLFOCUS, [&] { ++left; });
    dlg->show();
    dlg->activateWindow();
    // Focus events arrive only in an active window, so without this wait the counts below would
    // mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*dlg));
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(start->hasFocus());

    QTest::mouseClick(start, Qt::LeftButton, {}, QPoint(start->width() - 4, start->height() / 2));
    QWidget* popup = start->calendarWidget()->window();
    ASSERT_TRUE(popup->isVisible());
    // Escape closes the calendar without a choice; focus going to the popup and back must not
    // count as leaving the picker.
    QTest::keyClick(start->calendarWidget()->findChild<QTableView*>(), Qt::Key_Escape);
    ASSERT_FALSE(popup->isVisible());
    EXPECT_EQ(left, 0) << "the calendar took the focus from its own picker";

    // Moving on to another control is a real departure and counts once.
    dlg->Item<ui::DateTimeCtrl>(kClock)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(left, 1);
}

TEST_F(PickerFixture, StylesFromTheTemplate)
{
    auto* end = dlg->Item<ui::DateTimeCtrl>(kEnd);
    auto* clock = dlg->Item<ui::DateTimeCtrl>(kClock);
    auto* hidden = dlg->Item<ui::DateTimeCtrl>(kHidden);
    ASSERT_TRUE(end && clock && hidden);
    EXPECT_EQ(start->geometry(), dlg->MapDialogRect(80, 7, 110, 12));
    EXPECT_TRUE(start->calendarPopup());
    EXPECT_FALSE(end->isEnabled());
    // isHidden tells of the control's own flag; isVisible would be false for every control here,
    // as the dialog is never shown.
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(hidden->calendarPopup());
    EXPECT_FALSE(clock->calendarPopup());
    // No format has been set on this picker yet, so hours, minutes and seconds come from
    // DTS_TIMEFORMAT.
    clock->SetTime(ui::SystemTime{2005, 3, 1, 7, 8, 9});
    EXPECT_EQ(clock->text().toStdString(), "07:08:09");
    // An empty format is the style's own again.
    clock->SetFormat("HH:mm");
    EXPECT_EQ(clock->text().toStdString(), "07:08");
    clock->SetFormat("");
    EXPECT_EQ(clock->text().toStdString(), "07:08:09");
}
