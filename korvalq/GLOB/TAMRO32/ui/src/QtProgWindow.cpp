/*
 * Paints a progress indicator into an off-screen image and shows that image in a dialog. The
 * drawing methods touch only canvas_; EndDraw asks for a repaint, and the window's paintEvent
 * copies the canvas beneath the child controls. Create has to come first because it gives the
 * canvas its size. PumpMessages lets repaints and Cancel clicks through while the caller is busy.
 */
#include "Tamro32/ui/QtProgWindow.h"

#include "platform/ui/UiService.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace tamro_ui {

namespace {

// Red is the high byte: 0xFF8000 gives red 255, green 128 and blue 0.
QColor Rgb(uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// ProgRect excludes its right and bottom edge, while QRect's two corners are both inside. Left 0
// and right 10 become columns 0 to 9, ten wide.
QRect ToQRect(const tamro::ProgRect& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

} // namespace

// The dialog showing the canvas under its controls.
class QtProgWindow::Window : public ui::Dialog {
public:
    Window(QtProgWindow& owner) : ui::Dialog(tamro::kProgTemplate), owner_(owner) {}
    // A window given up by Destroy lives until its deferred deletion; from here on its painting
    // leaves owner_ alone.
    void Detach() { detached_ = true; }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ui::Dialog::paintEvent(e);
        if (detached_)
            return;
        QPainter p(this);
        p.drawImage(0, 0, owner_.canvas_);
    }

private:
    QtProgWindow& owner_;
    bool detached_ = false;
};

QtProgWindow::~QtProgWindow()
{
    EnableOwner();
    Destroy();
    // Windows whose deferred deletion has not run yet are deleted now. For those already deleted
    // the pointer is null, and deleting null does nothing.
    for (const auto& dlg : gone_)
        delete dlg.data();
}

bool QtProgWindow::Create(ProgIndicator& owner)
{
    auto window = std::make_unique<Window>(*this);
    if (!window->HasTemplate())
        return false;
    // The handler keeps a reference, so the indicator must outlive the window's use of it.
    window->OnCommand(ui::IDCANCEL, [&owner] { owner.OnCancel(); });
    dlg_ = window.release(); // deleted by Destroy or this object
    // The canvas keeps this size; ClientWidth and ClientHeight report it, even after Destroy.
    canvas_ = QImage(dlg_->size(), QImage::Format_RGB32);
    canvas_.fill(dlg_->palette().color(QPalette::Window));
    dlg_->Create(nullptr);
    return true;
}

void QtProgWindow::Destroy()
{
    if (!dlg_)
        return;
    // Destroy may run inside the window's own Cancel handler.
    static_cast<Window*>(dlg_.data())->Detach();
    dlg_->hide();
    dlg_->deleteLater();
    // Drops entries that are already deleted, so repeated Create and Destroy don't make the list
    // grow.
    std::erase_if(gone_, [](const QPointer<ui::Dialog>& d) { return d.isNull(); });
    gone_.push_back(dlg_);
    dlg_ = nullptr;
}

void QtProgWindow::SetCaption(const std::string& caption)
{
    if (dlg_)
        dlg_->setWindowTitle(QString::fromStdString(caption));
}

void QtProgWindow::CenterOnDesktop()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!dlg_ || !screen)
        return;
    const QRect desk = screen->availableGeometry();
    // Half of the free space goes on each side: a 400 wide window on a 1920 wide area starts 760
    // from its left edge.
    dlg_->move(desk.left() + (desk.width() - dlg_->width()) / 2,
               desk.top() + (desk.height() - dlg_->height()) / 2);
}

void QtProgWindow::ShowCancel(bool show)
{
    if (dlg_)
        dlg_->ShowItem(ui::IDCANCEL, show);
}

void QtProgWindow::DisableOwner(tamro::WindowHandle w)
{
    owner_ = static_cast<QWidget*>(w);
    if (owner_)
        owner_->setEnabled(false);
}

// Clearing owner_ makes a second call harmless, such as the one from the destructor.
void QtProgWindow::EnableOwner()
{
    if (owner_)
        owner_->setEnabled(true);
    owner_ = nullptr;
}

// User input is handled too, so the Cancel handler can run, and even destroy the window, before
// this returns.
void QtProgWindow::PumpMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int QtProgWindow::ClientWidth() const
{
    return canvas_.width();
}

int QtProgWindow::ClientHeight() const
{
    return canvas_.height();
}

// Measures in the dialog's font, the one TextOut draws with.
void QtProgWindow::TextExtent(const std::string& text, int& cx, int& cy)
{
    const QFontMetrics fm(dlg_ ? dlg_->font() : QFont());
    cx = fm.horizontalAdvance(QString::fromStdString(text));
    cy = fm.height();
}

void QtProgWindow::FillRect(const tamro::ProgRect& r, uint32_t rgb)
{
    QPainter p(&canvas_);
    p.fillRect(ToQRect(r), Rgb(rgb));
}

void QtProgWindow::FrameRect(const tamro::ProgRect& r, uint32_t rgb)
{
    QPainter p(&canvas_);
    p.setPen(Rgb(rgb));
    p.setBrush(Qt::NoBrush);
    p.drawRect(ToQRect(r));
}

void QtProgWindow::TextOut(int x, int y, const std::string& text, uint32_t rgb,
                           const tamro::ProgRect& clip)
{
    QPainter p(&canvas_);
    if (dlg_)
        p.setFont(dlg_->font());
    p.setClipRect(ToQRect(clip));
    p.setPen(Rgb(rgb));
    const QFontMetrics fm(p.font());
    // Qt wants the baseline while y is the top of the text: y 10 with an ascent of 12 draws at 22.
    p.drawText(x, y + fm.ascent(), QString::fromStdString(text));
}

void QtProgWindow::EndDraw()
{
    if (dlg_)
        dlg_->update();
}

} // namespace tamro_ui
