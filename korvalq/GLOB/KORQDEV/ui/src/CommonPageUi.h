#pragma once
// The common settings page on Qt: its pickers and control events.
class KorCommonDlg;

namespace ui {
class Dialog;
}

namespace kordev_ui {

void WireCommonPage(ui::Dialog& dlg, KorCommonDlg& page);

} // namespace kordev_ui
