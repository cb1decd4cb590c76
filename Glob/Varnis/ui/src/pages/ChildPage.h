#pragma once
// A page from a dialog template shown inside another dialog: a child
// window without caption that Enter and Escape do not close.
#include "platform/ui/Dialog.h"

namespace varnisui {

class ChildPage : public ui::Dialog {
public:
    using ui::Dialog::Dialog;
    // Makes the page a child of `parent`, initialises and shows it; false
    // without its template.
    bool CreateChild(QWidget* parent);

protected:
    void OnOK() override {}
    void OnCancel() override {}
};

} // namespace varnisui
