#include "Tamro32/ui/QtMessageSeam.h"

#include "Tamro32/ui/QtFrameWindow.h"

#include "Tamro32/cfg/ModalHost.h"

#include "platform/ui/UiService.h"

namespace tamro_ui {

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

} // namespace

void InstallQtUi()
{
    tamro::SetMessageSeam(&ProcessSeam());
    tamro::SetFrameWindowFactory([] { return std::make_unique<QtFrameWindow>(); });
    InstallQtModalHost();
}

void RemoveQtUi()
{
    tamro::SetMessageSeam(nullptr);
    tamro::SetFrameWindowFactory(nullptr);
    tamro::SetModalHost(nullptr);
}

} // namespace tamro_ui
