/*
 * Runs the configuration frame: a tree of XCfgData nodes on one side and the page of the selected
 * node on the other. Start creates the window and fills the tree; each selection stops the current
 * page before it starts the next. Nodes whose pages were opened are collected in m_used, and
 * closing tells each of them to update or cancel. End then tears the window down and hands the
 * frame to its manager.
 */
#include "Tamro32/cfg/XCfgFrameDlg.h"

#include "Tamro32/cfg/XCfgData.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/cfg/XCfgManager.h"

#include <algorithm>

XCfgFrameDlg::XCfgFrameDlg(XCfgManager* manager, XCfgData* root, void*)
    : m_pRoot(root), m_pManager(manager)
{
}

XCfgFrameDlg::~XCfgFrameDlg()
{
    // Pages go before the window that holds them.
    for (XCfgData* node : m_used)
        node->DeleteDialog();
    if (m_pWindow && m_pWindow->IsWindow())
        m_pWindow->Destroy();
}

bool XCfgFrameDlg::Start(const std::string& title)
{
    m_pWindow = tamro::MakeFrameWindow();
    if (!m_pWindow || !m_pWindow->Create(*this, title)) {
        // Dropping the window here leaves the destructor nothing to destroy.
        m_pWindow.reset();
        return false;
    }
    OnInitDialog();
    if (tamro::CommandTarget* target = tamro::GetCfgCommandTarget())
        target->SendCommand(tamro::ID_CFGFRAME_OPENED, 0);
    if (m_pManager)
        m_pManager->SetHDlg(m_pWindow.get());
    return true;
}

void XCfgFrameDlg::End()
{
    if (m_bEnded)
        return;
    // Set before anything is torn down, so a call to End that comes back from one of these steps
    // returns at once.
    m_bEnded = true;
    DeleteListOfUsedConfigDialogs();
    if (m_pManager)
        m_pManager->SetHDlg(nullptr);
    if (m_pWindow)
        m_pWindow->Destroy();
    if (tamro::CommandTarget* target = tamro::GetCfgCommandTarget())
        target->SendCommand(tamro::ID_CFGFRAME_CLOSED, 0);
    if (m_pManager)
        m_pManager->FrameEnded(this); // freed later, never inside its own call
}

bool XCfgFrameDlg::OnInitDialog()
{
    InitImageList();
    m_items.clear();
    // A root that the manager does not list as a top leaves the tree empty, and no page is opened.
    if (m_pRoot && m_pManager && m_pManager->IsDynamicTop(m_pRoot))
        InitTree(m_pRoot, -1);
    m_pWindow->SetTreeItems(m_items);
    m_used.clear();
    if (!m_items.empty()) {
        m_pWindow->SelectItem(-1);
        m_pWindow->ExpandItem(0);
    }
    m_pWindow->SetTreeFocus();
    // The tree gains the focus without a selection: its first item.
    if (!m_items.empty() && m_pWindow->SelectedItem() < 0) {
        m_pWindow->SelectItem(0);
        // Called directly to open the first item's page.
        OnSelChanged(0);
    }
    return true;
}

void XCfgFrameDlg::InitTree(XCfgData* data, int parent)
{
    // The index is taken before the children are added, so a parent always stands before them. A
    // root with children A and C, where A has child B, gives root 0, A 1, B 2, C 3 with parents
    // -1, 0, 1, 0.
    const int item = static_cast<int>(m_items.size());
    m_items.push_back({data, parent, data->GetName(),
                       data->HasChildren() ? tamro::kImageClosedFolder : tamro::kImageLeaf});
    for (XCfgData* child : data->GetChildren())
        InitTree(child, item);
}

void XCfgFrameDlg::OnItemExpanding(int item, bool expanding)
{
    if (item < 0 || item >= static_cast<int>(m_items.size()))
        return;
    tamro::CfgTreeItem& it = m_items[static_cast<size_t>(item)];
    it.image = expanding && it.image == tamro::kImageClosedFolder ? tamro::kImageOpenFolder
                                                                   : tamro::kImageClosedFolder;
    if (m_pWindow)
        m_pWindow->SetItemImage(item, it.image);
}

void XCfgFrameDlg::OnSelChanged(int item)
{
    if (item < 0 || item >= static_cast<int>(m_items.size()) || !m_pWindow)
        return;
    // A page that refuses to stop keeps the selection on its node.
    if (!StopCurrentPage()) {
        m_pWindow->SelectItem(m_nCurrentItem);
        return;
    }
    XCfgData* node = m_items[static_cast<size_t>(item)].node;
    XCfgDlg* page = XCfgManager::Dialog(node);
    // Null for a node without a dialog, so the next selection has no page to stop.
    m_pCurrentPage = page;
    m_nCurrentItem = item;
    if (!page)
        return;
    // Listed before the page starts, so the node hears Update or Canceled even if starting fails.
    // PlacePage then returns early because the page has no controls.
    AddToListOfUsedConfigs(node);
    m_nHelpId = page->GetHelpId();
    page->StartModeless(this);
    PlacePage(page);
}

bool XCfgFrameDlg::StopCurrentPage()
{
    return !m_pCurrentPage || m_pCurrentPage->StopModeless();
}

void XCfgFrameDlg::PlacePage(XCfgDlg* page)
{
    if (!page || !page->Controls() || !m_pWindow)
        return;
    tamro::PageControls& c = *page->Controls();
    c.MoveAndShow(tamro::PlacePage(m_pWindow->PlaceholderRect(), c.GetWindowRect()));
}

void XCfgFrameDlg::OnOK()
{
    Close(true);
}

void XCfgFrameDlg::OnCancel()
{
    Close(false);
}

void XCfgFrameDlg::Close(bool ok)
{
    // Cancel too needs the page to stop, so a page with data that does not pass keeps the frame
    // open either way.
    if (!StopCurrentPage())
        return;
    // The page is deleted with its node's dialog below, so the pointer must not outlive it.
    m_pCurrentPage = nullptr;
    if (ok)
        DoUpdates();
    else
        DoCancels();
    // End hands this frame over to the manager for freeing, so what is needed afterwards is copied
    // first and no member is used after it.
    XCfgManager* manager = m_pManager;
    XCfgData* root = m_pRoot;
    End();
    if (manager)
        manager->FrameClosed(root, ok);
}

void XCfgFrameDlg::OnHelp()
{
    if (m_pWindow)
        m_pWindow->Messages().Help(m_strHelpFile, tamro::HELP_CONTEXT,
                                   tamro::kHelpContextBase + m_nHelpId);
}

template <class F>
void XCfgFrameDlg::CloseUsedNodes(F&& tell)
{
    if (m_pWindow)
        m_pWindow->SetRedraw(false);
    while (!m_used.empty()) {
        XCfgData* node = m_used.front();
        // The node leaves the list before it is told, so its Update or Canceled may call
        // DelFromListOfUsedConfigs without upsetting the loop.
        m_used.erase(m_used.begin());
        tell(node);
        // The dialog goes only after the node was told, since Update may still read from it.
        node->DeleteDialog();
    }
}

void XCfgFrameDlg::DoUpdates()
{
    // The argument 1 marks the update on OK; XCfgData::Dialog passes 0 when it has just made the
    // dialog.
    CloseUsedNodes([](XCfgData* node) { node->Update(1); });
}

void XCfgFrameDlg::DoCancels()
{
    CloseUsedNodes([](XCfgData* node) { node->Canceled(); });
}

void XCfgFrameDlg::AddToListOfUsedConfigs(XCfgData* data)
{
    // Selecting a node again does not list it twice, so it is told once, in the order of first
    // selection.
    if (std::find(m_used.begin(), m_used.end(), data) == m_used.end())
        m_used.push_back(data);
}

void XCfgFrameDlg::DelFromListOfUsedConfigs(XCfgData* data)
{
    auto it = std::find(m_used.begin(), m_used.end(), data);
    if (it != m_used.end())
        m_used.erase(it);
    // The node must still have its dialog here: once that is deleted the comparison fails and
    // m_pCurrentPage would keep the old address.
    if (m_pCurrentPage && data->GetDialog() == m_pCurrentPage) {
        m_pCurrentPage = nullptr; // the node left: its page is no longer ours to stop
        m_nCurrentItem = -1;
    }
}
