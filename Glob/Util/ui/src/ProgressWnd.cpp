/*
 * Shows a progress dialog with a text, a bar and a Cancel button while a long operation runs on
 * the same thread. The operation drives it through calls such as SetPos, and these let Qt handle
 * waiting events in PeekAndPump, which is when a click or Escape gets through. Cancelling only
 * sets cancelled_ and hides the window, so the caller has to ask for that state and stop by
 * itself. The window lives in wnd_ from Create to DestroyWindow, and an event handler may end it
 * during a pump, so code that goes on after pumping tests wnd_ again.
 */
#include "Util/ProgressWnd.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Settings.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int kMargin = 10;
constexpr int kEdge = 2; // width and height of a window edge

// Cuts a UTF-8 text to at most `max` bytes without splitting a character.
std::string CutUtf8(std::string s, size_t max)
{
    if (s.size() <= max)
        return s;
    // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx). With max =
    // 511 and a two-byte character at 510 and 511, n goes to 510 and the whole character is
    // dropped.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

} // namespace

// The actual Qt window. It reports each way of cancelling to the owner's OnCancel and keeps no
// cancel state itself; the owner holds it in wnd_, so owner_ outlives it.
class CProgressWnd::Frame : public QWidget {
public:
    Frame(CProgressWnd& owner, QWidget* parent, bool smooth)
        : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), owner_(owner)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        // SetWindowSize measures with this font, so it must be set before the layout is computed.
        setFont(QApplication::font("QMessageBox"));
        text = new QLabel(this);
        // Plain text keeps Qt from reading markup in the caller's messages.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(false);
        text->setProperty("zelCtrlId", kTextId);
        bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setProperty("zelCtrlId", kBarId);
        bar->setProperty("smooth", smooth);
        cancel = new QPushButton(this);
        cancel->setProperty("zelCtrlId", kCancelId);
        cancel->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(cancel, &QPushButton::clicked, this, [this] { owner_.OnCancel(); });
    }

    QLabel* text;
    QProgressBar* bar;
    QPushButton* cancel;
    // Set by PeekAndPump for the length of one pump; the event filter takes Escape only while it
    // is true.
    bool cancelOnEscape = false; // while pumping

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape)
            owner_.OnCancel();
        else
            QWidget::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        // Refusing the event keeps the frame alive for its owner; closing counts as cancelling and
        // only hides it.
        e->ignore();
        owner_.OnCancel();
    }
    // While pumping: Escape anywhere cancels; in modal mode a left click
    // released over the Cancel button cancels before the button sees it.
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        // After a cancel the filter passes everything on, so OnCancel is not run a second time
        // from here.
        if (owner_.cancelled_)
            return QWidget::eventFilter(obj, e);
        if (e->type() == QEvent::KeyPress && cancelOnEscape &&
            static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            owner_.OnCancel();
            // Swallows the key, so the widget that has the focus does not act on it as well.
            return true;
        }
        if (e->type() == QEvent::MouseButtonRelease && owner_.modal_) {
            auto* me = static_cast<QMouseEvent*>(e);
            // The filter sits on the application and sees events for other widgets too, so the
            // button's area is compared in global coordinates.
            QRect r(cancel->mapToGlobal(QPoint(0, 0)), cancel->size());
            if (me->button() == Qt::LeftButton && r.contains(me->globalPosition().toPoint()))
                owner_.OnCancel();
        }
        return QWidget::eventFilter(obj, e);
    }

private:
    CProgressWnd& owner_;
};

CProgressWnd::CProgressWnd() = default;

CProgressWnd::CProgressWnd(QWidget* parent, const char* title, bool smooth, bool keepPosition,
                           int cancelEnabled, unsigned cancelCaptionId)
    : keepPosition_(keepPosition)
{
    title_ = title ? title : "";
    // Without a caption the button is switched off whatever cancelEnabled says. Otherwise 1 shows
    // a usable button, 0 hides and disables it, and a negative value hides it but leaves it
    // enabled. Escape does not depend on this value.
    if (cancelCaptionId != 0) {
        cancelEnabled_ = cancelEnabled;
        cancelCaption_ = res::LoadResString(cancelCaptionId);
    } else {
        cancelEnabled_ = 0;
    }
    Create(parent, title, smooth);
}

CProgressWnd::~CProgressWnd()
{
    DestroyWindow();
}

bool CProgressWnd::Create(QWidget* parent, const char* title, bool smooth)
{
    // An existing window is kept as it is; the new title and smooth flag are then ignored.
    if (wnd_)
        return true;
    if (title)
        title_ = title;
    if (!parent)
        parent = ui::GetMainWindow();
    wnd_ = std::make_unique<Frame>(*this, parent, smooth);
    wnd_->setWindowTitle(QString::fromStdString(title_));
    wnd_->cancel->setText(QString::fromStdString(cancelCaption_));
    wnd_->cancel->setEnabled(cancelEnabled_ != 0);
    wnd_->cancel->setVisible(cancelEnabled_ > 0);
    // The range goes first because QProgressBar ignores a value outside its range: a stored
    // position of 150 would be lost against the default 0 to 100.
    wnd_->bar->setRange(lower_, upper_);
    wnd_->bar->setValue(pos_);
    // The size must be fixed before the window is placed, since centring uses its width and
    // height.
    SetWindowSize(lines_, 390);
    if (keepPosition_) {
        GetPreviousSettings();
    } else {
        QWidget* owner = parent ? parent->window() : nullptr;
        QRect area = owner ? owner->frameGeometry()
                           : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                               : QRect());
        wnd_->move(area.center() - QPoint(wnd_->width() / 2, wnd_->height() / 2));
    }
    Show();
    return true;
}

bool CProgressWnd::GoModal(const char* title, bool smooth)
{
    if (!wnd_ && !Create(ui::GetMainWindow(), title, smooth))
        return false;
    if (QWidget* main = ui::GetMainWindow())
        main->setEnabled(false);
    // Disabling a widget disables its children too, and the dialog may be a child of the main
    // window, so it is enabled again afterwards.
    wnd_->setEnabled(true);
    modal_ = true;
    return true;
}

void CProgressWnd::SetWindowSize(int lines, int width)
{
    // Kept even without a window, so that a later Create lays out this number of lines; the width
    // is not kept.
    lines_ = lines;
    if (!wnd_)
        return;
    QFontMetrics fm(wnd_->font());
    QString ms;
    for (int i = 0; i < lines; ++i)
        ms += i ? "\nM" : "M";
    // The text area is as high as `lines` rows of "M", for example "M\nM\nM" for three.
    int textHeight = fm.boundingRect(QRect(0, 0, width, 10000), Qt::AlignLeft, ms).height();
    QRect text(kMargin, kMargin, width, textHeight);
    QString caption = QString::fromStdString(cancelCaption_) + "  ";
    QSize button(4 * kEdge + fm.horizontalAdvance(caption), 3 * kEdge + fm.height());
    // QRect::bottom() is the last row inside, hence the + 1: a text at y 10 with height 60 ends at
    // 69, and the bar starts at 80.
    QRect bar(text.left(), text.bottom() + 1 + kMargin, width, button.height());
    QRect cancel(kMargin + width / 2 - button.width() / 2, bar.bottom() + 1 + kMargin, button.width(),
                 button.height());
    wnd_->setFixedSize(width + 2 * kMargin, textHeight + bar.height() + cancel.height() + 4 * kMargin);
    wnd_->text->setGeometry(text);
    wnd_->bar->setGeometry(bar);
    wnd_->cancel->setGeometry(cancel);
    wnd_->update();
}

void CProgressWnd::SetRange(int lower, int upper, int step)
{
    if (!wnd_)
        return;
    wnd_->bar->setRange(lower, upper);
    lower_ = lower;
    upper_ = upper;
    step_ = step;
    PeekAndPump(true);
}

// Rounds toward zero, so 126 in 0..250 gives 12600 / 250 = 50. An empty or reversed range gives 0
// instead of a division by zero, and a position outside the range is not clamped.
int CProgressWnd::Percent(int pos, int lower, int upper)
{
    if (upper <= lower)
        return 0;
    // In 64 bits: a wide range must not overflow.
    long long p = (static_cast<long long>(pos) - lower) * 100 /
                  (static_cast<long long>(upper) - lower);
    return static_cast<int>(p);
}

int CProgressWnd::SetPos(int pos)
{
    if (!wnd_)
        return pos_;
    Show();
    pos_ = pos;
    int percent = Percent(pos, lower_, upper_);
    // The title is rewritten only when the whole percentage changes, which spares needless updates
    // during small steps.
    if (percent != percent_) {
        percent_ = percent;
        char title[600];
        std::snprintf(title, sizeof title, "%s [%d%%]", title_.c_str(), percent);
        wnd_->setWindowTitle(QString::fromUtf8(title));
    }
    PeekAndPump(true);
    // A handler run by the pump may have destroyed the window.
    if (!wnd_)
        return pos_;
    int previous = wnd_->bar->value();
    wnd_->bar->setValue(pos);
    return previous;
}

int CProgressWnd::OffsetPos(int offset)
{
    if (!wnd_)
        return pos_;
    Show();
    PeekAndPump(true);
    // pos_ is read after the pump, so a move made by an event handler is counted in.
    return SetPos(pos_ + offset);
}

int CProgressWnd::StepIt()
{
    return OffsetPos(step_);
}

int CProgressWnd::SetStep(int step)
{
    int previous = step_;
    step_ = step;
    if (wnd_)
        PeekAndPump(true);
    return previous;
}

void CProgressWnd::SetText(const char* fmt, ...)
{
    if (!wnd_ || !fmt)
        return;
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Cutting at 511 bytes also removes a character that vsnprintf may have split at the end of
    // its buffer.
    wnd_->text->setText(QString::fromStdString(CutUtf8(buf, 511)));
}

void CProgressWnd::Clear()
{
    if (wnd_)
        wnd_->text->clear();
    SetPos(0);
    cancelled_ = false;
    // SetPos returns early without a window, so the position is reset here as well.
    pos_ = 0;
    if (wnd_)
        wnd_->update();
}

void CProgressWnd::Show()
{
    if (wnd_ && wnd_->isHidden()) {
        wnd_->show();
        wnd_->update();
    }
}

void CProgressWnd::Hide()
{
    if (wnd_ && wnd_->isVisible()) {
        wnd_->hide();
    }
}

QLabel* CProgressWnd::GetTextWndHandle() const
{
    return wnd_ ? wnd_->text : nullptr;
}

QWidget* CProgressWnd::Window() const
{
    return wnd_.get();
}

void CProgressWnd::PeekAndPump(bool cancelOnEscape)
{
    if (!wnd_)
        return;
    if (modal_ && !wnd_->hasFocus() && !cancelled_)
        wnd_->setFocus();
    if (cancelled_)
        return;
    wnd_->cancelOnEscape = cancelOnEscape;
    // Installed only around processEvents, so outside a pump the frame sees just its own events.
    qApp->installEventFilter(wnd_.get());
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (wnd_) {
        qApp->removeEventFilter(wnd_.get());
        wnd_->cancelOnEscape = false;
    }
}

void CProgressWnd::OnCancel()
{
    // Runs inside the frame's own event handlers, so the window is hidden and not destroyed. After
    // GoModal the main window stays disabled until DestroyWindow.
    cancelled_ = true;
    Hide();
    if (QWidget* main = ui::GetMainWindow()) {
        main->raise();
        main->activateWindow();
    }
}

bool CProgressWnd::DestroyWindow()
{
    if (!wnd_)
        return false;
    // The position has to be read while the window still exists.
    if (keepPosition_)
        SaveCurrentSettings();
    if (modal_) {
        modal_ = false;
        if (QWidget* main = ui::GetMainWindow())
            main->setEnabled(true);
    }
    qApp->removeEventFilter(wnd_.get());
    wnd_.reset();
    return true;
}

void CProgressWnd::GetPreviousSettings()
{
    auto profile = sys::AppProfile::Current();
    long long x = profile.GetProfileInt("Settings", "X", -1);
    long long y = profile.GetProfileInt("Settings", "Y", -1);
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect s = screen ? screen->geometry() : QRect();
    // Tested as 64-bit values before the casts to int. A missing entry reads as -1 and fails, as
    // does any value when there is no screen (width 0); the window is then centred.
    if (x >= 0 && x < s.width() && y >= 0 && y < s.height()) {
        wnd_->move(static_cast<int>(x), static_cast<int>(y));
    } else {
        wnd_->move(s.center() - QPoint(wnd_->width() / 2, wnd_->height() / 2));
    }
}

void CProgressWnd::SaveCurrentSettings()
{
    if (!wnd_)
        return;
    auto profile = sys::AppProfile::Current();
    // The corner of the frame, title bar included, is what move() expects, so a restored window
    // does not creep.
    QPoint p = wnd_->frameGeometry().topLeft();
    profile.WriteProfileInt("Settings", "X", p.x());
    profile.WriteProfileInt("Settings", "Y", p.y());
}
