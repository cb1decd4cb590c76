#pragma once
// The archive library's Qt side: its message boxes and help go to the UI
// service, and its message dialog can be opened through the archive and
// the C interface (IVRDBRShowDialogMessages).

namespace varnisui {

// Installs (and removes) the Qt side. Starts the archive library first.
void StartVarnisUi();
void StopVarnisUi();

// Installs the Qt side for its lifetime.
class ScopedVarnisUi {
public:
    ScopedVarnisUi() { StartVarnisUi(); }
    ~ScopedVarnisUi() { StopVarnisUi(); }
    ScopedVarnisUi(const ScopedVarnisUi&) = delete;
    ScopedVarnisUi& operator=(const ScopedVarnisUi&) = delete;
};

} // namespace varnisui
