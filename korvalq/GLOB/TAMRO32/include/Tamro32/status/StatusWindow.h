#pragma once
// The window side of the status dialog: the Qt dialog in ui/, the headless
// MemoryStatusWindow for tests and for processes without a user interface.
#include <functional>
#include <memory>
#include <string>

class TvStatusDialog;

namespace tamro {

// A window of the hosting program (a QWidget* on the Qt side); null: none.
using WindowHandle = void*;

// Show commands, with their Windows values.
inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5;

inline constexpr unsigned kStatusTemplate = 20502;
inline constexpr int kStatusClearId = 20101, kStatusEditId = 20102;

class StatusWindow {
public:
    virtual ~StatusWindow() = default;
    // Makes the window from dialog 20502 as a modeless dialog of `parent`,
    // shown at once; from then on "Löschen" calls dlg.OnClear and OK or the
    // close command dlg.OnOK. False when it cannot be made.
    virtual bool Create(TvStatusDialog& dlg, WindowHandle parent) = 0;
    // False before Create and once the window is gone (with its parent).
    virtual bool IsWindow() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void Show(int cmd) = 0;
    // The text field, lines joined by CR LF.
    virtual std::string GetText() const = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual int LineCount() const = 0;
    virtual void LineScroll(int lines) = 0;
};

// A status window in memory: what it shows and how far it scrolled.
class MemoryStatusWindow : public StatusWindow {
public:
    bool Create(TvStatusDialog& dlg, WindowHandle parent) override;
    bool IsWindow() const override { return dlg_ != nullptr; }
    bool IsVisible() const override { return visible_; }
    void Show(int cmd) override;
    std::string GetText() const override { return text_; }
    void SetText(const std::string& text) override { text_ = text; }
    int LineCount() const override;
    void LineScroll(int lines) override { scrolled_ += lines; }

    // The user's buttons and the parent's end.
    void PressClear();
    void PressOK();
    void DestroyWithParent();
    int Scrolled() const { return scrolled_; }
    WindowHandle Parent() const { return parent_; }

private:
    TvStatusDialog* dlg_ = nullptr;
    WindowHandle parent_ = nullptr;
    bool visible_ = false;
    std::string text_;
    int scrolled_ = 0;
};

// Makes the window of the status dialog: the Qt side installs its own;
// without one it is a MemoryStatusWindow.
using StatusWindowFactory = std::function<std::unique_ptr<StatusWindow>()>;
void SetStatusWindowFactory(StatusWindowFactory factory);
std::unique_ptr<StatusWindow> MakeStatusWindow();

} // namespace tamro
