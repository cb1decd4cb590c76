/*
 * Connects the archive library to the Qt user interface. StartVarnisUi starts the library and then
 * registers a message object and a function that opens the messages dialog; StopVarnisUi takes
 * both out again.
 */
#include "VarnisUi/VarnisUi.h"

#include "VarnisUi/MessagesDialog.h"
#include "frame/UiTexts.h"

#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisDialogs.h"

#include "platform/ui/UiService.h"

namespace varnisui {

namespace {

// The archive's message boxes (OK only) and help calls on the UI service.
class QtMessageUi : public IVarnisMessageUi {
public:
    int ShowMessage(const std::string& text) override
    {
        return ui::GetUiService().MessageBox(ui::GetMainWindow(), text, VarnisText(kTextAppTitle), ui::MB_OK);
    }
    void ShowHelp(const std::string& helpFile, unsigned long context) override
    {
        ui::GetUiService().Help(helpFile, ui::HELP_CONTEXT, context);
    }
};

// The library gets a pointer to this object, so it has static lifetime.
QtMessageUi g_messageUi;

void ShowMessagesDialog(CVarnisArchive& archive, const std::string& select, void* parent)
{
    std::unique_ptr<CMessagesDialog> dlg;
    {
        // The block ends the wait cursor before the modal loop starts.
        ui::WaitCursor wait;
        dlg = std::make_unique<CMessagesDialog>(&archive, static_cast<QWidget*>(parent));
        // The tree is not filled yet, so the dialog keeps the name and selects it in FillTree.
        if (!select.empty())
            dlg->SelectMeasuringPoint(select);
    }
    dlg->DoModal();
}

} // namespace

void StartVarnisUi()
{
    StartVarnis();
    SetVarnisMessageUi(&g_messageUi);
    SetVarnisMessagesDialog(&ShowMessagesDialog);
}

void StopVarnisUi()
{
    SetVarnisMessagesDialog(nullptr);
    // A message object that someone else has set in the meantime stays registered.
    if (GetVarnisMessageUi() == &g_messageUi)
        SetVarnisMessageUi(nullptr);
}

} // namespace varnisui
