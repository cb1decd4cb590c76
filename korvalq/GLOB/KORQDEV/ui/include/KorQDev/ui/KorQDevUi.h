#pragma once
// The device library's Qt side: the events of its pages' Qt controls reach
// the pages' logic; the commands ask through the time dialogs and show
// their progress windows.

namespace kordev_ui {

// Installs (and removes) the connection of the pages' controls, the time
// dialogs and the progress windows.
void InstallKorQDevUi();
void RemoveKorQDevUi();

} // namespace kordev_ui
