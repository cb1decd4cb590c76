#pragma once
// The configuration frame on Qt: dialog 3000 with the tree (control 101)
// and the pages as child windows placed over the hidden placeholder 103.
// While it is open the application's main window is disabled. The frame's
// logic (XCfgFrameDlg) hears of OK, Cancel, Help (the button and F1), the
// tree's selection and expanding; Enter and Escape on a page count as the
// frame's OK and Cancel.
#include "Tamro32/cfg/FrameWindow.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

#include <QPointer>

#include <vector>

namespace tamro_ui {

class QtFrameWindow : public tamro::FrameWindow {
public:
    QtFrameWindow() = default;
    ~QtFrameWindow() override;
    QtFrameWindow(const QtFrameWindow&) = delete;
    QtFrameWindow& operator=(const QtFrameWindow&) = delete;

    bool Create(XCfgFrameDlg& frame, const std::string& caption) override;
    void Destroy() override;
    bool IsWindow() const override { return dlg_ != nullptr; }
    bool EnableWindow(bool enable) override;
    void SetTreeItems(const std::vector<tamro::CfgTreeItem>& items) override;
    void SetItemImage(int item, int image) override;
    void ExpandItem(int item) override;
    void SelectItem(int item) override;
    int SelectedItem() const override;
    void SetTreeFocus() override;
    void SetRedraw(bool redraw) override;
    tamro::CfgRect PlaceholderRect() const override;
    std::unique_ptr<tamro::PageControls> CreatePage(unsigned templateId) override;
    tamro::MessageSeam& Messages() override { return messages_; }

    // The window and its tree while the frame is open, else null.
    ui::Dialog* Dialog() const { return dlg_; }
    ui::TreeCtrl* Tree() const { return dlg_ ? tree_ : nullptr; }

private:
    void Connect();
    void InitImageList();
    ui::HTREEITEM Handle(int item) const;
    int IndexOf(ui::HTREEITEM h) const;

    XCfgFrameDlg* frame_ = nullptr;
    QPointer<ui::Dialog> dlg_;
    ui::TreeCtrl* tree_ = nullptr;
    QPointer<QWidget> owner_;
    std::vector<ui::HTREEITEM> handles_;
    bool quiet_ = false; // our own selection changes are no events
    QtMessageSeam messages_;
};

} // namespace tamro_ui
