/*
 * Supplies the status dialog's window: one from the installed factory, or else a
 * MemoryStatusWindow that keeps its state in fields. The memory window remembers the dialog given
 * to Create, and its Press methods call that dialog as the real buttons would.
 */
#include "Tamro32/status/StatusWindow.h"

#include "Tamro32/status/StatusWnd.h"

#include "status/WindowFactory.h"

namespace tamro {

bool MemoryStatusWindow::Create(TvStatusDialog& dlg, WindowHandle parent)
{
    dlg_ = &dlg;
    parent_ = parent;
    visible_ = true;
    return true;
}

void MemoryStatusWindow::Show(int cmd)
{
    if (IsWindow())
        visible_ = cmd != SW_HIDE;
}

int MemoryStatusWindow::LineCount() const
{
    // Counts line ends plus one, so empty text is one line and "a\r\nb" is two.
    int lines = 1;
    for (size_t at = text_.find("\r\n"); at != std::string::npos; at = text_.find("\r\n", at + 2))
        ++lines;
    return lines;
}

void MemoryStatusWindow::PressClear()
{
    if (dlg_)
        dlg_->OnClear();
}

void MemoryStatusWindow::PressOK()
{
    if (dlg_)
        dlg_->OnOK();
}

void MemoryStatusWindow::DestroyWithParent()
{
    // Without the dialog pointer, later presses do nothing.
    dlg_ = nullptr;
    visible_ = false;
}

namespace {

WindowFactorySlot<StatusWindow, MemoryStatusWindow>& Slot()
{
    static WindowFactorySlot<StatusWindow, MemoryStatusWindow> slot;
    return slot;
}

} // namespace

void SetStatusWindowFactory(StatusWindowFactory factory)
{
    Slot().Set(std::move(factory));
}

std::unique_ptr<StatusWindow> MakeStatusWindow()
{
    return Slot().Make();
}

} // namespace tamro
