#pragma once
// Entries of combo and list boxes with an item value beside their text.
#include <string>

class QComboBox;
class QListWidget;

// Adds `text` with the item value `data`: the new entry's index (in a
// sorted list box, where it landed), -1 when the box refuses it.
int AddStringAndItemData(QComboBox& box, const std::string& text, unsigned long data);
int AddStringAndItemData(QListWidget& box, const std::string& text, unsigned long data);

// Selects the first entry whose item value is `data` (entries without a
// readable value are passed over): its index, -1 when there is none.
int SelectStringByItemData(QComboBox& box, unsigned long data);
int SelectStringByItemData(QListWidget& box, unsigned long data);

// `data` becomes the selected entry's item value, 0 when nothing is
// selected or its value cannot be read; nonzero when a value was read.
int GetItemDataOfSelectedString(QComboBox& box, unsigned long& data);
int GetItemDataOfSelectedString(QListWidget& box, unsigned long& data);
