/*
 * Turns a template dialog into an embedded widget: reparented first, then initialised, then shown.
 */
#include "pages/ChildPage.h"

namespace varnisui {

bool ChildPage::CreateChild(QWidget* parent)
{
    if (!HasTemplate())
        return false;
    setParent(parent, Qt::Widget);
    OnInitDialog();
    show();
    return true;
}

} // namespace varnisui
