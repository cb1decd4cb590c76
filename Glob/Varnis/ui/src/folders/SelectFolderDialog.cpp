/*
 * Lets the user walk through directories in a list, with two dialogs on the shared FolderBrowser.
 * The base holds the current folder and refills the list in SetCurrentFolder, which then calls
 * OnFolderChange so that the derived dialog can follow. CSelectFolderDialog returns an existing
 * folder, typed or browsed to; CSelectFolderDialogEx takes a fixed name and creates a new folder
 * of that name below the current one. The base creates the common widgets, and each derived
 * constructor lays them out and sets the first folder.
 */
#include "VarnisUi/SelectFolderDialog.h"

#include "Varnis/FileHelpers.h"

#include "platform/ui/UiService.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace varnisui {

namespace {

// The root already ends in "/": "/" and "data" give "/data", not "//data".
std::string Join(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// No folder is set here: SetCurrentFolder ends in OnFolderChange, which needs widgets that the
// derived constructors create first.
FolderBrowser::FolderBrowser(QWidget* parent) : QDialog(parent)
{
    lookIn_ = new QLabel(tr("Look in:"), this);
    place_ = new QLabel(this);
    list_ = new QListWidget(this);
    ok_ = new QPushButton(tr("OK"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    ok_->setDefault(true);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { Enter(item); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// On false the current folder, the list and the shown path are all unchanged, so callers can try
// another folder.
bool FolderBrowser::SetCurrentFolder(const std::string& folder)
{
    QDir dir(Q(folder));
    if (folder.empty() || !dir.exists())
        return false;
    current_ = dir.absolutePath().toStdString();
    place_->setText(Q(current_));
    list_->clear();
    if (!dir.isRoot())
        list_->addItem(QStringLiteral(".."));
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        list_->addItem(name);
    OnFolderChange();
    return true;
}

void FolderBrowser::Enter(QListWidgetItem* item)
{
    if (!item)
        return;
    const std::string name = item->text().toStdString();
    // From "/a/b" this passes "/a/b/..", which absolutePath() in SetCurrentFolder reduces to "/a".
    if (name == "..")
        SetCurrentFolder(QDir(Q(current_)).absoluteFilePath(QStringLiteral("..")).toStdString());
    else
        SetCurrentFolder(Join(current_, name));
}

CSelectFolderDialog::CSelectFolderDialog(const std::string& title, const std::string& label,
                                         const std::string& button, const std::string& initialFolder,
                                         QWidget* parent)
    : FolderBrowser(parent)
{
    setWindowTitle(Q(title));
    label_ = new QLabel(label.empty() ? QStringLiteral("Current Folder") : Q(label), this);
    field_ = new QLineEdit(Q(initialFolder), this);
    field_->setObjectName(QStringLiteral("folderField"));
    ok_->setText(button.empty() ? QStringLiteral("Select") : Q(button));
    auto* grid = new QGridLayout(this);
    grid->addWidget(lookIn_, 0, 0);
    grid->addWidget(place_, 0, 1, 1, 2);
    grid->addWidget(list_, 1, 0, 1, 3);
    grid->addWidget(label_, 2, 0, 1, 3);
    grid->addWidget(field_, 3, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 4, 0, 1, 3);
    // An empty field stands for the current folder.
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(text.isEmpty() || PathExists(text.toStdString())); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOkClicked(); });
    // An initial folder that is empty or missing makes the list start in the process's working
    // directory.
    if (!SetCurrentFolder(initialFolder))
        SetCurrentFolder(QDir::currentPath().toStdString());
    // SetCurrentFolder has just put its own folder into the field through OnFolderChange. The
    // caller's text is put back, even if it names no existing folder; OK is then disabled.
    field_->setText(Q(initialFolder));
    ok_->setEnabled(PathExists(initialFolder));
}

void CSelectFolderDialog::OnFolderChange()
{
    // Changing the text also runs the textChanged handler, which sets the state of the OK button.
    field_->setText(Q(CurrentFolder()));
}

void CSelectFolderDialog::OnOkClicked()
{
    std::string text = field_->text().toStdString();
    if (text.empty())
        text = CurrentFolder();
    // Two slashes in a row are allowed only at the start (a network path).
    if (text.find("//", 1) != std::string::npos) {
        ui::MessageBox("Invalid Folder", ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    // "/data/" becomes "/data", so that the slash added below is the only one at the end.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (!PathExists(text))
        return;
    // The result ends in "/", unlike the paths the folder rules compare; strip it before using
    // those.
    selected_ = text + "/";
    accept();
}

CSelectFolderDialogEx::CSelectFolderDialogEx(const std::string& title, const std::string& initialFolder,
                                             const std::string& name, const std::string& lookInLabel,
                                             const std::string& nameLabel)
    : FolderBrowser(nullptr)
{
    setWindowTitle(Q(title));
    if (!lookInLabel.empty())
        lookIn_->setText(Q(lookInLabel));
    nameLabel_ = new QLabel(nameLabel.empty() ? tr("File name:") : Q(nameLabel), this);
    name_ = new QLineEdit(Q(name), this);
    // The name is the caller's and cannot be typed over; the user chooses only the parent folder.
    name_->setReadOnly(true);
    name_->setObjectName(QStringLiteral("nameField"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(lookIn_, 0, 0);
    grid->addWidget(place_, 0, 1, 1, 3);
    grid->addWidget(list_, 1, 0, 1, 4);
    grid->addWidget(nameLabel_, 2, 0);
    grid->addWidget(name_, 2, 1);
    grid->addWidget(ok_, 2, 2);
    grid->addWidget(cancel_, 2, 3);
    connect(name_, &QLineEdit::textChanged, this, [this] { CheckNewFolder(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOkClicked(); });
    if (!SetCurrentFolder(initialFolder))
        SetCurrentFolder(QDir::currentPath().toStdString());
    CheckNewFolder();
}

// In "/data" with the name "Sub" the candidate is "/data/Sub", usable only while nothing exists
// there. An empty name or folder leaves newPath_ at its former value, so read it only after a true
// result.
bool CSelectFolderDialogEx::CheckNewFolder()
{
    const std::string name = name_->text().toStdString();
    bool usable = false;
    if (!name.empty() && !CurrentFolder().empty()) {
        newPath_ = Join(CurrentFolder(), name);
        usable = !PathExists(newPath_);
    }
    ok_->setVisible(usable);
    return usable;
}

// The check is repeated here because the folder may have come into being since the button was
// shown.
void CSelectFolderDialogEx::OnOkClicked()
{
    // An unusable name (OK hidden, Enter pressed) keeps the dialog open.
    if (!CheckNewFolder())
        return;
    CreateFolderPath(newPath_ + "/");
    accept();
}

} // namespace varnisui
