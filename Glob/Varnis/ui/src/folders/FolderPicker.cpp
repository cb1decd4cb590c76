/*
 * Puts the two folder questions behind one replaceable object. The free functions SelectFolder and
 * SelectFolderEx forward to whatever GetFolderPicker returns: the picker set with SetFolderPicker,
 * or else a Qt one that runs a modal dialog. The Qt picker answers IDOK or IDCANCEL and writes the
 * caller's string on IDOK only, so a cancelled question leaves it unchanged.
 */
#include "VarnisUi/FolderPicker.h"

#include "VarnisUi/SelectFolderDialog.h"

#include "platform/ui/UiService.h"

namespace varnisui {

namespace {

class QtFolderPicker final : public FolderPicker {
public:
    int SelectFolder(const std::string& title, std::string& folder, const std::string& label,
                     const std::string& button) override
    {
        CSelectFolderDialog dlg(title, label, button, folder, ui::GetMainWindow());
        if (dlg.exec() != QDialog::Accepted)
            return ui::IDCANCEL;
        folder = dlg.GetSelectedFolder();
        return ui::IDOK;
    }
    int SelectFolderEx(std::string& result, const std::string& title, const std::string& initial,
                       const std::string& name, const std::string& lookInLabel,
                       const std::string& nameLabel) override
    {
        CSelectFolderDialogEx dlg(title, initial, name, lookInLabel, nameLabel);
        if (dlg.exec() != QDialog::Accepted)
            return ui::IDCANCEL;
        // The folder was already requested in the dialog's OK handler, which calls
        // CreateFolderPath before it accepts.
        result = dlg.GetNewFolderPath();
        return ui::IDOK;
    }
};

// Not owned here: a replacement has to stay alive until another one is set. Null selects the Qt
// picker.
FolderPicker* g_picker = nullptr; // the UI thread's

FolderPicker& QtPicker()
{
    static QtFolderPicker picker;
    return picker;
}

} // namespace

FolderPicker& GetFolderPicker()
{
    return g_picker ? *g_picker : QtPicker();
}

FolderPicker* SetFolderPicker(FolderPicker* picker)
{
    // The old value may be null; handing it back later restores the Qt picker.
    FolderPicker* previous = g_picker;
    g_picker = picker;
    return previous;
}

int SelectFolder(const std::string& title, std::string& folder, const std::string& label, const std::string& button)
{
    return GetFolderPicker().SelectFolder(title, folder, label, button);
}

int SelectFolderEx(std::string& result, const std::string& title, const std::string& initial,
                   const std::string& name, const std::string& lookInLabel, const std::string& nameLabel)
{
    return GetFolderPicker().SelectFolderEx(result, title, initial, name, lookInLabel, nameLabel);
}

} // namespace varnisui
