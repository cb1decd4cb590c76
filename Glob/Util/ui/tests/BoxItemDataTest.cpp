// Item values of combo and list boxes, on real Qt widgets offscreen.
#include "Util/BoxItemData.h"
#include "platform/ui/QtTestApp.h"

#include <QComboBox>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

class BoxItemDataTest : public ::testing::Test {
protected:
    // Members are built in the order of declaration, so this one creates the application before
    // the widgets below, which Qt requires.
    struct AppFirst {
        AppFirst() { uitest::App(); }
    } app;
    QComboBox combo;
    QListWidget list;
};

TEST_F(BoxItemDataTest, AddGivesTheNewIndexOrMinusOneWhenRefused)
{
    // With room for two entries the third is refused, which must give -1 and leave the count
    // alone.
    combo.setMaxCount(2);
    EXPECT_EQ(AddStringAndItemData(combo, "eins", 11), 0);
    EXPECT_EQ(AddStringAndItemData(combo, "zwei", 22), 1);
    EXPECT_EQ(AddStringAndItemData(combo, "drei", 33), -1);
    EXPECT_EQ(combo.count(), 2);

    EXPECT_EQ(AddStringAndItemData(list, "eins", 11), 0);
    EXPECT_EQ(AddStringAndItemData(list, "zwei", 22), 1);
    // "drei" sorts before "eins" and "zwei", so the result is 0 and not the appended index 2.
    list.setSortingEnabled(true);
    // A sorted box tells where the entry landed.
    EXPECT_EQ(AddStringAndItemData(list, "drei", 33), 0);
    EXPECT_EQ(list.item(0)->text().toStdString(), "drei");
}

TEST_F(BoxItemDataTest, SelectByItemDataTakesTheFirstMatchAndPassesOverUnreadableValues)
{
    combo.addItem("ohne Wert");                        // no value at all
    combo.addItem("Text als Wert", QVariant("abc"));   // not a number
    AddStringAndItemData(combo, "a", 7);
    AddStringAndItemData(combo, "b", 0);
    AddStringAndItemData(combo, "c", 7);
    // Entries 2 and 4 both carry 7; the lower index wins, and the two unreadable entries before
    // them still count as positions.
    EXPECT_EQ(SelectStringByItemData(combo, 7), 2);
    EXPECT_EQ(combo.currentIndex(), 2);
    // 0 is not mistaken for the entries without a value.
    EXPECT_EQ(SelectStringByItemData(combo, 0), 3);
    EXPECT_EQ(SelectStringByItemData(combo, 99), -1);
    EXPECT_EQ(combo.currentIndex(), 3); // unchanged

    list.addItem("ohne Wert");
    AddStringAndItemData(list, "a", 5);
    AddStringAndItemData(list, "b", 0);
    EXPECT_EQ(SelectStringByItemData(list, 0), 2);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_EQ(SelectStringByItemData(list, 6), -1);
}

TEST_F(BoxItemDataTest, ReadingTheSelectedValueGivesZeroWhenNothingIsSelected)
{
    unsigned long data = 42;
    EXPECT_EQ(GetItemDataOfSelectedString(combo, data), 0);
    EXPECT_EQ(data, 0u);
    // Larger than a signed 32-bit number can hold (2147483647), so a detour through int would
    // show.
    AddStringAndItemData(combo, "a", 4000000000ul);
    // A combo box selects the first entry it receives by itself; -1 takes that back to test a
    // filled box without a selection.
    combo.setCurrentIndex(-1);
    // Set to 42 again so that the zero below must have been written by the call.
    data = 42;
    EXPECT_EQ(GetItemDataOfSelectedString(combo, data), 0);
    EXPECT_EQ(data, 0u);
    combo.setCurrentIndex(0);
    EXPECT_NE(GetItemDataOfSelectedString(combo, data), 0);
    EXPECT_EQ(data, 4000000000ul);
    combo.addItem("ohne Wert");
    combo.setCurrentIndex(1);
    // An entry without a value reads like no selection: result 0 and data 0.
    EXPECT_EQ(GetItemDataOfSelectedString(combo, data), 0);
    EXPECT_EQ(data, 0u);

    data = 42;
    EXPECT_EQ(GetItemDataOfSelectedString(list, data), 0);
    EXPECT_EQ(data, 0u);
    AddStringAndItemData(list, "a", 9);
    // Unlike the combo box, the list does not select its first entry by itself.
    EXPECT_EQ(GetItemDataOfSelectedString(list, data), 0);
    list.setCurrentRow(0);
    EXPECT_NE(GetItemDataOfSelectedString(list, data), 0);
    EXPECT_EQ(data, 9u);
    // This keeps the current row and drops only the selection, so the result must follow the
    // selection.
    list.clearSelection();
    EXPECT_EQ(GetItemDataOfSelectedString(list, data), 0);
    EXPECT_EQ(data, 0u);
}

} // namespace
