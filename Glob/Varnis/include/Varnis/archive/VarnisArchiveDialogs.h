#pragma once
// The archive's dialogs live in the UI library, which installs them here, so
// that the archive object and the C interface reach them without knowing the
// UI. Used from the thread that owns the UI.
class CVarnisArchive;

class IVarnisArchiveDialogs {
public:
    virtual ~IVarnisArchiveDialogs() = default;
    // Each runs its dialog modally over `parent` (the UI's window or null).
    virtual void Configure(CVarnisArchive& archive, void* parent) = 0;
    virtual void ShowStatistic(CVarnisArchive& archive, void* parent) = 0;
    virtual void ManageArchiveData(CVarnisArchive& archive, void* parent) = 0;
};

// Installs the dialogs (not owned; null: none) and gives the previous ones.
IVarnisArchiveDialogs* SetVarnisArchiveDialogs(IVarnisArchiveDialogs* dialogs);
IVarnisArchiveDialogs* GetVarnisArchiveDialogs();
