#pragma once
// The tree list box: a list whose entries (TreeLBInfo) show a tree by their
// indentation and images; expanding an entry inserts its children after it,
// collapsing removes them again. The model owns the entries; the delegate
// draws them; the view passes the space key on as a double click.
#include "Tamro32/ui/TreeLBInfo.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

class TreeListModel : public QAbstractListModel {
public:
    // Qt::UserRole of an index gives its entry (a TreeLBInfo*).
    static constexpr int kEntryRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;
    ~TreeListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Inserts the entry at `index` (appends for an index out of range); its
    // index.
    int InsertEntry(int index, std::unique_ptr<TreeLBInfo> entry);
    // Deletes the entry at `index`; false when there is none.
    bool DeleteEntry(int index);
    void DeleteAll();
    // The entry's children, in their order, follow it one level deeper.
    bool Expand(int index, std::vector<std::unique_ptr<TreeLBInfo>> children);
    // Removes every entry below the entry (grandchildren too).
    bool Collapse(int index);
    // The first entry that `probe` calls equal; -1 when none is.
    int Find(const TreeLBInfo& probe) const;

    TreeLBInfo* Entry(int index) const;
    int Count() const { return static_cast<int>(entries_.size()); }

private:
    std::vector<std::unique_ptr<TreeLBInfo>> entries_;
};

class TreeListDelegate : public QStyledItemDelegate {
public:
    static constexpr int kEntryHeight = 20, kImageSize = 16, kIndent = 5, kTextOffset = 12;

    // The default strip is bitmap resource 3000; without it entries that have
    // no strip of their own show no image.
    explicit TreeListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    const QImage& DefaultStrip() const { return strip_; }

private:
    QImage strip_;
};

class TreeListBox : public QListView {
public:
    static constexpr int kDefaultStripId = 3000;
    // The control id whose double click the space key sends to a parent dialog.
    static constexpr int kControlId = 101;

    explicit TreeListBox(QWidget* parent = nullptr);

    TreeListModel& Model() { return *model_; }
    // Off: no repainting until switched on again, which repaints at once.
    void SetRedraw(bool on);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    TreeListModel* model_;       // children of the view
    TreeListDelegate* delegate_;
};
