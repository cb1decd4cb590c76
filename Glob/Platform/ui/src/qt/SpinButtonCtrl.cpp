/*
 * A pair of arrow buttons that steps a number within a range and can show it in a neighbouring
 * widget, the buddy. Clicks and the buddy's up and down keys all end in Step, which announces the
 * change and then stores it through SetPos. With UDS_SETBUDDYINT the buddy's text is also input:
 * GetPos reads it back, so a typed number is the start of the next step.
 */
#include "platform/ui/SpinButtonCtrl.h"

#include "platform/ui/Dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace ui {

namespace {

using namespace res::style;

QToolButton* Arrow(Qt::ArrowType type, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    b->setAutoRepeat(true);
    // Clicking an arrow leaves the keyboard focus where it was, such as in the buddy.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QString TextOf(const QWidget* w)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    return {};
}

void SetTextOf(QWidget* w, const QString& text)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
}

} // namespace

SpinButtonCtrl::SpinButtonCtrl(uint32_t style, QWidget* parent)
    : QWidget(parent), style_(style),
      up_(Arrow(Qt::UpArrow, this)), down_(Arrow(Qt::DownArrow, this))
{
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

SpinButtonCtrl::~SpinButtonCtrl()
{
    if (buddy_)
        buddy_->removeEventFilter(this);
}

QWidget* SpinButtonCtrl::SetBuddy(QWidget* buddy)
{
    QWidget* old = buddy_;
    // The old buddy must stop sending its keys here before the new one takes over.
    if (old)
        old->removeEventFilter(this);
    buddy_ = buddy;
    if (!buddy)
        return old;
    if (style_ & UDS_ARROWKEYS)
        buddy->installEventFilter(this);
    Align();
    if (style_ & UDS_SETBUDDYINT)
        SetTextOf(buddy, QString::number(pos_));
    return old;
}

void SpinButtonCtrl::Align()
{
    if (!(style_ & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)))
        return;
    QRect b = buddy_->geometry();
    int w = std::min(width(), b.width());
    // The control takes its width out of the buddy: a buddy 100 wide and a control 16 wide end as
    // 84 and 16 side by side.
    if (style_ & UDS_ALIGNRIGHT) {
        buddy_->setGeometry(b.x(), b.y(), b.width() - w, b.height());
        setGeometry(b.x() + b.width() - w, b.y(), w, b.height());
    } else {
        setGeometry(b.x(), b.y(), w, b.height());
        buddy_->setGeometry(b.x() + w, b.y(), b.width() - w, b.height());
    }
}

void SpinButtonCtrl::SetRange(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
    // The range may run backwards, so min and max put the bounds in the order clamp requires.
    pos_ = std::clamp(pos_, std::min(lower, upper), std::max(lower, upper));
}

void SpinButtonCtrl::GetRange(int& lower, int& upper) const
{
    lower = lower_;
    upper = upper_;
}

int SpinButtonCtrl::SetPos(int pos)
{
    int old = GetPos();
    pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
    if (buddy_ && (style_ & UDS_SETBUDDYINT))
        SetTextOf(buddy_, QString::number(pos_));
    return old;
}

// A typed whole number within the range wins over pos_. Other text gives pos_ and sets the error
// flag, if the caller passed one.
int SpinButtonCtrl::GetPos(bool* error) const
{
    bool ok = true;
    int pos = pos_;
    if (buddy_ && (style_ & UDS_SETBUDDYINT)) {
        int typed = TextOf(buddy_).trimmed().toInt(&ok);
        ok = ok && typed >= std::min(lower_, upper_) && typed <= std::max(lower_, upper_);
        if (ok)
            pos = typed;
    }
    if (error)
        *error = !ok;
    return pos;
}

void SpinButtonCtrl::Step(int direction)
{
    // In a backward range the up arrow counts down: with lower 100 and upper 0, it goes from 50 to
    // 49.
    int delta = upper_ >= lower_ ? direction : -direction;
    // Filled before the signal, while the position is still the old one.
    notifyPos_ = GetPos();
    notifyDelta_ = delta;
    emit Notified(UDN_DELTAPOS);
    int lo = std::min(lower_, upper_), hi = std::max(lower_, upper_);
    int next = notifyPos_ + delta;
    // With a range of 0 to 10, a step up from 10 gives 11 and wraps to 0. Without UDS_WRAP, SetPos
    // clamps it back to 10.
    if (style_ & UDS_WRAP)
        next = next > hi ? lo : next < lo ? hi : next;
    SetPos(next);
}

bool SpinButtonCtrl::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == buddy_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
            Step(k->key() == Qt::Key_Up ? 1 : -1);
            // Keeps the key from the buddy, which would otherwise handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void SpinButtonCtrl::resizeEvent(QResizeEvent*)
{
    int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower arrow gets the odd pixel: a height of 21 splits into 10 and 11.
    down_->setGeometry(0, half, width(), height() - half);
}

} // namespace ui
