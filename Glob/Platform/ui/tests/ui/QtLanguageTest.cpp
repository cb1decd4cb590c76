// Qt's own texts (standard buttons, the date picker's calendar) and the
// platform layer's messages in the program's language.
#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/QtLanguage.h"

#include "platform/ui/QtTestApp.h"

#include <QCalendarWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The chosen language outlives a test, because the application object is shared by the whole
// process. TearDown sets it anew even after a failed assertion, so that no test inherits the
// language of the one before.
struct QtLanguageFixture : testing::Test {
    void SetUp() override { uitest::App(); }
    void TearDown() override { ui::SetQtLanguage(""); }
};

struct LanguageCase {
    const char* code;
    const char* yes;
    const char* no;
    const char* cancel;
    const char* january;
};

QString ButtonText(QMessageBox& box, QMessageBox::StandardButton which)
{
    QAbstractButton* b = box.button(which);
    return b ? b->text() : QString("<none>");
}

} // namespace

TEST_F(QtLanguageFixture, StandardButtonsAndTheCalendarSpeakTheProgramsLanguage)
{
    const LanguageCase cases[] = {
        {"GR", "&Ja", "&Nein", "Abbrechen", "Januar"},
        {"UK", "&Yes", "&No", "Cancel", "January"},
        {"FR", "&Oui", "&Non", "Annuler", "janvier"},
        {"GR", "&Ja", "&Nein", "Abbrechen", "Januar"}, // back again after another
    };
    for (const auto& c : cases) {
        // The language is set before the message box and the picker are created, so both are built
        // with it already in force.
        ASSERT_TRUE(ui::SetQtLanguage(c.code)) << c.code;
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(ButtonText(box, QMessageBox::Yes), c.yes) << c.code;
        EXPECT_EQ(ButtonText(box, QMessageBox::No), c.no) << c.code;
        EXPECT_EQ(ButtonText(box, QMessageBox::Cancel), c.cancel) << c.code;

        ui::DateTimeCtrl picker(0);
        QCalendarWidget* calendar = picker.calendarWidget();
        ASSERT_TRUE(calendar);
        // A fixed page keeps the month's name independent of today's date.
        calendar->setCurrentPage(2024, 1);
        // Qt's internal object name for the month button; the calendar has no public accessor for
        // it.
        auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
        ASSERT_TRUE(month);
        EXPECT_EQ(month->text().toLower(), QString(c.january).toLower()) << c.code;
    }
}

TEST_F(QtLanguageFixture, AnUnknownCodeLeavesQtEnglish)
{
    // German comes first, so "&Yes" below shows that an unknown code also removes the previous
    // translation.
    ASSERT_TRUE(ui::SetQtLanguage("GR"));
    EXPECT_TRUE(ui::SetQtLanguage("XY"));
    EXPECT_EQ(ui::QtLanguage(), "XY");
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes);
    EXPECT_EQ(ButtonText(box, QMessageBox::Yes), "&Yes");
}
