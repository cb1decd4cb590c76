#pragma once
// A script's user in the connection dialog without Qt: choosing a kind and
// the controls of the page shown.
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ConnectionPage.h"

#include "Tamro32/cfg/MemoryPageControls.h"

namespace kortest {

// Selects the first item of `kind` in the kind list and tells the dialog.
inline void ChooseKind(CConnectionFrameDlg& dlg, tamro::MemoryPageControls& c, kordev::ConnectionKind kind)
{
    for (size_t i = 0; i < dlg.GetCfgs().size(); ++i)
        if (dlg.GetCfgs()[i]->GetKind() == kind)
            c.SetCurSel(kordev::kConnKindList, static_cast<int>(i));
    dlg.OnSelchangeKind();
}

inline tamro::MemoryPageControls& ShownPage(CConnectionFrameDlg& dlg)
{
    return dynamic_cast<tamro::MemoryPageControls&>(*dlg.GetShownPage()->Controls());
}

} // namespace kortest
