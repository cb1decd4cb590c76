#pragma once
// The page of a component: the page of its data manager, which moves the
// storage's values into the controls and back in its data exchange.
#include "Tamro32/cfg/XCfgDlg.h"

class TvCfgDataMgr;
class XCfgManager;

class TvCfgDlg : public XCfgDlg {
public:
    TvCfgDataMgr* GetOwner() const { return m_pOwner; }
    XCfgManager* GetCfgManager() const { return m_pManager; }
    // The page was enabled or disabled: the frame follows.
    void OnEnable(int enable);
    // Enables or disables the frame; gives the frame's answer (0 without a
    // frame window).
    int EnableWindow(int enable);

protected:
    TvCfgDlg(int templateId, int modal, TvCfgDataMgr* owner, XCfgManager* manager);
    bool OnInitDialog() override;

private:
    TvCfgDataMgr* m_pOwner;
    XCfgManager* m_pManager;
};
