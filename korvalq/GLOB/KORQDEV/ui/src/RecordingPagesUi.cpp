#include "RecordingPagesUi.h"

#include "KorQDev/rec/KorContinuousRecordingDlg.h"

#include "platform/ui/Dialog.h"

namespace kordev_ui {

void WireRecordingPage(ui::Dialog& dlg, XCfgDlg& page)
{
    using namespace kordev;
    auto* rec = dynamic_cast<KorContinuousRecordingDlg*>(&page);
    if (!rec)
        return;
    for (int r = 0; r < kRecordingRows; ++r) {
        const RowControls& row = kRowControls[r];
        const int ids[] = {row.off, row.on, row.minMax};
        for (int mode = 0; mode < 3; ++mode)
            dlg.OnCommand(ids[mode], [rec, r, mode] { rec->OnModeClicked(r, mode); });
    }
    for (int n = 1; n <= kHarmonicOrders; ++n)
        dlg.OnCommand(OrderCheckId(n), [rec, n] { rec->OnOrderClicked(n); });
    for (int id : {kOrderNone, kOrderEven, kOrderOdd, kOrderAll})
        dlg.OnCommand(id, [rec, id] { rec->OnOrderButton(id); });
}

} // namespace kordev_ui
