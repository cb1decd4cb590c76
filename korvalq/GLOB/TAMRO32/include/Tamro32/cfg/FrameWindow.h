#pragma once
// The window side of a configuration frame: the Qt frame in ui/, the
// headless MemoryFrameWindow for tests. The frame's logic (XCfgFrameDlg)
// drives it and receives its events (OK, Cancel, Help, the tree's selection
// and expanding).
#include "Tamro32/cfg/PageControls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class XCfgData;
class XCfgFrameDlg;

namespace tamro {

// The frame's resources and commands.
inline constexpr unsigned kCfgFrameTemplate = 3000, kCfgTreeBitmap = 3001, kCfgOverlayIcon = 3102;
inline constexpr int kCfgTreeId = 101, kCfgPlaceholderId = 103, kCfgHelpButtonId = 200;
inline constexpr unsigned ID_CFGFRAME_OPENED = 3001, ID_CFGFRAME_CLOSED = 3002;
// Images of the tree (bitmap 3001): closed folder, open folder, leaf.
inline constexpr int kImageClosedFolder = 0, kImageOpenFolder = 1, kImageLeaf = 2;
inline constexpr unsigned long kHelpContextBase = 0x20000;

// One item of the frame's tree, in the order of filling (a parent before
// its children); `parent` is the index of the parent item, -1 at the top.
struct CfgTreeItem {
    XCfgData* node = nullptr;
    int parent = -1;
    std::string text;
    int image = kImageLeaf;
};

// The application's main window as the receiver of the frame's commands
// 3001 (opened) and 3002 (closed). Must not call back into the frame.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual void SendCommand(unsigned id, uintptr_t lParam) = 0;
};
// Installs the target (not owned; null: none); gives the previous one.
CommandTarget* SetCfgCommandTarget(CommandTarget* target);
CommandTarget* GetCfgCommandTarget();

class FrameWindow {
public:
    virtual ~FrameWindow() = default;
    // Creates the window from dialog 3000, owned by the application's main
    // window, disables that owner, enables the frame, sets the caption and
    // shows it; from then on its events go to `frame`. The frame runs its
    // OnInitDialog after this. False when the window cannot be made.
    virtual bool Create(XCfgFrameDlg& frame, const std::string& caption) = 0;
    // Enables the owner again and destroys the window; no more events.
    virtual void Destroy() = 0;
    virtual bool IsWindow() const = 0;
    // Enables or disables the frame; gives whether it was disabled before.
    virtual bool EnableWindow(bool enable) = 0;

    // The tree: replaces all items (item i of the vector is item i).
    virtual void SetTreeItems(const std::vector<CfgTreeItem>& items) = 0;
    virtual void SetItemImage(int item, int image) = 0;
    virtual void ExpandItem(int item) = 0;
    // Selects an item (-1: none) without a selection event.
    virtual void SelectItem(int item) = 0;
    virtual int SelectedItem() const = 0;
    virtual void SetTreeFocus() = 0;
    virtual void SetRedraw(bool redraw) = 0;

    // The placeholder 103 in the frame's client coordinates.
    virtual CfgRect PlaceholderRect() const = 0;
    // A page window from its dialog template as a hidden child of the frame;
    // null when the template is missing or the window cannot be made. The
    // frame deletes its pages before Destroy; a page must still stand being
    // deleted after the window is gone.
    virtual std::unique_ptr<PageControls> CreatePage(unsigned templateId) = 0;
    // Message boxes and help over the frame.
    virtual MessageSeam& Messages() = 0;
};

// Makes the window of each new frame: the Qt side installs its own; without
// one, frames are headless (MemoryFrameWindow).
using FrameWindowFactory = std::function<std::unique_ptr<FrameWindow>()>;
void SetFrameWindowFactory(FrameWindowFactory factory);
std::unique_ptr<FrameWindow> MakeFrameWindow();

// Where a page goes in the placeholder: centred when it is smaller (one
// pixel more when the difference is odd), else the placeholder less one
// pixel on each side; horizontally and vertically alike.
CfgRect PlacePage(const CfgRect& placeholder, const CfgRect& page);

} // namespace tamro
