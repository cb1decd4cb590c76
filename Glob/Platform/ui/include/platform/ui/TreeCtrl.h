#pragma once
// The tree control of dialog templates ("SysTreeView32") on a QTreeWidget,
// with the calls of the Windows control. Items are named by handles that stay
// valid until their item is deleted; a stale handle is refused, never reused.
#include "platform/ui/ImageList.h"
#include "platform/ui/Notifier.h"

#include <QTreeWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace ui {

struct TreeItemTag;
using HTREEITEM = TreeItemTag*;

// Where InsertItem puts an item (the Windows values).
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(~uintptr_t{0xFFFF});
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(~uintptr_t{0xFFFE});
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(~uintptr_t{0xFFFD});

// Expand codes, item states and the causes of a selection change.
inline constexpr unsigned TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3;
inline constexpr unsigned TVIS_SELECTED = 0x2, TVIS_EXPANDED = 0x20;
inline constexpr unsigned TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2;

// What a notification is about, valid while its handler runs.
struct TreeNotify {
    unsigned action = 0; // TVC_* for a selection, TVE_* for expanding
    HTREEITEM itemOld = nullptr;
    HTREEITEM itemNew = nullptr; // also the item of expanding and label edits
    std::optional<std::string> text; // TVN_ENDLABELEDIT: the new text, none when cancelled
    QPoint point; // NM_RCLICK: in viewport coordinates
};

class TreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit TreeCtrl(uint32_t style, QWidget* parent = nullptr);

    // Null when `parent` or `after` is not an item of this tree (or not a
    // child of `parent`). The image is 0 unless given, as on Windows.
    HTREEITEM InsertItem(const std::string& text, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(const std::string& text, int image, int selectedImage,
                         HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    // Deletes the item with all its children. A selection inside moves to
    // the next sibling, else the previous one, else the parent; that change
    // cannot be refused.
    bool DeleteItem(HTREEITEM item);
    void DeleteAllItems();
    bool ItemExists(HTREEITEM item) const { return Find(item) != nullptr; }
    unsigned GetCount() const { return static_cast<unsigned>(handles_.size()); }

    HTREEITEM GetRootItem() const;
    HTREEITEM GetParentItem(HTREEITEM item) const; // null for a top-level item
    HTREEITEM GetChildItem(HTREEITEM item) const;  // the first child
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetFirstVisibleItem() const;
    bool ItemHasChildren(HTREEITEM item) const;

    HTREEITEM GetSelectedItem() const;
    // Null clears the selection. Sends TVN_SELCHANGING (a handler may refuse)
    // and TVN_SELCHANGED unless the item is selected already; closed parents
    // of the item are expanded (with their notifications) to show it.
    bool SelectItem(HTREEITEM item);
    // Expands, collapses or toggles without notifications, as on Windows.
    bool Expand(HTREEITEM item, unsigned code);
    // Expands the parents and scrolls the item into view.
    bool EnsureVisible(HTREEITEM item);
    // Starts editing the label (only with TVS_EDITLABELS).
    bool EditLabel(HTREEITEM item);
    // The item at a point in viewport coordinates, or null.
    HTREEITEM HitTest(QPoint point) const;
    // Sorts the item's children by their texts (one level; TVI_ROOT or null:
    // the top level).
    bool SortChildren(HTREEITEM item);

    std::string GetItemText(HTREEITEM item) const;
    bool SetItemText(HTREEITEM item, const std::string& text);
    uintptr_t GetItemData(HTREEITEM item) const;
    bool SetItemData(HTREEITEM item, uintptr_t data);
    bool GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    bool SetItemImage(HTREEITEM item, int image, int selectedImage);
    // TVIS_SELECTED and TVIS_EXPANDED; setting them selects and expands.
    unsigned GetItemState(HTREEITEM item, unsigned mask) const;
    bool SetItemState(HTREEITEM item, unsigned state, unsigned mask);

    // Keeps a copy of the list; items show their images from it.
    void SetImageList(const ImageList& list);
    const ImageList* GetImageList() const { return images_ ? &*images_ : nullptr; }

    // The notification being handled.
    const TreeNotify& Notification() const { return notifier_.Current(); }
    // A handler's answer: non-zero refuses TVN_SELCHANGING and
    // TVN_BEGINLABELEDIT, and keeps the new text of TVN_ENDLABELEDIT.
    void SetNotifyResult(int result) { notifier_.SetResult(result); }

    using QTreeWidget::edit; // beside the override below

    // The Qt item of a handle (null when stale) and back.
    QTreeWidgetItem* Find(HTREEITEM item) const;
    HTREEITEM Handle(const QTreeWidgetItem* item) const;

signals:
    // TVN_* and NM_RCLICK; the details are in Notification() meanwhile.
    void Notified(unsigned code);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    void Expanded(QTreeWidgetItem* item, unsigned action);
    void ShowImages(QTreeWidgetItem* item);
    void Forget(QTreeWidgetItem* item);
    void SelectCurrent();

    uint32_t style_;
    Notifier<TreeNotify> notifier_;
    std::optional<ImageList> images_;
    std::unordered_map<uintptr_t, QTreeWidgetItem*> handles_;
    uintptr_t next_ = 1;
    unsigned cause_ = TVC_UNKNOWN; // of a selection change made by the user
    bool quietSelect_ = false;     // our own selection changes notify themselves
    bool quietExpand_ = false;     // programmatic expanding does not notify
    bool deleting_ = false;        // a deletion moves the selection, unrefused
    bool committed_ = true;        // the label edit sent its end (or none is open)
    QPersistentModelIndex editing_; // the item whose label is edited
};

} // namespace ui
