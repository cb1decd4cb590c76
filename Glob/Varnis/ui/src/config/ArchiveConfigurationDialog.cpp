/*
 * Lets the user inspect and change the sub-archives of one archive through a tree and a page
 * beside it. Each sub-archive's item carries a pointer to its folder object as item data, while
 * the root item stands for the archive itself. A selection change first makes the current page
 * hand over its fields, which can refuse the change, and then replaces the page. Commands act on
 * the selected item, so the context menu selects the clicked item before it offers them. In
 * statistic mode the pages are read-only statistics and leaving asks nothing.
 */
#include "config/ArchiveConfigurationDialog.h"

#include "common/UiText.h"
#include "folders/FolderRules.h"
#include "pages/ArchiveFolderPage.h"
#include "pages/ArchivePage.h"

#include "VarnisUi/FolderPicker.h"
#include "VarnisUi/VarnisStatisticDialog.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveVisitor.h"

#include "platform/ui/UiService.h"

#include <QMenu>

#include <cstdio>

namespace varnisui {

namespace {

// Free disk space is divided by this, so the size limits compared with it count in units of
// 1,048,576 bytes.
constexpr uint64_t kMB = 1024 * 1024;
constexpr unsigned kTextCreateFolder = 61, kTextAskClear = 83, kTextSubArchive = 78,
                   kTextUsed = 89, kTextActiveItem = 107, kTextItem = 108, kTextNotEmpty = 118,
                   kTextNotRemoved = 119, kTextNoRoom = 136, kTextLeaveAnyway = 137;

// The context menus: the archive's and a sub-archive's.
constexpr unsigned kRootMenu = 130, kFolderMenu = 131;

// The label depends on the active state, so a change of activation makes the existing labels stale
// until the tree is filled again.
std::string ItemText(const CVarnisArchiveFolder& folder)
{
    return TextPrintf(folder.IsActive() ? kTextActiveItem : kTextItem, folder.GetNumber());
}

bool AskYes(const std::string& text)
{
    return ui::MessageBox(text, ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES;
}

} // namespace

CArchiveConfigurationDialog::CArchiveConfigurationDialog(CVarnisArchive& archive, QWidget* parent)
    : CTreePageDialog(parent), m_pArchive(&archive)
{
    // Runs before the selection moves. A result of 1 keeps the old item selected, so a page with
    // input it cannot accept is not thrown away.
    OnNotify(kTree, ui::TVN_SELCHANGING, [this] {
        if (PageExchangeFails())
            Tree()->SetNotifyResult(1);
    });
    OnNotify(kTree, ui::TVN_SELCHANGED, [this] { ReplacePage(); });
    OnNotify(kTree, ui::NM_RCLICK, [this] { OnRightClick(); });
}

CArchiveConfigurationDialog::~CArchiveConfigurationDialog()
{
    // Done here and not left to the base class, so that the page is hidden and freed while this
    // class's own members still exist.
    DestroyPage();
}

bool CArchiveConfigurationDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    if (m_bStatistic)
        setWindowTitle(QString::fromStdString(Text(kTextStatistic)));
    FillTree();
    if (Tree())
        Tree()->setFocus();
    return false; // the focus is set
}

CVarnisArchiveFolder* CArchiveConfigurationDialog::SelectedFolder() const
{
    ui::TreeCtrl* tree = Tree();
    ui::HTREEITEM item = tree ? tree->GetSelectedItem() : nullptr;
    // Null stands for the root as well as for no selection. Callers that must tell the two apart
    // look at the selected item or use IsRootSelected.
    if (!item || item == tree->GetRootItem())
        return nullptr;
    return reinterpret_cast<CVarnisArchiveFolder*>(tree->GetItemData(item));
}

bool CArchiveConfigurationDialog::IsRootSelected() const
{
    ui::TreeCtrl* tree = Tree();
    return tree && tree->GetSelectedItem() && tree->GetSelectedItem() == tree->GetRootItem();
}

void CArchiveConfigurationDialog::FillTree()
{
    ui::TreeCtrl* tree = Tree();
    if (!tree)
        return;
    // The label and state of the selected item are read before the tree is emptied, because its
    // handles mean nothing afterwards. Labels are the link between the old and the new items.
    std::string remembered;
    unsigned state = 0;
    if (ui::HTREEITEM selected = tree->GetSelectedItem()) {
        remembered = tree->GetItemText(selected);
        state = tree->GetItemState(selected, ~0u);
    }
    tree->DeleteAllItems();
    ui::HTREEITEM root = tree->InsertItem(m_pArchive->GetName(), ui::TVI_ROOT, ui::TVI_LAST);
    const std::vector<CVarnisArchiveFolder*> folders = m_pArchive->GetArrayOfArchiveFolders();
    for (CVarnisArchiveFolder* folder : folders) {
        if (!folder)
            continue;
        const std::string text = ItemText(*folder);
        ui::HTREEITEM item = tree->InsertItem(text, root, ui::TVI_LAST);
        // The archive keeps ownership of the folder. The item only borrows the pointer, so it must
        // be deleted or refilled when the folder is removed.
        tree->SetItemData(item, reinterpret_cast<uintptr_t>(folder));
        tree->Expand(root, ui::TVE_EXPAND);
        // Compares only as many characters as were remembered, so a remembered "Part 01" also
        // matches "Part 01 active". An empty text would match everything and is excluded first.
        if (!remembered.empty() && text.compare(0, remembered.size(), remembered) == 0)
            tree->SetItemState(item, state, ~0u);
    }
    tree->SortChildren(root);
}

void CArchiveConfigurationDialog::DestroyPage()
{
    if (!m_pPage)
        return;
    m_pPage->hide(); // a field losing the focus still finds its page
    // This pointer refers to the same object as m_pPage without owning it. It is cleared before
    // the object is freed so that PageExchangeFails cannot call a dead page.
    m_pPageDialog = nullptr;
    m_pPage.reset();
}

bool CArchiveConfigurationDialog::PageExchangeFails()
{
    // Moves the page's fields into its data and reports a refusal. Without a data page, as in
    // statistic mode or after DestroyPage, there is nothing to refuse and the result is false.
    return m_pPageDialog && !m_pPageDialog->UpdateData(true);
}

// Rebuilds the page from the current selection, even when the selection did not change; commands
// call it to refresh what is shown. Input in the old page is dropped here, because the exchange
// belongs to the earlier selection-changing step.
void CArchiveConfigurationDialog::ReplacePage()
{
    ui::WaitCursor wait;
    DestroyPage();
    ui::TreeCtrl* tree = Tree();
    ui::HTREEITEM item = tree ? tree->GetSelectedItem() : nullptr;
    if (!item)
        return;
    CVarnisArchiveFolder* folder = SelectedFolder();
    if (m_bStatistic) {
        auto page = std::make_unique<CVarnisStatisticDialog>(this);
        page->m_strName = m_pArchive->GetName();
        if (folder)
            CVarnisArchiveFolderVisitor().VisitAndPrintStatistic(*folder, page->m_arrLines);
        else
            CVarnisArchiveVisitor().VisitAndPrintStatistic(*m_pArchive, page->m_arrLines);
        page->setWindowFlags(Qt::Widget); // a child window of the dialog
        page->Create();
        m_pPage = std::move(page);
    } else if (folder) {
        auto page = std::make_unique<CArchiveFolderPage>(*m_pArchive, *folder, nullptr);
        page->CreateChild(this);
        // Set for the two editable pages only. The statistic branch leaves it null, which is what
        // keeps PageExchangeFails from asking that page for data.
        m_pPageDialog = page.get();
        m_pPage = std::move(page);
    } else {
        auto page = std::make_unique<CArchivePage>(*m_pArchive, nullptr);
        page->CreateChild(this);
        m_pPageDialog = page.get();
        m_pPage = std::move(page);
    }
    // Comes last because it positions whatever m_pPage holds by now.
    PlacePage();
}

void CArchiveConfigurationDialog::Help()
{
    ui::GetUiService().Help(GetVarnisApp().HelpFile(), ui::HELP_CONTEXT,
                            m_bStatistic ? kHelpStatistic : kHelpConfiguration);
}

bool CArchiveConfigurationDialog::IsCommandEnabled(unsigned id)
{
    switch (id) {
    case ID_NEW_ARCHIVE:
        return IsRootSelected();
    case ID_ACTIVATE_NEXT: {
        if (!IsRootSelected())
            return false;
        const std::vector<CVarnisArchiveFolder*>& list = m_pArchive->GetArrayOfArchiveFolders();
        // With two sub-archives and the last one active, the command is offered only for a
        // round-trip archive, where activation wraps to the first. With a single sub-archive there
        // is no next one and it stays disabled.
        return list.size() >= 2 && (!list.back()->IsActive() || m_pArchive->IsRoundTripArchive());
    }
    case ID_DELETE_DATA:
    case ID_DELETE_ARCHIVE: {
        CVarnisArchiveFolder* folder = SelectedFolder();
        // The comparison makes the two commands exclusive: a filled inactive sub-archive can only
        // have its data deleted, an empty one can only be removed. An active one allows neither.
        return folder && !folder->IsActive() && folder->IsEmpty() == (id == ID_DELETE_ARCHIVE);
    }
    default:
        return false;
    }
}

void CArchiveConfigurationDialog::RunCommand(unsigned id)
{
    // Qt passes no exception through its event loop: an archive failure
    // is shown and the dialog stays.
    try {
        switch (id) {
        case ID_NEW_ARCHIVE:
            // The state is tested again here because this method is public and can be called
            // without the menu having grayed the entry.
            if (IsCommandEnabled(id))
                OnNewArchive();
            break;
        case ID_ACTIVATE_NEXT:
            if (IsCommandEnabled(id))
                OnActivateNext();
            break;
        case ID_DELETE_DATA:
            if (IsCommandEnabled(id))
                OnDeleteData();
            break;
        case ID_DELETE_ARCHIVE:
            // Needs no test here, as OnDeleteArchive repeats the conditions itself.
            OnDeleteArchive();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        CPQMessageBox::Show(e);
    }
}

std::unique_ptr<QMenu> CArchiveConfigurationDialog::ContextMenu(ui::HTREEITEM item)
{
    ui::TreeCtrl* tree = Tree();
    if (m_bStatistic || !tree || !item || !tree->ItemExists(item))
        return nullptr;
    if (tree->GetSelectedItem() != item) {
        tree->SelectItem(item);
        // Selecting can be vetoed by the page, so the result is read back. Without this check the
        // menu's commands would act on the sub-archive that stayed selected instead of the clicked
        // one.
        if (tree->GetSelectedItem() != item)
            return nullptr;
    }
    return ResourceMenu(item == tree->GetRootItem() ? kRootMenu : kFolderMenu,
                        [this](unsigned id) { return IsCommandEnabled(id); }, [this](unsigned id) { RunCommand(id); });
}

void CArchiveConfigurationDialog::OnRightClick()
{
    ui::TreeCtrl* tree = Tree();
    const QPoint point = tree->Notification().point;
    // A click that hits no item yields no menu. The menu object must live until exec returns,
    // which this scope ensures, and the click point is relative to the viewport, so it is mapped
    // to the screen.
    if (std::unique_ptr<QMenu> menu = ContextMenu(tree->HitTest(point)))
        menu->exec(tree->viewport()->mapToGlobal(point));
}

// Asks for a folder and runs the checks from cheapest to destructive: already used, overlapping,
// then not empty. An empty result means cancelled or refused, and a refusal has already been shown
// to the user.
std::string CArchiveConfigurationDialog::ChooseNewFolder()
{
    std::string initial;
    if (CVarnisArchiveFolder* active = m_pArchive->GetActiveArchiveFolder())
        initial = ProjectDirectory(active->GetPath());
    char name[32];
    // The suggested name has at least two digits: number 7 gives "PQArch07", number 123 gives
    // "PQArch123". Even the largest 32-bit number fits the buffer.
    std::snprintf(name, sizeof name, "PQArch%02u", m_pArchive->GetNextArchiveFolderNumber());
    std::string chosen;
    if (SelectFolderEx(chosen, Text(kTextCreateFolder), initial, name, {}, Text(kTextSubArchive)) != ui::IDOK)
        return {};
    // Trailing slashes are removed first because the test below compares the paths as plain text.
    const std::string folder = WithoutTrailingSlashes(chosen);
    for (CVarnisArchiveFolder* other : m_pArchive->GetArrayOfArchiveFolders())
        if (other && other->GetPath() == folder) {
            CPQMessageBox::Show(Text(kTextUsed, {static_cast<long long>(other->GetNumber())}));
            return {};
        }
    if (const std::string overlap = FolderOverlap(*m_pArchive, folder, nullptr); !overlap.empty()) {
        ui::MessageBox(overlap);
        return {};
    }
    if (FolderHoldsAnything(folder, false)) {
        if (ui::MessageBox(Text(kTextNotEmpty, {folder}), ui::MB_OKCANCEL | ui::MB_ICONQUESTION) != ui::IDOK)
            return {};
        DeleteFolderContents(folder);
        // Looks again instead of relying on the deletion, since a file that could not be removed
        // would otherwise end up inside the new sub-archive.
        if (FolderHoldsAnything(folder, false)) {
            ui::MessageBox(Text(kTextNotRemoved, {folder}));
            return {};
        }
    }
    return folder;
}

bool CArchiveConfigurationDialog::HasRoomFor(const std::string& folder, uint32_t& needed)
{
    const CVarnisApp& app = GetVarnisApp();
    // The estimate grows with the measuring points but never falls below the general minimum. With
    // 5 per point and a minimum of 100, 40 points need 200, while 10 points give 50 and so need
    // 100. The product is formed in 64 bits.
    const uint64_t perPoints =
        m_pArchive->GetMeasuringPointCount() * static_cast<uint64_t>(app.m_nMinimumArchiveSizePerDevice);
    needed = static_cast<uint32_t>(std::max<uint64_t>(perPoints, static_cast<uint64_t>(app.m_nMinimumArchiveSize)));
    // The division rounds down, so a started megabyte does not count as free.
    const uint64_t free = GetAvailableDiskSpace(folder) / kMB;
    if (free >= needed)
        return true;
    ui::MessageBox(Text(kTextNoRoom, {static_cast<long long>(free), static_cast<long long>(needed)}));
    return false;
}

void CArchiveConfigurationDialog::OnNewArchive()
{
    ui::WaitCursor wait;
    const std::string folder = ChooseNewFolder();
    uint32_t needed = 0;
    // HasRoomFor also fills in the size that AddArchive receives below, so it must run even if
    // space is known to be ample.
    if (folder.empty() || !HasRoomFor(folder, needed))
        return;
    const std::string stored = StoredFolderPath(folder, ProjectDirectory(m_pArchive->GetArchiveFileName()));
    CVarnisArchiveFolder* added = m_pArchive->AddArchive(folder, CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL, needed);
    if (!added)
        return;
    // Set before Save, so that the archive is saved with this path in place.
    added->SetStoredPath(stored);
    ui::TreeCtrl* tree = Tree();
    ui::HTREEITEM item = tree->InsertItem(ItemText(*added), tree->GetRootItem(), ui::TVI_LAST);
    tree->SetItemData(item, reinterpret_cast<uintptr_t>(added));
    tree->SortChildren(tree->GetRootItem());
    // The command requires the root to be selected, so this rebuilds the archive's own page with
    // the new sub-archive counted in.
    ReplacePage();
    m_pArchive->Save();
}

void CArchiveConfigurationDialog::OnActivateNext()
{
    ui::WaitCursor wait;
    // Works on a copy of the list, so the indices a and n keep their meaning while folders are
    // cleared and switched.
    const std::vector<CVarnisArchiveFolder*> list = m_pArchive->GetArrayOfArchiveFolders();
    size_t a = 0;
    while (a < list.size() && !(list[a] && list[a]->IsActive()))
        ++a;
    if (a == list.size())
        return;
    size_t n = a + 1;
    // With three sub-archives, active index 0 leads to 1, and active index 2 wraps to 0 in a
    // round-trip archive; otherwise it ends here.
    if (a + 1 == list.size()) {
        if (!m_pArchive->IsRoundTripArchive())
            return;
        n = 0;
    }
    // The target must be empty before it becomes active. If the user declines, the activation
    // stays as it was.
    if (!list[n]->IsEmpty()) {
        if (!AskYes(Text(kTextAskClear, {static_cast<long long>(list[n]->GetNumber())})))
            return;
        list[n]->Clear();
    }
    m_pArchive->SwitchArchiveActivation(list[a], list[n]);
    // Refilled because two labels have changed. Selecting the root afterwards brings up the
    // archive's page through the selection notification.
    FillTree();
    setFocus();
    Tree()->SelectItem(Tree()->GetRootItem());
}

void CArchiveConfigurationDialog::OnDeleteData()
{
    CVarnisArchiveFolder* folder = SelectedFolder();
    if (!folder || !AskYes(Text(kTextAskClear, {static_cast<long long>(folder->GetNumber())})))
        return;
    ui::WaitCursor wait;
    folder->Clear();
    // The selection is unchanged, so no notification comes and the page must be rebuilt by hand to
    // drop the old contents.
    ReplacePage();
}

void CArchiveConfigurationDialog::OnDeleteArchive()
{
    CVarnisArchiveFolder* folder = SelectedFolder();
    if (!folder || folder->IsActive() || !folder->IsEmpty())
        return;
    // The page was built on this folder and has to go before the folder does. With it gone, the
    // selection change caused by deleting the item also finds no page that could refuse.
    DestroyPage();
    if (m_pArchive->RemoveArchiveFolder(folder)) {
        Tree()->DeleteItem(Tree()->GetSelectedItem());
        m_pArchive->Save();
    }
}

void CArchiveConfigurationDialog::OnCancel()
{
    if (m_bStatistic) {
        EndDialog(ui::IDCANCEL);
        return;
    }
    // Two separate questions may appear: one for page input that was not accepted, one for a
    // configuration whose check returns 0. Answering no to either keeps the dialog open.
    if (PageExchangeFails() && !AskYes(Text(kTextLeaveAnyway)))
        return;
    if (m_pArchive->CheckConfiguration() == 0 && !AskYes(Text(kTextLeaveAnyway)))
        return;
    EndDialog(ui::IDCANCEL);
}

} // namespace varnisui
