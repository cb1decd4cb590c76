#pragma once
// Folder selection for the archive's dialogs. The dialogs ask the process's
// picker, which runs the Qt dialogs (SelectFolderDialog.h) until a test sets
// one that answers in their place.
#include <string>

namespace varnisui {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // An existing folder: 1 (OK) with `folder` set to it, ending in "/";
    // 2 (Cancel) with `folder` unchanged. `folder` is also where it starts.
    virtual int SelectFolder(const std::string& title, std::string& folder, const std::string& label,
                             const std::string& button) = 0;
    // A new folder `name` in a folder the user moves to, starting at
    // `initial`: 1 (OK) with `result` set to its path (the folder made), or
    // 2 (Cancel) with `result` unchanged. Empty labels keep the standard ones.
    virtual int SelectFolderEx(std::string& result, const std::string& title, const std::string& initial,
                               const std::string& name, const std::string& lookInLabel,
                               const std::string& nameLabel) = 0;
};

// The process's picker: the Qt dialogs until another is set.
FolderPicker& GetFolderPicker();
// Sets a picker (null: back to the Qt dialogs); gives the previous one.
FolderPicker* SetFolderPicker(FolderPicker* picker);

class ScopedFolderPicker {
public:
    explicit ScopedFolderPicker(FolderPicker& p) : previous_(SetFolderPicker(&p)) {}
    ~ScopedFolderPicker() { SetFolderPicker(previous_); }
    ScopedFolderPicker(const ScopedFolderPicker&) = delete;
    ScopedFolderPicker& operator=(const ScopedFolderPicker&) = delete;

private:
    FolderPicker* previous_;
};

// Through the process's picker.
int SelectFolder(const std::string& title, std::string& folder, const std::string& label = {},
                 const std::string& button = {});
int SelectFolderEx(std::string& result, const std::string& title, const std::string& initial,
                   const std::string& name, const std::string& lookInLabel = {},
                   const std::string& nameLabel = {});

} // namespace varnisui
