#pragma once
// The Qt controls' events of the recording pages.
class XCfgDlg;
namespace ui {
class Dialog;
}

namespace kordev_ui {

// Connects the controls when the page is a recording page.
void WireRecordingPage(ui::Dialog& dlg, XCfgDlg& page);

} // namespace kordev_ui
