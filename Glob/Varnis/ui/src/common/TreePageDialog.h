#pragma once
// The dialogs on template 6000: a tree, a Help button, and the page of the
// selected item in the frame beside the tree, kept in place when the
// dialog moves or grows. F1 asks for help as the button does.
#include "platform/ui/Dialog.h"
#include "platform/ui/TreeCtrl.h"

#include <memory>

class QKeyEvent;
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
    void PlacePage();
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    std::unique_ptr<QWidget> m_pPage;
};

} // namespace varnisui
