/*
 * Keeps a shared status text window. StatusWnd passes its calls to the TvStatusDialog singleton,
 * which owns the window and writes text through edit_. Before StatusWnd::Create, its ShowWindow
 * and Append do nothing and return 0.
 */
#include "Tamro32/status/StatusWnd.h"

#include "Tamro32/Tamro32.h"

TV_IMPLEMENT_SINGLETON(TvStatusDialog)
TV_IMPLEMENT_SINGLETON(StatusWnd)

bool TvStatusDialog::Create(tamro::WindowHandle parent)
{
    tamro::EnsureStarted();
    auto window = tamro::MakeStatusWindow();
    if (!window || !window->Create(*this, parent))
        return false;
    window_ = std::move(window);
    // edit_ holds a plain pointer, so it has to be bound again whenever window_ is replaced.
    edit_.Bind(window_.get());
    return true;
}

int TvStatusDialog::ShowWindow(int cmd)
{
    if (!IsWindow())
        return 0;
    const bool wasVisible = window_->IsVisible();
    window_->Show(cmd);
    return wasVisible ? 1 : 0;
}

void TvStatusDialog::Append(const std::string& text)
{
    if (IsWindow())
        edit_.Append(text);
}

void TvStatusDialog::OnClear()
{
    edit_.Clear();
}

void TvStatusDialog::OnOK()
{
    ShowWindow(tamro::SW_HIDE);
}

TvStatusDialog* StatusWnd::Dialog() const
{
    return created_ ? TvStatusDialog::Instance() : nullptr;
}

void StatusWnd::Create(tamro::WindowHandle parent)
{
    if (created_)
        return;
    // Set first, because Dialog() returns null until then. It stays set even if the dialog's
    // Create fails.
    created_ = true;
    if (TvStatusDialog* dlg = Dialog())
        dlg->Create(parent);
}

int StatusWnd::ShowWindow(int cmd)
{
    TvStatusDialog* dlg = Dialog();
    return dlg ? dlg->ShowWindow(cmd) : 0;
}

unsigned long StatusWnd::Append(const std::string& text)
{
    if (TvStatusDialog* dlg = Dialog())
        dlg->Append(text);
    return 0;
}
