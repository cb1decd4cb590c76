#include "common/TreePageDialog.h"

#include "common/PagePlacement.h"

#include <QKeyEvent>

namespace varnisui {

CTreePageDialog::CTreePageDialog(QWidget* parent) : ui::Dialog(IDD, parent)
{
    OnCommand(kHelp, [this] { Help(); });
}

void CTreePageDialog::PlacePage() { PlacePageInFrame(m_pPage.get(), GetDlgItem(kFrame)); }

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
