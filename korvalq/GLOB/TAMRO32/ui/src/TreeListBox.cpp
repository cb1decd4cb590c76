/*
 * Shows a tree as a flat list. The model owns the entries now in the list, in display order, each
 * with its level: Expand inserts children right after their parent, and Collapse removes the
 * deeper entries that follow. The delegate fetches the entry pointer through kEntryRole and draws
 * indent, image and name. The list box joins the two and turns the space key into a double-click
 * notification for its dialog.
 */
#include "Tamro32/ui/TreeListBox.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

// --- TreeListModel ------------------------------------------------------------

TreeListModel::~TreeListModel() = default;

int TreeListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat for Qt, so no row has rows of its own.
    return parent.isValid() ? 0 : Count();
}

QVariant TreeListModel::data(const QModelIndex& index, int role) const
{
    TreeLBInfo* entry = Entry(index.row());
    if (!entry || index.parent().isValid())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(entry->GetName());
    // The model keeps ownership; the pointer is valid until the entry is removed.
    if (role == kEntryRole)
        return QVariant::fromValue(static_cast<void*>(entry));
    return {};
}

TreeLBInfo* TreeListModel::Entry(int index) const
{
    return index >= 0 && index < Count() ? entries_[static_cast<size_t>(index)].get() : nullptr;
}

// An index out of range appends, so -1 on three entries inserts at 3. The return value is the
// position really used.
int TreeListModel::InsertEntry(int index, std::unique_ptr<TreeLBInfo> entry)
{
    if (index < 0 || index > Count())
        index = Count();
    // Qt requires the change to stand between begin and end, or attached views lose track of the
    // rows.
    beginInsertRows({}, index, index);
    entries_.insert(entries_.begin() + index, std::move(entry));
    endInsertRows();
    return index;
}

bool TreeListModel::DeleteEntry(int index)
{
    if (!Entry(index))
        return false;
    beginRemoveRows({}, index, index);
    entries_.erase(entries_.begin() + index);
    endRemoveRows();
    return true;
}

void TreeListModel::DeleteAll()
{
    while (Count() > 0)
        DeleteEntry(0);
}

bool TreeListModel::Expand(int index, std::vector<std::unique_ptr<TreeLBInfo>> children)
{
    TreeLBInfo* entry = Entry(index);
    if (!entry)
        return false;
    // Has to be read before the children go in, because afterwards index + 1 is the first child.
    // Null if the entry is the last.
    entry->next_ = Entry(index + 1);
    entry->expanded_ = 1;
    int at = index + 1;
    for (auto& child : children) {
        // Parent and level are set before the insertion makes the entry visible to views, and
        // Collapse later depends on the level. With the parent at 2, three children land at 3, 4
        // and 5 in their given order.
        child->parent_ = entry;
        child->level_ = entry->level_ + 1;
        InsertEntry(at++, std::move(child));
    }
    return true;
}

bool TreeListModel::Collapse(int index)
{
    TreeLBInfo* entry = Entry(index);
    if (!entry)
        return false;
    // Everything deeper than the entry that follows it belongs to it.
    int end = index + 1;
    // For levels 0, 1, 2, 1, 0 and index 0, entries 1 to 3 are marked and the loop stops at the
    // next level 0.
    for (; end < Count() && Entry(end)->level_ > entry->level_; ++end)
        Entry(end)->removal_ = 1;
    entry->expanded_ = 0;
    // Runs backwards so that a deletion doesn't shift entries still to be checked.
    for (int i = Count() - 1; i >= 0; --i)
        if (Entry(i)->removal_)
            DeleteEntry(i);
    return true;
}

// The probe's own IsEqual decides, so a temporary entry can be used to look up a stored one.
int TreeListModel::Find(const TreeLBInfo& probe) const
{
    for (int i = 0; i < Count(); ++i)
        if (probe.IsEqual(Entry(i)))
            return i;
    return -1;
}

// --- TreeListDelegate ---------------------------------------------------------

TreeListDelegate::TreeListDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    // The strip for entries without a bitmap of their own. If it can't be loaded, those entries
    // are drawn without an image.
    if (auto b = res::ResourceChain::Instance().FindBitmap(TreeListBox::kDefaultStripId))
        strip_.loadFromData(b->bytes.data(), static_cast<int>(b->bytes.size()));
}

QSize TreeListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), kEntryHeight};
}

void TreeListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    auto* entry = static_cast<TreeLBInfo*>(index.data(TreeListModel::kEntryRole).value<void*>());
    if (!entry)
        return;
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->fillRect(option.rect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));

    const int level = entry->GetLevel();
    QRect r = option.rect.adjusted(kIndent * level / 2, 0, -(kIndent * level / 2), 0);
    // Together with the half indent above, the left edge moves by one and a half indents per
    // level: 3 * kIndent at level 2.
    r.translate(kIndent * level, 0);

    const QImage* strip = entry->GetBitmap();
    if (!strip && !strip_.isNull())
        strip = &strip_;
    if (strip) {
        // The strip holds three images side by side: collapsed at 0, expanded at 16, and no
        // children at 32.
        const int column = entry->HasChildren() ? (entry->IsExpanded() ? 16 : 0) : 32;
        const QPoint at(r.left(), r.top() + (r.height() - kImageSize) / 2);
        // The mask (lower half) ANDed, then the image (upper half) ORed.
        painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        // White mask pixels keep the background; black ones clear it to make room for the image.
        painter->drawImage(at, *strip, QRect(column, kImageSize, kImageSize, kImageSize));
        painter->setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        painter->drawImage(at, *strip, QRect(column, 0, kImageSize, kImageSize));
        // Back to normal mode, or the text would be combined with the background as well.
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    r.translate(kTextOffset, 0);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QString::fromStdString(entry->GetName()));
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(Qt::black);
        painter->setBrush(Qt::NoBrush);
        // The outline of drawRect reaches one pixel past the rectangle, hence the -1.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

// --- TreeListBox --------------------------------------------------------------

TreeListBox::TreeListBox(QWidget* parent)
    : QListView(parent), model_(new TreeListModel(this)), delegate_(new TreeListDelegate(this))
{
    setModel(model_);
    setItemDelegate(delegate_);
    // Holds because sizeHint gives each row the same height, and lets Qt measure just one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TreeListBox::SetRedraw(bool on)
{
    setUpdatesEnabled(on);
    // Repaints at once instead of waiting for the event loop.
    if (on)
        viewport()->repaint();
}

void TreeListBox::keyPressEvent(QKeyEvent* e)
{
    if (e->key() != Qt::Key_Space) {
        QListView::keyPressEvent(e);
        return;
    }
    // Space never reaches QListView. If the direct parent is no ui::Dialog, the key has no effect.
    if (auto* dlg = dynamic_cast<ui::Dialog*>(parentWidget()))
        dlg->SendNotify(kControlId, ui::LBN_DBLCLK);
}
