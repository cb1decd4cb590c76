// A measuring point's parameter sets of a time range written into another
// archive, starting with the whole set in force at the range's start.
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"

#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include <algorithm>
#include <vector>

namespace {

struct StoredSet {
    uint32_t seconds;
    ChannelMap* map;
};

// The sets of all measuring points (each a change against the one before)
// in time order; of equal times, in the order of the points.
std::vector<StoredSet> SetsInTimeOrder(const std::vector<CVarnisMeasuringPoint*>& points)
{
    std::vector<StoredSet> sets;
    for (CVarnisMeasuringPoint* point : points)
        for (uint32_t seconds : point->GetTimeStampArray())
            if (ChannelMap* map = point->GetChannelMap(seconds))
                sets.push_back({seconds, map});
    std::stable_sort(sets.begin(), sets.end(),
                     [](const StoredSet& a, const StoredSet& b) { return a.seconds < b.seconds; });
    return sets;
}

CPQUTCTimeStamp AtSecond(uint32_t seconds)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(seconds, 0);
}

} // namespace

EVarnisErrors CVarnisMeasuringPointConnector::Export(CVarnisArchive& target, const CPQUTCTimeStamp& start,
                                                     const CPQUTCTimeStamp& end)
{
    const std::vector<CVarnisMeasuringPoint*>& points = GetArrayMeasuringPoints();
    const std::vector<StoredSet> sets = SetsInTimeOrder(points);
    const uint32_t first = start.GetSecondsSince1970();
    auto later = sets.begin();
    CVarnisParameterSet inForce = CVarnisParameterSet::CreateParameterSet();
    for (; later != sets.end() && later->seconds <= first; ++later) {
        CVarnisParameterSet stored(later->map, nullptr, AtSecond(later->seconds));
        CVarnisParameterSet::Merge(inForce, stored);
    }
    if (later != sets.begin()) {
        const EVarnisErrors rc = target.SaveParameterSet(m_guid, start, inForce);
        if (rc != VARNIS_OK)
            return rc;
    }
    for (; later != sets.end() && AtSecond(later->seconds) <= end; ++later) {
        CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
        set.CopyContents(CVarnisParameterSet(later->map, nullptr, AtSecond(later->seconds)));
        const EVarnisErrors rc = target.SaveParameterSet(m_guid, AtSecond(later->seconds), set);
        if (rc != VARNIS_OK)
            return rc;
    }
    // The sets a damaged file still held went along; the caller learns of the rest.
    const bool damaged =
        std::any_of(points.begin(), points.end(), [](const CVarnisMeasuringPoint* p) { return p->IsDamaged(); });
    return damaged ? VARNIS_UNKNOWN_CONTENT : VARNIS_OK;
}
