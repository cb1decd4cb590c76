#pragma once
// Statics that show no text, and the placement of controls whose size on
// screen differs from their template rectangle.
#include "platform/res/Resources.h"

#include <QRect>

class QWidget;

namespace ui::detail {

// A bitmap or icon from the resources (the text names it: "#132" or "132"),
// an etched line or frame, a black, grey or white frame or rectangle; null
// for a static that shows its text.
QWidget* MakePictureStatic(const res::ControlTemplate& c, QWidget* parent);

// Puts a control at `r` (its template rectangle in pixels), then: a
// drop-down combo box one line high, its list as many rows as fit in the
// rest of `r`; a picture static as large as its picture; an up-down
// control with UDS_AUTOBUDDY attached to `previous`, the control before it.
void Place(QWidget* w, const res::ControlTemplate& c, const QRect& r, QWidget* previous);

} // namespace ui::detail
