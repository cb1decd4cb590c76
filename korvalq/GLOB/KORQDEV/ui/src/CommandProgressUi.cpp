#include "KorQDev/ui/CommandProgressUi.h"

#include "KorQDev/KorQDev.h"

#include "platform/ui/UiService.h"

namespace kordev_ui {

// Loading the title registers the device library's strings, the Cancel
// caption among them, before the window looks for it.
QtCommandProgress::QtCommandProgress(unsigned titleId, unsigned textId, unsigned cancelCaptionId)
    : m_Wnd(ui::GetMainWindow(), kordev::LoadString(titleId).c_str(), true, false, 1, cancelCaptionId)
{
    m_Wnd.GoModal();
    m_Wnd.SetText("%s", kordev::LoadString(textId).c_str());
}

std::unique_ptr<kordev::TransferProgress> QtCommandProgressMaker::Make(unsigned titleId, unsigned textId)
{
    return std::make_unique<QtCommandProgress>(titleId, textId);
}

std::unique_ptr<kordev::TransferProgress> QtCommandProgressMaker::MakeWithoutCancel(unsigned titleId, unsigned textId)
{
    return std::make_unique<QtCommandProgress>(titleId, textId, 0);
}

} // namespace kordev_ui
