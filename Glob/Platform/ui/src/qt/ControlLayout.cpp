#include "qt/ControlLayout.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/SpinButtonCtrl.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QSignalBlocker>

#include <algorithm>
#include <charconv>

namespace ui::detail {

namespace {

using namespace res::style;

// Icons are looked for among the bitmaps: the resources hold them as
// image files (ICO or PNG) like any bitmap.
QWidget* Picture(const res::ControlTemplate& c, QWidget* parent)
{
    auto* l = new QLabel(parent);
    std::string_view name = c.text;
    if (name.starts_with('#'))
        name.remove_prefix(1);
    unsigned id = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (ec != std::errc() || end != name.data() + name.size())
        return l;
    if (auto b = res::ResourceChain::Instance().FindBitmap(id)) {
        QPixmap p;
        p.loadFromData(b->bytes.data(), static_cast<unsigned>(b->bytes.size()));
        l->setPixmap(p);
    }
    if (c.style & SS_CENTERIMAGE)
        l->setAlignment(Qt::AlignCenter);
    return l;
}

QWidget* Frame(int shape, int shadow, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameStyle(shape | shadow);
    return f;
}

// A frame in a colour, or a rectangle filled with it.
QWidget* Colored(bool filled, const QColor& color, QWidget* parent)
{
    auto* f = new QFrame(parent);
    QPalette p = f->palette();
    if (filled) {
        p.setColor(QPalette::Window, color);
        f->setAutoFillBackground(true);
    } else {
        p.setColor(QPalette::WindowText, color);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
    }
    f->setPalette(p);
    return f;
}

// Row height of the combo box's list, found with one item in it.
int RowHeight(QComboBox* cb)
{
    QSignalBlocker quiet(cb);
    cb->addItem("0");
    int h = cb->view()->sizeHintForRow(0);
    cb->clear();
    return std::max(1, h);
}

void PlaceCombo(QComboBox* cb, const res::ControlTemplate& c, const QRect& r)
{
    if ((c.style & CBS_TYPEMASK) == CBS_SIMPLE)
        return;
    // Some styles open the list over the field, as tall as the screen
    // allows; a list below the field keeps the row count.
    cb->setStyleSheet("QComboBox { combobox-popup: 0; }");
    int field = cb->sizeHint().height();
    cb->setGeometry(r.x(), r.y(), r.width(), field);
    cb->setMaxVisibleItems(std::max(1, (r.height() - field) / RowHeight(cb)));
}

} // namespace

QWidget* MakePictureStatic(const res::ControlTemplate& c, QWidget* parent)
{
    switch (c.style & SS_TYPEMASK) {
    case SS_BITMAP:
    case SS_ICON:
        return Picture(c, parent);
    case SS_ETCHEDHORZ:
        return Frame(QFrame::HLine, QFrame::Sunken, parent);
    case SS_ETCHEDVERT:
        return Frame(QFrame::VLine, QFrame::Sunken, parent);
    case SS_ETCHEDFRAME:
        return Frame(QFrame::Box, QFrame::Sunken, parent);
    case SS_BLACKFRAME:
        return Colored(false, Qt::black, parent);
    case SS_GRAYFRAME:
        return Colored(false, Qt::gray, parent);
    case SS_WHITEFRAME:
        return Colored(false, Qt::white, parent);
    case SS_BLACKRECT:
        return Colored(true, Qt::black, parent);
    case SS_GRAYRECT:
        return Colored(true, Qt::gray, parent);
    case SS_WHITERECT:
        return Colored(true, Qt::white, parent);
    default:
        return nullptr;
    }
}

void Place(QWidget* w, const res::ControlTemplate& c, const QRect& r, QWidget* previous)
{
    w->setGeometry(r);
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        PlaceCombo(cb, c, r);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (!l->pixmap().isNull() && !(c.style & SS_CENTERIMAGE))
            l->resize(l->pixmap().size());
    } else if (auto* ud = qobject_cast<SpinButtonCtrl*>(w)) {
        if (previous && (c.style & UDS_AUTOBUDDY))
            ud->SetBuddy(previous);
    }
}

} // namespace ui::detail
