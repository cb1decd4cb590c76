#pragma once
// The archive's dialogs on the Qt host. InstallVarnisUi lets the archive
// library show its message boxes and help through the UI service and reach
// these dialogs from CVarnisArchive::Configure, ShowStatistic and
// ManageArchiveData (and so from the C interface).
class CVarnisArchive;
class QWidget;

namespace varnisui {

// Installs the message UI and the dialogs; UninstallVarnisUi takes them back.
void InstallVarnisUi();
void UninstallVarnisUi();

// Each runs its dialog modally; the result of the dialog's run.
int ConfigureArchive(CVarnisArchive& archive, QWidget* parent);
int ShowArchiveStatistic(CVarnisArchive& archive, QWidget* parent);
int ManageArchiveData(CVarnisArchive& archive, QWidget* parent);

} // namespace varnisui
