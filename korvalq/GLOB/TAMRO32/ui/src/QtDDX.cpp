#include "Tamro32/ui/QtDDX.h"

namespace {

constexpr uint32_t kNoSelection = 0xFFFFFFFF;

} // namespace

void DDX_CBData(ui::DataExchange& dx, int id, uint32_t& value)
{
    if (dx.Failed())
        return;
    // Saving without a selection leaves the preset in place.
    uintptr_t v = dx.IsSaving() ? kNoSelection : value;
    dx.ItemData(id, v);
    value = static_cast<uint32_t>(v);
}

void DDX_LBData(ui::DataExchange& dx, int id, uint32_t& value)
{
    DDX_CBData(dx, id, value);
}

void tamro_detail::ExchangePointer(ui::DataExchange& dx, int id, void*& value)
{
    if (dx.Failed())
        return;
    uintptr_t v = dx.IsSaving() ? 0 : reinterpret_cast<uintptr_t>(value);
    dx.ItemData(id, v);
    value = reinterpret_cast<void*>(v);
}
