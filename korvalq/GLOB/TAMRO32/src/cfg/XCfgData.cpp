/*
 * Implements a node of the configuration tree, with a name, children and a dialog made on first
 * demand. The name is either a fixed text or a string id whose text is loaded when first asked
 * for. Derived nodes supply the dialog through MakeDialog and move data in Update and Canceled,
 * which do nothing here.
 */
#include "Tamro32/cfg/XCfgData.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/cfg/XCfgManager.h"

#include "platform/res/ResourceChain.h"

namespace {

// A node's name may come from any module's string table (the device
// library names its components so).
std::string NameText(unsigned id)
{
    tamro::EnsureStarted();
    return res::LoadResString(id);
}

} // namespace

XCfgData::XCfgData() = default;

XCfgData::XCfgData(unsigned stringId, const char* name)
{
    // A given name wins over the string id; a missing or empty string falls back to the fixed
    // text.
    if (name) {
        m_strName = name;
    } else if (stringId != 0 && !(m_strLoaded = NameText(stringId)).empty()) {
        m_strName = m_strLoaded;
        m_strLoaded.clear();
    } else {
        m_strName = "XCfgData";
    }
}

// Only the naming is copied; dialog, children, parent and manager are not.
XCfgData::XCfgData(const XCfgData& other)
    : m_strName(other.m_strName), m_bNameIsId(other.m_bNameIsId), m_nNameId(other.m_nNameId)
{
}

XCfgData::~XCfgData() = default;

void XCfgData::Update(int) {}

void XCfgData::Canceled() {}

std::string XCfgData::GetName()
{
    if (!m_bNameIsId)
        return m_strName;
    if (m_strLoaded.empty())
        m_strLoaded = NameText(m_nNameId);
    return m_strLoaded;
}

void XCfgData::SetName(const char* name)
{
    const std::string text = name ? name : "";
    // An unchanged text does not bother the frames, but a switch from id to text always goes
    // through.
    if (!m_bNameIsId && text == m_strName)
        return;
    m_strName = text;
    m_bNameIsId = false;
    m_strLoaded.clear();
    if (m_pManager)
        m_pManager->NotifyAllFrames(this);
}

void XCfgData::SetNameId(unsigned stringId)
{
    m_bNameIsId = true;
    // String ids have 16 bits, so 0x12345 becomes 0x2345.
    m_nNameId = stringId & 0xFFFF;
    m_strName.clear();
    m_strLoaded.clear(); // the new id's own text
}

std::unique_ptr<XCfgDlg> XCfgData::MakeDialog(int)
{
    return nullptr;
}

void XCfgData::TransferChildren(XCfgData* from)
{
    if (!from || from == this)
        return;
    // Replaces this node's own list. The other node keeps its list too, but the children now name
    // this node as parent.
    m_children = from->m_children;
    for (XCfgData* child : m_children)
        child->m_pParent = this;
}

XCfgDlg* XCfgData::Dialog()
{
    if (!m_pDialog) {
        m_pDialog = MakeDialog(0);
        // The dialog is already in m_pDialog here, so an Update that calls Dialog gets it instead
        // of making a second one.
        if (m_pDialog)
            Update(0);
    }
    return m_pDialog.get();
}

void XCfgData::DeleteDialog()
{
    m_pDialog.reset();
}
