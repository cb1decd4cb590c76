#pragma once
// The device library's Qt side: the events of its pages' Qt controls reach
// the pages' logic.

namespace kordev_ui {

// Installs (and removes) the connection of the pages' controls.
void InstallKorQDevUi();
void RemoveKorQDevUi();

} // namespace kordev_ui
