#pragma once
// Which local time type applies to an instant, and the leap seconds in force.
#include <cstdint>

#include "zone/ZoneData.h"

namespace zonaril {

// Index of the last transition at or before t, -1 when t is before the first.
int FindTransition(const tzd_zonedata* z, int64_t t);

// Type of the UTC instant t; wish -1 none, 0 standard, 1 DST.
int UtcType(const tzd_zonedata* z, int32_t t, int wish);

// Type of the local time t, or -1 when it falls into a gap or an overlap
// and no DST state is wished.
int LocalType(const tzd_zonedata* z, int32_t t, int wish);

// First UTC second after start at which the local reading may change other
// than by counting on: a transition or a leap second (start itself when one
// lies there).
int64_t NextChange(const tzd_zonedata* z, int64_t start);

inline bool IsDst(const tzd_zonedata* z, int type)
{
    return (z->types[type].flags & TZD_TYPE_DST) != 0;
}

} // namespace zonaril
