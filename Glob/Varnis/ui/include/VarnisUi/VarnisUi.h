#pragma once
// The archive library's Qt side. InstallVarnisUi lets the archive library
// show its message boxes and help through the UI service and reach its
// dialogs from CVarnisArchive::ShowMessages, Configure, ShowStatistic and
// ManageArchiveData (and so from the C interface).
class CVarnisArchive;
class QWidget;

namespace varnisui {

// Installs the message UI and the dialogs (starting the archive library
// first); UninstallVarnisUi takes them back.
void InstallVarnisUi();
void UninstallVarnisUi();

// Installs the Qt side for its lifetime.
class ScopedVarnisUi {
public:
    ScopedVarnisUi() { InstallVarnisUi(); }
    ~ScopedVarnisUi() { UninstallVarnisUi(); }
    ScopedVarnisUi(const ScopedVarnisUi&) = delete;
    ScopedVarnisUi& operator=(const ScopedVarnisUi&) = delete;
};

// Each runs its dialog modally; the result of the dialog's run.
int ConfigureArchive(CVarnisArchive& archive, QWidget* parent);
// The configuration dialog in statistic mode.
int ShowArchiveStatistic(CVarnisArchive& archive, QWidget* parent);
int ManageArchiveData(CVarnisArchive& archive, QWidget* parent);

} // namespace varnisui
