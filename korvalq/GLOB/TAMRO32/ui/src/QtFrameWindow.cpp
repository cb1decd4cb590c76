/*
 * Runs the configuration frame as a modeless dialog with a tree, and forwards its buttons, F1 and
 * tree notifications to the XCfgFrameDlg given to Create. Callers name tree items by index;
 * handles_ translates between an index and a tree handle, in the order SetTreeItems received the
 * items. Create disables the main window and Destroy enables it again, so the frame acts like a
 * modal window without running a loop of its own.
 */
#include "Tamro32/ui/QtFrameWindow.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/ui/DialogPageControls.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/UiService.h"

#include <QMetaObject>
#include <QShortcut>

#include <algorithm>

namespace tamro_ui {

namespace {

const QColor kTransparent(255, 0, 0);

// Presses a button of the frame later, outside the handler that asks for it.
void PostCommand(const QPointer<ui::Dialog>& frame, int id)
{
    // The queued call runs once control is back in the event loop. The frame may be gone by then,
    // so the pointer is tested again inside.
    QMetaObject::invokeMethod(
        frame, [frame, id] {
            if (frame)
                frame->SendNotify(id, ui::BN_CLICKED);
        },
        Qt::QueuedConnection);
}

} // namespace

QtFrameWindow::~QtFrameWindow()
{
    Destroy();
}

bool QtFrameWindow::Create(XCfgFrameDlg& frame, const std::string& caption)
{
    tamro::EnsureStarted();
    auto dlg = std::make_unique<ui::Dialog>(tamro::kCfgFrameTemplate);
    tree_ = dlg->Item<ui::TreeCtrl>(tamro::kCfgTreeId);
    // tree_ points into the dialog that the unique_ptr deletes on this return, so it must be
    // cleared too. The main window is still enabled at this point.
    if (!dlg->HasTemplate() || !tree_) {
        tree_ = nullptr;
        return false;
    }
    dlg_ = dlg.release(); // deleted by Destroy
    frame_ = &frame;
    messages_.SetParent(dlg_);
    InitImageList();
    Connect();
    // Without a parent: a disabled owner would disable a child window too.
    owner_ = ui::GetMainWindow();
    if (owner_)
        owner_->setEnabled(false);
    dlg_->setEnabled(true);
    dlg_->setWindowTitle(QString::fromStdString(caption));
    dlg_->show();
    return true;
}

void QtFrameWindow::Destroy()
{
    // Cleared first: each handler set up in Connect tests frame_, so notifications raised while
    // the window closes no longer reach the logic.
    frame_ = nullptr;
    // Enabled before the dialog hides, so that the main window can take the activation.
    if (owner_)
        owner_->setEnabled(true);
    owner_ = nullptr;
    // The handles belong to the tree that is going. With the list empty, Handle returns null for
    // any index.
    handles_.clear();
    if (!dlg_)
        return;
    // Destroy may run inside a handler of the window itself.
    dlg_->hide();
    dlg_->deleteLater();
    dlg_ = nullptr;
    tree_ = nullptr;
}

void QtFrameWindow::InitImageList()
{
    ui::ImageList images(16, 16);
    // If the strip can't be loaded, the tree simply gets no image list.
    if (images.Add(tamro::kCfgTreeBitmap, kTransparent) < 0)
        return;
    // The overlay icon joins the list when it loads; no item shows it.
    if (auto icon = res::ResourceChain::Instance().FindData("ICON", tamro::kCfgOverlayIcon)) {
        QImage image;
        if (image.loadFromData(icon->data(), static_cast<int>(icon->size())))
            images.Add(image.scaled(16, 16), kTransparent);
    }
    tree_->SetImageList(images);
}

void QtFrameWindow::Connect()
{
    dlg_->OnCommand(ui::IDOK, [this] {
        if (frame_)
            frame_->OnOK();
    });
    dlg_->OnCommand(ui::IDCANCEL, [this] {
        if (frame_)
            frame_->OnCancel();
    });
    auto help = [this] {
        if (frame_)
            frame_->OnHelp();
    };
    dlg_->OnCommand(tamro::kCfgHelpButtonId, help);
    // The dialog is the shortcut's parent, so Qt deletes both together.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), dlg_);
    QObject::connect(f1, &QShortcut::activated, dlg_, help);
    // quiet_ is set while this class changes the tree itself, so those selection changes are not
    // reported. A selection that is no known item arrives as -1.
    dlg_->OnNotify(tamro::kCfgTreeId, ui::TVN_SELCHANGED, [this] {
        if (frame_ && !quiet_)
            frame_->OnSelChanged(IndexOf(tree_->Notification().itemNew));
    });
    dlg_->OnNotify(tamro::kCfgTreeId, ui::TVN_ITEMEXPANDING, [this] {
        const ui::TreeNotify& n = tree_->Notification();
        if (frame_)
            frame_->OnItemExpanding(IndexOf(n.itemNew), n.action == ui::TVE_EXPAND);
    });
}

// Gives null for an index out of range: with three items, both -1 and 3 do. SetItemImage and
// ExpandItem rely on this instead of checking the index or tree_ themselves.
ui::HTREEITEM QtFrameWindow::Handle(int item) const
{
    return item >= 0 && item < static_cast<int>(handles_.size()) ? handles_[static_cast<size_t>(item)]
                                                                  : nullptr;
}

// A linear search; a null or unknown handle gives -1.
int QtFrameWindow::IndexOf(ui::HTREEITEM h) const
{
    auto it = std::find(handles_.begin(), handles_.end(), h);
    return h && it != handles_.end() ? static_cast<int>(it - handles_.begin()) : -1;
}

// Returns whether the window was disabled before the call, not whether the call worked. Without a
// window the answer is false as well.
bool QtFrameWindow::EnableWindow(bool enable)
{
    if (!dlg_)
        return false;
    const bool wasDisabled = !dlg_->isEnabled();
    dlg_->setEnabled(enable);
    return wasDisabled;
}

void QtFrameWindow::SetTreeItems(const std::vector<tamro::CfgTreeItem>& items)
{
    if (!tree_)
        return;
    quiet_ = true;
    tree_->DeleteAllItems();
    handles_.clear();
    for (const tamro::CfgTreeItem& item : items) {
        // Only handles already stored can be found here, so a parent has to come before its
        // children in the list. With parents {-1, 0, 0}, items 1 and 2 go under item 0.
        ui::HTREEITEM parent = item.parent < 0 ? ui::TVI_ROOT : Handle(item.parent);
        ui::HTREEITEM h = tree_->InsertItem(item.text, item.image, item.image, parent);
        tree_->SetItemData(h, reinterpret_cast<uintptr_t>(item.node));
        // One handle per item, in order, keeps the position in handles_ equal to the caller's
        // index.
        handles_.push_back(h);
    }
    quiet_ = false;
}

void QtFrameWindow::SetItemImage(int item, int image)
{
    if (ui::HTREEITEM h = Handle(item))
        tree_->SetItemImage(h, image, image);
}

void QtFrameWindow::ExpandItem(int item)
{
    ui::HTREEITEM h = Handle(item);
    if (!h)
        return;
    // Opened by the frame, shown open as when the user opens it.
    if (frame_)
        frame_->OnItemExpanding(item, true);
    tree_->Expand(h, ui::TVE_EXPAND);
}

// An index out of range is passed on to the tree as a null handle. quiet_ keeps the change from
// coming back as OnSelChanged.
void QtFrameWindow::SelectItem(int item)
{
    if (!tree_)
        return;
    quiet_ = true;
    tree_->SelectItem(Handle(item));
    quiet_ = false;
}

int QtFrameWindow::SelectedItem() const
{
    return tree_ ? IndexOf(tree_->GetSelectedItem()) : -1;
}

void QtFrameWindow::SetTreeFocus()
{
    if (tree_)
        tree_->setFocus();
}

void QtFrameWindow::SetRedraw(bool redraw)
{
    if (tree_)
        tree_->setUpdatesEnabled(redraw);
}

tamro::CfgRect QtFrameWindow::PlaceholderRect() const
{
    QWidget* w = dlg_ ? dlg_->GetDlgItem(tamro::kCfgPlaceholderId) : nullptr;
    if (!w)
        return {};
    // Relative to the control's parent, with right and bottom exclusive: x 10 and width 100 give
    // right 110, where QRect::right() would say 109.
    const QRect g = w->geometry();
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}


std::unique_ptr<tamro::PageControls> QtFrameWindow::CreatePage(unsigned templateId)
{
    if (!dlg_)
        return nullptr;
    auto page = std::make_unique<ui::Dialog>(templateId, dlg_);
    if (!page->HasTemplate())
        return nullptr;
    page->setWindowFlags(Qt::Widget); // a child window of the frame
    page->hide();
    // OK and Cancel pressed inside a page are meant for the frame. They are posted because the
    // frame's handler may remove the page whose own handler is still running.
    for (int id : {ui::IDOK, ui::IDCANCEL})
        page->OnCommand(id, [frame = dlg_, id] { PostCommand(frame, id); });
    return std::make_unique<DialogPageControls>(page.release(), true);
}

} // namespace tamro_ui
