/*
 * Shows an archive's measuring points as a tree grouped by the backslash-separated parts of their
 * names, with a statistic page for the selected item. Measuring point items carry a borrowed
 * connector pointer as item data; the archive item is known by its handle, and group items are
 * recognised by having neither. Selection drives the page as well as the commands for export and
 * removal. The archive remains the owner of the connectors, so items must not outlive them.
 */
#include "data/ManageArchiveDataDialog.h"

#include "common/UiText.h"
#include "data/ExportChoosers.h"

#include "VarnisUi/VarnisStatisticDialog.h"

#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveVisitor.h"

#include "platform/ui/UiService.h"

#include "Util/Log.h"

#include <QMenu>

namespace varnisui {

namespace {

constexpr unsigned kTextTitle = 102, kMenu = 132;

} // namespace

CManageArchiveDataDialog::CManageArchiveDataDialog(CVarnisArchive& archive, QWidget* parent)
    : CTreePageDialog(parent), m_pArchive(&archive), m_chooseRange(ChooseExportRange), m_chooseFile(ChooseExportFile)
{
    OnNotify(kTree, ui::TVN_SELCHANGED, [this] { OnSelChanged(); });
    OnNotify(kTree, ui::NM_RCLICK, [this] { OnRightClick(); });
}

CManageArchiveDataDialog::~CManageArchiveDataDialog()
{
    DeletePage();
}

bool CManageArchiveDataDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(Text(kTextTitle)));
    FillTree();
    return true;
}

void CManageArchiveDataDialog::FillTree()
{
    ui::TreeCtrl* tree = Tree();
    if (!tree)
        return;
    std::string remembered;
    unsigned state = 0;
    if (ui::HTREEITEM selected = tree->GetSelectedItem()) {
        remembered = tree->GetItemText(selected);
        state = tree->GetItemState(selected, ~0u);
    }
    tree->DeleteAllItems();
    m_hArchiveItem = tree->InsertItem(m_pArchive->GetName(), ui::TVI_ROOT, ui::TVI_LAST);
    for (const auto& connector : m_pArchive->GetArrayOfMeasuringPointConnectors()) {
        // A measuring point whose files do not read stays out of the tree.
        try {
            // The remembered label is compared with the last part of the name only, since that is
            // what AddConnector puts on the item and returns.
            ui::HTREEITEM item = AddConnector(*connector);
            if (!remembered.empty() && tree->GetItemText(item) == remembered)
                tree->SetItemState(item, state, ~0u);
        } catch (const std::exception& e) {
            LogMsgLn("Varnis: measuring point left out of the tree: %s", e.what());
        }
    }
    // Applies a path that was requested before the tree existed. An empty path selects the archive
    // item.
    SelectPath(m_strSelectPath);
}

// Splits the name into groups and reuses groups already present. "Plant\Line1\P3" becomes the item
// "P3" under "Line1" under the top-level "Plant", while a plain "P3" goes directly under the
// archive item.
ui::HTREEITEM CManageArchiveDataDialog::AddConnector(CVarnisMeasuringPointConnector& connector)
{
    ui::TreeCtrl* tree = Tree();
    std::string name = connector.GetName();
    ui::HTREEITEM parent = nullptr; // the top level
    // A backslash at the very start ends the splitting, so no group with an empty name is created
    // and the rest of the name stays whole.
    for (size_t slash = name.find('\\'); slash != std::string::npos && slash >= 1; slash = name.find('\\')) {
        const std::string group = name.substr(0, slash);
        name = name.substr(slash + 1);
        // A name that ends in a backslash has no last part: for "Plant\" the group text "Plant"
        // itself becomes the measuring point's label.
        if (name.empty()) {
            name = group;
            break;
        }
        // The top-level search starts with the archive item, which was inserted first. A first
        // group named like the archive therefore lands in that item and does not create a second
        // one.
        ui::HTREEITEM item = parent ? tree->GetChildItem(parent) : tree->GetRootItem();
        while (item && tree->GetItemText(item) != group)
            item = tree->GetNextSiblingItem(item);
        if (!item)
            item = tree->InsertItem(group, parent ? parent : ui::TVI_ROOT, ui::TVI_LAST);
        parent = item;
    }
    ui::HTREEITEM item = tree->InsertItem(name, parent ? parent : m_hArchiveItem, ui::TVI_LAST);
    tree->SetItemData(item, reinterpret_cast<uintptr_t>(&connector));
    tree->Expand(m_hArchiveItem, ui::TVE_EXPAND);
    return item;
}

void CManageArchiveDataDialog::SelectPath(const std::string& path)
{
    ui::TreeCtrl* tree = Tree();
    // Before FillTree has set the archive item there is nothing to search, so the path is kept for
    // the end of the fill.
    if (!tree || !m_hArchiveItem) {
        m_strSelectPath = path;
        return;
    }
    ui::HTREEITEM item = m_hArchiveItem;
    size_t start = 0;
    // Walks down from the archive item, whose own name is not part of the path. For "Line1\P3" it
    // finds the child "Line1", continues at position 6 with "P3", and then stops at the end of the
    // text. A part that is not found makes the item null and leaves the selection alone.
    while (item && start < path.size()) {
        const size_t slash = path.find('\\', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        ui::HTREEITEM child = tree->GetChildItem(item);
        while (child && tree->GetItemText(child) != part)
            child = tree->GetNextSiblingItem(child);
        item = child;
        start = slash == std::string::npos ? path.size() : slash + 1;
    }
    if (item)
        tree->SelectItem(item);
}

CVarnisMeasuringPointConnector* CManageArchiveDataDialog::SelectedConnector() const
{
    ui::TreeCtrl* tree = Tree();
    ui::HTREEITEM item = tree ? tree->GetSelectedItem() : nullptr;
    // The archive item is excluded by its handle. A group item had no data set, so it comes out as
    // null as well.
    if (!item || item == m_hArchiveItem)
        return nullptr;
    return reinterpret_cast<CVarnisMeasuringPointConnector*>(tree->GetItemData(item));
}

void CManageArchiveDataDialog::DeletePage()
{
    if (m_pPage) {
        m_pPage->hide();
        m_pPage.reset();
    }
}

void CManageArchiveDataDialog::OnSelChanged()
{
    DeletePage();
    ui::TreeCtrl* tree = Tree();
    ui::HTREEITEM item = tree->GetSelectedItem();
    CVarnisMeasuringPointConnector* connector = SelectedConnector();
    // Distinguishes the archive item, which also has no connector, from a group; only the former
    // gets a page.
    if (!item || (item != m_hArchiveItem && !connector))
        return; // a group item shows no page
    auto page = std::make_unique<CVarnisStatisticDialog>(this);
    page->m_strName = m_pArchive->GetName();
    // A damaged archive shows what still reads.
    try {
        if (connector)
            CVarnisMeasuringPointConnectorVisitor().VisitAndPrintStatistic(*connector, page->m_arrLines);
        else
            CVarnisArchiveVisitor().VisitAndPrintStatistic(*m_pArchive, page->m_arrLines);
    } catch (const std::exception& e) {
        // An exception ends the collecting but not the page: lines already gathered in the page
        // are still shown, and nothing escapes into the notification.
        LogMsgLn("Varnis: statistic incomplete: %s", e.what());
    }
    page->setWindowFlags(Qt::Widget); // a child window of the dialog
    page->Create();
    m_pPage = std::move(page);
    PlacePage();
}

void CManageArchiveDataDialog::Help()
{
    ui::GetUiService().Help(GetVarnisApp().HelpFile(), ui::HELP_CONTEXT, kHelpContext);
}

std::unique_ptr<QMenu> CManageArchiveDataDialog::ContextMenu(ui::HTREEITEM item)
{
    ui::TreeCtrl* tree = Tree();
    if (!tree || !item || !tree->ItemExists(item))
        return nullptr;
    // Unlike a dialog with editable pages, this one registers no handler that could refuse the
    // change, so the result is not read back.
    if (tree->GetSelectedItem() != item)
        tree->SelectItem(item);
    // Removing is offered for a measuring point only.
    return ResourceMenu(
        kMenu, [this](unsigned id) { return id != ID_DELETE || SelectedConnector(); },
        [this](unsigned id) { RunCommand(id); });
}

void CManageArchiveDataDialog::OnRightClick()
{
    ui::TreeCtrl* tree = Tree();
    const QPoint point = tree->Notification().point;
    if (std::unique_ptr<QMenu> menu = ContextMenu(tree->HitTest(point)))
        menu->exec(tree->viewport()->mapToGlobal(point));
}

void CManageArchiveDataDialog::RunCommand(unsigned id)
{
    // Qt passes no exception through its event loop; failures are logged.
    try {
        if (id == ID_EXPORT)
            OnExportData();
        else if (id == ID_DELETE)
            OnDeleteMeasuringPoint();
        // ID_IMPORT: nothing is imported.
    } catch (const std::exception& e) {
        LogMsgLn("Varnis: data management command %u failed: %s", id, e.what());
    }
}

void CManageArchiveDataDialog::OnExportData()
{
    ui::TreeCtrl* tree = Tree();
    std::vector<CVarnisMeasuringPointConnector*> connectors;
    // The archive item stands for all its measuring points, a measuring point for itself, and a
    // group for no export at all.
    if (tree->GetSelectedItem() == m_hArchiveItem) {
        for (const auto& connector : m_pArchive->GetArrayOfMeasuringPointConnectors())
            connectors.push_back(connector.get());
    } else if (CVarnisMeasuringPointConnector* connector = SelectedConnector()) {
        connectors.push_back(connector);
    } else {
        return;
    }
    // Both bounds start out invalid and the same two variables pass through each connector in
    // turn. The result is the range that the chooser is preset with.
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = CPQUTCTimeStamp::InvalidTS();
    for (CVarnisMeasuringPointConnector* connector : connectors)
        connector->GetTimeRange(start, end);
    // Range first, then file. A cancel in either step returns before anything is exported.
    if (!m_chooseRange || !m_chooseRange(start, end))
        return;
    std::string path;
    if (!m_chooseFile || !m_chooseFile(path))
        return;
    ui::WaitCursor wait;
    m_pArchive->Export(path, start, end, connectors);
}

void CManageArchiveDataDialog::OnDeleteMeasuringPoint()
{
    ui::TreeCtrl* tree = Tree();
    ui::HTREEITEM item = tree->GetSelectedItem();
    CVarnisMeasuringPointConnector* connector = SelectedConnector();
    if (!item || !connector)
        return;
    // The identifier is copied out first, because the connector must not be used once the
    // measuring point has been removed.
    const GUID guid = connector->GetGUID();
    tree->DeleteItem(item); // before the connector goes with the measuring point
    m_pArchive->RemoveMeasuringPoint(guid);
}

} // namespace varnisui
