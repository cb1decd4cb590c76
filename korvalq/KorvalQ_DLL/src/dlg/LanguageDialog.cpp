/*
 * Lets the user pick the interface language and stores the choice as the user's setting.
 * OnInitDialog fills the list with names whose item data hold the packed codes, and OnOK unpacks
 * the code of the selected item and writes it. The help button and F1 open the same topic.
 */
#include "KorQPar/LanguageDialog.h"

#include "KorQPar/KorvalQApp.h"
#include "KorQPar/Strings.h"

#include "platform/ui/UiService.h"

#include <QKeyEvent>

#include <vector>

namespace korqpar {

namespace {
constexpr int kList = 1058, kHelpButton = 9;
constexpr unsigned kChangedId = 33001;

// Item data: the two code characters packed into a number.
uintptr_t PackCode(const std::string& code)
{
    // The first character goes into the low byte: "UK" (0x55, 0x4B) becomes 0x4B55. The cast to
    // unsigned char keeps a negative char from filling the higher bits.
    uintptr_t packed = 0;
    for (size_t i = 0; i < 2 && i < code.size(); ++i)
        packed |= static_cast<uintptr_t>(static_cast<unsigned char>(code[i])) << (8 * i);
    return packed;
}

std::string UnpackCode(uintptr_t packed)
{
    // Zero bytes are left out, so a code of one character comes back as one character.
    std::string code;
    for (int i = 0; i < 2; ++i)
        if (const char c = static_cast<char>((packed >> (8 * i)) & 0xFF))
            code += c;
    return code;
}
} // namespace

CLanguageDialog::CLanguageDialog(QWidget* parent) : ui::Dialog(10138, parent)
{
    OnCommand(kHelpButton, [] { ui::WinHelp(kLanguageHelpContext); });
}

bool CLanguageDialog::OnInitDialog()
{
    const bool result = ui::Dialog::OnInitDialog();
    // Null is allowed for: the default language and an empty program path then take the
    // application's place.
    const KorvalQApp* app = KorvalQApp::Instance();
    // Nothing stored: the language in use (German).
    const std::string current =
        ReadStoredLanguage().value_or(app ? app->LanguageCode() : std::string(kDefaultLanguage));
    ResetContent(kList);
    int selected = -1;
    for (const LanguageEntry& entry : ReadLanguageList(app ? app->ProgramPath() : std::string())) {
        const int index = AddItem(kList, entry.name, PackCode(entry.code));
        if (entry.code == current)
            selected = index;
    }
    // A list starts without a selection unless the current code matches.
    SetCurSel(kList, selected);
    return result;
}

void CLanguageDialog::OnOK()
{
    // An empty list offers no choice, so the dialog closes without writing or announcing anything.
    if (GetCount(kList) == 0) {
        EndDialog(ui::IDOK);
        return;
    }
    const int selected = GetCurSel(kList);
    // Nothing chosen: the stored language stays.
    if (selected >= 0 && !WriteStoredLanguage(UnpackCode(GetItemData(kList, selected))))
        return;
    // Also reached without a selection. A failed write has returned before this, which leaves the
    // dialog open.
    ui::MessageBox(LoadText(kChangedId), ui::MB_OK);
    EndDialog(ui::IDOK);
}

void CLanguageDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1) {
        ui::WinHelp(kLanguageHelpContext);
        return;
    }
    ui::Dialog::keyPressEvent(e);
}

} // namespace korqpar
