/*
 * Checks ui::TreeCtrl as a tree addressed by handles: inserting, walking, selecting, expanding,
 * sorting, deleting, editing labels and drawing branches. Fill builds a three-level tree whose
 * item data encode the position, and FindByData turns such a number back into a handle by using
 * the control's own navigation calls. Record stores notifications in seen, while handlers added
 * with OnNotify can also answer through SetNotifyResult. Several tests run the same action once by
 * program and once by mouse or key, because the notifications differ. Recording usually starts
 * after the setup steps, so that these leave no entries.
 */
#include "platform/res/Resources.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

#include "platform/ui/ControlFixture.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using ui::HTREEITEM;

constexpr int kTree = 101, kEditTree = 102;

// Only tree 102 has TVS_EDITLABELS, so the label test can use 101 as the tree without it. The
// class name is written in two cases and must be recognised in both.
constexpr char kXml[] = R"(<resources>
  <dialog id="1" caption="Baum" style="WS_POPUP | WS_CAPTION" cx="240" cy="160">
    <control id="101" class="SysTreeView32" text="Tree1"
             style="TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP | WS_BORDER | WS_TABSTOP"
             x="4" y="4" cx="110" cy="150"/>
    <control id="102" class="systreeview32" style="TVS_EDITLABELS | WS_BORDER | WS_TABSTOP"
             x="120" y="4" cx="110" cy="150"/>
  </dialog>
</resources>)";

// One colour for each image, at the index the image gets in the list, so that an icon can be told
// by its pixels.
const QRgb kColours[] = {qRgb(0, 0, 128), qRgb(0, 128, 0), qRgb(255, 255, 0)};

// Closed folder, open folder, leaf; red is the mask colour.
ui::ImageList FolderImages()
{
    // A strip of three pictures side by side: x / 16 is 0 for columns 0 to 15, 1 up to 31 and 2 up
    // to 47. The top row of each is red and becomes transparent through the mask colour.
    QImage strip(48, 16, QImage::Format_RGB32);
    for (int x = 0; x < 48; ++x)
        for (int y = 0; y < 16; ++y)
            strip.setPixel(x, y, y == 0 ? qRgb(255, 0, 0) : kColours[x / 16]);
    ui::ImageList list(16, 16);
    // One call adds three images, since the 48-pixel strip is cut into pieces of the list's width,
    // 16.
    list.Add(strip, QColor(255, 0, 0));
    return list;
}

struct TreeFixture : uitest::ControlFixture<ui::TreeCtrl> {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Build(kXml));
        tree = dlg->Item<ui::TreeCtrl>(kTree);
        // The label test fetches the second tree by its id, so here it is enough to check that it
        // exists.
        ASSERT_TRUE(tree);
        ASSERT_TRUE(dlg->Item<ui::TreeCtrl>(kEditTree));
    }

    // Archive, three sub-archives, two measuring points each; the item data
    // are 1, 10 + i and 100 + 10 * i + j.
    void Fill(ui::TreeCtrl& t)
    {
        // Image 0 is shown normally and image 1 while the item is selected. The root handle is
        // kept in the fixture for the tests to start from.
        root = t.InsertItem("Archiv", 0, 1);
        t.SetItemData(root, 1);
        for (int i = 1; i <= 3; ++i) {
            HTREEITEM sub = t.InsertItem("Teilarchiv Nr.0" + std::to_string(i), 0, 1, root);
            t.SetItemData(sub, 10 + i);
            for (int j = 1; j <= 2; ++j) {
                HTREEITEM mp = t.InsertItem("Messpunkt " + std::to_string(i) + "." + std::to_string(j),
                                            2, 2, sub);
                // Point j of sub-archive i gets 100 + 10 * i + j: "Messpunkt 3.2" has 132 and its
                // parent 13. All ten numbers differ, so a search by number finds one item at most.
                t.SetItemData(mp, 100 + 10 * i + j);
            }
        }
    }

    // Walks the tree by its own calls.
    HTREEITEM FindByData(HTREEITEM first, uintptr_t data) const
    {
        // Goes depth first: an item, then its children, then its next sibling. The recursion ends
        // by itself, because the loop does nothing for a null handle. Siblings before first are
        // not searched.
        for (HTREEITEM h = first; h; h = tree->GetNextSiblingItem(h)) {
            if (tree->GetItemData(h) == data)
                return h;
            if (HTREEITEM found = FindByData(tree->GetChildItem(h), data))
                return found;
        }
        return nullptr;
    }

    // Gives viewport coordinates. The parents must be expanded first, as an item inside a closed
    // branch has no rectangle to click on.
    QPoint Centre(HTREEITEM h) const { return tree->visualItemRect(tree->Find(h)).center(); }

    ui::TreeCtrl* tree = nullptr;
    HTREEITEM root = nullptr;
};

} // namespace

TEST_F(TreeFixture, ThreeLevelsWithImagesAndItemData)
{
    tree->SetImageList(FolderImages());
    Fill(*tree);
    // One root, three sub-archives and 3 * 2 points make 10.
    EXPECT_EQ(tree->GetCount(), 10u);
    EXPECT_EQ(tree->GetRootItem(), root);
    EXPECT_EQ(tree->GetParentItem(root), nullptr);
    EXPECT_EQ(tree->GetNextSiblingItem(root), nullptr);

    std::vector<std::string> texts;
    for (HTREEITEM sub = tree->GetChildItem(root); sub; sub = tree->GetNextSiblingItem(sub)) {
        EXPECT_EQ(tree->GetParentItem(sub), root);
        texts.push_back(tree->GetItemText(sub));
        for (HTREEITEM mp = tree->GetChildItem(sub); mp; mp = tree->GetNextSiblingItem(mp)) {
            EXPECT_EQ(tree->GetParentItem(mp), sub);
            EXPECT_FALSE(tree->ItemHasChildren(mp));
            texts.push_back(tree->GetItemText(mp));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Teilarchiv Nr.01", "Messpunkt 1.1", "Messpunkt 1.2",
                                               "Teilarchiv Nr.02", "Messpunkt 2.1", "Messpunkt 2.2",
                                               "Teilarchiv Nr.03", "Messpunkt 3.1", "Messpunkt 3.2"}));

    // 132 stands for i = 3 and j = 2, so the parent must carry 10 + 3 = 13.
    HTREEITEM mp = FindByData(root, 132);
    ASSERT_TRUE(mp);
    EXPECT_EQ(tree->GetItemText(mp), "Messpunkt 3.2");
    EXPECT_EQ(tree->GetItemData(tree->GetParentItem(mp)), 13u);
    // Neither value is a valid index, so both must have been written by GetItemImage.
    int image = -1, selected = -1;
    ASSERT_TRUE(tree->GetItemImage(mp, image, selected));
    EXPECT_EQ(image, 2);
    EXPECT_EQ(selected, 2);

    // The item shows its image from the list, and its selected image when
    // selected.
    const ui::ImageList* list = tree->GetImageList();
    ASSERT_TRUE(list);
    QIcon icon = tree->Find(root)->icon(0);
    // The icon carries both images: Qt's Normal mode gives the item's image 0 and Selected mode
    // its selected image 1.
    EXPECT_EQ(icon.pixmap(16, QIcon::Normal).toImage(), list->GetImage(0).toImage());
    EXPECT_EQ(icon.pixmap(16, QIcon::Selected).toImage(), list->GetImage(1).toImage());
    EXPECT_EQ(tree->Find(mp)->icon(0).pixmap(16).toImage(), list->GetImage(2).toImage());
    ASSERT_TRUE(tree->SetItemImage(mp, 1, 0));
    // The new number must also reach the icon that is already shown, not just the stored value.
    EXPECT_EQ(tree->Find(mp)->icon(0).pixmap(16).toImage(), list->GetImage(1).toImage());
}

TEST_F(TreeFixture, InsertFirstLastOrAfterASibling)
{
    Fill(*tree);
    HTREEITEM sub2 = FindByData(root, 12);
    // This overload takes no image numbers: text, parent, and the place among the siblings.
    // Without a place the item goes to the end, as "letztes" shows.
    HTREEITEM first = tree->InsertItem("erstes", root, ui::TVI_FIRST);
    HTREEITEM after = tree->InsertItem("nach 2", root, sub2);
    HTREEITEM last = tree->InsertItem("letztes", root);
    std::vector<std::string> order;
    for (HTREEITEM h = tree->GetChildItem(root); h; h = tree->GetNextSiblingItem(h))
        order.push_back(tree->GetItemText(h));
    // "nach 2" follows the item given as its predecessor and pushes "Teilarchiv Nr.03" back.
    EXPECT_EQ(order, (std::vector<std::string>{"erstes", "Teilarchiv Nr.01", "Teilarchiv Nr.02",
                                               "nach 2", "Teilarchiv Nr.03", "letztes"}));
    EXPECT_EQ(tree->GetPrevSiblingItem(after), sub2);
    EXPECT_EQ(tree->GetNextSiblingItem(last), nullptr);
    EXPECT_EQ(tree->GetPrevSiblingItem(first), nullptr);
    // A new top-level item after the root.
    HTREEITEM top = tree->InsertItem("Gruppe", ui::TVI_ROOT, ui::TVI_LAST);
    EXPECT_EQ(tree->GetNextSiblingItem(root), top);
    EXPECT_EQ(tree->GetParentItem(top), nullptr);

    // Refused: an "after" item under another parent, a deleted parent.
    EXPECT_EQ(tree->InsertItem("falsch", root, FindByData(root, 111)), nullptr);
    ASSERT_TRUE(tree->DeleteItem(top));
    // The handle of the deleted item is no longer known, so nothing is inserted and null comes
    // back.
    EXPECT_EQ(tree->InsertItem("weg", top), nullptr);
}

TEST_F(TreeFixture, SelectingByItemDataNotifiesOnce)
{
    Fill(*tree);
    Record(kTree, {ui::TVN_SELCHANGING, ui::TVN_SELCHANGED, ui::TVN_ITEMEXPANDED});
    HTREEITEM mp = FindByData(root, 121);
    ASSERT_TRUE(mp);
    ASSERT_TRUE(tree->SelectItem(mp));
    std::vector<Seen> selection;
    // Selecting a hidden item also opens its parents. Expansion notices are taken out here, so the
    // test makes no claim about them and counts only the selection pair.
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(selection),
                 [](const Seen& s) { return s.code != ui::TVN_ITEMEXPANDED; });
    ASSERT_EQ(selection.size(), 2u);
    EXPECT_EQ(selection[0].code, ui::TVN_SELCHANGING);
    EXPECT_EQ(selection[1].code, ui::TVN_SELCHANGED);
    const ui::TreeNotify& n = selection[1].n;
    EXPECT_EQ(n.itemNew, mp);
    // Nothing was selected before, so there is no old item.
    EXPECT_EQ(n.itemOld, nullptr);
    // A selection made by the program is marked as neither mouse nor keyboard.
    EXPECT_EQ(n.action, ui::TVC_UNKNOWN);
    EXPECT_EQ(tree->GetSelectedItem(), mp);
    EXPECT_EQ(tree->GetItemState(mp, ui::TVIS_SELECTED), ui::TVIS_SELECTED);
    // Its closed parents opened to show it.
    EXPECT_EQ(tree->GetItemState(tree->GetParentItem(mp), ui::TVIS_EXPANDED), ui::TVIS_EXPANDED);
    EXPECT_EQ(tree->GetItemState(root, ui::TVIS_EXPANDED), ui::TVIS_EXPANDED);

    // Selecting it again changes nothing; a stale handle is refused.
    seen.clear();
    // Selecting the current item counts as success although no notification is sent.
    EXPECT_TRUE(tree->SelectItem(mp));
    EXPECT_TRUE(seen.empty());
    // An invented number that never came from InsertItem; the control must refuse it without using
    // it as a pointer.
    EXPECT_FALSE(tree->SelectItem(reinterpret_cast<HTREEITEM>(uintptr_t{4711})));
    EXPECT_EQ(tree->GetSelectedItem(), mp);
}

TEST_F(TreeFixture, TheUserSelectsByMouseAndKeyboard)
{
    Fill(*tree);
    // The sub-archives must be visible to be clicked. They stay closed themselves, so they lie in
    // adjacent rows.
    tree->Expand(root, ui::TVE_EXPAND);
    Record(kTree, {ui::TVN_SELCHANGING, ui::TVN_SELCHANGED});
    // The focus without a selection selects the first item, as on Windows.
    Show();
    tree->setFocus();
    ASSERT_TRUE(tree->hasFocus());
    // Taking the focus goes through the ordinary selection path, so the handlers get the usual
    // pair of notifications.
    EXPECT_EQ(tree->GetSelectedItem(), root);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].code, ui::TVN_SELCHANGED);
    EXPECT_EQ(seen[1].n.itemNew, root);

    seen.clear();
    HTREEITEM sub1 = FindByData(root, 11), sub2 = FindByData(root, 12);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(sub2));
    ASSERT_EQ(tree->GetSelectedItem(), sub2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back().code, ui::TVN_SELCHANGED);
    EXPECT_EQ(seen.back().n.itemNew, sub2);
    EXPECT_EQ(seen.back().n.action, ui::TVC_BYMOUSE);

    seen.clear();
    // With the first sub-archive closed, the row above the second is the first itself and not one
    // of its points.
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(tree->GetSelectedItem(), sub1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, ui::TVN_SELCHANGING);
    EXPECT_EQ(seen[1].code, ui::TVN_SELCHANGED);
    EXPECT_EQ(seen[1].n.itemOld, sub2);
    EXPECT_EQ(seen[1].n.itemNew, sub1);
    EXPECT_EQ(seen[1].n.action, ui::TVC_BYKEYBOARD);
}

TEST_F(TreeFixture, ARefusedChangeKeepsTheSelection)
{
    Fill(*tree);
    tree->Expand(root, ui::TVE_EXPAND);
    HTREEITEM sub1 = FindByData(root, 11), sub3 = FindByData(root, 13);
    // Selected before the refusing handler is registered, which would otherwise reject this change
    // too.
    ASSERT_TRUE(tree->SelectItem(sub1));
    Show();
    Record(kTree, {ui::TVN_SELCHANGED});
    // A result other than 0 refuses the change. TVN_SELCHANGED must then stay away, so only that
    // one is recorded.
    dlg->OnNotify(kTree, ui::TVN_SELCHANGING, [this] { tree->SetNotifyResult(1); });

    // The refusal is tried on all three ways to change a selection: by the program, by mouse and
    // by key.
    EXPECT_FALSE(tree->SelectItem(sub3));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(sub3));
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(tree->GetSelectedItem(), sub1);
    // Nothing else looks selected either.
    ASSERT_EQ(tree->selectedItems().size(), 1);
    // Compares Qt's own selection with the control's, because a refused click could leave the two
    // apart.
    EXPECT_EQ(tree->selectedItems()[0], tree->Find(sub1));
}

TEST_F(TreeFixture, DeletingAParentDeletesItsChildren)
{
    Fill(*tree);
    HTREEITEM sub1 = FindByData(root, 11);
    // The handles are collected before the deletion, because a deleted item can no longer lead to
    // its children or siblings.
    std::vector<HTREEITEM> gone{sub1};
    for (HTREEITEM h = tree->GetChildItem(sub1); h; h = tree->GetNextSiblingItem(h))
        gone.push_back(h);
    ASSERT_EQ(gone.size(), 3u);
    // The selected item lies inside the branch to be deleted, so the deletion has to give up or
    // move the selection.
    ASSERT_TRUE(tree->SelectItem(gone[2]));
    Record(kTree, {ui::TVN_SELCHANGED});

    ASSERT_TRUE(tree->DeleteItem(sub1));
    // The sub-archive and its two points go: 10 - 3 = 7.
    EXPECT_EQ(tree->GetCount(), 7u);
    for (HTREEITEM h : gone) {
        EXPECT_FALSE(tree->ItemExists(h));
        // Stale handles are harmless in each call: they give an empty text, 0, null or false.
        EXPECT_EQ(tree->GetItemText(h), "");
        EXPECT_EQ(tree->GetItemData(h), 0u);
        EXPECT_EQ(tree->GetParentItem(h), nullptr);
        EXPECT_FALSE(tree->SelectItem(h));
        EXPECT_FALSE(tree->DeleteItem(h));
    }
    EXPECT_EQ(FindByData(root, 111), nullptr);
    EXPECT_EQ(FindByData(root, 112), nullptr);
    EXPECT_EQ(tree->GetItemText(tree->GetChildItem(root)), "Teilarchiv Nr.02");

    // The selection moved to a living item, and the handler was told which.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().n.itemNew, tree->GetSelectedItem());
    // An empty selection would be acceptable too; what must not remain is a handle of a deleted
    // item.
    EXPECT_TRUE(!tree->GetSelectedItem() || tree->ItemExists(tree->GetSelectedItem()));

    // New items get new handles.
    HTREEITEM fresh = tree->InsertItem("neu", root);
    // If a handle were reused, someone still holding the old one would silently reach the new
    // item.
    for (HTREEITEM h : gone)
        EXPECT_NE(fresh, h);
    tree->DeleteAllItems();
    EXPECT_EQ(tree->GetCount(), 0u);
    EXPECT_FALSE(tree->ItemExists(root));
    EXPECT_EQ(tree->GetRootItem(), nullptr);
}

TEST_F(TreeFixture, TheUserExpandsWithNotificationsTheProgramWithout)
{
    tree->SetImageList(FolderImages());
    Fill(*tree);
    HTREEITEM sub2 = FindByData(root, 12);
    // The configuration frame's rule: the open folder while expanded.
    int expanding = 0;
    // Image 1 is set for both states when the item opens and image 0 when it closes. As this runs
    // on the "expanding" notification, the image changes before the expansion is complete.
    dlg->OnNotify(kTree, ui::TVN_ITEMEXPANDING, [&] {
        ++expanding;
        const ui::TreeNotify& n = tree->Notification();
        int image = n.action == ui::TVE_EXPAND ? 1 : 0;
        tree->SetItemImage(n.itemNew, image, image);
    });
    Record(kTree, {ui::TVN_ITEMEXPANDED});

    ASSERT_TRUE(tree->Expand(root, ui::TVE_EXPAND));
    EXPECT_EQ(tree->GetItemState(root, ui::TVIS_EXPANDED), ui::TVIS_EXPANDED);
    // Toggling the open item closes it, and the next call opens it again, so root is open for the
    // user's part below.
    ASSERT_TRUE(tree->Expand(root, ui::TVE_TOGGLE));
    EXPECT_EQ(tree->GetItemState(root, ui::TVIS_EXPANDED), 0u);
    ASSERT_TRUE(tree->Expand(root, ui::TVE_EXPAND));
    // The three calls above came from the program and notified nobody, so the handler has not
    // changed the images either.
    EXPECT_EQ(expanding, 0);
    EXPECT_TRUE(seen.empty());

    Show();
    // The parent is already open, so this selection opens nothing and adds no entry to seen before
    // the key is pressed.
    ASSERT_TRUE(tree->SelectItem(sub2));
    // The right arrow key opens the selected item and the left one closes it. Both count as user
    // actions and do notify.
    QTest::keyClick(tree, Qt::Key_Right);
    EXPECT_EQ(tree->GetItemState(sub2, ui::TVIS_EXPANDED), ui::TVIS_EXPANDED);
    EXPECT_EQ(expanding, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].n.itemNew, sub2);
    EXPECT_EQ(seen[0].n.action, ui::TVE_EXPAND);
    int image = -1, selected = -1;
    tree->GetItemImage(sub2, image, selected);
    EXPECT_EQ(image, 1);
    QTest::keyClick(tree, Qt::Key_Left);
    EXPECT_EQ(tree->GetItemState(sub2, ui::TVIS_EXPANDED), 0u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].n.action, ui::TVE_COLLAPSE);
    tree->GetItemImage(sub2, image, selected);
    // The collapse went through the same handler, which put image 0 back.
    EXPECT_EQ(image, 0);
}

TEST_F(TreeFixture, ARightClickNotifiesAndSelectsNothing)
{
    Fill(*tree);
    tree->Expand(root, ui::TVE_EXPAND);
    HTREEITEM sub3 = FindByData(root, 13);
    ASSERT_TRUE(tree->SelectItem(root));
    Show();
    Record(kTree, {ui::NM_RCLICK, ui::TVN_SELCHANGED});
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, Centre(sub3));
    // A single entry: the right click was reported, and no change of selection came with it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, ui::NM_RCLICK);
    // The point in the notification can be passed to HitTest as it is, so a handler can find the
    // item under the mouse even though it is not selected.
    EXPECT_EQ(tree->HitTest(seen[0].n.point), sub3);
    EXPECT_EQ(tree->GetSelectedItem(), root);
    // Two pixels above the bottom edge, below the four visible rows, there is no item to hit.
    EXPECT_EQ(tree->HitTest(QPoint(5, tree->viewport()->height() - 2)), nullptr);
}

TEST_F(TreeFixture, SortingChildrenSortsOneLevelByText)
{
    HTREEITEM top = tree->InsertItem("Archiv");
    // The grandchildren are inserted as "z" and then "y". If the sort went one level too deep,
    // they would read "yz".
    for (const char* name : {"b", "A", "c"}) {
        HTREEITEM h = tree->InsertItem(name, top);
        tree->InsertItem("z", h);
        tree->InsertItem("y", h);
    }
    ASSERT_TRUE(tree->SortChildren(top));
    std::vector<std::string> order;
    for (HTREEITEM h = tree->GetChildItem(top); h; h = tree->GetNextSiblingItem(h)) {
        order.push_back(tree->GetItemText(h));
        HTREEITEM first = tree->GetChildItem(h);
        // Joins the two grandchildren, so one list shows both the new order of the children and
        // the unchanged order below them.
        order.push_back(tree->GetItemText(first) + tree->GetItemText(tree->GetNextSiblingItem(first)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A", "zy", "b", "zy", "c", "zy"}));
}

namespace {

struct LabelCase {
    const char* name;
    int control;
    // The two answers work in opposite ways: a begin answer other than 0 prevents the editing,
    // while an end answer other than 0 accepts the new text.
    int beginAnswer, endAnswer;
    bool escape;
    bool editorOpens;
    // The notifications expected, in order; empty where the style already rules out editing.
    std::vector<unsigned> codes;
    const char* text; // afterwards
};

} // namespace

TEST_F(TreeFixture, LabelEditsOnlyWithTheStyleAndAsTheHandlerAnswers)
{
    const LabelCase cases[] = {
        {"without the style", kTree, 0, 1, false, false, {}, "Archiv"},
        {"accepted", kEditTree, 0, 1, false, true,
         {ui::TVN_BEGINLABELEDIT, ui::TVN_ENDLABELEDIT}, "Neu"},
        {"end refused", kEditTree, 0, 0, false, true,
         {ui::TVN_BEGINLABELEDIT, ui::TVN_ENDLABELEDIT}, "Archiv"},
        {"begin refused", kEditTree, 1, 1, false, false, {ui::TVN_BEGINLABELEDIT}, "Archiv"},
        {"cancelled", kEditTree, 0, 1, true, true,
         {ui::TVN_BEGINLABELEDIT, ui::TVN_ENDLABELEDIT}, "Archiv"},
    };
    Show();
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        auto* t = dlg->Item<ui::TreeCtrl>(c.control);
        // The editable tree serves four of the cases, so each begins again with a single item
        // named "Archiv".
        t->DeleteAllItems();
        HTREEITEM h = t->InsertItem("Archiv");
        std::vector<unsigned> codes;
        // Stays empty when the end handler does not run, and also when it runs without a text.
        std::optional<std::string> endText;
        dlg->OnNotify(c.control, ui::TVN_BEGINLABELEDIT, [&] {
            codes.push_back(ui::TVN_BEGINLABELEDIT);
            EXPECT_EQ(t->Notification().itemNew, h);
            t->SetNotifyResult(c.beginAnswer);
        });
        dlg->OnNotify(c.control, ui::TVN_ENDLABELEDIT, [&] {
            codes.push_back(ui::TVN_ENDLABELEDIT);
            endText = t->Notification().text;
            t->SetNotifyResult(c.endAnswer);
        });
        // The return value tells whether an editor opened: false without the style or after a
        // refused begin.
        EXPECT_EQ(t->EditLabel(h), c.editorOpens);
        auto* editor = t->viewport()->findChild<QLineEdit*>();
        // Opening is judged by visibility, since an editor object that is present but hidden does
        // not count as open.
        ASSERT_EQ(editor != nullptr && editor->isVisible(), c.editorOpens);
        if (editor && c.editorOpens) {
            editor->setText("Neu");
            QTest::keyClick(editor, c.escape ? Qt::Key_Escape : Qt::Key_Return);
            QCoreApplication::processEvents(); // Return commits by a queued call
            // Escape also sends the end notification, but without a text; a handler tells a
            // cancelled edit from an accepted one by that.
            EXPECT_EQ(endText, c.escape ? std::nullopt : std::optional<std::string>("Neu"));
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(t->GetItemText(h), c.text);
        // A closed editor is only marked for later deletion, and processEvents() does not carry
        // that out here. If it stayed, findChild in the next round could return the old editor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor
    }
}

namespace {

// The four trees combine lines and buttons in all ways: both, lines only, buttons only, neither.
// TVS_LINESATROOT is set on each of them, so that top-level items have room for marks too.
constexpr char kStylesXml[] = R"(<resources>
  <dialog id="1" caption="Stile" style="WS_POPUP | WS_CAPTION" cx="340" cy="80">
    <control id="1" class="SysTreeView32" style="TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT" x="0" y="0" cx="80" cy="80"/>
    <control id="2" class="SysTreeView32" style="TVS_HASLINES | TVS_LINESATROOT" x="85" y="0" cx="80" cy="80"/>
    <control id="3" class="SysTreeView32" style="TVS_HASBUTTONS | TVS_LINESATROOT" x="170" y="0" cx="80" cy="80"/>
    <control id="4" class="SysTreeView32" style="TVS_LINESATROOT" x="255" y="0" cx="80" cy="80"/>
  </dialog>
</resources>)";

// Pixels that differ from the background, left of the item's text.
int BranchMarks(ui::TreeCtrl& t, HTREEITEM h)
{
    // Takes a picture of the viewport and looks only at the strip from the left edge to the item's
    // text, in the item's own rows. Branch lines and buttons are drawn there, and each pixel
    // unlike the background adds 1.
    QImage shot = t.viewport()->grab().toImage();
    QRect item = t.visualItemRect(t.Find(h));
    // Must be the colour the tree is filled with, or the empty strip would count as marks.
    QRgb background = t.palette().color(QPalette::Base).rgb();
    int marks = 0;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = 0; x < item.left(); ++x)
            marks += shot.pixel(x, y) != background;
    return marks;
}

using TreeStyleFixture = uitest::ControlFixture<ui::TreeCtrl>;

} // namespace

TEST_F(TreeStyleFixture, LinesAndButtonsAsTheStyleAsks)
{
    struct Case {
        int id;
        bool lineBesideLeaf, buttonOrLineBesideParent;
    };
    // Only lines leave marks beside a leaf, as it has nothing to open. Beside the parent either
    // one is enough, so tree 3 has marks at the parent but none at the leaf.
    const Case cases[] = {{1, true, true}, {2, true, true}, {3, false, true}, {4, false, false}};
    ASSERT_NO_FATAL_FAILURE(Build(kStylesXml));
    ASSERT_NO_FATAL_FAILURE(Show());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto* t = dlg->Item<ui::TreeCtrl>(c.id);
        HTREEITEM parent = t->InsertItem("Gerät");
        HTREEITEM leaf = t->InsertItem("Seite", parent);
        // The leaf needs an open parent; otherwise it has no rectangle and its count would be 0
        // whatever the style.
        t->Expand(parent, ui::TVE_EXPAND);
        // Clears the selection, whose highlight could otherwise colour the strip beside the item
        // and be counted as marks.
        t->SelectItem(nullptr);
        EXPECT_EQ(BranchMarks(*t, leaf) > 0, c.lineBesideLeaf);
        EXPECT_EQ(BranchMarks(*t, parent) > 0, c.buttonOrLineBesideParent);
    }
}
