#pragma once
// Exchange of the item data of a list's selected entry. Saving: the item
// data of the selection (0xFFFFFFFF, or null, when none is selected).
// Loading: selects the first entry whose item data equals the value, or
// clears the selection when none does.
#include "Tamro32/dlg/DataExchange.h"

#include <cstdint>

void DDX_CBData(tamro::DataExchange& dx, int id, uint32_t& value);
void DDX_CBDataPtr(tamro::DataExchange& dx, int id, void*& value);
void DDX_LBData(tamro::DataExchange& dx, int id, uint32_t& value);
void DDX_LBDataPtr(tamro::DataExchange& dx, int id, void*& value);

template <class T>
void DDX_CBDataPtr(tamro::DataExchange& dx, int id, T*& value)
{
    void* p = value;
    DDX_CBDataPtr(dx, id, p);
    value = static_cast<T*>(p);
}

template <class T>
void DDX_LBDataPtr(tamro::DataExchange& dx, int id, T*& value)
{
    void* p = value;
    DDX_LBDataPtr(dx, id, p);
    value = static_cast<T*>(p);
}
