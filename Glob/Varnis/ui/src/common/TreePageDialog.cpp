/*
 * Common base of dialogs that show a page inside a frame control. Moving or resizing the dialog
 * places the page again, and F1 leads to the same Help() as the help command. Derived dialogs can
 * build context menus from resources, supplying the enabled state and the action for each command
 * id.
 */
#include "common/TreePageDialog.h"

#include "common/PagePlacement.h"

#include "Varnis/VarnisApp.h"

#include "platform/res/Menu.h"

#include "Util/Log.h"

#include <QKeyEvent>
#include <QMenu>

namespace varnisui {

CTreePageDialog::CTreePageDialog(QWidget* parent) : ui::Dialog(IDD, parent)
{
    OnCommand(kHelp, [this] { Help(); });
}

void CTreePageDialog::PlacePage() { PlacePageInFrame(m_pPage.get(), GetDlgItem(kFrame)); }

// Gives null, after logging, unless the resource's first item is a popup; that popup's children
// become the menu. `enabled` is asked once per command while building, so a menu kept longer shows
// old states.
std::unique_ptr<QMenu> CTreePageDialog::ResourceMenu(unsigned menuId, const std::function<bool(unsigned)>& enabled,
                                                    const std::function<void(unsigned)>& run)
{
    StartVarnis(); // the library's language is chosen at its start
    std::string error;
    auto items = res::FindMenu(menuId, &error);
    if (!items || items->empty() || items->front().kind != res::MenuItem::Kind::Popup) {
        LogMsgLn("Varnis: context menu %u missing or bad: %s", menuId, error.c_str());
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    for (const res::MenuItem& item : items->front().children) {
        if (item.kind == res::MenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        // Nested popups are left out.
        if (item.kind != res::MenuItem::Kind::Command)
            continue;
        QAction* action = menu->addAction(QString::fromStdString(item.text));
        action->setData(item.id);
        action->setEnabled(enabled(item.id));
        const unsigned id = item.id;
        // `run` is copied because the action fires after this function has returned, when the
        // caller's function object may be gone.
        connect(action, &QAction::triggered, this, [run, id] { run(id); });
    }
    return menu;
}

void CTreePageDialog::moveEvent(QMoveEvent* e)
{
    ui::Dialog::moveEvent(e);
    PlacePage();
}

void CTreePageDialog::resizeEvent(QResizeEvent* e)
{
    ui::Dialog::resizeEvent(e);
    PlacePage();
}

void CTreePageDialog::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1) {
        Help();
        return;
    }
    ui::Dialog::keyPressEvent(e);
}

} // namespace varnisui
