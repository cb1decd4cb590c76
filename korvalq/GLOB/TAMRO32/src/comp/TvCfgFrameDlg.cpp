/*
 * Frame that lets OK through to its base class only when the current page has stopped and the
 * parameter check of the node tree finds nothing.
 */
#include "Tamro32/comp/TvCfgFrameDlg.h"

#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/comp/TvCfgDataCheck.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

TvCfgFrameDlg::TvCfgFrameDlg(XCfgManager* manager, TvCfgDataMgr* root, void* parent)
    : XCfgFrameDlg(manager, root, parent), m_pRootData(root)
{
}

void TvCfgFrameDlg::OnOK()
{
    // A page that refuses to stop ends OK before the check runs.
    if (!StopCurrentPage())
        return;
    std::unique_ptr<TvCfgDataCheck> check =
        m_pRootData ? m_pRootData->CheckParamsAndPropagate() : nullptr;
    if (!check) {
        XCfgFrameDlg::OnOK();
        return;
    }
    if (Window())
        check->Show(Window()->Messages());
    else
        check->Show();
    // The page that was current comes back; the selection stays.
    if (XCfgDlg* page = GetCurrentPage()) {
        // StopCurrentPage ended this page, so it must be started and placed again.
        page->StartModeless(this);
        PlacePage(page);
    }
}
