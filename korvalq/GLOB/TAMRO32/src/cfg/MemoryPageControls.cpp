/*
 * Keeps the controls of a dialog page in memory, built from its dialog template. Controls are
 * found by id, while order_ remembers the template's order, from which radio groups get their
 * positions. An unknown id is no error: setters do nothing and getters return a neutral value.
 * Message boxes and help calls go to a RecordingMessageSeam, which notes them and answers from a
 * prepared queue.
 */
#include "Tamro32/cfg/MemoryPageControls.h"

namespace tamro {

namespace {

bool IsRadio(const res::ControlTemplate& c)
{
    // The button type is a number within the masked bits, not a set of flags, so it is compared as
    // a whole.
    const uint32_t type = c.style & res::style::BS_TYPEMASK;
    return c.cls == "BUTTON" &&
           (type == res::style::BS_RADIOBUTTON || type == res::style::BS_AUTORADIOBUTTON);
}

} // namespace

CfgRect MemoryPageControls::DialogUnitsToPixels(int x, int y, int cx, int cy)
{
    // Base units 6 x 13: a dialog unit is 6/4 pixels across and 13/8 down.
    auto px = [](int v) { return v * 6 / 4; };
    auto py = [](int v) { return v * 13 / 8; };
    // Right and bottom are converted from the sums, so controls that touch in dialog units also
    // touch in pixels. A box at 4, 8 of size 10 by 8 becomes 6, 13, 21, 26.
    return {px(x), py(y), px(x + cx), py(y + cy)};
}

MemoryPageControls::MemoryPageControls(const res::DialogTemplate& t)
{
    // The id of the first radio button in the current group, or 0 outside a group.
    int group = 0;
    for (const res::ControlTemplate& c : t.controls) {
        const bool radio = IsRadio(c);
        // A radio button starts a group if none is open or if it has WS_GROUP. Radios 10, 11, 12
        // with the style on 10 and 12 form the groups 10, 11 and 12 alone; a control of another
        // kind ends the group.
        if (radio && (group == 0 || (c.style & res::style::WS_GROUP)))
            group = c.id;
        if (!radio)
            group = 0;
        Control& made = AddControl(c.id, c.cls, radio ? group : 0);
        made.text = c.text;
        made.enabled = !(c.style & res::style::WS_DISABLED);
        made.visible = (c.style & res::style::WS_VISIBLE) != 0;
    }
    rect_ = DialogUnitsToPixels(0, 0, t.cx, t.cy);
}

MemoryPageControls::Control& MemoryPageControls::AddControl(int id, const std::string& cls,
                                                            int groupFirst)
{
    // A repeated id reuses its entry and is not listed twice in order_, so a group cannot count it
    // twice. The later class and group replace the earlier ones.
    auto [it, added] = controls_.try_emplace(id);
    if (added)
        order_.push_back(id);
    it->second.cls = cls;
    it->second.groupFirst = groupFirst;
    return it->second;
}

MemoryPageControls::Control* MemoryPageControls::Find(int id)
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

const MemoryPageControls::Control* MemoryPageControls::Find(int id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

bool MemoryPageControls::HasControl(int id) const
{
    return Find(id) != nullptr;
}

std::string MemoryPageControls::GetText(int id) const
{
    const Control* c = Find(id);
    return c ? c->text : std::string();
}

void MemoryPageControls::SetText(int id, const std::string& text)
{
    if (Control* c = Find(id))
        c->text = text;
}

int MemoryPageControls::GetCheck(int id) const
{
    const Control* c = Find(id);
    return c ? c->check : 0;
}

void MemoryPageControls::SetCheck(int id, int state)
{
    if (Control* c = Find(id))
        c->check = state;
}

// Controls outside a group carry groupFirst 0, so asking for group 0 must give an empty list and
// not all of them.
std::vector<int> MemoryPageControls::Group(int firstId) const
{
    std::vector<int> ids;
    for (int id : order_)
        if (controls_.at(id).groupFirst == firstId && firstId != 0)
            ids.push_back(id);
    return ids;
}

// Returns the position in the group, not a control id, and -1 if nothing is checked or the group
// is unknown.
int MemoryPageControls::GetRadio(int firstId) const
{
    const std::vector<int> ids = Group(firstId);
    for (size_t i = 0; i < ids.size(); ++i)
        if (controls_.at(ids[i]).check)
            return static_cast<int>(i);
    return -1;
}

// Checks one button and clears the others: index 1 in a group of three gives 0, 1, 0. An index
// outside the group, such as -1, clears them all.
void MemoryPageControls::SetRadio(int firstId, int index)
{
    const std::vector<int> ids = Group(firstId);
    for (size_t i = 0; i < ids.size(); ++i)
        controls_.at(ids[i]).check = static_cast<int>(i) == index ? 1 : 0;
}

// Returns the new item's index, or -1 for an unknown control.
int MemoryPageControls::AddItem(int id, const std::string& text, uintptr_t data)
{
    Control* c = Find(id);
    if (!c)
        return -1;
    c->items.push_back({text, data});
    return static_cast<int>(c->items.size() - 1);
}

void MemoryPageControls::ResetContent(int id)
{
    if (Control* c = Find(id)) {
        c->items.clear();
        // The selection goes with the items, or curSel would point into an empty list.
        c->curSel = -1;
    }
}

int MemoryPageControls::GetCount(int id) const
{
    const Control* c = Find(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string MemoryPageControls::GetItemText(int id, int index) const
{
    const Control* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size()))
        return {};
    return c->items[static_cast<size_t>(index)].text;
}

// A 0 can be an item's own data or mean that there is no such item; GetCount tells them apart.
uintptr_t MemoryPageControls::GetItemData(int id, int index) const
{
    const Control* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size()))
        return 0;
    return c->items[static_cast<size_t>(index)].data;
}

void MemoryPageControls::SetItemData(int id, int index, uintptr_t data)
{
    Control* c = Find(id);
    if (c && index >= 0 && index < static_cast<int>(c->items.size()))
        c->items[static_cast<size_t>(index)].data = data;
}

int MemoryPageControls::GetCurSel(int id) const
{
    const Control* c = Find(id);
    return c ? c->curSel : -1;
}

void MemoryPageControls::SetCurSel(int id, int index)
{
    // An index outside the list removes the selection, so curSel is either -1 or the index of an
    // item.
    if (Control* c = Find(id))
        c->curSel = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
}

void MemoryPageControls::Enable(int id, bool enable)
{
    if (Control* c = Find(id))
        c->enabled = enable;
}

// An unknown control counts as disabled, and likewise as hidden in IsVisible.
bool MemoryPageControls::IsEnabled(int id) const
{
    const Control* c = Find(id);
    return c && c->enabled;
}

void MemoryPageControls::Show(int id, bool show)
{
    if (Control* c = Find(id))
        c->visible = show;
}

bool MemoryPageControls::IsVisible(int id) const
{
    const Control* c = Find(id);
    return c && c->visible;
}

void MemoryPageControls::SetFocus(int id)
{
    // An unknown id leaves the focus where it was.
    if (HasControl(id))
        focus_ = id;
}

void MemoryPageControls::MoveAndShow(const CfgRect& rect)
{
    rect_ = rect;
    shown_ = true;
}

int MemoryPageControls::MessageBox(const std::string& text, const std::string& caption,
                                   unsigned style)
{
    return messages_.MessageBox(text, caption, style);
}

void MemoryPageControls::Help(const std::string& file, unsigned command, unsigned long data)
{
    messages_.Help(file, command, data);
}

int RecordingMessageSeam::MessageBox(const std::string& text, const std::string& caption,
                                     unsigned style)
{
    // The message is noted before an answer is looked for, so it is recorded even when no answer
    // was prepared.
    messages_.push_back({text, caption, style});
    if (answers_.empty())
        return IDOK;
    // Answers are used up in the order they were queued; after the last one the reply is IDOK.
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void RecordingMessageSeam::Help(const std::string& file, unsigned command, unsigned long data)
{
    help_.push_back({file, command, data});
}

} // namespace tamro
