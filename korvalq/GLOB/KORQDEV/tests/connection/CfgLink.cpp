/*
 * Points the process-wide manager and box recorder at members of the fixture, and clears both
 * pointers at the end so that neither outlives it; the status window's singletons are deleted in
 * between.
 */
#include "CfgLink.h"

#include "Tamro32/status/StatusWnd.h"

namespace kortest {

void CfgLinkTest::SetUp()
{
    CKorQDevConnectionmanager::SetInstance(&manager);
    tamro::SetMessageSeam(&messages);
    StatusWnd::Instance()->Create(&parent);
}

void CfgLinkTest::TearDown()
{
    for (CConnectionCfg* cfg : made)
        manager.DeleteConnectionCfg(cfg);
    TvSingleton::Delete(StatusWnd::RuntimeClass());
    TvSingleton::Delete(TvStatusDialog::RuntimeClass());
    tamro::SetMessageSeam(nullptr);
    CKorQDevConnectionmanager::SetInstance(nullptr);
}

std::string CfgLinkTest::StatusText() { return TvStatusDialog::Instance()->Window()->GetText(); }

} // namespace kortest
