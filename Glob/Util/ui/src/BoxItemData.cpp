/*
 * Attaches numbers to combo and list box entries and finds or reads entries by them. Stored and
 * ValueOf convert in the two directions, so adding, selecting and reading agree on one form, a
 * qulonglong under Qt::UserRole.
 */
#include "Util/BoxItemData.h"

#include <QComboBox>
#include <QListWidget>
#include <QVariant>

#include <optional>

namespace {

// The item value as the dialogs store it (Qt::UserRole); none when the
// entry has no value or one that is not a number.
std::optional<unsigned long> ValueOf(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const qulonglong n = v.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<unsigned long>(n);
}

QVariant Stored(unsigned long data)
{
    return QVariant::fromValue<qulonglong>(data);
}

} // namespace

int AddStringAndItemData(QComboBox& box, const std::string& text, unsigned long data)
{
    // addItem returns nothing, so an unchanged count is the sign of a refusal.
    const int before = box.count();
    box.addItem(QString::fromStdString(text), Stored(data));
    if (box.count() == before)
        return -1; // full (maxCount)
    return box.count() - 1;
}

int AddStringAndItemData(QListWidget& box, const std::string& text, unsigned long data)
{
    auto* item = new QListWidgetItem(QString::fromStdString(text));
    item->setData(Qt::UserRole, Stored(data));
    box.addItem(item); // the box owns the item from here
    // Asked only after the insertion, as sorting may have moved the item.
    return box.row(item);
}

int SelectStringByItemData(QComboBox& box, unsigned long data)
{
    for (int i = 0; i < box.count(); ++i) {
        // An empty optional equals no number, so an entry without a value is not found even when
        // data is 0.
        if (ValueOf(box.itemData(i)) != data)
            continue;
        box.setCurrentIndex(i);
        // The change emits a signal, and a slot may have selected something else.
        return box.currentIndex() == i ? i : -1;
    }
    return -1;
}

int SelectStringByItemData(QListWidget& box, unsigned long data)
{
    for (int i = 0; i < box.count(); ++i) {
        if (ValueOf(box.item(i)->data(Qt::UserRole)) != data)
            continue;
        box.setCurrentRow(i);
        return box.currentRow() == i ? i : -1;
    }
    return -1;
}

int GetItemDataOfSelectedString(QComboBox& box, unsigned long& data)
{
    // Cleared first, so each early return leaves 0.
    data = 0;
    const int sel = box.currentIndex();
    if (sel < 0)
        return 0;
    const auto value = ValueOf(box.itemData(sel));
    if (!value)
        return 0;
    data = *value;
    return 1;
}

int GetItemDataOfSelectedString(QListWidget& box, unsigned long& data)
{
    data = 0;
    QListWidgetItem* item = box.currentItem();
    // In a list the current item need not be selected.
    if (!item || !item->isSelected())
        return 0;
    const auto value = ValueOf(item->data(Qt::UserRole));
    if (!value)
        return 0;
    data = *value;
    return 1;
}
