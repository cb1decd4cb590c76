#pragma once
// The window side of a dialog run modally (XCfgDlg::DoModal): the Qt side
// makes a dialog window over the application's main window and runs its
// event loop; without one, dialogs run headless on MemoryPageControls and a
// script plays the user.
#include "Tamro32/cfg/PageControls.h"

#include <functional>
#include <memory>

class XCfgDlg;

namespace tamro {

class ModalHost {
public:
    virtual ~ModalHost() = default;
    // The dialog's window from its template; null when it cannot be made.
    virtual std::unique_ptr<PageControls> CreateDialog(unsigned templateId) = 0;
    // Runs the started dialog until it has a result (OnOK or OnCancel ended
    // it) or the user closed it otherwise.
    virtual void Run(XCfgDlg& dlg, PageControls& controls) = 0;
};

// The headless form: the script acts as the user once (it ends the dialog
// with dlg.OnOK() or dlg.OnCancel()); a dialog the script leaves running
// counts as closed. Without a script the dialog is closed at once.
using ModalScript = std::function<void(XCfgDlg& dlg, PageControls& controls)>;
void SetModalScript(ModalScript script);

// Installs the host (not owned; null: the headless form); gives the
// previous one.
ModalHost* SetModalHost(ModalHost* host);
ModalHost& GetModalHost();

} // namespace tamro
