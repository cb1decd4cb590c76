#pragma once
// The page beside a dialog's tree stands 8 pixels inside the frame control
// on every side.
#include <QWidget>

namespace varnisui {

// Moves `page` into `frame` and shows it; nothing without either.
inline void PlacePageInFrame(QWidget* page, const QWidget* frame)
{
    if (!page || !frame)
        return;
    page->setGeometry(frame->geometry().adjusted(8, 8, -8, -8));
    page->show();
}

} // namespace varnisui
