#include "Tamro32/ui/QtMessageSeam.h"

#include "Tamro32/cfg/ModalHost.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/UiService.h"

namespace tamro_ui {

namespace {

// Modal dialogs on ui::Dialog over the application's main window; OK and
// Cancel (the button, Escape, the close box) go to the dialog's logic,
// which ends the run once it has a result.
class QtModalHost : public tamro::ModalHost {
public:
    std::unique_ptr<tamro::PageControls> CreateDialog(unsigned templateId) override
    {
        auto dlg = std::make_unique<ui::Dialog>(templateId, ui::GetMainWindow());
        if (!dlg->HasTemplate())
            return nullptr;
        return std::make_unique<DialogPageControls>(dlg.release(), true);
    }
    void Run(XCfgDlg& dlg, tamro::PageControls& controls) override
    {
        auto* adapter = dynamic_cast<DialogPageControls*>(&controls);
        ui::Dialog* window = adapter ? adapter->Dialog() : nullptr;
        if (!window)
            return;
        auto end = [&dlg, window](void (XCfgDlg::*press)()) {
            (dlg.*press)();
            if (dlg.GetResult() != 0)
                window->EndDialog(dlg.GetResult());
        };
        window->OnCommand(ui::IDOK, [end] { end(&XCfgDlg::OnOK); });
        window->OnCommand(ui::IDCANCEL, [end] { end(&XCfgDlg::OnCancel); });
        window->exec();
    }
};

} // namespace

void InstallQtModalHost()
{
    static QtModalHost host;
    tamro::SetModalHost(&host);
}

} // namespace tamro_ui
