#pragma once
// File dialog filters in the resources' form ("Text|pattern|Text|pattern||")
// as Qt's name filters ("Text (pattern)").
#include <QStringList>

#include <string_view>

namespace ui {

// A text that already shows its pattern in brackets keeps it as it is; an
// empty text ends the list.
QStringList NameFilters(std::string_view filters);

} // namespace ui
