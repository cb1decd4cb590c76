#pragma once
// Looks the tree and list controls share.
#include <QAbstractItemView>
#include <QPalette>

namespace ui {

// Without "show selection always" Windows hides the selection of a control
// that does not have the focus.
inline void HideSelectionWithoutFocus(QAbstractItemView& view)
{
    QPalette p = view.palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Inactive, QPalette::Text));
    view.setPalette(p);
}

} // namespace ui
