#pragma once
// The archive's dialogs belong to its user-interface library (Varnis_ui),
// which installs them here when it starts; the core library has no GUI.
// A dialog runs modally on the calling thread; `parent` is the host's
// window (a QWidget, or null).
#include <string>

class CVarnisArchive;

// The message dialog, with the measuring point of that name selected
// (empty: none).
using VarnisMessagesDialogFn = void (*)(CVarnisArchive& archive, const std::string& select, void* parent);
// The archive's statistic.
using VarnisStatisticDialogFn = void (*)(CVarnisArchive& archive, void* parent);

// Each gives the previous one; null removes the dialog.
VarnisMessagesDialogFn SetVarnisMessagesDialog(VarnisMessagesDialogFn show);
VarnisStatisticDialogFn SetVarnisStatisticDialog(VarnisStatisticDialogFn show);
