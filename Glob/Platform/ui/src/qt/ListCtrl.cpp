/*
 * Gives a QTreeWidget the behaviour of a Windows list control in report view, with flat rows,
 * columns, item state bits and notifications. columns_ holds the headings and formats and must
 * stay in step with the widget's own columns, because range checks and the alignment of new rows
 * rely on it. The caller's number for a row is kept under kData in column 0. Qt reports selection
 * changes to selectionChanged, which sends them row by row through notifier_ unless a deletion has
 * set quiet_.
 */
#include "platform/ui/ListCtrl.h"

#include "platform/ui/Dialog.h"
#include "qt/ItemViewStyle.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <memory>
#include <set>

namespace ui {

namespace {

using namespace res::style;

constexpr int kData = Qt::UserRole;

Qt::Alignment AlignmentOf(int format)
{
    // Other bits of the format are masked off first; what is neither right nor centred counts as
    // left.
    switch (format & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_RIGHT:
        return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

ListCtrl::ListCtrl(uint32_t style, QWidget* parent)
    : QTreeWidget(parent), notifier_([this](unsigned code) { emit Notified(code); })
{
    // A fresh QTreeWidget has one column, but InsertColumn takes the number of columns from
    // columns_, so the two must start out equal.
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode((style & LVS_SINGLESEL) ? SingleSelection : ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    setHeaderHidden(style & LVS_NOCOLUMNHEADER);
    if (!(style & LVS_SHOWSELALWAYS))
        HideSelectionWithoutFocus(*this);
}

void ListCtrl::ShowHeadings()
{
    QTreeWidgetItem* h = headerItem();
    for (size_t i = 0; i < columns_.size(); ++i) {
        h->setText(static_cast<int>(i), columns_[i].heading);
        h->setTextAlignment(static_cast<int>(i), AlignmentOf(columns_[i].format));
    }
}

int ListCtrl::InsertColumn(int column, const std::string& heading, int format, int width)
{
    const int count = static_cast<int>(columns_.size());
    if (column < 0)
        return -1;
    // A position past the end appends, so with 3 columns a request for 10 becomes 3.
    column = std::min(column, count);
    // The columns after the new one move right with their texts and widths.
    setColumnCount(count + 1);
    // Read before the loop below gives the new last section another width; a negative width
    // argument falls back on it.
    const int defaultWidth = header()->sectionSize(count);
    // Goes from right to left so that each width is read before it is overwritten: inserting at 1
    // among 3 columns copies 2 to 3, then 1 to 2. The cells below are moved in the same order.
    for (int c = count; c > column; --c)
        header()->resizeSection(c, header()->sectionSize(c - 1));
    columns_.insert(columns_.begin() + column, {QString::fromStdString(heading), format});
    ShowHeadings();
    for (int row = 0; row < GetItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        for (int c = count; c > column; --c) {
            item->setText(c, item->text(c - 1));
            item->setTextAlignment(c, Qt::Alignment(item->textAlignment(c - 1)));
        }
        item->setText(column, QString());
        item->setTextAlignment(column, AlignmentOf(format));
    }
    header()->resizeSection(column, width >= 0 ? width : defaultWidth);
    return column;
}

bool ListCtrl::SetColumnWidth(int column, int cx)
{
    const int count = static_cast<int>(columns_.size());
    if (column < 0 || column >= count)
        return false;
    if (cx == LVSCW_AUTOSIZE) {
        // Qt's hint is -1 when there are no rows to measure, and a section cannot have a negative
        // size.
        cx = std::max(0, sizeHintForColumn(column));
    } else if (cx == LVSCW_AUTOSIZE_USEHEADER) {
        cx = std::max(sizeHintForColumn(column), header()->sectionSizeHint(column));
        // The last column also takes the room the others leave: with a client width of 300 and 180
        // used, it gets at least 120.
        if (column == count - 1) {
            int others = 0;
            for (int i = 0; i < column; ++i)
                others += header()->sectionSize(i);
            cx = std::max(cx, GetClientRect().width() - others);
        }
    } else if (cx < 0) {
        // Negative widths other than the two autosize codes are refused.
        return false;
    }
    header()->resizeSection(column, cx);
    return true;
}

int ListCtrl::GetColumnWidth(int column) const
{
    return column >= 0 && column < static_cast<int>(columns_.size()) ? header()->sectionSize(column)
                                                                       : 0;
}

int ListCtrl::InsertItem(int index, const std::string& text)
{
    if (index < 0)
        return -1;
    index = std::min(index, GetItemCount());
    auto item = std::make_unique<QTreeWidgetItem>();
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    item->setData(0, kData, QVariant::fromValue<qulonglong>(0));
    for (size_t i = 0; i < columns_.size(); ++i)
        item->setTextAlignment(static_cast<int>(i), AlignmentOf(columns_[i].format));
    item->setText(0, QString::fromStdString(text));
    // The tree takes ownership here; until then the unique_ptr would free the item.
    insertTopLevelItem(index, item.release());
    return index;
}

bool ListCtrl::DeleteItem(int index)
{
    // Taking out a selected row changes the selection, and quiet_ keeps selectionChanged from
    // notifying about it. The old value comes back on every way out.
    QScopedValueRollback quiet(quiet_, true);
    // The tree gives up ownership, so the row is deleted at the end of this method. A bad index
    // yields null and the result is false.
    std::unique_ptr<QTreeWidgetItem> item(takeTopLevelItem(index));
    return item != nullptr;
}

void ListCtrl::DeleteAllItems()
{
    QScopedValueRollback quiet(quiet_, true);
    clear();
}

bool ListCtrl::SetItemText(int index, int subItem, const std::string& text)
{
    QTreeWidgetItem* item = topLevelItem(index);
    // Subitem 0 is accepted even without columns, as InsertItem also stores its text there.
    if (!item || subItem < 0 || (subItem > 0 && subItem >= static_cast<int>(columns_.size())))
        return false;
    item->setText(subItem, QString::fromStdString(text));
    return true;
}

std::string ListCtrl::GetItemText(int index, int subItem) const
{
    QTreeWidgetItem* item = topLevelItem(index);
    return item && subItem >= 0 ? item->text(subItem).toStdString() : std::string();
}

bool ListCtrl::SetItemData(int index, uintptr_t data)
{
    // topLevelItem gives null for an index out of range, which is how the item methods detect one.
    QTreeWidgetItem* item = topLevelItem(index);
    if (item)
        item->setData(0, kData, QVariant::fromValue<qulonglong>(data));
    return item != nullptr;
}

uintptr_t ListCtrl::GetItemData(int index) const
{
    QTreeWidgetItem* item = topLevelItem(index);
    return item ? static_cast<uintptr_t>(item->data(0, kData).toULongLong()) : 0;
}

unsigned ListCtrl::GetItemState(int index, unsigned mask) const
{
    if (index < 0 || index >= GetItemCount())
        return 0;
    unsigned state = 0;
    if (selectionModel()->isRowSelected(index, QModelIndex()))
        state |= LVIS_SELECTED;
    if (currentIndex().isValid() && currentIndex().row() == index)
        state |= LVIS_FOCUSED;
    return state & mask;
}

bool ListCtrl::SetItemState(int index, unsigned state, unsigned mask)
{
    QModelIndex at = model()->index(index, 0);
    if (!at.isValid())
        return false;
    if (mask & LVIS_SELECTED) {
        // Only the state bits named in mask are touched, so Deselect applies when the mask has
        // LVIS_SELECTED and the state does not.
        QItemSelectionModel::SelectionFlags how = QItemSelectionModel::Deselect;
        // The selection model does not enforce the view's single selection mode, so the former row
        // must be cleared explicitly. In extended mode the other rows stay selected.
        if (state & LVIS_SELECTED)
            how = selectionMode() == SingleSelection ? QItemSelectionModel::ClearAndSelect
                                                     : QItemSelectionModel::Select;
        selectionModel()->select(at, how | QItemSelectionModel::Rows);
    }
    // NoUpdate moves the focus without changing the selection. A request to clear LVIS_FOCUSED has
    // no effect.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    return true;
}

std::vector<int> ListCtrl::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows.push_back(i.row());
    // Qt promises no order for selectedRows, and the binary search in GetNextItem needs ascending
    // rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int ListCtrl::GetNextItem(int start, unsigned flags) const
{
    const int focused = currentIndex().isValid() ? currentIndex().row() : -1;
    if (flags & LVNI_SELECTED) {
        std::vector<int> rows = SelectedRows();
        // Searches strictly after start: with rows 2, 5 and 7 selected, start 5 gives 7 and start
        // -1 gives 2. With LVNI_FOCUSED as well, only the focused row qualifies.
        for (auto it = std::upper_bound(rows.begin(), rows.end(), start); it != rows.end(); ++it)
            if (!(flags & LVNI_FOCUSED) || *it == focused)
                return *it;
        return -1;
    }
    if (flags & LVNI_FOCUSED)
        return focused > start ? focused : -1;
    // Without either flag each row counts, so start -1 gives row 0, and the last row as start
    // gives -1.
    return start + 1 < GetItemCount() ? std::max(start + 1, 0) : -1;
}

unsigned ListCtrl::GetSelectedCount() const
{
    return static_cast<unsigned>(selectionModel()->selectedRows().size());
}

bool ListCtrl::EnsureVisible(int index, bool partialOk)
{
    QTreeWidgetItem* item = topLevelItem(index);
    if (!item)
        return false;
    // A partly shown row is left alone when that is enough.
    QRect r = visualItemRect(item);
    if (partialOk && r.isValid() && r.intersects(viewport()->rect()))
        return true;
    scrollToItem(item);
    return true;
}

QRect ListCtrl::GetClientRect() const
{
    QRect r = contentsRect();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    int w = r.width(), h = r.height();
    // Qt shows the scroll bars when it lays the view out (after the dialog
    // is shown); the vertical one is foreseen from the rows.
    const int headerHeight = isHeaderHidden() ? 0 : header()->sizeHint().height();
    const int rows = GetItemCount();
    // Row 0 stands for all because row heights are uniform. For example, 20 rows of 18 pixels need
    // 360, more than a height of 300 less a header of 24, so the bar's width is taken off.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && rows > 0 &&
         rows * indexRowSizeHint(model()->index(0, 0)) > h - headerHeight))
        w -= bar;
    // The horizontal bar is not foreseen; it counts only once it is shown.
    if (horizontalScrollBar()->isVisibleTo(this))
        h -= bar;
    return QRect(0, 0, std::max(0, w), std::max(0, h));
}

void ListCtrl::NotifyRows(const QItemSelection& rows, unsigned newState, unsigned oldState)
{
    // The set gives one notification per row, in ascending order, even when several ranges cover
    // the same row.
    std::set<int> changed;
    for (const QItemSelectionRange& r : rows)
        if (!r.parent().isValid())
            for (int row = r.top(); row <= r.bottom(); ++row)
                changed.insert(row);
    for (int row : changed) {
        ListNotify n;
        n.item = row;
        n.newState = newState;
        n.oldState = oldState;
        notifier_.Send(LVN_ITEMCHANGED, n);
    }
}

void ListCtrl::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeWidget::selectionChanged(selected, deselected);
    if (quiet_)
        return;
    // Losses go out before gains: moving the selection from row 2 to row 5 first reports 2 as
    // deselected, then 5 as selected.
    NotifyRows(deselected, 0, LVIS_SELECTED);
    NotifyRows(selected, LVIS_SELECTED, 0);
}

void ListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    QTreeWidget::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    ListNotify n;
    n.point = e->position().toPoint();
    QModelIndex at = indexAt(n.point);
    // A double click beside the rows is still sent, with item and subItem left at their initial
    // values.
    if (at.isValid()) {
        n.item = at.row();
        n.subItem = at.column();
    }
    notifier_.Send(NM_DBLCLK, n);
}

} // namespace ui
