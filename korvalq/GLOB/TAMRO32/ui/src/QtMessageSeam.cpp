/*
 * Connects the core's message, window, modal and timer interfaces to Qt. InstallQtUi registers
 * process-wide objects for messages, modal dialogs and timers, and factories that make a new
 * object for each frame, status or progress window. Message boxes and help requests end up at the
 * current UI service.
 */
#include "Tamro32/ui/QtMessageSeam.h"

#include "Tamro32/ui/QtFrameWindow.h"
#include "Tamro32/ui/QtProgWindow.h"
#include "Tamro32/ui/QtStatusWindow.h"
#include "Tamro32/ui/QtTimerSeam.h"

#include "Tamro32/cfg/ModalHost.h"

#include "platform/ui/UiService.h"

namespace tamro_ui {

// Without a parent window the box goes over the main window, and an empty caption becomes the
// application title.
int QtMessageSeam::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    QWidget* parent = parent_ ? parent_.data() : ui::GetMainWindow();
    return ui::GetUiService().MessageBox(parent, text, caption.empty() ? ui::GetAppTitle() : caption,
                                         style);
}

void QtMessageSeam::Help(const std::string& file, unsigned command, unsigned long data)
{
    ui::GetUiService().Help(file.empty() ? ui::GetHelpFile() : file, command, data);
}

namespace {

QtMessageSeam& ProcessSeam()
{
    static QtMessageSeam seam;
    return seam;
}

QtTimerSeam& ProcessTimers()
{
    // Kept until the process ends: a timer server may outlive the UI.
    static QtTimerSeam* timers = new QtTimerSeam;
    return *timers;
}

} // namespace

void InstallQtUi()
{
    tamro::SetMessageSeam(&ProcessSeam());
    tamro::SetFrameWindowFactory([] { return std::make_unique<QtFrameWindow>(); });
    InstallQtModalHost();
    tamro::SetStatusWindowFactory([] { return std::make_unique<QtStatusWindow>(); });
    tamro::SetProgWindowFactory([] { return std::make_unique<QtProgWindow>(); });
    tamro::SetTimerSeam(&ProcessTimers());
}

// Only the registrations are withdrawn. The seam objects live on, so InstallQtUi can be called
// again later.
void RemoveQtUi()
{
    tamro::SetMessageSeam(nullptr);
    tamro::SetFrameWindowFactory(nullptr);
    tamro::SetModalHost(nullptr);
    tamro::SetStatusWindowFactory(nullptr);
    tamro::SetProgWindowFactory(nullptr);
    tamro::SetTimerSeam(nullptr);
}

} // namespace tamro_ui
