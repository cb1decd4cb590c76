/*
 * Shows an archive's measuring points in a tree and, beside it, a page for the selected item: the
 * archive's statistic for the root, the messages for a point. FillTree builds the tree and records
 * in m_items which point and type each handle stands for. A selection change goes through
 * OnSelChanged, which destroys the old page, looks the handle up and creates the new one. The time
 * range lives in the dialog and is passed from page to page, so it survives a change of selection.
 */
#include "VarnisUi/MessagesDialog.h"

#include "common/PagePlacement.h"
#include "common/UiText.h"
#include "range/PickerValues.h"

#include "Varnis/GUID.h"
#include "Varnis/VarnisHelp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveVisitor.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/texts/VarnisTextManager.h"

#include <QKeyEvent>

namespace {

// "a\b" gives "a" and "b", and an empty name gives one empty part. There is at least one part, so
// callers may use back() without a test.
std::vector<std::string> SplitPath(const std::string& name)
{
    std::vector<std::string> parts(1);
    for (char ch : name) {
        if (ch == '\\')
            parts.emplace_back();
        else
            parts.back() += ch;
    }
    return parts;
}

} // namespace

CMessagesDialog::CMessagesDialog(CVarnisArchive* archive, QWidget* parent)
    : ui::Dialog(IDD, parent), m_RangeStart(varnisui::StartOfToday()), m_RangeEnd(varnisui::CurrentLocal()),
      m_pArchive(archive)
{
    OnNotify(kTree, ui::TVN_SELCHANGED, [this] { OnSelChanged(); });
    OnCommand(kHelp, [this] { OnHelp(); });
}

CMessagesDialog::~CMessagesDialog()
{
    DestroyPages();
}

bool CMessagesDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    setWindowTitle(QString::fromStdString(varnisui::Text(varnisui::kTextStatusMessages)));
    FillTree();
    return true;
}

void CMessagesDialog::FillTree()
{
    ui::TreeCtrl* tree = Tree();
    if (!tree || !m_pArchive)
        return;
    // The text has to be read now, because DeleteAllItems ends the life of the handle.
    const ui::HTREEITEM kept = tree->GetSelectedItem();
    const std::string keptText = kept ? tree->GetItemText(kept) : std::string();
    tree->DeleteAllItems();
    // The map is keyed by tree handles, which mean nothing once their items are deleted.
    m_items.clear();
    const ui::HTREEITEM root = tree->InsertItem(m_pArchive->GetName());
    for (const auto& point : m_pArchive->GetArrayOfMeasuringPointConnectors())
        if (point)
            AddMeasuringPoint(root, *point);
    tree->Expand(root, ui::TVE_EXPAND);
    // Must be set before the call below, which would otherwise only store the name again.
    m_bFilled = true;
    // A name requested from outside goes before the earlier selection.
    if (!keptText.empty() && m_strSelectName.empty())
        m_strSelectName = keptText;
    SelectMeasuringPoint(m_strSelectName);
}

// Looks at direct children only and compares exactly; null when none matches.
ui::HTREEITEM CMessagesDialog::FindChild(ui::HTREEITEM parent, const std::string& text) const
{
    ui::TreeCtrl* tree = Tree();
    for (ui::HTREEITEM c = tree->GetChildItem(parent); c; c = tree->GetNextSiblingItem(c))
        if (tree->GetItemText(c) == text)
            return c;
    return nullptr;
}

// Folder parts of the name (before backslashes) become folder items below
// the archive's item, shared by the points that name them.
void CMessagesDialog::AddMeasuringPoint(ui::HTREEITEM root, CVarnisMeasuringPointConnector& point)
{
    ui::TreeCtrl* tree = Tree();
    const std::vector<std::string> parts = SplitPath(point.GetName());
    ui::HTREEITEM parent = root;
    // The last part is left out, as it names the point itself. "North\Meter" finds or creates
    // "North" and puts "Meter" below it. Folder items get no entry in m_items, so selecting one
    // shows no page.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        ui::HTREEITEM folder = FindChild(parent, parts[i]);
        parent = folder ? folder : tree->InsertItem(parts[i], parent);
    }
    const ui::HTREEITEM item = tree->InsertItem(parts.back(), parent);
    // Type 0 marks the point's own item; the sub-items below carry the type they filter by.
    m_items[item] = ItemInfo{&point, 0};
    if (point.GetGUID() == GetNullGUID()) {
        for (ECharacteristicType type : {CT_SetDeviceTime, CT_ReadDeviceData}) {
            const ui::HTREEITEM sub = tree->InsertItem(CVarnisTextManager::GetText(type), item);
            m_items[sub] = ItemInfo{&point, static_cast<uint16_t>(type)};
        }
    }
}

void CMessagesDialog::SelectMeasuringPoint(const std::string& name)
{
    ui::TreeCtrl* tree = Tree();
    if (!m_bFilled || !tree) {
        m_strSelectName = name;
        return;
    }
    const std::string wanted = name; // may be the stored name itself
    m_strSelectName.clear();
    if (wanted.empty())
        return;
    ui::HTREEITEM item = tree->GetRootItem();
    // The path starts below the root, so it must not contain the archive's name. Once a part is
    // not found, item stays null and the selection is left as it was.
    for (const std::string& part : SplitPath(wanted))
        if (item)
            item = FindChild(item, part);
    if (item)
        tree->SelectItem(item);
}

// Saves the range of the closing messages page in the dialog before the page is gone; the
// statistic page has none to save.
void CMessagesDialog::DestroyPages()
{
    m_pStatisticPage.reset();
    if (m_pMessagesPage) {
        m_RangeStart = m_pMessagesPage->m_RangeStart;
        m_RangeEnd = m_pMessagesPage->m_RangeEnd;
        m_pMessagesPage.reset();
    }
}

void CMessagesDialog::OnSelChanged()
{
    ui::TreeCtrl* tree = Tree();
    // Comes first so that the range the user set on the old page is already in m_RangeStart and
    // m_RangeEnd when the new page takes it over.
    DestroyPages();
    const ui::HTREEITEM item = tree->GetSelectedItem();
    if (item && item == tree->GetRootItem() && m_pArchive) {
        auto page = std::make_unique<CVarnisStatisticDialog>(this);
        page->m_strName = m_pArchive->GetName();
        CVarnisArchiveVisitor().VisitAndPrintStatistic(*m_pArchive, page->m_arrLines);
        page->setWindowFlags(Qt::Widget); // a child window of the dialog
        page->Create();
        m_pStatisticPage = std::move(page);
    } else if (auto it = m_items.find(item); it != m_items.end() && it->second.point) {
        auto page = std::make_unique<CMessagesPage>(it->second.point, this);
        // For a point's own item the page keeps the channel type it was constructed with.
        if (it->second.type != 0)
            page->m_ChannelID.m_wType = it->second.type;
        // Set before Create, since the page's OnInitDialog writes the range to its pickers and
        // reads its first lines with it.
        page->m_RangeStart = m_RangeStart;
        page->m_RangeEnd = m_RangeEnd;
        page->setWindowFlags(Qt::Widget);
        page->Create();
        m_pMessagesPage = std::move(page);
    }
    LayoutPages();
}

void CMessagesDialog::LayoutPages()
{
    QWidget* frame = GetDlgItem(kFrame);
    varnisui::PlacePageInFrame(m_pMessagesPage.get(), frame);
    varnisui::PlacePageInFrame(m_pStatisticPage.get(), frame);
}

void CMessagesDialog::resizeEvent(QResizeEvent* e)
{
    ui::Dialog::resizeEvent(e);
    LayoutPages();
}

void CMessagesDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1) {
        OnHelp();
        return;
    }
    ui::Dialog::keyPressEvent(e);
}

void CMessagesDialog::OnHelp()
{
    CVarnisHelp::OnHelp(CVarnisHelp::eHelp2); // context 137079
}
