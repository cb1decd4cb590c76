#pragma once
// Exchange of the item data of the selected entry of a drop-down list or
// list box, on the Qt dialogs, as the helpers of Tamro32/dlg/DDX.h do on
// page controls: loading selects the first entry (in list order) whose item
// data equals the value, or clears the selection when none does; saving
// gives the selected entry's item data, or 0xFFFFFFFF (null for a pointer)
// when none is selected.
#include "platform/ui/Dialog.h"

#include <cstdint>

void DDX_CBData(ui::DataExchange& dx, int id, uint32_t& value);
void DDX_CBDataPtr(ui::DataExchange& dx, int id, void*& value);
void DDX_LBData(ui::DataExchange& dx, int id, uint32_t& value);
void DDX_LBDataPtr(ui::DataExchange& dx, int id, void*& value);

template <class T>
void DDX_CBDataPtr(ui::DataExchange& dx, int id, T*& value)
{
    void* p = value;
    DDX_CBDataPtr(dx, id, p);
    value = static_cast<T*>(p);
}

template <class T>
void DDX_LBDataPtr(ui::DataExchange& dx, int id, T*& value)
{
    void* p = value;
    DDX_LBDataPtr(dx, id, p);
    value = static_cast<T*>(p);
}
