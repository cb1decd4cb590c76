/*
 * Gives a QTreeWidget the handles, styles and notifications of the Windows tree control. Callers
 * hold numeric handles, which a map turns into items, while each item carries its own handle for
 * the way back. Changes by the user arrive through Qt's virtual methods and signals, and changes
 * by the program through methods such as SelectItem; both report through notifier_. The flags
 * quietSelect_ and quietExpand_ are raised around changes that must not be reported, or not twice.
 * Label edits pass through edit, commitData and closeEditor, which together send one begin and one
 * end notification.
 */
#include "platform/ui/TreeCtrl.h"

#include "platform/res/Resources.h"
#include "platform/ui/Dialog.h"
#include "qt/ItemViewStyle.h"

#include <QCommonStyle>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QTreeWidgetItemIterator>

#include <utility>
#include <vector>

namespace ui {

namespace {

using namespace res::style;

// Item data roles: the caller's value, the handle, and the two image indexes from which ShowImages
// builds the icon.
constexpr int kData = Qt::UserRole, kHandle = Qt::UserRole + 1, kImage = Qt::UserRole + 2,
              kSelectedImage = Qt::UserRole + 3;

// The control sorts children by their texts, case ignored.
class Item : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // sortChildren orders items with this operator, so the rule holds only for items made as this
    // class.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
    }
};

// Branches as Windows draws them: dotted lines (TVS_HASLINES) with plus and
// minus buttons (TVS_HASBUTTONS); buttons without lines are the application
// style's.
class BranchStyle : public QProxyStyle {
public:
    explicit BranchStyle(uint32_t tree) : tree_(tree) {}

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                       const QWidget* w) const override
    {
        const bool buttons = tree_ & TVS_HASBUTTONS, lines = tree_ & TVS_HASLINES;
        // With neither lines nor buttons, both branches are skipped and nothing is drawn.
        if (pe != PE_IndicatorBranch || (buttons && !lines)) {
            QProxyStyle::drawPrimitive(pe, opt, p, w);
        } else if (lines) {
            QStyleOption o(*opt);
            // Without State_Children the common style draws the lines but no plus or minus.
            if (!buttons)
                o.state &= ~State_Children;
            windows_.drawPrimitive(pe, &o, p, w);
        }
    }

private:
    uint32_t tree_;
    QCommonStyle windows_;
};

// The branch's own top item counts as inside; a null item does not.
bool IsInBranch(const QTreeWidgetItem* item, const QTreeWidgetItem* branch)
{
    for (; item; item = item->parent())
        if (item == branch)
            return true;
    return false;
}

// These values name positions and are not in handles_, so they must be sorted out before Find is
// called.
bool IsPlace(HTREEITEM h)
{
    return h == TVI_ROOT || h == TVI_FIRST || h == TVI_LAST;
}

} // namespace

TreeCtrl::TreeCtrl(uint32_t style, QWidget* parent)
    : QTreeWidget(parent), style_(style), notifier_([this](unsigned code) { emit Notified(code); })
{
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* branches = new BranchStyle(style);
    // setStyle does not take ownership, so the tree becomes the parent that deletes the style.
    branches->setParent(this);
    setStyle(branches);
    setRootIsDecorated(style & TVS_LINESATROOT);
    if (!(style & TVS_SHOWSELALWAYS))
        HideSelectionWithoutFocus(*this);
    setEditTriggers((style & TVS_EDITLABELS) ? (SelectedClicked | EditKeyPressed) : NoEditTriggers);
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* i) { Expanded(i, TVE_EXPAND); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* i) { Expanded(i, TVE_COLLAPSE); });
}

// The handle is looked up and never dereferenced, so one that was deleted or never given out
// yields null.
QTreeWidgetItem* TreeCtrl::Find(HTREEITEM item) const
{
    auto it = handles_.find(reinterpret_cast<uintptr_t>(item));
    return it == handles_.end() ? nullptr : it->second;
}

// Null gives a null handle, which lets callers pass on the result of parent() or child()
// unchecked.
HTREEITEM TreeCtrl::Handle(const QTreeWidgetItem* item) const
{
    return item ? reinterpret_cast<HTREEITEM>(
                      static_cast<uintptr_t>(item->data(0, kHandle).toULongLong()))
                : nullptr;
}

HTREEITEM TreeCtrl::InsertItem(const std::string& text, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(text, 0, 0, parent, after);
}

HTREEITEM TreeCtrl::InsertItem(const std::string& text, int image, int selectedImage,
                               HTREEITEM parent, HTREEITEM after)
{
    QTreeWidgetItem* p = invisibleRootItem();
    // Null and TVI_ROOT both mean the top level; any other parent must be a known handle.
    if (parent && parent != TVI_ROOT && !(p = Find(parent)))
        return nullptr;
    // Appending is the default and covers both TVI_LAST and a null after.
    int row = p->childCount();
    if (after == TVI_FIRST) {
        row = 0;
    } else if (after && !IsPlace(after)) {
        QTreeWidgetItem* a = Find(after);
        // The item to insert after must be a direct child of the same parent. parent() is null at
        // the top level, hence the invisible root in its place.
        if (!a || (a->parent() ? a->parent() : invisibleRootItem()) != p)
            return nullptr;
        row = p->indexOfChild(a) + 1;
    }
    auto item = std::make_unique<Item>(QStringList{QString::fromStdString(text)});
    if (style_ & TVS_EDITLABELS)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Numbers count upwards and are not given out again after a delete, so an old handle does not
    // come to mean a new item.
    const uintptr_t h = next_++;
    item->setData(0, kHandle, QVariant::fromValue<qulonglong>(h));
    item->setData(0, kData, QVariant::fromValue<qulonglong>(0));
    item->setData(0, kImage, image);
    item->setData(0, kSelectedImage, selectedImage);
    ShowImages(item.get());
    // Registered before insertion, so that a lookup made while the item goes in already finds it.
    // After release() the tree owns the item.
    handles_[h] = item.get();
    p->insertChild(row, item.release());
    return reinterpret_cast<HTREEITEM>(h);
}

// Takes the whole branch out of the map. It must run before the items are deleted, because the
// handles are read from them.
void TreeCtrl::Forget(QTreeWidgetItem* item)
{
    handles_.erase(reinterpret_cast<uintptr_t>(Handle(item)));
    for (int i = 0; i < item->childCount(); ++i)
        Forget(item->child(i));
}

bool TreeCtrl::DeleteItem(HTREEITEM h)
{
    if (h == TVI_ROOT) {
        DeleteAllItems();
        return true;
    }
    QTreeWidgetItem* item = Find(h);
    if (!item)
        return false;
    // The selection leaves the branch first: to the next sibling, else the
    // previous one, else the parent.
    QScopedValueRollback deleting(deleting_, true);
    // While deleting_ is set, SelectItem still asks the handlers but overrides a refusal, since
    // the item is going anyway.
    if (IsInBranch(currentItem(), item)) {
        QTreeWidgetItem* p = item->parent() ? item->parent() : invisibleRootItem();
        const int row = p->indexOfChild(item);
        // Of rows 0 to 2, deleting row 1 selects row 2, and deleting row 2 selects row 1, as
        // child() gives null out of range. The last top-level item leaves next null, which clears
        // the selection.
        QTreeWidgetItem* next = p->child(row + 1);
        if (!next)
            next = p->child(row - 1);
        if (!next)
            next = item->parent();
        SelectItem(Handle(next));
    }
    Forget(item);
    // Qt may move the current item as the branch disappears; the selection was already reported
    // above.
    QScopedValueRollback quiet(quietSelect_, true);
    delete item;
    return true;
}

void TreeCtrl::DeleteAllItems()
{
    // Emptying the tree sends no selection notifications.
    QScopedValueRollback quiet(quietSelect_, true);
    clear();
    handles_.clear();
}

HTREEITEM TreeCtrl::GetRootItem() const
{
    return Handle(topLevelItem(0));
}

HTREEITEM TreeCtrl::GetParentItem(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    return item ? Handle(item->parent()) : nullptr;
}

HTREEITEM TreeCtrl::GetChildItem(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    return item ? Handle(item->child(0)) : nullptr;
}

HTREEITEM TreeCtrl::GetNextSiblingItem(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    if (!item)
        return nullptr;
    QTreeWidgetItem* p = item->parent() ? item->parent() : invisibleRootItem();
    // Past the last sibling child() returns null, and so does the handle.
    return Handle(p->child(p->indexOfChild(item) + 1));
}

HTREEITEM TreeCtrl::GetPrevSiblingItem(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    if (!item)
        return nullptr;
    QTreeWidgetItem* p = item->parent() ? item->parent() : invisibleRootItem();
    return Handle(p->child(p->indexOfChild(item) - 1));
}

HTREEITEM TreeCtrl::GetFirstVisibleItem() const
{
    if (QTreeWidgetItem* item = itemAt(QPoint(0, 0)))
        return Handle(item);
    // Used when no item lies at the top left corner; in an empty tree this is null as well.
    return GetRootItem();
}

bool TreeCtrl::ItemHasChildren(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    return item && item->childCount() > 0;
}

HTREEITEM TreeCtrl::GetSelectedItem() const
{
    return Handle(currentItem());
}

// Asks with TVN_SELCHANGING, changes the selection, then reports TVN_SELCHANGED. A null handle
// clears the selection; selecting the current item again succeeds without notifications.
bool TreeCtrl::SelectItem(HTREEITEM h)
{
    QTreeWidgetItem* item = nullptr;
    if (h && !(item = Find(h)))
        return false;
    QTreeWidgetItem* old = currentItem();
    if (item == old)
        return true;
    TreeNotify n;
    n.action = TVC_UNKNOWN;
    n.itemOld = Handle(old);
    n.itemNew = h;
    // A nonzero answer refuses the change.
    if (notifier_.Send(TVN_SELCHANGING, n) != 0 && !deleting_)
        return false;
    // A handler may have deleted the item.
    if (h && !(item = Find(h)))
        return false;
    {
        QScopedValueRollback quiet(quietSelect_, true);
        // Without the quiet flag, currentChanged would send both notifications a second time.
        setCurrentItem(item);
        if (!item)
            clearSelection();
    }
    notifier_.Send(TVN_SELCHANGED, n);
    // The item's parents open (with their notifications) to show it.
    if (QTreeWidgetItem* shown = Find(h)) {
        // Parents are collected from the inside out and opened in reverse. For an item in B in A,
        // the list is B, A, and A opens first.
        std::vector<QTreeWidgetItem*> closed;
        for (QTreeWidgetItem* p = shown->parent(); p; p = p->parent())
            if (!p->isExpanded())
                closed.push_back(p);
        for (auto it = closed.rbegin(); it != closed.rend(); ++it)
            (*it)->setExpanded(true);
        scrollToItem(shown);
    }
    return true;
}

// Qt can leave the current item unselected, for instance when a click is handled after the change
// was turned back. This makes the two agree again without a notification.
void TreeCtrl::SelectCurrent()
{
    QModelIndex current = currentIndex();
    if (current.isValid() && !selectionModel()->isSelected(current)) {
        QScopedValueRollback quiet(quietSelect_, true);
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    }
}

// Qt calls this when the current item has already moved, so a refusal has to move it back. With no
// previous item there is nothing to go back to, and the change stands.
void TreeCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeWidget::currentChanged(current, previous);
    if (quietSelect_)
        return;
    // The user moved the selection.
    TreeNotify n;
    // Set by the mouse and key handlers for as long as they run.
    n.action = cause_;
    n.itemOld = Handle(itemFromIndex(previous));
    n.itemNew = Handle(itemFromIndex(current));
    if (notifier_.Send(TVN_SELCHANGING, n) != 0 && previous.isValid()) {
        QScopedValueRollback quiet(quietSelect_, true);
        selectionModel()->setCurrentIndex(previous, QItemSelectionModel::ClearAndSelect);
        return;
    }
    // Brought into line first, so that handlers of TVN_SELCHANGED see the new item selected.
    SelectCurrent();
    notifier_.Send(TVN_SELCHANGED, n);
}

bool TreeCtrl::Expand(HTREEITEM h, unsigned code)
{
    QTreeWidgetItem* item = Find(h);
    if (!item || code < TVE_COLLAPSE || code > TVE_TOGGLE)
        return false;
    // Opening or closing by program is silent here, unlike the parents that SelectItem opens.
    QScopedValueRollback quiet(quietExpand_, true);
    item->setExpanded(code == TVE_TOGGLE ? !item->isExpanded() : code == TVE_EXPAND);
    return true;
}

// Runs from Qt's signals, after the branch has changed, so both notifications describe a finished
// change and their results are not used.
void TreeCtrl::Expanded(QTreeWidgetItem* item, unsigned action)
{
    if (quietExpand_)
        return;
    TreeNotify n;
    n.action = action;
    n.itemNew = Handle(item);
    notifier_.Send(TVN_ITEMEXPANDING, n);
    notifier_.Send(TVN_ITEMEXPANDED, n);
}

bool TreeCtrl::EnsureVisible(HTREEITEM h)
{
    QTreeWidgetItem* item = Find(h);
    if (!item)
        return false;
    // Every closed parent is opened, without notifications, since scrolling cannot reach an item
    // in a closed branch.
    QScopedValueRollback quiet(quietExpand_, true);
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    scrollToItem(item);
    return true;
}

bool TreeCtrl::EditLabel(HTREEITEM h)
{
    QTreeWidgetItem* item = Find(h);
    if (!item || !(style_ & TVS_EDITLABELS))
        return false;
    // Goes through the edit override below, so a handler can still refuse.
    return edit(indexFromItem(item), AllEditTriggers, nullptr);
}

HTREEITEM TreeCtrl::HitTest(QPoint point) const
{
    return Handle(itemAt(point));
}

bool TreeCtrl::SortChildren(HTREEITEM h)
{
    // Null and TVI_ROOT both sort the top level.
    QTreeWidgetItem* item = (!h || h == TVI_ROOT) ? invisibleRootItem() : Find(h);
    if (!item)
        return false;
    item->sortChildren(0, Qt::AscendingOrder); // this level only
    return true;
}

std::string TreeCtrl::GetItemText(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    return item ? item->text(0).toStdString() : std::string();
}

bool TreeCtrl::SetItemText(HTREEITEM h, const std::string& text)
{
    QTreeWidgetItem* item = Find(h);
    if (item)
        item->setText(0, QString::fromStdString(text));
    return item != nullptr;
}

uintptr_t TreeCtrl::GetItemData(HTREEITEM h) const
{
    QTreeWidgetItem* item = Find(h);
    // An unknown handle also gives 0, the value a new item starts with.
    return item ? static_cast<uintptr_t>(item->data(0, kData).toULongLong()) : 0;
}

bool TreeCtrl::SetItemData(HTREEITEM h, uintptr_t data)
{
    QTreeWidgetItem* item = Find(h);
    if (item)
        item->setData(0, kData, QVariant::fromValue<qulonglong>(data));
    return item != nullptr;
}

bool TreeCtrl::GetItemImage(HTREEITEM h, int& image, int& selectedImage) const
{
    QTreeWidgetItem* item = Find(h);
    // On failure the two output values stay untouched.
    if (!item)
        return false;
    image = item->data(0, kImage).toInt();
    selectedImage = item->data(0, kSelectedImage).toInt();
    return true;
}

bool TreeCtrl::SetItemImage(HTREEITEM h, int image, int selectedImage)
{
    QTreeWidgetItem* item = Find(h);
    if (!item)
        return false;
    item->setData(0, kImage, image);
    item->setData(0, kSelectedImage, selectedImage);
    ShowImages(item);
    return true;
}

unsigned TreeCtrl::GetItemState(HTREEITEM h, unsigned mask) const
{
    QTreeWidgetItem* item = Find(h);
    if (!item)
        return 0;
    unsigned state = 0;
    // Selected means current; the two are kept in step elsewhere in this class.
    if (item == currentItem())
        state |= TVIS_SELECTED;
    if (item->isExpanded())
        state |= TVIS_EXPANDED;
    return state & mask;
}

bool TreeCtrl::SetItemState(HTREEITEM h, unsigned state, unsigned mask)
{
    if (!Find(h))
        return false;
    // Bits outside the mask are left alone. The expansion comes first and is silent, while the
    // selection notifies and its refusal becomes the result.
    if (mask & TVIS_EXPANDED)
        Expand(h, (state & TVIS_EXPANDED) ? TVE_EXPAND : TVE_COLLAPSE);
    if (mask & TVIS_SELECTED)
        return SelectItem((state & TVIS_SELECTED) ? h : nullptr);
    return true;
}

void TreeCtrl::SetImageList(const ImageList& list)
{
    images_ = list;
    setIconSize(list.ImageSize());
    // Icons are stored in the items, so those inserted before the list was set need theirs built
    // now.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        ShowImages(*it);
}

// Without an image list, or when an index has no picture, the icon stays empty for that state.
void TreeCtrl::ShowImages(QTreeWidgetItem* item)
{
    QIcon icon;
    if (images_) {
        QPixmap normal = images_->GetImage(item->data(0, kImage).toInt());
        QPixmap selected = images_->GetImage(item->data(0, kSelectedImage).toInt());
        if (!normal.isNull())
            icon.addPixmap(normal, QIcon::Normal);
        if (!selected.isNull())
            icon.addPixmap(selected, QIcon::Selected);
    }
    item->setIcon(0, icon);
}

bool TreeCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // A click on the selected item comes back as AllEditTriggers after the
    // double-click time; the label edit begins then.
    const bool opens = (style_ & TVS_EDITLABELS) && index.isValid() && state() != EditingState &&
                       trigger != SelectedClicked &&
                       (trigger == AllEditTriggers || (trigger & editTriggers()));
    // The handlers are asked before an editor exists; a nonzero answer means no edit.
    if (opens) {
        TreeNotify n;
        n.itemNew = Handle(itemFromIndex(index));
        if (notifier_.Send(TVN_BEGINLABELEDIT, n) != 0)
            return false;
    }
    const bool started = QTreeWidget::edit(index, trigger, event);
    if (opens && started) {
        // Arms the single end notification, which commitData or closeEditor then uses up.
        committed_ = false;
        editing_ = index;
    }
    return started;
}

// Qt can commit one edit twice, for instance on Enter and again when the editor loses the focus.
// Only the first call counts.
void TreeCtrl::commitData(QWidget* editor)
{
    if (committed_)
        return;
    // Set before sending, so that a handler which takes the focus away does not cause a second
    // notification.
    committed_ = true;
    TreeNotify n;
    n.itemNew = Handle(itemFromIndex(editing_));
    // The user property is the editor's main value, the text in the case of a line edit.
    QMetaProperty user = editor->metaObject()->userProperty();
    n.text = user.read(editor).toString().toStdString();
    // Here nonzero accepts the new text, the reverse of TVN_BEGINLABELEDIT; zero keeps the old
    // label.
    if (notifier_.Send(TVN_ENDLABELEDIT, n) != 0)
        QTreeWidget::commitData(editor);
}

void TreeCtrl::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Closing without a commit means the edit was cancelled; the end is still reported, with
    // n.text left as constructed.
    if (!committed_) {
        committed_ = true;
        TreeNotify n;
        n.itemNew = Handle(itemFromIndex(editing_));
        notifier_.Send(TVN_ENDLABELEDIT, n);
    }
    QTreeWidget::closeEditor(editor, hint);
}

void TreeCtrl::mousePressEvent(QMouseEvent* e)
{
    // A right click selects nothing; its notification comes on release.
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    // currentChanged runs inside the base call and reads cause_; the rollback restores it on
    // leaving.
    QScopedValueRollback cause(cause_, TVC_BYMOUSE);
    QTreeWidget::mousePressEvent(e);
    SelectCurrent(); // after a refused change
}

void TreeCtrl::mouseMoveEvent(QMouseEvent* e)
{
    // Moving with the button held can change the current item too, so it needs the same cause and
    // repair.
    QScopedValueRollback cause(cause_, TVC_BYMOUSE);
    QTreeWidget::mouseMoveEvent(e);
    SelectCurrent();
}

void TreeCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        TreeNotify n;
        // The point is relative to the viewport, as HitTest expects it.
        n.point = e->position().toPoint();
        notifier_.Send(NM_RCLICK, n);
        e->accept();
        return;
    }
    QScopedValueRollback cause(cause_, TVC_BYMOUSE);
    QTreeWidget::mouseReleaseEvent(e);
    SelectCurrent();
}

void TreeCtrl::keyPressEvent(QKeyEvent* e)
{
    // Arrow keys and typing to search both move the current item inside the base call.
    QScopedValueRollback cause(cause_, TVC_BYKEYBOARD);
    QTreeWidget::keyPressEvent(e);
    SelectCurrent();
}

void TreeCtrl::focusInEvent(QFocusEvent* e)
{
    // The base class goes first and may make an item current itself, which currentChanged reports.
    // SelectItem is needed only if there is still none.
    QTreeWidget::focusInEvent(e);
    // Windows selects the first item of a tree that gets the focus without
    // a selection.
    if (!currentItem() && topLevelItemCount() > 0)
        SelectItem(GetFirstVisibleItem());
}

} // namespace ui
