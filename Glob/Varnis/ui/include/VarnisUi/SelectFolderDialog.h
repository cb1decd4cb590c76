#pragma once
// The two folder dialogs: CSelectFolderDialog picks an existing folder (a
// list of the current folder's subfolders and a field that can be typed
// into); CSelectFolderDialogEx picks the place of a new folder whose name
// the caller proposes, shows OK only while no entry of that name exists
// there, and makes the folder when confirmed.
#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace varnisui {

// The subfolders of the current folder, ".." first (but at "/").
class FolderBrowser : public QDialog {
public:
    explicit FolderBrowser(QWidget* parent);
    // Lists `folder` (an existing folder; else nothing changes).
    bool SetCurrentFolder(const std::string& folder);
    const std::string& CurrentFolder() const { return current_; }
    QListWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    QLabel* LookInLabel() const { return lookIn_; }

protected:
    virtual void OnFolderChange() {}

    QLabel* lookIn_;
    QLabel* place_;
    QListWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;

private:
    void Enter(QListWidgetItem* item);
    std::string current_;
};

class CSelectFolderDialog : public FolderBrowser {
public:
    // `label` empty: "Current Folder"; `button` empty: "Select".
    CSelectFolderDialog(const std::string& title, const std::string& label, const std::string& button,
                        const std::string& initialFolder, QWidget* parent = nullptr);
    // The chosen folder, ending in "/".
    const std::string& GetSelectedFolder() const { return selected_; }
    QLineEdit* FolderField() const { return field_; }
    QLabel* FolderLabel() const { return label_; }

protected:
    void OnFolderChange() override;

private:
    void OnOkClicked();
    QLabel* label_;
    QLineEdit* field_;
    std::string selected_;
};

class CSelectFolderDialogEx : public FolderBrowser {
public:
    CSelectFolderDialogEx(const std::string& title, const std::string& initialFolder, const std::string& name,
                          const std::string& lookInLabel, const std::string& nameLabel);
    // The current folder, "/" and the name.
    const std::string& GetNewFolderPath() const { return newPath_; }
    QLineEdit* NameField() const { return name_; }
    QLabel* NameLabel() const { return nameLabel_; }
    // Shows OK exactly when a name and a current folder are given and no
    // entry of the new folder's path exists; true then.
    bool CheckNewFolder();

protected:
    void OnFolderChange() override { CheckNewFolder(); }

private:
    void OnOkClicked();
    QLabel* nameLabel_;
    QLineEdit* name_;
    std::string newPath_;
};

} // namespace varnisui
