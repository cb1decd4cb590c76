/*
 * Connects the archive library to its Qt dialogs. Two static handler objects are registered with
 * the library by the install function and turn its requests for messages, help and dialogs into
 * modal windows. The free functions below open the same dialogs directly for callers that have a
 * widget as parent. Each path that builds a dialog here does so under a wait cursor and enters the
 * modal loop only after that cursor's scope has ended.
 */
#include "VarnisUi/VarnisUi.h"

#include "common/IdleLocks.h"
#include "common/UiText.h"
#include "config/ArchiveConfigurationDialog.h"
#include "data/ManageArchiveDataDialog.h"

#include "VarnisUi/MessagesDialog.h"

#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchiveDialogs.h"

#include "platform/ui/UiService.h"

#include <memory>

namespace varnisui {

namespace {

// The library's message boxes (OK only) and help through the UI service.
// Both may wait for the user; the archive is not held meanwhile.
class QtMessageUi final : public IVarnisMessageUi {
public:
    int ShowMessage(const std::string& text) override
    {
        IdleLocks idle;
        return ui::MessageBox(text, ui::MB_OK, Text(kTextAppTitle));
    }
    void ShowHelp(const std::string& helpFile, unsigned long context) override
    {
        IdleLocks idle;
        ui::GetUiService().Help(helpFile, ui::HELP_CONTEXT, context);
    }
};

// The dialogs run without holding the archive while they wait for the user.
class QtArchiveDialogs final : public IVarnisArchiveDialogs {
public:
    void ShowMessages(CVarnisArchive& archive, const std::string& select, void* parent) override
    {
        IdleLocks idle;
        // Declared outside the inner block so that the dialog outlives the wait cursor, which must
        // be gone before the modal loop starts.
        std::unique_ptr<CMessagesDialog> dlg;
        {
            ui::WaitCursor wait;
            // The pointer must have been made from a QWidget pointer, because this cast back from
            // void checks nothing.
            dlg = std::make_unique<CMessagesDialog>(&archive, static_cast<QWidget*>(parent));
            if (!select.empty())
                dlg->SelectMeasuringPoint(select);
        }
        dlg->DoModal();
    }
    void Configure(CVarnisArchive& archive, void* parent) override
    {
        IdleLocks idle;
        ConfigureArchive(archive, static_cast<QWidget*>(parent));
    }
    void ShowStatistic(CVarnisArchive& archive, void* parent) override
    {
        IdleLocks idle;
        ShowArchiveStatistic(archive, static_cast<QWidget*>(parent));
    }
    void ManageArchiveData(CVarnisArchive& archive, void* parent) override
    {
        IdleLocks idle;
        // The qualifier is needed: the unqualified name would find this member, which also accepts
        // a QWidget pointer as void, and the call would recurse without end.
        varnisui::ManageArchiveData(archive, static_cast<QWidget*>(parent));
    }
};

QtMessageUi g_messageUi;
QtArchiveDialogs g_dialogs;

int RunConfiguration(CVarnisArchive& archive, QWidget* parent, bool statistic)
{
    StartVarnis();
    std::unique_ptr<CArchiveConfigurationDialog> dlg;
    {
        ui::WaitCursor wait; // while it is built; the dialog shows the normal one
        dlg = std::make_unique<CArchiveConfigurationDialog>(archive, parent);
        // Must come before DoModal, since the dialog reads the mode while it initialises.
        dlg->SetStatisticMode(statistic);
    }
    return dlg->DoModal();
}

} // namespace

void InstallVarnisUi()
{
    StartVarnis();
    SetVarnisMessageUi(&g_messageUi);
    SetVarnisArchiveDialogs(&g_dialogs);
}

void UninstallVarnisUi()
{
    // Clears the registration only while it still points here, so a handler that someone else set
    // later stays in place.
    if (GetVarnisMessageUi() == &g_messageUi)
        SetVarnisMessageUi(nullptr);
    if (GetVarnisArchiveDialogs() == &g_dialogs)
        SetVarnisArchiveDialogs(nullptr);
}

int ConfigureArchive(CVarnisArchive& archive, QWidget* parent)
{
    return RunConfiguration(archive, parent, false);
}

int ShowArchiveStatistic(CVarnisArchive& archive, QWidget* parent)
{
    return RunConfiguration(archive, parent, true);
}

int ManageArchiveData(CVarnisArchive& archive, QWidget* parent)
{
    StartVarnis();
    std::unique_ptr<CManageArchiveDataDialog> dlg;
    {
        ui::WaitCursor wait;
        dlg = std::make_unique<CManageArchiveDataDialog>(archive, parent);
    }
    return dlg->DoModal();
}

} // namespace varnisui
