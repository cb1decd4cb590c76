/*
 * Plays the frame's window in memory, keeping the tree's items, expansion and selection as plain
 * data. UserSelects and UserExpands act as the user would and pass the event to the XCfgFrameDlg
 * given to Create; before Create and after Destroy there is no frame to tell. Whether the owner is
 * enabled is one flag for the whole process, cleared by Create and set again by Destroy.
 */
#include "Tamro32/cfg/MemoryFrameWindow.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"

#include "platform/res/ResourceChain.h"

#include <algorithm>
#include <atomic>

namespace tamro {

namespace {

std::atomic<bool> g_ownerEnabled{true};

} // namespace

MemoryFrameWindow::MemoryFrameWindow()
{
    EnsureStarted();
    // Without the template or its placeholder control, placeholder_ keeps its initial value.
    if (auto t = res::ResourceChain::Instance().FindDialog(kCfgFrameTemplate))
        for (const res::ControlTemplate& c : t->controls)
            if (c.id == kCfgPlaceholderId)
                placeholder_ = MemoryPageControls::DialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
}

MemoryFrameWindow::~MemoryFrameWindow()
{
    if (created_)
        Destroy();
}

bool MemoryFrameWindow::Create(XCfgFrameDlg& frame, const std::string& caption)
{
    frame_ = &frame;
    created_ = true;
    SetOwnerEnabled(false);
    enabled_ = true;
    caption_ = caption;
    return true;
}

void MemoryFrameWindow::Destroy()
{
    // Frame and destructor may both ask for this; only the first call after Create has an effect.
    if (!created_)
        return;
    SetOwnerEnabled(true);
    created_ = false;
    frame_ = nullptr;
}

bool MemoryFrameWindow::EnableWindow(bool enable)
{
    // As in Win32, the result tells whether the window was disabled before, not whether the call
    // worked.
    const bool wasDisabled = !enabled_;
    enabled_ = enable;
    return wasDisabled;
}

void MemoryFrameWindow::SetTreeItems(const std::vector<CfgTreeItem>& items)
{
    items_ = items;
    // Kept as long as items_, so an index checked against items_ is valid here too.
    expanded_.assign(items.size(), false);
    selected_ = -1;
}

void MemoryFrameWindow::SetItemImage(int item, int image)
{
    if (item >= 0 && item < static_cast<int>(items_.size()))
        items_[static_cast<size_t>(item)].image = image;
}

void MemoryFrameWindow::ExpandItem(int item)
{
    if (item < 0 || item >= static_cast<int>(items_.size()))
        return;
    if (frame_)
        frame_->OnItemExpanding(item, true);
    expanded_[static_cast<size_t>(item)] = true;
}

bool MemoryFrameWindow::Expanded(int item) const
{
    return item >= 0 && item < static_cast<int>(expanded_.size()) &&
           expanded_[static_cast<size_t>(item)];
}

std::unique_ptr<PageControls> MemoryFrameWindow::CreatePage(unsigned templateId)
{
    // Template ids in refused_ fail just as unknown ones do, and neither is entered in pagesMade_.
    if (std::find(refused_.begin(), refused_.end(), templateId) != refused_.end())
        return nullptr;
    auto t = res::ResourceChain::Instance().FindDialog(templateId);
    if (!t)
        return nullptr;
    pagesMade_.push_back(templateId);
    auto page = std::make_unique<MemoryPageControls>(*t);
    return page;
}

void MemoryFrameWindow::UserSelects(int item)
{
    if (item < 0 || item >= static_cast<int>(items_.size()) || item == selected_)
        return;
    // Set before the frame is told: if the current page refuses to stop, OnSelChanged calls
    // SelectItem with the old item, and that must come last.
    selected_ = item;
    if (frame_)
        frame_->OnSelChanged(item);
}

void MemoryFrameWindow::UserExpands(int item, bool expand)
{
    if (item < 0 || item >= static_cast<int>(items_.size()))
        return;
    if (frame_)
        frame_->OnItemExpanding(item, expand);
    expanded_[static_cast<size_t>(item)] = expand;
}

bool MemoryFrameWindow::OwnerEnabled()
{
    return g_ownerEnabled;
}

void MemoryFrameWindow::SetOwnerEnabled(bool enabled)
{
    g_ownerEnabled = enabled;
}

} // namespace tamro
