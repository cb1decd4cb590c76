// The keyboard of a dialog as a Windows user expects it: Tab walks the
// controls with WS_TABSTOP in template order, the arrow keys move among the
// buttons of a group (WS_GROUP starts one) and check a radio button they
// reach, Enter presses the focused push button or else the default one
// (BS_DEFPUSHBUTTON, else IDOK), Esc cancels, and "&x" in a button's or a
// static's text is a mnemonic (Alt+x; plain x while the focus is on a button).
#include "platform/ui/Dialog.h"
#include "platform/ui/UiService.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <algorithm>

namespace ui {

namespace {

using namespace res::style;

// The character after a single "&" ("&&" is a plain "&"); null when none.
QChar MnemonicOf(const std::string& text)
{
    const QString t = QString::fromStdString(text);
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != '&')
            continue;
        if (t[i + 1] != '&')
            return t[i + 1].toLower();
        ++i;
    }
    return {};
}

// A static that shows text (not a bitmap, icon, frame or line).
bool IsTextStatic(const res::ControlTemplate& c)
{
    if (QString::fromStdString(c.cls).toUpper() != "STATIC")
        return false;
    uint32_t type = c.style & 0x1F;
    return type <= SS_RIGHT || type == 0xB /* SS_SIMPLE */ || type == 0xC /* SS_LEFTNOWORDWRAP */;
}

bool IsPlainEnter(const QKeyEvent* k)
{
    auto mods = k->modifiers() & ~Qt::KeypadModifier;
    return (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

// Controls that take typed characters themselves.
bool TakesText(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           (qobject_cast<const QComboBox*>(w) && static_cast<const QComboBox*>(w)->isEditable());
}

bool CanFocus(const QWidget* w, const QWidget* dialog)
{
    return w->isEnabled() && w->isVisibleTo(dialog) && w->focusPolicy() != Qt::NoFocus;
}

// A control without WS_TABSTOP is still reached by the mouse, never by Tab.
void NoTabFocus(QWidget* w)
{
    if (w->focusPolicy() != Qt::NoFocus)
        w->setFocusPolicy(Qt::ClickFocus);
    for (QWidget* child : w->findChildren<QWidget*>())
        if (child->focusPolicy() & Qt::TabFocus)
            child->setFocusPolicy(Qt::ClickFocus);
}

} // namespace

void Dialog::SetUpKeyboard(const res::DialogTemplate& t)
{
    QWidget* previousStop = nullptr;
    const size_t n = std::min(t.controls.size(), controls_.size());
    for (size_t i = 0; i < n; ++i) {
        const res::ControlTemplate& c = t.controls[i];
        QWidget* w = controls_[i];
        if (c.style & WS_TABSTOP) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previousStop)
                QWidget::setTabOrder(previousStop, w);
            previousStop = w;
        } else {
            NoTabFocus(w);
        }
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
            e->setTabChangesFocus(true);
            if (!(c.style & ES_WANTRETURN))
                e->installEventFilter(this);
        }
        // Buttons: arrow keys; date-time pickers: Tab leaves them at once
        // (Qt's steps through their fields).
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QDateTimeEdit*>(w))
            w->installEventFilter(this);
        AddMnemonic(t, i);
    }
}

void Dialog::AddMnemonic(const res::DialogTemplate& t, size_t i)
{
    const res::ControlTemplate& c = t.controls[i];
    QChar key = (c.style & SS_NOPREFIX) ? QChar() : MnemonicOf(c.text);
    if (key.isNull())
        return;
    if (qobject_cast<QAbstractButton*>(controls_[i])) {
        mnemonics_.emplace_back(key, controls_[i]);
        return;
    }
    auto* label = qobject_cast<QLabel*>(controls_[i]);
    if (!label || !IsTextStatic(c))
        return;
    // A static's mnemonic moves the focus to the next tab stop.
    for (size_t j = i + 1; j < t.controls.size() && j < controls_.size(); ++j) {
        if (t.controls[j].style & WS_TABSTOP) {
            label->setText(QString::fromStdString(c.text));
            label->setBuddy(controls_[j]);
            mnemonics_.emplace_back(key, label);
            return;
        }
    }
}

void Dialog::keyPressEvent(QKeyEvent* e)
{
    if (IsPlainEnter(e)) {
        PressDefaultButton();
        return;
    }
    // Keys reach the dialog only when the focused control did not take them.
    const QString text = e->text();
    bool plain = (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier;
    if (plain && text.size() == 1 && text[0].isLetterOrNumber() && !TakesText(focusWidget()) &&
        FireMnemonic(text[0].toLower()))
        return;
    QDialog::keyPressEvent(e);
}

bool Dialog::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, e);
    auto* k = static_cast<QKeyEvent*>(e);
    // Watched multi-line edits are those without ES_WANTRETURN.
    if (qobject_cast<QPlainTextEdit*>(watched) && IsPlainEnter(k)) {
        PressDefaultButton();
        return true;
    }
    const auto mods = k->modifiers() & ~Qt::KeypadModifier;
    if (qobject_cast<QDateTimeEdit*>(watched) && (mods & ~Qt::ShiftModifier) == Qt::NoModifier &&
        (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
        focusNextPrevChild(k->key() == Qt::Key_Tab && mods == Qt::NoModifier);
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button && mods == Qt::NoModifier) {
        switch (k->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            MoveInGroup(button, false);
            return true;
        case Qt::Key_Down:
        case Qt::Key_Right:
            MoveInGroup(button, true);
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void Dialog::PressDefaultButton()
{
    auto press = [](QAbstractButton* b) {
        if (b->isEnabled() && b->isVisible())
            b->click();
    };
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    if (focused && focused->parentWidget() == this) {
        press(focused);
        return;
    }
    for (size_t i = 0; i < controls_.size() && i < order_.size(); ++i) {
        auto* b = qobject_cast<QPushButton*>(controls_[i]);
        if (b && (order_[i].second & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            press(b);
            return;
        }
    }
    if (QWidget* ok = GetDlgItem(IDOK)) {
        if (auto* b = qobject_cast<QAbstractButton*>(ok))
            press(b);
        return;
    }
    Dispatch(IDOK, BN_CLICKED); // as Windows sends IDOK without such a control
}

void Dialog::MoveInGroup(QWidget* from, bool forward)
{
    const int n = static_cast<int>(std::min(controls_.size(), order_.size()));
    int at = 0;
    while (at < n && controls_[at] != from)
        ++at;
    if (at == n)
        return;
    int first = at;
    while (first > 0 && !(order_[first].second & WS_GROUP))
        --first;
    int end = at + 1;
    while (end < n && !(order_[end].second & WS_GROUP))
        ++end;
    const int size = end - first;
    for (int step = 1; step < size; ++step) {
        int i = first + ((at - first + (forward ? step : size - step)) % size);
        QWidget* w = controls_[i];
        if (!CanFocus(w, this))
            continue;
        w->setFocus(Qt::OtherFocusReason);
        if (auto* radio = qobject_cast<QRadioButton*>(w))
            radio->click();
        return;
    }
}

bool Dialog::FireMnemonic(QChar key)
{
    for (const auto& [k, w] : mnemonics_) {
        if (k != key)
            continue;
        QWidget* target = w;
        if (auto* label = qobject_cast<QLabel*>(w))
            target = label->buddy();
        if (!target || !CanFocus(target, this))
            continue;
        auto* button = qobject_cast<QAbstractButton*>(target);
        if (!qobject_cast<QPushButton*>(target))
            target->setFocus(Qt::ShortcutFocusReason);
        if (button)
            button->click();
        return true;
    }
    return false;
}

} // namespace ui
