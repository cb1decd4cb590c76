/*
 * Exchanges the item data of the selected entry, not its index or text, with a dialog variable.
 * Combo and list boxes share one routine; the number and pointer variants differ in what stands
 * for no selection, 0xFFFFFFFF or null.
 */
#include "Tamro32/dlg/DDX.h"

namespace {

// The item data of the selection (`none` without one), or the first item
// holding `value` selected (none when no item does).
void ExchangeItemData(tamro::DataExchange& dx, int id, uintptr_t& value, uintptr_t none)
{
    dx.PrepareCtrl(id);
    if (dx.Skip())
        return;
    tamro::PageControls& c = dx.Controls();
    if (dx.IsSaving()) {
        const int sel = c.GetCurSel(id);
        value = sel < 0 ? none : c.GetItemData(id, sel);
        return;
    }
    const int count = c.GetCount(id);
    for (int i = 0; i < count; ++i)
        if (c.GetItemData(id, i) == value) {
            c.SetCurSel(id, i);
            return;
        }
    c.SetCurSel(id, -1);
}

void ExchangeDword(tamro::DataExchange& dx, int id, uint32_t& value)
{
    // The copy starts with the caller's value, so a skipped exchange writes the same value back.
    uintptr_t v = value;
    ExchangeItemData(dx, id, v, 0xFFFFFFFFu);
    value = static_cast<uint32_t>(v);
}

void ExchangePointer(tamro::DataExchange& dx, int id, void*& value)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(value);
    // After saving, an item whose data is 0 cannot be told from no selection, as both give null.
    ExchangeItemData(dx, id, v, 0);
    value = reinterpret_cast<void*>(v);
}

} // namespace

void DDX_CBData(tamro::DataExchange& dx, int id, uint32_t& value)
{
    ExchangeDword(dx, id, value);
}

void DDX_CBDataPtr(tamro::DataExchange& dx, int id, void*& value)
{
    ExchangePointer(dx, id, value);
}

void DDX_LBData(tamro::DataExchange& dx, int id, uint32_t& value)
{
    ExchangeDword(dx, id, value);
}

void DDX_LBDataPtr(tamro::DataExchange& dx, int id, void*& value)
{
    ExchangePointer(dx, id, value);
}
