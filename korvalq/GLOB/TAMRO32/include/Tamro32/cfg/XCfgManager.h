#pragma once
// The registry of configuration-data nodes and of the open frames: a
// dynamic list (the component trees, the only ones a frame shows), a default
// list with a map of defaults by 16-bit id, the title, help file and help id
// given to each frame. It owns no node; it keeps the frames it started until
// they have ended (a frame that ended is freed at the next Configure, by
// ReleaseClosedFrames or with the manager).
#include "Tamro32/cfg/FrameWindow.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class XCfgData;
class XCfgDlg;
class XCfgFrameDlg;

class XCfgManager {
public:
    XCfgManager();
    virtual ~XCfgManager();
    XCfgManager(const XCfgManager&) = delete;
    XCfgManager& operator=(const XCfgManager&) = delete;

    // Under `parent` (or at the top of the list), with `name` when given; 1.
    int RegisterDyn(XCfgData* data, XCfgData* parent = nullptr, const char* name = nullptr);
    int RegisterDef(XCfgData* data, XCfgData* parent = nullptr, const char* name = nullptr);
    // Removes `data` from its parent, else the dynamic, else the default
    // list: 1 when found, else 0. Its children are unregistered all the
    // same, it leaves the used nodes of every open frame and loses its
    // manager and parent.
    int UnRegister(XCfgData* data, XCfgData* unused = nullptr);
    // `repl` takes `old`'s children, and its place when `old` is found; then
    // gives `old` (the caller's), else null.
    XCfgData* Replace(XCfgData* old, XCfgData* repl);
    void UnRegisterAll();
    void UnRegisterAllDefaults();

    // 0 when the id is taken (the node stays the caller's); else the manager
    // takes the node (freed by FreeAllDefCfgData or with the manager), keeps
    // it under the id and registers it as a default named by the string of
    // the id.
    int SetDefCfgData(int id, XCfgData* data, XCfgData* parent = nullptr);
    XCfgData* GetDefCfgData(int id) const;
    // Deletes the nodes of the default map, empties it and the default list.
    void FreeAllDefCfgData();

    // Opens a modeless frame on `data` (a plain XCfgFrameDlg when none is
    // given) and returns at once: the frame, or null when it could not start
    // (string 3101 was shown).
    XCfgFrameDlg* Configure(XCfgData* data, void* parent = nullptr,
                            std::unique_ptr<XCfgFrameDlg> frame = nullptr);
    void Expand(XCfgData* data);
    void NotifyAllFrames(XCfgData* data);

    void SetConfigFileName(const char* title) { m_strTitle = title ? title : ""; }
    const std::string& GetTitle() const { return m_strTitle; }
    void SetHelpID(unsigned id) { m_nHelpId = id; }
    unsigned GetHelpID() const { return m_nHelpId; }
    void SetHelpFile(const std::string& file) { m_strHelpFile = file; }
    const std::string& GetHelpFile() const { return m_strHelpFile; }
    // The window of the frame last started while it is a window, else null.
    tamro::FrameWindow* GetHDlg() const;
    void SetHDlg(tamro::FrameWindow* window) { m_hDlg = window; }

    // Told when a frame closes by its OK (after the nodes took the pages'
    // values) or its Cancel, with the frame's root; null: nobody is told.
    // It must not start or end a frame.
    using FrameClosedHandler = std::function<void(XCfgData* root, bool accepted)>;
    void SetFrameClosedHandler(FrameClosedHandler handler) { m_frameClosed = std::move(handler); }

    const std::vector<XCfgData*>& GetDynamicList() const { return m_dynamic; }
    const std::vector<XCfgData*>& GetDefaultList() const { return m_default; }
    bool IsDynamicTop(const XCfgData* data) const;
    // The frames started and not yet ended, in the order of starting.
    std::vector<XCfgFrameDlg*> GetOpenFrames() const;
    // Frees the frames that have ended.
    void ReleaseClosedFrames();

private:
    friend class XCfgFrameDlg;
    int Register(std::vector<XCfgData*>& list, XCfgData* data, XCfgData* parent, const char* name);
    // The list that holds `data` (its parent's children, the dynamic or the
    // default list) with its position, or null.
    std::vector<XCfgData*>* Holder(XCfgData* data, size_t& index);
    void LeaveFrames(XCfgData* data);
    void FrameEnded(XCfgFrameDlg* frame);
    void FrameClosed(XCfgData* root, bool accepted);
    static XCfgDlg* Dialog(XCfgData* data);
    static std::vector<XCfgData*>& GetChildren(XCfgData* data);

    std::string m_strTitle;
    tamro::FrameWindow* m_hDlg = nullptr;
    std::vector<XCfgData*> m_default;
    std::vector<XCfgData*> m_dynamic;
    std::vector<std::unique_ptr<XCfgFrameDlg>> m_frames;
    std::vector<std::unique_ptr<XCfgFrameDlg>> m_closed;
    std::map<uint16_t, std::unique_ptr<XCfgData>> m_defMap;
    unsigned m_nHelpId = 0;
    std::string m_strHelpFile;
    FrameClosedHandler m_frameClosed;
};
