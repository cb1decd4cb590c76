#pragma once
// The Qt side of the connection dialog and of the thresholds dialog: the
// pages as child windows of the dialog, the controls' events to the logic.
class XCfgDlg;

namespace kordev_ui {

void InstallConnectionDialogsUi();
void RemoveConnectionDialogsUi();
// Connects the controls of the connection or thresholds dialog; false for
// another dialog.
bool WireConnectionDialogs(XCfgDlg& dlg);

} // namespace kordev_ui
