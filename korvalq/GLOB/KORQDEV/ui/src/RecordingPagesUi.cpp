/*
 * Connects the check boxes and buttons of the recording pages to their page objects.
 * WireRecordingPage tests the page's type itself, so a caller may pass any configuration page; one
 * of neither type is left alone.
 */
#include "RecordingPagesUi.h"

#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "KorQDev/rec/KorDistortionRecordingDlg.h"

#include "platform/ui/Dialog.h"

namespace kordev_ui {

namespace {

void WireDistortionPage(ui::Dialog& dlg, KorDistortionRecordingDlg& page)
{
    using namespace kordev;
    for (int r = 0; r < kDistRows; ++r)
        dlg.OnCommand(kDistRowControls[r].check, [&page, r] { page.OnRowCheck(r); });
    // The control ids count orders from 1, the page counts from 0: the box of order 1 reports
    // index 0.
    for (int n = 1; n <= kDistOrders; ++n)
        dlg.OnCommand(DistOrderCheckId(n), [&page, n] { page.OnHarmonicCheck(n - 1); });
}

} // namespace

void WireRecordingPage(ui::Dialog& dlg, XCfgDlg& page)
{
    using namespace kordev;
    if (auto* distortion = dynamic_cast<KorDistortionRecordingDlg*>(&page))
        WireDistortionPage(dlg, *distortion);
    auto* rec = dynamic_cast<KorContinuousRecordingDlg*>(&page);
    if (!rec)
        return;
    for (int r = 0; r < kRecordingRows; ++r) {
        const RowControls& row = kRowControls[r];
        // The position in this array is the mode reported: off is 0, on is 1, minMax is 2.
        const int ids[] = {row.off, row.on, row.minMax};
        for (int mode = 0; mode < 3; ++mode)
            dlg.OnCommand(ids[mode], [rec, r, mode] { rec->OnModeClicked(r, mode); });
    }
    // This page takes the order itself, counted from 1, and not an index as the distortion page
    // does.
    for (int n = 1; n <= kHarmonicOrders; ++n)
        dlg.OnCommand(OrderCheckId(n), [rec, n] { rec->OnOrderClicked(n); });
    for (int id : {kOrderNone, kOrderEven, kOrderOdd, kOrderAll})
        dlg.OnCommand(id, [rec, id] { rec->OnOrderButton(id); });
}

} // namespace kordev_ui
