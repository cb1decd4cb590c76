/*
 * Keeps a tree of configuration nodes and the frames that show it. A node enters a top list or its
 * parent's children as a plain pointer; only nodes given to SetDefCfgData are owned here, through
 * m_defMap. Entering, removing or replacing a node changes the links first and then notifies the
 * open frames, so they read the finished tree. A frame lives in m_frames while open, moves to
 * m_closed when it ends, and is destroyed at the next Configure or ReleaseClosedFrames.
 */
#include "Tamro32/cfg/XCfgManager.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgData.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <algorithm>

namespace {

constexpr unsigned kDefaultTitle = 3100, kNoFrameText = 3101;

} // namespace

XCfgManager::XCfgManager() : m_strTitle(tamro::LoadString(kDefaultTitle)) {}

XCfgManager::~XCfgManager()
{
    m_frames.clear(); // before the default nodes that their pages may show
    m_closed.clear();
    m_default.clear();
    m_defMap.clear();
}

int XCfgManager::Register(std::vector<XCfgData*>& list, XCfgData* data, XCfgData* parent,
                          const char* name)
{
    if (!data)
        return 0;
    // A null name leaves the node's own name alone; SetDefCfgData relies on this because it names
    // the node by id.
    if (name)
        data->SetName(name);
    (parent ? parent->m_children : list).push_back(data);
    data->m_pManager = this;
    data->m_pParent = parent;
    NotifyAllFrames(parent);
    return 1;
}

int XCfgManager::RegisterDyn(XCfgData* data, XCfgData* parent, const char* name)
{
    return Register(m_dynamic, data, parent, name);
}

int XCfgManager::RegisterDef(XCfgData* data, XCfgData* parent, const char* name)
{
    return Register(m_default, data, parent, name);
}

// A node with a parent is looked up only among that parent's children, a top node in the dynamic
// list and then in the default list. The index is written only when the node is found.
std::vector<XCfgData*>* XCfgManager::Holder(XCfgData* data, size_t& index)
{
    auto find = [&](std::vector<XCfgData*>& list) -> std::vector<XCfgData*>* {
        auto it = std::find(list.begin(), list.end(), data);
        if (it == list.end())
            return nullptr;
        index = static_cast<size_t>(it - list.begin());
        return &list;
    };
    if (data->m_pParent)
        return find(data->m_pParent->m_children);
    if (auto* l = find(m_dynamic))
        return l;
    return find(m_default);
}

void XCfgManager::LeaveFrames(XCfgData* data)
{
    for (auto& frame : m_frames)
        frame->DelFromListOfUsedConfigs(data);
}

int XCfgManager::UnRegister(XCfgData* data, XCfgData*)
{
    if (!data)
        return 0;
    size_t index = 0;
    std::vector<XCfgData*>* holder = Holder(data, index);
    if (holder)
        holder->erase(holder->begin() + static_cast<long>(index));
    // Iterates over a copy, because each child's UnRegister erases that child from
    // data->m_children through Holder.
    const std::vector<XCfgData*> children = data->m_children;
    for (XCfgData* child : children)
        UnRegister(child);
    data->m_children.clear();
    NotifyAllFrames(data->m_pParent);
    LeaveFrames(data);
    // The parent pointer is cleared last, since Holder and the notification above still read it.
    // This happens even if no list held the node; only the return value tells the difference.
    data->m_pManager = nullptr;
    data->m_pParent = nullptr;
    return holder ? 1 : 0;
}

// Puts repl into the very slot of old, so the order among siblings stays. On success old is
// returned, detached but not deleted.
XCfgData* XCfgManager::Replace(XCfgData* old, XCfgData* repl)
{
    if (!old || !repl)
        return nullptr;
    repl->TransferChildren(old);
    size_t index = 0;
    std::vector<XCfgData*>* holder = Holder(old, index);
    if (!holder)
        return nullptr;
    (*holder)[index] = repl;
    repl->m_pManager = this;
    repl->m_pParent = old->m_pParent;
    NotifyAllFrames(old->m_pParent);
    LeaveFrames(old);
    old->m_pManager = nullptr;
    old->m_pParent = nullptr;
    return old;
}

void XCfgManager::UnRegisterAll()
{
    m_dynamic.clear();
    m_default.clear();
}

void XCfgManager::UnRegisterAllDefaults()
{
    m_default.clear();
}

// The id is cut to 16 bits, so 0x10005 and 5 are the same key. Ownership passes to m_defMap only
// on success; when 0 is returned the caller still owns the data.
int XCfgManager::SetDefCfgData(int id, XCfgData* data, XCfgData* parent)
{
    const auto key = static_cast<uint16_t>(id);
    if (!data || m_defMap.count(key))
        return 0;
    m_defMap[key].reset(data);
    data->SetNameId(key);
    return RegisterDef(data, parent, nullptr);
}

XCfgData* XCfgManager::GetDefCfgData(int id) const
{
    auto it = m_defMap.find(static_cast<uint16_t>(id));
    return it == m_defMap.end() ? nullptr : it->second.get();
}

void XCfgManager::FreeAllDefCfgData()
{
    // Frames must drop their pointers before m_defMap destroys the nodes.
    for (auto& [id, data] : m_defMap)
        LeaveFrames(data.get());
    m_defMap.clear();
    m_default.clear();
}

XCfgFrameDlg* XCfgManager::Configure(XCfgData* data, void* parent,
                                     std::unique_ptr<XCfgFrameDlg> frame)
{
    ReleaseClosedFrames();
    if (!frame)
        frame = std::make_unique<XCfgFrameDlg>(this, data, parent);
    frame->SetHelpFile(m_strHelpFile);
    frame->SetHelpId(m_nHelpId);
    // The plain pointer is taken before the move leaves the unique_ptr empty. The manager keeps
    // ownership of the frame that is returned.
    XCfgFrameDlg* started = frame.get();
    m_frames.push_back(std::move(frame));
    if (!started->Start(m_strTitle)) {
        // A frame that fails to start is parked like an ended one, not destroyed on the spot.
        m_closed.push_back(std::move(m_frames.back()));
        m_frames.pop_back();
        tamro::MessageBox(tamro::LoadString(kNoFrameText), tamro::MB_OK);
        return nullptr;
    }
    return started;
}

void XCfgManager::Expand(XCfgData* data)
{
    for (auto& frame : m_frames)
        frame->Expand(data);
}

void XCfgManager::NotifyAllFrames(XCfgData* data)
{
    for (auto& frame : m_frames)
        frame->Notify(data);
}

tamro::FrameWindow* XCfgManager::GetHDlg() const
{
    return m_hDlg && m_hDlg->IsWindow() ? m_hDlg : nullptr;
}

bool XCfgManager::IsDynamicTop(const XCfgData* data) const
{
    return data && std::find(m_dynamic.begin(), m_dynamic.end(), data) != m_dynamic.end();
}

std::vector<XCfgFrameDlg*> XCfgManager::GetOpenFrames() const
{
    std::vector<XCfgFrameDlg*> frames;
    for (const auto& f : m_frames)
        frames.push_back(f.get());
    return frames;
}

void XCfgManager::FrameClosed(XCfgData* root, bool accepted)
{
    if (m_frameClosed)
        m_frameClosed(root, accepted);
}

// Moving the frame to m_closed keeps the object alive, so a call still running inside it can
// finish. A frame not in m_frames is ignored.
void XCfgManager::FrameEnded(XCfgFrameDlg* frame)
{
    auto it = std::find_if(m_frames.begin(), m_frames.end(),
                           [&](const auto& f) { return f.get() == frame; });
    if (it == m_frames.end())
        return;
    m_closed.push_back(std::move(*it));
    m_frames.erase(it);
}

void XCfgManager::ReleaseClosedFrames()
{
    m_closed.clear();
}

XCfgDlg* XCfgManager::Dialog(XCfgData* data)
{
    return data ? data->Dialog() : nullptr;
}

// Returns the live list, not a copy, and unlike Dialog needs a non-null node.
std::vector<XCfgData*>& XCfgManager::GetChildren(XCfgData* data)
{
    return data->m_children;
}
