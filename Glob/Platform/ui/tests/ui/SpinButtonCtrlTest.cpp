/*
 * Checks ui::SpinButtonCtrl together with the edit field it is attached to: placement, stepping by
 * keys and arrows, typed values, range limits and wrapping. SetUp parses the template, builds the
 * dialog, records each UDN_DELTAPOS in deltas and sets the range 1 to 125. The position and the
 * text of the edit are tied together: SetPos and steps write the text, and GetPos reads it back.
 * The second pair of controls has other styles, so that left alignment, wrapping and an unlinked
 * text can be compared with the first.
 */
#include "platform/ui/Dialog.h"
#include "platform/ui/SpinButtonCtrl.h"

#include "platform/ui/QtTestApp.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int kAddress = 11007, kAddressSpin = 11008, kBoard = 11006, kBoardSpin = 11009;

// The address field of the connection dialog and a board field beside it.
constexpr const char* kDialog = R"(<resources>
  <dialog id="500" caption="Verbindung" font="MS Sans Serif" size="8" style="WS_POPUP | WS_CAPTION"
          x="0" y="0" cx="200" cy="60">
    <control id="11034" class="STATIC" text="Adresse:" x="7" y="9" cx="40" cy="8"/>
    <control id="11007" class="EDIT" style="ES_NUMBER | WS_BORDER | WS_TABSTOP" x="50" y="7" cx="40" cy="12"/>
    <control id="11008" class="msctls_updown32"
             style="UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS"
             x="90" y="7" cx="10" cy="14"/>
    <control id="11006" class="EDIT" style="ES_NUMBER | WS_BORDER" x="50" y="25" cx="40" cy="12"/>
    <control id="11009" class="MSCTLS_UPDOWN32"
             style="UDS_ALIGNLEFT | UDS_AUTOBUDDY | UDS_WRAP | WS_DISABLED | NOT WS_VISIBLE"
             x="120" y="30" cx="10" cy="14"/>
  </dialog>
</resources>)";

struct SpinFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        std::string error;
        module = res::ResourceModule::Parse(kDialog, &error);
        ASSERT_TRUE(module) << error;
        dlg.emplace(*module->FindDialog(500));
        spin = dlg->Item<ui::SpinButtonCtrl>(kAddressSpin);
        edit = dlg->Item<QLineEdit>(kAddress);
        ASSERT_TRUE(spin && edit);
        // The handler reads the position before the step and the requested step from the control,
        // so a step from 124 upwards is stored as {124, 1}.
        dlg->OnNotify(kAddressSpin, ui::UDN_DELTAPOS,
                      [this] { deltas.emplace_back(spin->NotifyPos(), spin->NotifyDelta()); });
        spin->SetRange(1, 125);
    }

    // Looks up the child at mid-width and height y: y = 1 hits the upper arrow, height - 2 the
    // lower one. The result is null where no tool button lies.
    QToolButton* ArrowAt(int y) { return qobject_cast<QToolButton*>(spin->childAt(spin->width() / 2, y)); }

    // Declared before dlg, so the dialog is destroyed before the module whose template it was
    // built from.
    std::shared_ptr<const res::ResourceModule> module;
    std::optional<ui::Dialog> dlg;
    ui::SpinButtonCtrl* spin = nullptr;
    QLineEdit* edit = nullptr;
    std::vector<std::pair<int, int>> deltas; // position and step of each UDN_DELTAPOS
};

} // namespace

TEST_F(SpinFixture, SitsAtTheRightEdgeOfItsBuddy)
{
    EXPECT_EQ(spin->GetBuddy(), edit);
    QRect r = dlg->MapDialogRect(50, 7, 40, 12);
    // The spin button keeps only the width from its own template entry. Position and height come
    // from the edit, which gives up w pixels of its width.
    int w = dlg->MapDialogRect(0, 0, 10, 14).width();
    EXPECT_EQ(edit->geometry(), QRect(r.x(), r.y(), r.width() - w, r.height()));
    EXPECT_EQ(spin->geometry(), QRect(r.x() + r.width() - w, r.y(), w, r.height()));

    auto* board = dlg->Item<QLineEdit>(kBoard);
    auto* boardSpin = dlg->Item<ui::SpinButtonCtrl>(kBoardSpin);
    ASSERT_TRUE(board && boardSpin);
    r = dlg->MapDialogRect(50, 25, 40, 12);
    // With UDS_ALIGNLEFT the spin button takes the left w pixels and the edit starts after it. Its
    // template position 120, 30 plays no part.
    EXPECT_EQ(boardSpin->geometry(), QRect(r.x(), r.y(), w, r.height()));
    EXPECT_EQ(board->geometry(), QRect(r.x() + w, r.y(), r.width() - w, r.height()));
    EXPECT_TRUE(boardSpin->isHidden());
    EXPECT_FALSE(boardSpin->isEnabled());
    EXPECT_TRUE(board->text().isEmpty()); // no UDS_SETBUDDYINT
}

TEST_F(SpinFixture, ArrowKeysStepWithinTheRange)
{
    // SetPos returns the previous position, here the lower limit 1.
    EXPECT_EQ(spin->SetPos(124), 1);
    EXPECT_EQ(edit->text(), "124");
    EXPECT_TRUE(deltas.empty()); // set by the program
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "125");
    EXPECT_EQ(spin->GetPos(), 125);
    // The first key steps from 124 to 125. The other two are stopped by the limit but still
    // notify, with 125 as their starting position.
    EXPECT_EQ(deltas, (std::vector<std::pair<int, int>>{{124, 1}, {125, 1}, {125, 1}}));

    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(spin->GetPos(), 124);
    spin->SetPos(1);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), "1");

    // The arrows themselves.
    dlg->show();
    // The mouse clicks need a window that is really on screen; the key clicks above are sent
    // straight to the edit.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dlg));
    QToolButton* up = ArrowAt(1);
    QToolButton* down = ArrowAt(spin->height() - 2);
    ASSERT_TRUE(up && down);
    QTest::mouseClick(up, Qt::LeftButton);
    QTest::mouseClick(up, Qt::LeftButton);
    // Two clicks from 1 give 3, and the click on the lower arrow then gives 2.
    EXPECT_EQ(edit->text().toStdString(), "3");
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(spin->GetPos(), 2);
}

TEST_F(SpinFixture, TypedDigitsAreThePosition)
{
    spin->SetPos(5);
    edit->clear();
    QTest::keyClicks(edit, "42");
    // Starts as true, so the false expected below must have been written by GetPos.
    bool error = true;
    EXPECT_EQ(spin->GetPos(&error), 42);
    EXPECT_FALSE(error);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "43");

    // Beyond the range or empty: an error and the last position; the text stays.
    for (const char* typed : {"200", "0", ""}) {
        edit->setText(typed);
        // 43 stays the last valid position through all three rounds: 200 is above 125, 0 is below
        // 1, and an empty text is no number.
        EXPECT_EQ(spin->GetPos(&error), 43) << typed;
        EXPECT_TRUE(error) << typed;
        EXPECT_EQ(edit->text(), typed);
    }
}

TEST_F(SpinFixture, RangeAndWrap)
{
    int lower = 0, upper = 0;
    spin->GetRange(lower, upper);
    EXPECT_EQ(std::make_pair(lower, upper), std::make_pair(1, 125));
    spin->SetPos(300);
    EXPECT_EQ(spin->GetPos(), 125);
    // An upside-down range: up counts down.
    spin->SetRange32(4, 1);
    // The old position 125 lies outside the new range and is pulled to its nearer end, 4.
    EXPECT_EQ(spin->GetPos(), 4);
    spin->Step(1);
    EXPECT_EQ(spin->GetPos(), 3);
    // With 4 as the lower and 1 as the upper end, a step of 1 moves towards 1 and is reported as
    // -1.
    EXPECT_EQ(deltas.back(), std::make_pair(4, -1));

    auto* boardSpin = dlg->Item<ui::SpinButtonCtrl>(kBoardSpin);
    // This spin button has UDS_WRAP: up from 4 continues at 1, and down from 1 at 4.
    boardSpin->SetRange(1, 4);
    boardSpin->SetPos(4);
    boardSpin->Step(1);
    EXPECT_EQ(boardSpin->GetPos(), 1);
    boardSpin->Step(-1);
    EXPECT_EQ(boardSpin->GetPos(), 4);
}

// The edit loses the focus while the dialog goes: no handler runs then.
TEST_F(SpinFixture, DialogGoesWithTheFocusInTheBuddy)
{
    int calls = 0;
    dlg->OnNotify(kAddress, ui::EN_KILLFOCUS, [&] { ++calls; });
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dlg));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Up);
    // Without the focus in the edit, destroying the dialog would cause no focus loss and the test
    // would prove nothing.
    ASSERT_TRUE(edit->hasFocus());
    dlg.reset();
    EXPECT_EQ(calls, 0);
}
