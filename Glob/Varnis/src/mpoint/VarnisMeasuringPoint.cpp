/*
 * Keeps a measuring point's parameter sets as a history in memory and reloads it when the file
 * changes. Two parallel vectors hold it: entry i of m_arrTimeStamps is the second from which the
 * channel map at entry i applies, in ascending order. Lookups take the newest entry not after the
 * wanted time. Inserting stores only what differs from the set before, and GetCompleteParameterSet
 * puts the pieces together again.
 */
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include "mpoint/FileStatus.h"

#include <algorithm>

namespace {

// Entries are kept to the whole second, so the milliseconds are 0.
CPQUTCTimeStamp AtSecond(uint32_t seconds)
{
    return SVarnisTimeStampInMsec(seconds, 0).GetUTCTimeStamp();
}

} // namespace

CVarnisMeasuringPoint::~CVarnisMeasuringPoint() = default;

EVarnisErrors CVarnisMeasuringPoint::Init(const GUID& guid, const std::string& rootPath)
{
    const EVarnisErrors rc = CVarnisMeasuringPointBase::Init(guid, rootPath);
    // Load recorded the status of what it read; only a missing file is set
    // here, so that a change made after the load is not taken as read.
    FileStatus now;
    if (!varnis::StatusOfPath(m_strFilePath, now))
        m_fileStatus = FileStatus();
    return rc;
}

EVarnisErrors CVarnisMeasuringPoint::Refresh()
{
    FileStatus now;
    // When the file is gone, the sets already loaded stay in memory.
    if (!varnis::StatusOfPath(m_strFilePath, now))
        return VARNIS_NOT_FOUND;
    // Same size, modification time and inode count as unchanged, which spares a reload.
    if (now == m_fileStatus)
        return VARNIS_OK;
    Clear();
    Init(m_guid, m_strRootPath);
    return VARNIS_OK;
}

void CVarnisMeasuringPoint::Clear()
{
    // Both vectors must be emptied together, since they share their index. This destroys the maps,
    // so pointers from GetChannelMap are invalid afterwards.
    m_arrTimeStamps.clear();
    m_arrChannelMaps.clear();
}

CVarnisParameterSet CVarnisMeasuringPoint::GetParameterSet(const CPQUTCTimeStamp& time)
{
    const uint32_t s = time.GetSecondsSince1970();
    // Runs from the newest entry back, so the first match is the latest one: with stamps 100, 200
    // and 300, a time of 250 finds 200. A time before the first stamp gives the invalid handle.
    for (size_t i = m_arrTimeStamps.size(); i-- > 0;)
        if (m_arrTimeStamps[i] <= s)
            return CVarnisParameterSet(m_arrChannelMaps[i].get(), this, AtSecond(m_arrTimeStamps[i]));
    return CVarnisParameterSet::GetInvalidHandle();
}

ChannelMap* CVarnisMeasuringPoint::GetChannelMap(uint32_t seconds)
{
    return FindChannelMap(seconds, false);
}

// With `create` the map for exactly `seconds` is returned, made empty if there is none; otherwise
// the one in force at that time, or null. The vector owns the maps through unique_ptr, so a later
// insertion moves the entries but leaves earlier map pointers valid.
ChannelMap* CVarnisMeasuringPoint::FindChannelMap(uint32_t seconds, bool create)
{
    size_t i = m_arrTimeStamps.size();
    while (i > 0 && m_arrTimeStamps[i - 1] > seconds)
        --i;
    // i: the first time stamp after `seconds`; i - 1 the newest not after it.
    if (!create)
        return i > 0 ? m_arrChannelMaps[i - 1].get() : nullptr;
    if (i > 0 && m_arrTimeStamps[i - 1] == seconds)
        return m_arrChannelMaps[i - 1].get();
    // Inserting at i in both vectors keeps them sorted and paired: 250 goes between 200 and 300,
    // at index 2 of 100, 200, 300.
    m_arrTimeStamps.insert(m_arrTimeStamps.begin() + static_cast<ptrdiff_t>(i), seconds);
    auto map = m_arrChannelMaps.insert(m_arrChannelMaps.begin() + static_cast<ptrdiff_t>(i),
                                       std::make_unique<ChannelMap>());
    return map->get();
}

void CVarnisMeasuringPoint::InsertParameterSet(CVarnisParameterSet& set, const CPQUTCTimeStamp& time)
{
    if (!set.IsValid())
        return;
    // This changes the caller's set too, as it is passed by reference.
    set.SetTimeOfValidity(time);
    // Looks back from `time`, so that a set stored for the same second is not taken as its own
    // predecessor.
    CVarnisParameterSet previous = GetParameterSet(time - CPQMSecTimeSpan(1, 0));
    std::unique_ptr<CVarnisParameterSet> changes =
        CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(previous, set);
    // No valid change set means there is nothing to store, and no entry is made.
    if (!changes->IsValid())
        return;
    const uint32_t s = time.GetSecondsSince1970();
    const auto same = std::find(m_arrTimeStamps.rbegin(), m_arrTimeStamps.rend(), s);
    if (same != m_arrTimeStamps.rend()) {
        // Turns the reverse iterator into a plain index: a match on the middle of three entries is
        // 2 away from rend, which gives 1.
        const size_t i = static_cast<size_t>(m_arrTimeStamps.rend() - same) - 1;
        CVarnisParameterSet stored(m_arrChannelMaps[i].get(), this, AtSecond(s));
        // A second insertion for the same second goes into the existing entry, so time stamps stay
        // unique.
        CVarnisParameterSet::Merge(stored, *changes);
        return;
    }
    // The change set may be a handle onto the caller's map: the measuring
    // point keeps a map of its own.
    *FindChannelMap(s, true) = *changes->GetChannelMap();
}

CVarnisParameterSet CVarnisMeasuringPoint::GetCompleteParameterSet()
{
    if (m_arrTimeStamps.empty())
        return CVarnisParameterSet::GetInvalidHandle();
    CVarnisParameterSet complete = CVarnisParameterSet::CreateParameterSet();
    // Oldest first, because each entry holds only changes against earlier ones. The first is
    // copied as the base, the rest are merged in order.
    for (size_t i = 0; i < m_arrTimeStamps.size(); ++i) {
        CVarnisParameterSet set(m_arrChannelMaps[i].get(), this, AtSecond(m_arrTimeStamps[i]));
        if (i == 0)
            complete.CopyContents(set);
        else
            CVarnisParameterSet::Merge(complete, set);
    }
    // The result carries the newest entry's time: stamps 100 and 200 give 200.
    complete.SetTimeOfValidity(AtSecond(m_arrTimeStamps.back()));
    return complete;
}

CPQLocalTimeStamp CVarnisMeasuringPoint::GetLocalDateTime(const CPQUTCTimeStamp& time) const
{
    return time.ToLocalTime();
}

void CVarnisMeasuringPoint::CopyLastSetOfParameterFrom(CVarnisMeasuringPoint& other)
{
    if (other.m_arrChannelMaps.empty() || !other.m_arrChannelMaps.back())
        return;
    // The set below is a handle onto this local copy, which is enough because InsertParameterSet
    // copies what it stores.
    ChannelMap copy = *other.m_arrChannelMaps.back();
    CVarnisParameterSet set(&copy, nullptr, CPQUTCTimeStamp::InvalidTS());
    InsertParameterSet(set, AtSecond(other.m_arrTimeStamps.back()));
}

int CVarnisMeasuringPoint::IsEqual(const ParameterMap& a, const ParameterMap& b)
{
    return a == b ? 1 : 0;
}

int CVarnisMeasuringPoint::IsEqual(const ChannelMap* a, const ChannelMap* b)
{
    // A null map equals nothing, not even another null. With sizes equal, finding each id of `a`
    // in `b` proves that `b` has no extra ones.
    if (!a || !b || a->size() != b->size())
        return 0;
    for (const auto& [id, params] : *a) {
        auto other = b->find(id);
        if (other == b->end() || !IsEqual(params, other->second))
            return 0;
    }
    return 1;
}

void CVarnisMeasuringPoint::GetArrayOfParameterNames(std::vector<std::string>& names) const
{
    // Appends to `names` without clearing it; names already there are not added twice, and new
    // ones come in the order they are first met.
    for (const auto& map : m_arrChannelMaps) {
        if (!map)
            continue;
        for (const auto& [id, params] : *map)
            for (const auto& [name, value] : params)
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
    }
}
