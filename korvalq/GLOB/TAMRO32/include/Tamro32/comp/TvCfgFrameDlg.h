#pragma once
// The frame of a component tree: OK first checks the parameters of the
// whole tree and stays open on a failure.
#include "Tamro32/cfg/XCfgFrameDlg.h"

class TvCfgDataMgr;

class TvCfgFrameDlg : public XCfgFrameDlg {
public:
    TvCfgFrameDlg(XCfgManager* manager, TvCfgDataMgr* root, void* parent = nullptr);
    void OnOK() override;

private:
    TvCfgDataMgr* m_pRootData;
};
