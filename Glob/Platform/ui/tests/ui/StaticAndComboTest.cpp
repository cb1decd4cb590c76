/*
 * Builds one dialog with static controls and combo boxes of many styles and checks which Qt widget
 * properties result. SetUp first puts the test resource module into the global resource chain,
 * because the pictures named in the template are looked up there, and then parses the template and
 * creates the dialog. The tests compare widget geometry with Mapped, which converts template units
 * to pixels through the same dialog. The chain is emptied before and after each test, so that no
 * module stays behind for another one.
 */
#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"

#include "platform/ui/QtTestApp.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

// Defined elsewhere with C linkage; the declaration has to match it for the linker to find the
// function.
extern "C" bool InitResTestModule(const char* code, const char* modulePath);

namespace {

constexpr const char* kDialog = R"(<resources>
  <dialog id="600" caption="Bilder" font="MS Sans Serif" size="8" style="WS_POPUP | WS_CAPTION"
          x="0" y="0" cx="240" cy="160">
    <control id="100" class="STATIC" text="#132" style="SS_BITMAP" x="7" y="7" cx="40" cy="30"/>
    <control id="101" class="STATIC" text="132" style="SS_ICON" x="50" y="7" cx="40" cy="30"/>
    <control id="102" class="STATIC" text="#132" style="SS_BITMAP | SS_CENTERIMAGE" x="95" y="7" cx="40" cy="30"/>
    <control id="103" class="STATIC" text="#999" style="SS_BITMAP" x="140" y="7" cx="40" cy="30"/>
    <control id="104" class="STATIC" style="SS_ETCHEDHORZ" x="7" y="40" cx="200" cy="1"/>
    <control id="105" class="STATIC" style="SS_ETCHEDVERT" x="210" y="7" cx="1" cy="40"/>
    <control id="106" class="STATIC" style="SS_ETCHEDFRAME" x="7" y="45" cx="100" cy="20"/>
    <control id="107" class="STATIC" style="SS_BLACKFRAME | NOT WS_VISIBLE" x="110" y="45" cx="20" cy="20"/>
    <control id="108" class="STATIC" style="SS_GRAYRECT | WS_DISABLED" x="135" y="45" cx="20" cy="20"/>
    <control id="109" class="STATIC" text="&amp;Wert" style="SS_SUNKEN" x="160" y="45" cx="40" cy="10"/>
    <control id="110" class="COMBOBOX" style="CBS_DROPDOWNLIST | WS_VSCROLL" x="7" y="70" cx="80" cy="80"/>
    <control id="111" class="COMBOBOX" style="CBS_DROPDOWN | WS_VSCROLL" x="100" y="70" cx="80" cy="12"/>
    <control id="112" class="COMBOBOX" style="CBS_SIMPLE" x="190" y="70" cx="45" cy="60"/>
    <control id="113" class="STATIC" text="Ein Text, der nicht in eine Zeile passt" x="7" y="135" cx="50" cy="20"/>
    <control id="114" class="STATIC" text="Ein Text in einer Zeile" style="0xC" x="60" y="135" cx="50" cy="10"/>
    <control id="115" class="STATIC" text="Mitte" style="0x1" x="120" y="135" cx="50" cy="10"/>
  </dialog>
</resources>)";

struct StaticFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        // The chain is a single instance for the whole process and may still hold modules from
        // earlier tests.
        res::ResourceChain::Instance().Clear();
        ASSERT_TRUE(InitResTestModule("GR", nullptr)); // bitmap 132: 2 x 2, red and white
        std::string error;
        module = res::ResourceModule::Parse(kDialog, &error);
        ASSERT_TRUE(module) << error;
        // Comes after the test module is in the chain, so that bitmap 132 can be found while the
        // controls are created.
        dlg.emplace(*module->FindDialog(600));
    }
    void TearDown() override { res::ResourceChain::Instance().Clear(); }

    // The conversion needs a dialog, so this can be used only once SetUp has created dlg.
    QRect Mapped(int x, int y, int cx, int cy) const { return dlg->MapDialogRect(x, y, cx, cy); }

    std::shared_ptr<const res::ResourceModule> module;
    std::optional<ui::Dialog> dlg;
};

} // namespace

TEST_F(StaticFixture, PicturesAsLargeAsTheBitmap)
{
    // The two controls name the same picture as "#132" with SS_BITMAP and as "132" with SS_ICON;
    // both forms must lead to it.
    for (int id : {100, 101}) {
        auto* l = dlg->Item<QLabel>(id);
        ASSERT_TRUE(l) << id;
        ASSERT_FALSE(l->pixmap().isNull()) << id;
        // The label shrinks from the 40 x 30 template units to the 2 x 2 pixels of the bitmap.
        // Only its top left corner stays where the template puts it.
        EXPECT_EQ(l->size(), QSize(2, 2)) << id;
        QImage image = l->pixmap().toImage();
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red)) << id;
        EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white)) << id;
    }
    EXPECT_EQ(dlg->GetDlgItem(100)->pos(), Mapped(7, 7, 40, 30).topLeft());
    // Centred in the template rectangle; a missing bitmap shows nothing.
    auto* centred = dlg->Item<QLabel>(102);
    // SS_CENTERIMAGE keeps the full template rectangle and centres the picture inside it.
    EXPECT_EQ(centred->geometry(), Mapped(95, 7, 40, 30));
    EXPECT_EQ(centred->alignment(), Qt::AlignCenter);
    auto* missing = dlg->Item<QLabel>(103);
    EXPECT_TRUE(missing->pixmap().isNull());
    // The text "#999" names a resource, so it must not appear as a caption when the picture is
    // missing.
    EXPECT_TRUE(missing->text().isEmpty());
    EXPECT_EQ(missing->geometry(), Mapped(140, 7, 40, 30));
}

// Left, centred and right texts wrap at word breaks; "left, no word wrap"
// does not.
TEST_F(StaticFixture, TextsWrapAsOnWindows)
{
    for (int id : {109, 113, 115}) {
        auto* l = dlg->Item<QLabel>(id);
        ASSERT_TRUE(l) << id;
        EXPECT_TRUE(l->wordWrap()) << id;
    }
    ASSERT_TRUE(dlg->Item<QLabel>(114));
    // Control 114 carries the style as the number 0xC, which turns wrapping off although its text
    // is longer than one word.
    EXPECT_FALSE(dlg->Item<QLabel>(114)->wordWrap());
    // The mask drops the vertical part of the alignment, which is not under test here.
    EXPECT_EQ(dlg->Item<QLabel>(115)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST_F(StaticFixture, EtchedLinesAndFrames)
{
    const struct {
        int id;
        QFrame::Shape shape;
        QFrame::Shadow shadow;
        QRect rect;
    } cases[] = {
        {104, QFrame::HLine, QFrame::Sunken, Mapped(7, 40, 200, 1)},
        {105, QFrame::VLine, QFrame::Sunken, Mapped(210, 7, 1, 40)},
        {106, QFrame::Box, QFrame::Sunken, Mapped(7, 45, 100, 20)},
        {107, QFrame::Box, QFrame::Plain, Mapped(110, 45, 20, 20)},
        {109, QFrame::Panel, QFrame::Sunken, Mapped(160, 45, 40, 10)},
    };
    for (const auto& c : cases) {
        auto* f = dlg->Item<QFrame>(c.id);
        ASSERT_TRUE(f) << c.id;
        EXPECT_EQ(f->frameShape(), c.shape) << c.id;
        EXPECT_EQ(f->frameShadow(), c.shadow) << c.id;
        EXPECT_EQ(f->geometry(), c.rect) << c.id;
    }
    // A plain QFrame is drawn in the WindowText colour, so this is what makes the frame black.
    EXPECT_EQ(dlg->Item<QFrame>(107)->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The dialog is never shown in this test, so isVisible() would be false for each control.
    // isHidden() tells whether the control itself was hidden.
    EXPECT_TRUE(dlg->GetDlgItem(107)->isHidden());
    auto* rect = dlg->Item<QFrame>(108);
    EXPECT_TRUE(rect->autoFillBackground());
    EXPECT_FALSE(rect->isEnabled());
    // The XML text is "&Wert"; the ampersand that marks the shortcut is not part of the text
    // returned.
    EXPECT_EQ(dlg->GetDlgItemText(109), "Wert");
}

TEST_F(StaticFixture, ComboBoxIsOneLineAndItsListAsTallAsTheTemplate)
{
    auto* list = dlg->Item<QComboBox>(110);
    ASSERT_TRUE(list);
    QRect r = Mapped(7, 70, 80, 80);
    // The closed combo box is one line high. The rest of the template height is meant for the list
    // that drops down.
    int field = list->sizeHint().height();
    EXPECT_LT(field, r.height());
    EXPECT_EQ(list->geometry(), QRect(r.x(), r.y(), r.width(), field));
    EXPECT_FALSE(list->isEditable());
    for (int i = 0; i < 40; ++i)
        dlg->AddItem(110, "Eintrag " + std::to_string(i));
    // The row height can be asked for only once there are entries. Forty of them are more than the
    // list can show, so its height is set by the limit.
    int row = list->view()->sizeHintForRow(0);
    ASSERT_GT(row, 0);
    // Only whole rows count. With a template height of 130 pixels, a field of 24 and rows of 16,
    // (130 - 24) / 16 gives 6.
    EXPECT_EQ(list->maxVisibleItems(), (r.height() - field) / row);
    EXPECT_GT(list->maxVisibleItems(), 3);

    // The dropped-down list shows that many rows and ends within the template rectangle.
    dlg->move(50, 50);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dlg));
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(view->isVisible());
    int shown = view->viewport()->height() / row;
    EXPECT_EQ(shown, list->maxVisibleItems());
    QRect popup = view->window()->geometry();
    // The popup is a window of its own in global coordinates, so the rectangle's bottom is mapped
    // to them first. One row of tolerance is allowed.
    EXPECT_LE(popup.bottom(), dlg->mapToGlobal(r.bottomLeft()).y() + row);
    list->hidePopup();

    // A template one line high still drops down one row; a simple combo box keeps its height.
    auto* edit = dlg->Item<QComboBox>(111);
    EXPECT_TRUE(edit->isEditable());
    EXPECT_TRUE(edit->currentText().isEmpty());
    // The template height of 12 units leaves no whole row below the field, so the count is raised
    // to one.
    EXPECT_EQ(edit->maxVisibleItems(), 1);
    auto* simple = dlg->Item<QComboBox>(112);
    EXPECT_TRUE(simple->isEditable());
    // CBS_SIMPLE is the exception to the one-line rule: the control keeps the whole template
    // rectangle.
    EXPECT_EQ(simple->geometry(), Mapped(190, 70, 45, 60));
}
