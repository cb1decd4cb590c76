/*
 * Builds a dialog page from XML and drives it through tamro::PageControls, comparing the results
 * with the Qt widgets behind it. Each test gets a fresh page and a fake UI service that records
 * message boxes and help calls and returns a preset answer. The tests cover control access, data
 * exchange, placement, the message route, and a dialog deleted before its adapter.
 */
#include "Tamro32/ui/DialogPageControls.h"

#include "Tamro32/dlg/DDX.h"
#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/res/Resources.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// These match the ids in kXml. Buttons 1004 and 1005 have no constant because the radio group is
// addressed by its first button.
constexpr int kEdit = 1000, kCheck = 1002, kRadio = 1003, kList = 1006, kCombo = 1007, kHidden = 1009;

// WS_GROUP on 1003 starts the radio group that 1004 and 1005 continue. Control 1009 starts hidden
// for the visibility checks.
constexpr char kXml[] = R"(<resources>
  <dialog id="1" caption="Seite" style="WS_CHILD" cx="200" cy="120">
    <control id="1000" class="EDIT" style="ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP" x="50" y="7" cx="80" cy="12"/>
    <control id="1002" class="BUTTON" text="Aktiv" style="BS_AUTOCHECKBOX | WS_TABSTOP" x="7" y="40" cx="60" cy="10"/>
    <control id="1003" class="BUTTON" text="Seriell" style="BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP" x="7" y="55" cx="60" cy="10"/>
    <control id="1004" class="BUTTON" text="Modem" style="BS_AUTORADIOBUTTON" x="7" y="67" cx="60" cy="10"/>
    <control id="1005" class="BUTTON" text="TCP" style="BS_AUTORADIOBUTTON" x="7" y="79" cx="60" cy="10"/>
    <control id="1006" class="LISTBOX" style="LBS_NOTIFY | WS_BORDER | WS_VSCROLL" x="75" y="40" cx="60" cy="50"/>
    <control id="1007" class="COMBOBOX" style="CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP" x="140" y="45" cx="50" cy="60"/>
    <control id="1009" class="STATIC" text="versteckt" style="NOT WS_VISIBLE" x="7" y="95" cx="40" cy="8"/>
  </dialog>
</resources>)";

struct PageFixture : testing::Test {
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        uitest::App();
        std::string error;
        module = res::ResourceModule::Parse(kXml, &error);
        // Stops here on bad XML, because the module is dereferenced below.
        ASSERT_TRUE(module) << error;
        owner = std::make_unique<QWidget>();
        controls = std::make_unique<tamro_ui::DialogPageControls>(
            new ui::Dialog(*module->FindDialog(1), owner.get()), true);
        ui::SetAppTitle("KorvalQ");
        ui::SetHelpFile("/opt/KorQDevGR.HLP");
    }
    void TearDown() override
    {
        // Title and help file are global, so they are reset for the tests that follow.
        ui::SetAppTitle("");
        ui::SetHelpFile("");
    }

    std::shared_ptr<const res::ResourceModule> module;
    std::unique_ptr<QWidget> owner;
    // Declared after owner and so destroyed before it: the adapter goes while the dialog's parent
    // still exists.
    std::unique_ptr<tamro_ui::DialogPageControls> controls;
    uitest::FakeUiService answers;
    // Declared after answers, so the fake is taken out of use before it is destroyed.
    ui::ScopedUiService scoped{answers};
};

} // namespace

TEST_F(PageFixture, ControlsByIdReachTheQtWidgets)
{
    tamro::PageControls& c = *controls;
    ui::Dialog& dlg = *controls->Dialog();
    EXPECT_TRUE(c.HasControl(kEdit));
    EXPECT_FALSE(c.HasControl(4711));

    c.SetText(kEdit, "Größe");
    // The umlauts check that text crosses as UTF-8 in both directions.
    EXPECT_EQ(dlg.Item<QLineEdit>(kEdit)->text(), "Größe");
    dlg.Item<QLineEdit>(kEdit)->setText("neu");
    EXPECT_EQ(c.GetText(kEdit), "neu");

    c.SetCheck(kCheck, 1);
    EXPECT_EQ(c.GetCheck(kCheck), 1);

    // No button is checked in the template, which reads as -1.
    EXPECT_EQ(c.GetRadio(kRadio), -1);
    c.SetRadio(kRadio, 2);
    // Radio values count from the group's first button: 1003 is 0, so 2 is 1005.
    EXPECT_TRUE(dlg.Item<QRadioButton>(1005)->isChecked());
    EXPECT_EQ(c.GetRadio(kRadio), 2);
    c.SetRadio(kRadio, 0);
    EXPECT_EQ(c.GetRadio(kRadio), 0);
    // -1 clears the group, although Qt keeps one button of a group checked.
    c.SetRadio(kRadio, -1);
    EXPECT_EQ(c.GetRadio(kRadio), -1);
    EXPECT_FALSE(dlg.Item<QRadioButton>(1003)->isChecked());

    // List box and combo box have to behave alike, so both run the same checks; the trace names
    // the control that failed.
    for (int id : {kList, kCombo}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(c.AddItem(id, "9600", 9600), 0);
        EXPECT_EQ(c.AddItem(id, "19200", 19200), 1);
        EXPECT_EQ(c.GetCount(id), 2);
        EXPECT_EQ(c.GetItemText(id, 1), "19200");
        // Item data is separate from the text, so a value that differs from the label must come
        // back as set.
        c.SetItemData(id, 1, 38400);
        EXPECT_EQ(c.GetItemData(id, 1), 38400u);
        c.SetCurSel(id, 1);
        EXPECT_EQ(c.GetCurSel(id), 1);
        // -1 removes the selection and must also read back as -1.
        c.SetCurSel(id, -1);
        EXPECT_EQ(c.GetCurSel(id), -1);
        c.ResetContent(id);
        EXPECT_EQ(c.GetCount(id), 0);
    }

    EXPECT_TRUE(c.IsEnabled(kEdit));
    c.Enable(kEdit, false);
    EXPECT_FALSE(c.IsEnabled(kEdit));
    EXPECT_FALSE(dlg.GetDlgItem(kEdit)->isEnabled());
    // Visibility is the control's own, whether the page is shown or not.
    EXPECT_TRUE(c.IsVisible(kCheck));
    EXPECT_FALSE(c.IsVisible(kHidden));
    c.Show(kHidden, true);
    EXPECT_TRUE(c.IsVisible(kHidden));
}

TEST_F(PageFixture, TheSeamsExchangeRunsOnQtControls)
{
    tamro::PageControls& c = *controls;
    for (uint32_t baud : {2400u, 9600u, 19200u})
        c.AddItem(kCombo, std::to_string(baud), baud);
    // 14400 is not among the three items. Loading it therefore selects nothing, and saving
    // afterwards replaces it with the value for no selection.
    uint32_t value = 14400;
    {
        // false loads the controls from the variables; true, further down, saves the controls into
        // them.
        tamro::DataExchange dx(c, false);
        DDX_CBData(dx, kCombo, value);
    }
    EXPECT_EQ(controls->Dialog()->Item<QComboBox>(kCombo)->currentIndex(), -1);
    {
        tamro::DataExchange dx(c, true);
        DDX_CBData(dx, kCombo, value);
    }
    EXPECT_EQ(value, 0xFFFFFFFFu);

    // A failing exchange tells the user over the page and focuses the control.
    ui::Dialog& dlg = *controls->Dialog();
    dlg.show();
    dlg.activateWindow();
    // A widget has the focus only in an active window, so the check at the end would fail without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    c.SetText(kEdit, "zwölf");
    int number = 3;
    tamro::DataExchange dx(c, true);
    // "zwölf" can't be read as a number, so the exchange fails and number keeps its 3.
    dx.Text(kEdit, number);
    EXPECT_TRUE(dx.Failed());
    EXPECT_EQ(number, 3);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].caption, "KorvalQ");
    EXPECT_TRUE(dlg.GetDlgItem(kEdit)->hasFocus());
}

TEST_F(PageFixture, TheWindowMovesAndShows)
{
    ui::Dialog& dlg = *controls->Dialog();
    // Makes the dialog a hidden child widget, as QtFrameWindow::CreatePage does, so its position
    // counts from the owner.
    dlg.setWindowFlags(Qt::Widget);
    dlg.hide();
    owner->resize(600, 500);
    owner->show();
    const tamro::CfgRect r = controls->GetWindowRect();
    EXPECT_EQ(r.Width(), dlg.width());
    EXPECT_EQ(r.Height(), dlg.height());
    // Asking for the rectangle must not show the page.
    EXPECT_FALSE(dlg.isVisible());
    // Smaller than the template: the page takes the size it is given.
    const tamro::CfgRect place{11, 12, 11 + r.Width() - 20, 12 + r.Height() - 10};
    controls->MoveAndShow(place);
    EXPECT_EQ(controls->GetWindowRect(), place);
    // CfgRect excludes its right edge while QRect takes a width: from 11 to 11 + W - 20 is W - 20
    // wide.
    EXPECT_EQ(dlg.geometry(), QRect(11, 12, r.Width() - 20, r.Height() - 10));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(PageFixture, MessagesAndHelpGoToTheUiService)
{
    // The fake gives this answer to every box. Getting IDNO even from an MB_OK box shows that the
    // answer passes through unchanged.
    answers.answer = ui::IDNO;
    EXPECT_EQ(controls->MessageBox("Frage?", "", tamro::MB_YESNO), ui::IDNO);
    EXPECT_EQ(controls->MessageBox("Text", "Titel", tamro::MB_OK), ui::IDNO);
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_EQ(answers.boxes[0].text, "Frage?");
    EXPECT_EQ(answers.boxes[0].caption, "KorvalQ");
    EXPECT_EQ(answers.boxes[0].style, ui::MB_YESNO);
    EXPECT_EQ(answers.boxes[1].caption, "Titel");

    // An empty file name selects the help file set in SetUp; the next call names its own.
    controls->Help("", tamro::HELP_CONTEXT, 0x20000 + 3000);
    controls->Help("/other.hlp", tamro::HELP_CONTEXT, 7);
    ASSERT_EQ(answers.helps.size(), 2u);
    EXPECT_EQ(answers.helps[0].file, "/opt/KorQDevGR.HLP");
    EXPECT_EQ(answers.helps[0].command, ui::HELP_CONTEXT);
    EXPECT_EQ(answers.helps[0].data, 0x20000ul + 3000);
    EXPECT_EQ(answers.helps[1].file, "/other.hlp");

    // Core code outside pages reaches the same service once the Qt side is in.
    tamro_ui::InstallQtUi();
    EXPECT_EQ(tamro::MessageBox("Kern"), ui::IDNO);
    // The registration is process-wide, so it has to be withdrawn before other tests run.
    tamro_ui::RemoveQtUi();
    tamro::MessageBox("nur ins Log");
    // Two boxes from the page and one from the core; the message sent after removal must not add a
    // fourth.
    ASSERT_EQ(answers.boxes.size(), 3u);
    EXPECT_EQ(answers.boxes[2].text, "Kern");
    EXPECT_EQ(answers.boxes[2].caption, "KorvalQ");
}

TEST_F(PageFixture, TheDialogMayGoFirst)
{
    // Stands for a parent window that deletes the page early. From here on each call has to cope
    // with a missing dialog and return its neutral value: false, empty text, -1 or an empty
    // rectangle.
    delete controls->Dialog();
    tamro::PageControls& c = *controls;
    EXPECT_FALSE(c.HasControl(kEdit));
    c.SetText(kEdit, "x");
    EXPECT_EQ(c.GetText(kEdit), "");
    EXPECT_EQ(c.GetRadio(kRadio), -1);
    // -1 reports that no item was added, since 0 would be a real position.
    EXPECT_EQ(c.AddItem(kList, "x"), -1);
    EXPECT_EQ(c.GetCurSel(kList), -1);
    c.MoveAndShow({0, 0, 10, 10});
    EXPECT_EQ(c.GetWindowRect(), tamro::CfgRect{});
    controls.reset(); // and the adapter goes without deleting it twice
}
