#pragma once
// The list control of dialog templates ("SysListView32") in its report view,
// on a QTreeWidget without branches: one row per item, the item's text in
// column 0 and its sub-items in the columns after it. The other views of the
// Windows control show as the report view.
#include "platform/res/Resources.h"
#include "platform/ui/Notifier.h"

#include <QTreeWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

inline constexpr unsigned LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2;
inline constexpr unsigned LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2;
inline constexpr int LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2;

// What a notification is about, valid while its handler runs.
struct ListNotify {
    int item = -1;    // -1: none (a double click beside the rows)
    int subItem = 0;
    unsigned newState = 0, oldState = 0; // LVN_ITEMCHANGED: LVIS_SELECTED
    QPoint point;                        // NM_DBLCLK: in viewport coordinates
};

class ListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit ListCtrl(uint32_t style, QWidget* parent = nullptr);

    // The new column's index; a column past the end is appended. A width of
    // -1 leaves the default width. `format`: res::style::LVCFMT_*.
    int InsertColumn(int column, const std::string& heading, int format = res::style::LVCFMT_LEFT,
                     int width = -1);
    // Pixels, or LVSCW_AUTOSIZE (the contents) or LVSCW_AUTOSIZE_USEHEADER
    // (contents and heading; the last column fills the rest of the width).
    bool SetColumnWidth(int column, int cx);
    int GetColumnWidth(int column) const;

    // The new item's index (appended when past the end); -1 on failure.
    int InsertItem(int index, const std::string& text);
    bool DeleteItem(int index);
    void DeleteAllItems();
    int GetItemCount() const { return topLevelItemCount(); }
    bool SetItemText(int index, int subItem, const std::string& text);
    std::string GetItemText(int index, int subItem) const;
    bool SetItemData(int index, uintptr_t data);
    uintptr_t GetItemData(int index) const;

    // LVIS_SELECTED and LVIS_FOCUSED.
    unsigned GetItemState(int index, unsigned mask) const;
    bool SetItemState(int index, unsigned state, unsigned mask);
    // The next item after `start` (-1: from the first) with the LVNI_* flags;
    // -1 when there is none.
    int GetNextItem(int start, unsigned flags) const;
    unsigned GetSelectedCount() const;
    bool EnsureVisible(int index, bool partialOk);

    // The client area (inside the border, without scroll bars), valid before
    // the dialog is shown.
    QRect GetClientRect() const;

    const ListNotify& Notification() const { return notifier_.Current(); }

signals:
    // LVN_ITEMCHANGED and NM_DBLCLK; the details are in Notification()
    // meanwhile.
    void Notified(unsigned code);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    struct Column {
        QString heading;
        int format;
    };
    void ShowHeadings();
    void NotifyRows(const QItemSelection& rows, unsigned newState, unsigned oldState);
    std::vector<int> SelectedRows() const;

    std::vector<Column> columns_;
    Notifier<ListNotify> notifier_;
    bool quiet_ = false; // deletions notify nothing
};

} // namespace ui
