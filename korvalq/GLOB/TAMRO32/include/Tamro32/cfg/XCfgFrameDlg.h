#pragma once
// The configuration frame: the tree of the root's subtree on the left, the
// page of the selected node in the placeholder on the right; OK or Cancel
// tells every node whose page was shown (Update(1) or Canceled()) and
// closes. The window is a FrameWindow; this class is the frame's logic.
#include "Tamro32/cfg/FrameWindow.h"

#include <memory>
#include <string>
#include <vector>

class XCfgData;
class XCfgDlg;
class XCfgManager;

class XCfgFrameDlg {
public:
    // `parent` is not used: the owner is the application's main window.
    XCfgFrameDlg(XCfgManager* manager, XCfgData* root, void* parent = nullptr);
    virtual ~XCfgFrameDlg();
    XCfgFrameDlg(const XCfgFrameDlg&) = delete;
    XCfgFrameDlg& operator=(const XCfgFrameDlg&) = delete;

    // Creates the window, fills it (OnInitDialog), tells the command target
    // (3001) and becomes the manager's frame window; false when no window
    // could be made.
    bool Start(const std::string& title);
    // Closes: leaves the manager, the owner enabled again, the window gone,
    // 3002 to the command target.
    void End();

    // Events of the window.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void OnHelp();
    void OnSelChanged(int item);
    void OnItemExpanding(int item, bool expanding);

    void SetHelpFile(const std::string& file) { m_strHelpFile = file; }
    const std::string& GetHelpFile() const { return m_strHelpFile; }
    void SetHelpId(unsigned id) { m_nHelpId = id; }
    unsigned GetHelpId() const { return m_nHelpId; }
    void Expand(XCfgData*) {}
    void Notify(XCfgData*) {}
    void InitImageList() {}
    // Appends `data` and its subtree under the item `parent` (-1: top).
    void InitTree(XCfgData* data, int parent);

    tamro::FrameWindow* Window() const { return m_pWindow.get(); }
    XCfgDlg* GetCurrentPage() const { return m_pCurrentPage; }
    XCfgData* GetRoot() const { return m_pRoot; }
    XCfgManager* GetManager() const { return m_pManager; }
    const std::vector<XCfgData*>& GetUsedNodes() const { return m_used; }
    const std::vector<tamro::CfgTreeItem>& GetTreeItems() const { return m_items; }

protected:
    // Stops the current page; false when it refuses (the frame stays).
    bool StopCurrentPage();
    // Moves the page into the placeholder and shows it.
    void PlacePage(XCfgDlg* page);
    void DoUpdates();
    void DoCancels();
    void ForgetCurrentPage() { m_pCurrentPage = nullptr; }

private:
    friend class XCfgManager;
    void AddToListOfUsedConfigs(XCfgData* data);
    void DelFromListOfUsedConfigs(XCfgData* data);
    void DeleteListOfUsedConfigDialogs() {}
    // OK (Update(1)) or Cancel (Canceled()) unless the current page refuses.
    void Close(bool ok);
    template <class F>
    void CloseUsedNodes(F&& tell);

    std::unique_ptr<tamro::FrameWindow> m_pWindow;
    XCfgDlg* m_pCurrentPage = nullptr;
    int m_nCurrentItem = -1;
    std::string m_strHelpFile;
    unsigned m_nHelpId = 0;
    XCfgData* m_pRoot;
    XCfgManager* m_pManager;
    std::vector<XCfgData*> m_used;
    std::vector<tamro::CfgTreeItem> m_items;
    bool m_bEnded = false;
};
