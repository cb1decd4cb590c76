/*
 * Carries out page control calls on a Qt dialog. Most calls test the guarded dialog pointer and
 * pass straight on to the dialog's own functions by control id, with an empty text, 0 or -1 as the
 * answer once the dialog is gone. Radio groups, focus, enabled and hidden state and the window's
 * place are handled on the Qt widgets themselves. Message boxes and help go through a message seam
 * that was given the same dialog as its parent.
 */
#include "Tamro32/ui/DialogPageControls.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include <algorithm>

namespace tamro_ui {

DialogPageControls::DialogPageControls(ui::Dialog* dialog, bool owned)
    : dlg_(dialog), owned_(owned), messages_(dialog)
{
}

DialogPageControls::~DialogPageControls()
{
    // QPointer becomes null when something else, such as a Qt parent, has deleted the dialog, so
    // an owned dialog is not deleted twice.
    if (owned_ && dlg_)
        delete dlg_.data();
}

bool DialogPageControls::HasControl(int id) const
{
    return Item(id) != nullptr;
}

std::string DialogPageControls::GetText(int id) const
{
    return dlg_ ? dlg_->GetDlgItemText(id) : std::string();
}

void DialogPageControls::SetText(int id, const std::string& text)
{
    if (dlg_)
        dlg_->SetDlgItemText(id, text);
}

int DialogPageControls::GetCheck(int id) const
{
    return dlg_ ? dlg_->IsDlgButtonChecked(id) : 0;
}

void DialogPageControls::SetCheck(int id, int state)
{
    if (dlg_)
        dlg_->CheckDlgButton(id, state);
}

// Gives the position in the group, not a control id: with ids 201, 202, 203 and 202 checked the
// result is 1. With nothing checked it is -1.
int DialogPageControls::GetRadio(int firstId) const
{
    if (!dlg_)
        return -1;
    const std::vector<int> group = dlg_->RadioGroup(firstId);
    for (size_t i = 0; i < group.size(); ++i)
        if (dlg_->IsDlgButtonChecked(group[i]))
            return static_cast<int>(i);
    return -1;
}

// An index outside the group, such as -1, leaves all its buttons unchecked.
void DialogPageControls::SetRadio(int firstId, int index)
{
    if (!dlg_)
        return;
    const std::vector<int> group = dlg_->RadioGroup(firstId);
    for (size_t i = 0; i < group.size(); ++i) {
        auto* b = qobject_cast<QAbstractButton*>(Item(group[i]));
        // A control that is no button is skipped but still counts as a position, so indices agree
        // with GetRadio.
        if (!b)
            continue;
        // An exclusive group keeps its checked button; clearing goes around it.
        QButtonGroup* g = b->group();
        const bool exclusive = g && g->exclusive();
        if (exclusive)
            g->setExclusive(false);
        // Each button is set, not just the chosen one, because with exclusivity off checking one
        // no longer unchecks the others.
        b->setChecked(static_cast<int>(i) == index);
        // Switched back on only where it was on before.
        if (exclusive)
            g->setExclusive(true);
    }
}

int DialogPageControls::AddItem(int id, const std::string& text, uintptr_t data)
{
    return dlg_ ? dlg_->AddItem(id, text, data) : -1;
}

void DialogPageControls::ResetContent(int id)
{
    if (dlg_)
        dlg_->ResetContent(id);
}

int DialogPageControls::GetCount(int id) const
{
    return dlg_ ? dlg_->GetCount(id) : 0;
}

std::string DialogPageControls::GetItemText(int id, int index) const
{
    return dlg_ ? dlg_->GetItemText(id, index) : std::string();
}

uintptr_t DialogPageControls::GetItemData(int id, int index) const
{
    // 0 is also the default data of AddItem, so it does not tell a missing dialog from an item
    // without data.
    return dlg_ ? dlg_->GetItemData(id, index) : 0;
}

void DialogPageControls::SetItemData(int id, int index, uintptr_t data)
{
    if (dlg_)
        dlg_->SetItemData(id, index, data);
}

int DialogPageControls::GetCurSel(int id) const
{
    return dlg_ ? dlg_->GetCurSel(id) : -1;
}

void DialogPageControls::SetCurSel(int id, int index)
{
    if (dlg_)
        dlg_->SetCurSel(id, index);
}

void DialogPageControls::Enable(int id, bool enable)
{
    if (dlg_)
        dlg_->EnableItem(id, enable);
}

bool DialogPageControls::IsEnabled(int id) const
{
    QWidget* w = Item(id);
    // Asks for the state up to the dialog but not including it, so controls do not read as
    // disabled merely because the whole dialog is.
    return w && w->isEnabledTo(dlg_);
}

void DialogPageControls::Show(int id, bool show)
{
    if (dlg_)
        dlg_->ShowItem(id, show);
}

bool DialogPageControls::IsVisible(int id) const
{
    QWidget* w = Item(id);
    // isHidden tells whether the control itself was hidden; isVisible would be false for every
    // control as long as the dialog is not shown.
    return w && !w->isHidden();
}

void DialogPageControls::SetFocus(int id)
{
    if (QWidget* w = Item(id))
        w->setFocus();
}

tamro::CfgRect DialogPageControls::GetWindowRect() const
{
    if (!dlg_)
        return {};
    const QRect g = dlg_->geometry();
    // Right and bottom lie one past the last pixel: x 10 and width 200 give 210, where
    // QRect::right() would give 209. MoveAndShow can thus take the differences as the size.
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

// A rectangle with right below left, or bottom below top, is cut to size 0 in that direction.
void DialogPageControls::MoveAndShow(const tamro::CfgRect& rect)
{
    if (!dlg_)
        return;
    // The template fixed the size; the place may ask for another.
    dlg_->setFixedSize(std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    dlg_->move(rect.left, rect.top);
    dlg_->show();
    dlg_->update();
}

int DialogPageControls::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    // No test of the dialog here: the seam keeps a guarded pointer of its own.
    return messages_.MessageBox(text, caption, style);
}

void DialogPageControls::Help(const std::string& file, unsigned command, unsigned long data)
{
    messages_.Help(file, command, data);
}

} // namespace tamro_ui
