#pragma once
// Exchange of the item data of the selected entry of a drop-down list or
// list box, on the Qt dialogs: loading selects the first entry (in list
// order) whose item data equals the value, or clears the selection when
// none does; saving gives the selected entry's item data, or 0xFFFFFFFF
// (null for a pointer) when none is selected.
#include "platform/ui/Dialog.h"

#include <cstdint>

void DDX_CBData(ui::DataExchange& dx, int id, uint32_t& value);
void DDX_LBData(ui::DataExchange& dx, int id, uint32_t& value);

namespace tamro_detail {
void ExchangePointer(ui::DataExchange& dx, int id, void*& value);
}

template <class T>
void DDX_CBDataPtr(ui::DataExchange& dx, int id, T*& value)
{
    void* v = value;
    tamro_detail::ExchangePointer(dx, id, v);
    value = static_cast<T*>(v);
}

template <class T>
void DDX_LBDataPtr(ui::DataExchange& dx, int id, T*& value)
{
    DDX_CBDataPtr(dx, id, value);
}
