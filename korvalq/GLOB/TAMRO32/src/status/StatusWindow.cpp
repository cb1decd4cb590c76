#include "Tamro32/status/StatusWindow.h"

#include "Tamro32/status/StatusWnd.h"

#include <mutex>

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
    dlg_ = nullptr;
    visible_ = false;
}

namespace {

std::mutex g_factoryLock;
StatusWindowFactory g_factory;

} // namespace

void SetStatusWindowFactory(StatusWindowFactory factory)
{
    std::lock_guard guard(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<StatusWindow> MakeStatusWindow()
{
    StatusWindowFactory factory;
    {
        std::lock_guard guard(g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        return factory();
    return std::make_unique<MemoryStatusWindow>();
}

} // namespace tamro
