#pragma once
// The archive's dialogs live in the user-interface library (Varnis_ui), which
// installs them here when it starts, so that the archive object and the C
// interface reach them without knowing the UI; the core library has no GUI.
// Each runs its dialog modally on the calling thread (the one that owns the
// UI); `parent` is the host's window (a QWidget) or null.
#include <string>

class CVarnisArchive;

class IVarnisArchiveDialogs {
public:
    virtual ~IVarnisArchiveDialogs() = default;
    // The message dialog, with the measuring point of that name selected
    // (empty: none).
    virtual void ShowMessages(CVarnisArchive& archive, const std::string& select, void* parent) = 0;
    // The configuration dialog, in configuration or in statistic mode.
    virtual void Configure(CVarnisArchive& archive, void* parent) = 0;
    virtual void ShowStatistic(CVarnisArchive& archive, void* parent) = 0;
    virtual void ManageArchiveData(CVarnisArchive& archive, void* parent) = 0;
};

// Installs the dialogs (not owned; null: none) and gives the previous ones.
IVarnisArchiveDialogs* SetVarnisArchiveDialogs(IVarnisArchiveDialogs* dialogs);
IVarnisArchiveDialogs* GetVarnisArchiveDialogs();
