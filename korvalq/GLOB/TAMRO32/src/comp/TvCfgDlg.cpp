/*
 * Configuration page whose enable requests act on the manager's frame window instead of on the
 * page.
 */
#include "Tamro32/comp/TvCfgDlg.h"

#include "Tamro32/cfg/XCfgManager.h"

TvCfgDlg::TvCfgDlg(int templateId, int modal, TvCfgDataMgr* owner, XCfgManager* manager)
    : XCfgDlg(templateId, modal), m_pOwner(owner), m_pManager(manager)
{
}

bool TvCfgDlg::OnInitDialog()
{
    XCfgDlg::OnInitDialog();
    return true;
}

void TvCfgDlg::OnEnable(int enable)
{
    EnableWindow(enable);
}

// Gives 0 when there is no manager or its window is gone.
int TvCfgDlg::EnableWindow(int enable)
{
    tamro::FrameWindow* frame = m_pManager ? m_pManager->GetHDlg() : nullptr;
    return frame ? frame->EnableWindow(enable != 0) : 0;
}
