#pragma once
// A node of the configuration-data tree: a name (a text or a string id of
// the library's string table), a parent, children (not owned), the page it
// makes and the hooks Update and Canceled that the frame calls when it
// closes with OK or Cancel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class XCfgDlg;
class XCfgManager;

class XCfgData {
public:
    // With a name, that name; else the text of the string id when it is not
    // 0 and loads; else "XCfgData".
    XCfgData(unsigned stringId, const char* name);
    // Copies the name only.
    XCfgData(const XCfgData& other);
    XCfgData& operator=(const XCfgData&) = delete;
    // Deletes the page; the children stay (they are not owned).
    virtual ~XCfgData();

    // Hooks: 0 before the page is first shown in a frame, 1 when the frame
    // closed with OK; Canceled when it closed with Cancel.
    virtual void Update(int how);
    virtual void Canceled();
    // The text, or the loaded text of a string id (loaded again while empty).
    virtual std::string GetName();
    // A text name; replaces the name when it differs (the frames are told).
    virtual void SetName(const char* name);
    // A string-id name.
    void SetNameId(unsigned stringId);
    virtual uint16_t Id() const { return 0; }
    virtual std::unique_ptr<XCfgDlg> MakeDialog(int modal);

    XCfgData* GetParent() const { return m_pParent; }
    void SetParent(XCfgData* parent) { m_pParent = parent; }
    std::vector<XCfgData*>& GetChildren() { return m_children; }
    const std::vector<XCfgData*>& GetChildren() const { return m_children; }
    bool HasChildren() const { return !m_children.empty(); }
    // This node's children become a copy of `from`'s, with this node as
    // their parent; `from` keeps its list.
    void TransferChildren(XCfgData* from);
    // Deletes the page (its window goes with it).
    void DeleteDialog();
    XCfgDlg* GetDialog() const { return m_pDialog.get(); }
    XCfgManager* GetManager() const { return m_pManager; }

protected:
    XCfgData(); // an empty name

private:
    friend class XCfgManager;
    // The page, made (with Update(0)) when there is none.
    XCfgDlg* Dialog();

    std::unique_ptr<XCfgDlg> m_pDialog;
    XCfgData* m_pParent = nullptr;
    std::string m_strName;
    bool m_bNameIsId = false;
    unsigned m_nNameId = 0;
    std::string m_strLoaded;
    XCfgManager* m_pManager = nullptr;
    std::vector<XCfgData*> m_children;
};
