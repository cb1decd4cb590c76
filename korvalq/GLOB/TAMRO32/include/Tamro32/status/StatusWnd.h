#pragma once
// The process's status window of data transfers: any code appends lines;
// they show only once the hosting program has made the window with Create.
#include "Tamro32/single/TvSingleton.h"
#include "Tamro32/status/StatusWindow.h"
#include "Tamro32/status/TvStatusEdit.h"

#include <memory>
#include <string>

// The dialog with the status text (template 20502); one per process.
class TvStatusDialog : public TvSingleton {
    TV_DECLARE_SINGLETON(TvStatusDialog)

public:
    // Makes the window as a modeless dialog of `parent` and binds the text
    // field. False when the window cannot be made.
    bool Create(tamro::WindowHandle parent);
    bool IsWindow() const { return window_ && window_->IsWindow(); }
    // Nonzero when the window was visible before.
    int ShowWindow(int cmd);
    void Append(const std::string& text);
    tamro::StatusWindow* Window() const { return window_.get(); }

    // "Löschen" empties the text; OK and the close command hide the window.
    void OnClear();
    void OnOK();

protected:
    TvStatusDialog() = default;

private:
    std::unique_ptr<tamro::StatusWindow> window_;
    TvStatusEdit edit_;
};

class StatusWnd : public TvSingleton {
    TV_DECLARE_SINGLETON(StatusWnd)

public:
    // Makes the status dialog's window once; later calls do nothing, also
    // when that window is gone.
    void Create(tamro::WindowHandle parent);
    // Passes the show command; nonzero when the window was visible before;
    // 0 before Create.
    int ShowWindow(int cmd);
    // Adds the text as a new line once the window exists; always 0.
    unsigned long Append(const std::string& text);

protected:
    StatusWnd() = default;

private:
    // The status dialog once Create ran (fetched anew, so it never dangles).
    TvStatusDialog* Dialog() const;
    bool created_ = false;
};
