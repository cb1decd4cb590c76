/*
 * Moves a selection's item data between a combo or list box and a variable. Each routine does
 * nothing once the exchange has failed, and the list box forms run the combo box code.
 */
#include "Tamro32/ui/QtDDX.h"

namespace {

constexpr uint32_t kNoSelection = 0xFFFFFFFF;

// Saving without a selection leaves `none` in place.
uintptr_t Exchange(ui::DataExchange& dx, int id, uintptr_t value, uintptr_t none)
{
    uintptr_t v = dx.IsSaving() ? none : value;
    dx.ItemData(id, v);
    return v;
}

} // namespace

// Saving with nothing selected yields 0xFFFFFFFF, which keeps item data 0 usable.
void DDX_CBData(ui::DataExchange& dx, int id, uint32_t& value)
{
    if (!dx.Failed())
        value = static_cast<uint32_t>(Exchange(dx, id, value, kNoSelection));
}

void DDX_CBDataPtr(ui::DataExchange& dx, int id, void*& value)
{
    if (!dx.Failed())
        value = reinterpret_cast<void*>(Exchange(dx, id, reinterpret_cast<uintptr_t>(value), 0));
}

void DDX_LBData(ui::DataExchange& dx, int id, uint32_t& value)
{
    DDX_CBData(dx, id, value);
}

void DDX_LBDataPtr(ui::DataExchange& dx, int id, void*& value)
{
    DDX_CBDataPtr(dx, id, value);
}
