#pragma once
// A frame window held in memory: the tree's items, selection and images, the
// placeholder at the pixel place of control 103 of dialog 3000, pages as
// MemoryPageControls from their templates in the resource chain. The
// application's owner window is a flag (OwnerEnabled). Tests reach the frame
// through Frame() and press its buttons with Press().
#include "Tamro32/cfg/FrameWindow.h"
#include "Tamro32/cfg/MemoryPageControls.h"

namespace tamro {

class MemoryFrameWindow : public FrameWindow {
public:
    MemoryFrameWindow();
    ~MemoryFrameWindow() override;

    bool Create(XCfgFrameDlg& frame, const std::string& caption) override;
    void Destroy() override;
    bool IsWindow() const override { return created_; }
    bool EnableWindow(bool enable) override;
    void SetTreeItems(const std::vector<CfgTreeItem>& items) override;
    void SetItemImage(int item, int image) override;
    void ExpandItem(int item) override;
    void SelectItem(int item) override { selected_ = item; }
    int SelectedItem() const override { return selected_; }
    void SetTreeFocus() override { treeFocus_ = true; }
    void SetRedraw(bool redraw) override { redraw_ = redraw; }
    CfgRect PlaceholderRect() const override { return placeholder_; }
    std::unique_ptr<PageControls> CreatePage(unsigned templateId) override;
    MessageSeam& Messages() override { return messages_; }

    // The user selects a tree item (the frame hears of it).
    void UserSelects(int item);
    // The user expands or collapses an item.
    void UserExpands(int item, bool expand);

    XCfgFrameDlg* Frame() const { return frame_; }
    const std::string& Caption() const { return caption_; }
    bool Enabled() const { return enabled_; }
    const std::vector<CfgTreeItem>& Items() const { return items_; }
    bool Expanded(int item) const;
    bool TreeHasFocus() const { return treeFocus_; }
    bool Redraw() const { return redraw_; }
    void SetPlaceholderRect(const CfgRect& r) { placeholder_ = r; }
    RecordingMessageSeam& Recorder() { return messages_; }
    // Pages made so far (alive or not, in the order made) by template id.
    const std::vector<unsigned>& PagesMade() const { return pagesMade_; }
    // A template id whose pages cannot be made.
    void RefusePage(unsigned templateId) { refused_.push_back(templateId); }

    // The application's owner window, shared by every frame of the process.
    static bool OwnerEnabled();
    static void SetOwnerEnabled(bool enabled);

private:
    XCfgFrameDlg* frame_ = nullptr;
    bool created_ = false;
    bool enabled_ = true;
    bool treeFocus_ = false;
    bool redraw_ = true;
    std::string caption_;
    std::vector<CfgTreeItem> items_;
    std::vector<bool> expanded_;
    int selected_ = -1;
    CfgRect placeholder_;
    RecordingMessageSeam messages_;
    std::vector<unsigned> pagesMade_;
    std::vector<unsigned> refused_;
};

} // namespace tamro
