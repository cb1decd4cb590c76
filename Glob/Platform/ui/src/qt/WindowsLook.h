#pragma once
// Controls drawn with Windows's metrics, which the dialog templates were laid
// out for: a group box's etched frame has its top line through the middle of
// the title, which sits on the line; check boxes and option buttons leave
// Windows's small gap between the box and the text.
#include <vector>

class QWidget;

namespace ui::detail {

// Gives those of `controls` that look one style, made after them and owned
// by `dialog`.
void UseWindowsLook(QWidget* dialog, const std::vector<QWidget*>& controls);

} // namespace ui::detail
