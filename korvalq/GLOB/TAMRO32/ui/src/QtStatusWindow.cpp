/*
 * Shows status text in a dialog around a QPlainTextEdit and passes its buttons to the
 * TvStatusDialog. Callers see CR LF line ends, the edit holds LF alone, and GetText and SetText
 * convert. Without an edit, reads come back empty or zero and writes are dropped.
 */
#include "Tamro32/ui/QtStatusWindow.h"

#include "Tamro32/status/StatusWnd.h"

#include "platform/ui/UiService.h"

#include <QApplication>
#include <QScrollBar>

namespace tamro_ui {

QtStatusEdit::QtStatusEdit(QPlainTextEdit* edit) : QObject(edit), edit_(edit)
{
    connect(qApp, &QApplication::focusChanged, this, &QtStatusEdit::OnFocusChanged);
}

void QtStatusEdit::OnFocusChanged(QWidget* old, QWidget* now)
{
    // Gives the focus straight back to the widget that had it. When old is null, for instance when
    // the focus comes from another application, there is nowhere to return it.
    if (now && now == edit_.data() && old)
        old->setFocus(Qt::OtherFocusReason);
}

QtStatusWindow::~QtStatusWindow()
{
    // Null if the parent has already deleted the dialog, and then nothing happens.
    delete dlg_.data();
}

bool QtStatusWindow::Create(TvStatusDialog& dlg, tamro::WindowHandle parent)
{
    auto window = std::make_unique<ui::Dialog>(tamro::kStatusTemplate);
    auto* edit = window->Item<QPlainTextEdit>(tamro::kStatusEditId);
    if (!window->HasTemplate() || !edit)
        return false;
    window->OnCommand(tamro::kStatusClearId, [&dlg] { dlg.OnClear(); });
    window->OnCommand(ui::IDOK, [&dlg] { dlg.OnOK(); });
    // Closing by Cancel takes the same path as OK.
    window->OnCommand(ui::IDCANCEL, [&dlg] { dlg.OnOK(); });
    new QtStatusEdit(edit); // owned by the edit
    edit_ = edit;
    dlg_ = window.release(); // deleted by its parent or by this object
    dlg_->Create(static_cast<QWidget*>(parent));
    return true;
}

bool QtStatusWindow::IsVisible() const
{
    return dlg_ && dlg_->isVisible();
}

void QtStatusWindow::Show(int cmd)
{
    if (!dlg_)
        return;
    if (cmd == tamro::SW_HIDE) {
        dlg_->hide();
    } else {
        dlg_->show();
    }
}

std::string QtStatusWindow::GetText() const
{
    if (!Edit())
        return {};
    return Edit()->toPlainText().replace('\n', "\r\n").toStdString();
}

void QtStatusWindow::SetText(const std::string& text)
{
    if (Edit())
        Edit()->setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
}

int QtStatusWindow::LineCount() const
{
    // Counts paragraphs, not wrapped lines; an empty edit still has one.
    return Edit() ? Edit()->blockCount() : 0;
}

void QtStatusWindow::LineScroll(int lines)
{
    if (!Edit())
        return;
    QScrollBar* bar = Edit()->verticalScrollBar();
    // The bar of a QPlainTextEdit counts in lines, and Qt keeps the value within its range.
    bar->setValue(bar->value() + lines);
}

} // namespace tamro_ui
