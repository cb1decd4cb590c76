#pragma once
// Which local time type applies to an instant, and the leap seconds in force.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "zone/ZoneData.h"

namespace zonaril {

// Number of the n times from a on that are <= t when they are in order.
// Branch-free halving: random instants would mispredict every step of an
// ordinary binary search.
inline int CountUpTo(const int32_t* a, size_t n, int64_t t)
{
    if (n == 0)
        return 0;
    const int32_t* base = a;
    while (n > 1) {
        size_t half = n / 2;
        base = base[half] <= t ? base + half : base;
        n -= half;
    }
    return static_cast<int>(base - a) + (*base <= t ? 1 : 0);
}

// Index of the last transition at or before t, -1 when t is before the first;
// a search over all transitions.
inline int SearchTransition(const tzd_zonedata* z, int64_t t)
{
    return CountUpTo(z->transtimes, z->timecnt, t) - 1;
}

// The same through the zone's index: the bucket of t bounds the answer to
// its few transitions.
inline int FindTransition(const tzd_zonedata* z, int64_t t)
{
    if (!z->index || t < INT32_MIN || t > INT32_MAX)
        return SearchTransition(z, t);
    uint32_t b = (static_cast<uint32_t>(t) ^ 0x80000000u) >> kBucketShift;
    int lo = z->index[b];
    int hi = z->index[b + 1];
    const int32_t* tt = z->transtimes;
    if (hi - lo > 2)
        return lo + CountUpTo(tt + lo, static_cast<size_t>(hi - lo), t) - 1;
    int i = lo;
    if (i < hi && tt[i] <= t)
        ++i;
    if (i < hi && tt[i] <= t)
        ++i;
    return i - 1;
}

// The first type with the wished DST flag: the neighbouring transitions'
// types, the first DST type, the first standard type.
int OtherType(const tzd_zonedata* z, int i, bool dst);

inline bool IsDst(const tzd_zonedata* z, int type)
{
    return (z->types[type].flags & TZD_TYPE_DST) != 0;
}

// Type from transition i on (-1: before the first), with the wish honoured.
inline int WithWish(const tzd_zonedata* z, int i, int wish)
{
    int type = z->transtypes[i];
    if (wish < 0 || IsDst(z, type) == (wish > 0))
        return type;
    return OtherType(z, i, wish > 0);
}

// Type of the UTC instant t; wish -1 none, 0 standard, 1 DST.
inline int UtcType(const tzd_zonedata* z, int32_t t, int wish)
{
    if (z->timecnt == 0)
        return 0;
    return WithWish(z, FindTransition(z, t), wish);
}

// Type of the local time t, or -1 when it falls into a gap or an overlap
// and no DST state is wished.
int LocalType(const tzd_zonedata* z, int32_t t, int wish);

// First UTC second after start at which the local reading may change other
// than by counting on: a transition or a leap second (start itself when one
// lies there).
int64_t NextChange(const tzd_zonedata* z, int64_t start);

} // namespace zonaril
