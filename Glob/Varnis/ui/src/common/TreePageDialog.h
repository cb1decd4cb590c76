#pragma once
// The dialogs on template 6000: a tree, a Help button, and the page of the
// selected item in the frame beside the tree, kept in place when the
// dialog moves or grows. F1 asks for help as the button does.
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

#include <functional>
#include <memory>

class QKeyEvent;
class QMenu;
class QMoveEvent;
class QResizeEvent;

namespace varnisui {

class CTreePageDialog : public ui::Dialog {
public:
    static constexpr unsigned IDD = 6000;
    enum : int { kTree = 1006, kHelp = 1007, kFrame = 1008 };

    explicit CTreePageDialog(QWidget* parent);

    ui::TreeCtrl* Tree() const { return Item<ui::TreeCtrl>(kTree); }
    // The page shown now, or null.
    QWidget* Page() const { return m_pPage.get(); }

protected:
    virtual void Help() = 0;
    // The context menu `menuId` of the library's resources (the popup under
    // its dummy entry), in the library's language; each command enabled as
    // `enabled` says and running `run`. Null when the resources lack it.
    std::unique_ptr<QMenu> ResourceMenu(unsigned menuId, const std::function<bool(unsigned)>& enabled,
                                        const std::function<void(unsigned)>& run);
    void PlacePage();
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    std::unique_ptr<QWidget> m_pPage;
};

} // namespace varnisui
