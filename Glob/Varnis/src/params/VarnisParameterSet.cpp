/*
 * Keeps parameters as tagged texts, by channel and name, for one time of validity. A set either
 * owns its channel map or is a handle onto a map held elsewhere; m_pChannelMap is the map in use,
 * and whenever m_pOwnedMap is set it points there. The typed SetParameter overloads format a value
 * and store it in this set's map. The GetParameter overloads look here first, then in earlier sets
 * supplied by the measuring point, and parse the text found.
 */
#include "Varnis/params/VarnisParameterSet.h"

#include "params/TaggedValue.h"
#include "texts/Utf8Text.h"

#include <optional>

namespace {

// Whole seconds, as the chain orders its sets.
bool EarlierSecond(const CPQUTCTimeStamp& a, const CPQUTCTimeStamp& b)
{
    // Times within one second, such as 100.2 and 100.9, are not earlier in either direction, so
    // GetParameterInternal ends its search on such a pair.
    return a.GetSecondsSince1970() < b.GetSecondsSince1970();
}

// An empty text counts as missing, so the search goes on to an earlier set. The output text is
// changed only on success.
bool LookupHere(const ChannelMap& map, const SChannelID& id, const std::string& name, std::string& text)
{
    auto channel = map.find(id.GetDWORD());
    if (channel == map.end())
        return false;
    auto value = channel->second.find(name);
    if (value == channel->second.end() || value->second.empty())
        return false;
    text = value->second;
    return true;
}

// Passes a failed lookup on unchanged and reports VARNIS_INVALID when the text does not parse as
// T. The caller's value is written only on success, so a default put there beforehand survives.
template <class T, class Parse>
EVarnisErrors Read(EVarnisErrors found, const std::string& text, T& value, Parse parse)
{
    if (found != VARNIS_OK)
        return found;
    std::optional<T> v = parse(text);
    if (!v)
        return VARNIS_INVALID;
    value = *v;
    return VARNIS_OK;
}

} // namespace

CVarnisParameterSet::CVarnisParameterSet()
{
    OwnEmptyMap();
}

// Borrows the map: it is not freed here and must outlive this set and the copies that share it.
CVarnisParameterSet::CVarnisParameterSet(ChannelMap* map, IVarnisParameterSetChain* measuringPoint,
                                         const CPQUTCTimeStamp& timeOfValidity)
    : m_pChannelMap(map), m_pMeasuringPoint(measuringPoint), m_TimeOfValidity(timeOfValidity)
{
}

CVarnisParameterSet::CVarnisParameterSet(const CVarnisParameterSet& other)
    : m_pChannelMap(other.m_pChannelMap), m_pMeasuringPoint(other.m_pMeasuringPoint),
      m_TimeOfValidity(other.m_TimeOfValidity)
{
    // A copy of a handle shares the map, but an owned map is duplicated. The pointer must then be
    // moved to the duplicate, or it would dangle once the other set is destroyed.
    if (other.m_pOwnedMap) {
        m_pOwnedMap = std::make_unique<ChannelMap>(*other.m_pOwnedMap);
        m_pChannelMap = m_pOwnedMap.get();
    }
}

// Unlike the copy constructor, assignment copies the contents even from a handle. A target that
// was itself a handle gets its own map, so the map it used to point to stays unchanged.
CVarnisParameterSet& CVarnisParameterSet::operator=(const CVarnisParameterSet& other)
{
    if (this == &other)
        return *this;
    CopyContents(other);
    m_pMeasuringPoint = other.m_pMeasuringPoint;
    m_TimeOfValidity = other.m_TimeOfValidity;
    return *this;
}

CVarnisParameterSet::~CVarnisParameterSet() = default;

void CVarnisParameterSet::OwnEmptyMap()
{
    m_pOwnedMap = std::make_unique<ChannelMap>();
    m_pChannelMap = m_pOwnedMap.get();
}

void CVarnisParameterSet::CopyContents(const CVarnisParameterSet& source)
{
    if (!source.m_pChannelMap) {
        m_pOwnedMap.reset();
        m_pChannelMap = nullptr;
        return;
    }
    // A copy first: the source may be a handle onto this set's own map.
    ChannelMap copy = *source.m_pChannelMap;
    // An owned map is refilled rather than replaced, so handles onto it stay usable and see the
    // new contents.
    if (!m_pOwnedMap)
        OwnEmptyMap();
    *m_pOwnedMap = std::move(copy);
}

void CVarnisParameterSet::Init(ChannelMap* map, IVarnisParameterSetChain* measuringPoint,
                               const CPQUTCTimeStamp& time)
{
    // Frees the owned map first, so the map passed in must not be that one.
    m_pOwnedMap.reset();
    m_pChannelMap = map;
    m_pMeasuringPoint = measuringPoint;
    m_TimeOfValidity = time;
}

// Empties the map in place, so other handles onto it see this too. Time and chain stay, and
// GetParameter can still find values from earlier sets.
void CVarnisParameterSet::Clear()
{
    if (m_pChannelMap)
        m_pChannelMap->clear();
}

CVarnisParameterSet CVarnisParameterSet::GetInvalidHandle()
{
    return CVarnisParameterSet(nullptr, nullptr, CPQUTCTimeStamp::InvalidTS());
}

CVarnisParameterSet CVarnisParameterSet::CreateParameterSet()
{
    return CVarnisParameterSet();
}

ParameterMap* CVarnisParameterSet::CreateParameterMap(ChannelMap* map, const SChannelID& id)
{
    // Adds an empty entry for a missing channel, where FindParameterMap returns null. The pointer
    // refers into the map, which keeps ownership.
    return map ? &(*map)[id.GetDWORD()] : nullptr;
}

ParameterMap* CVarnisParameterSet::FindParameterMap(ChannelMap* map, const SChannelID& id)
{
    if (!map)
        return nullptr;
    auto it = map->find(id.GetDWORD());
    return it == map->end() ? nullptr : &it->second;
}

EVarnisErrors CVarnisParameterSet::SetParameterInternal(const SChannelID& id, const std::string& name,
                                                        const std::string& text)
{
    ParameterMap* params = CreateParameterMap(m_pChannelMap, id);
    if (!params)
        return VARNIS_FAILED;
    (*params)[varnis::Utf8Text(name)] = varnis::Utf8Text(text);
    return VARNIS_OK;
}

// Goes back through the chain in a loop, each step to a set of an earlier
// second; a chain that does not go back in time (broken or cyclic) ends the
// search instead of running for ever.
EVarnisErrors CVarnisParameterSet::GetParameterInternal(const SChannelID& id, const std::string& given,
                                                        std::string& text) const
{
    const std::string name = varnis::Utf8Text(given); // as SetParameterInternal stored it
    // Keeps the set fetched last alive while the raw pointer below refers to it; in the first
    // round that pointer is this set.
    std::unique_ptr<CVarnisParameterSet> earlier;
    const CVarnisParameterSet* set = this;
    for (;;) {
        if (!set->IsValid())
            return VARNIS_INVALID;
        if (LookupHere(*set->m_pChannelMap, id, name, text))
            return VARNIS_OK;
        if (!set->m_pMeasuringPoint || set->m_TimeOfValidity.IsInvalidTS())
            return VARNIS_INVALID;
        // One second back, so that the chain does not return the same set: a set valid from second
        // 1000 asks for second 999.
        CPQUTCTimeStamp before = set->m_TimeOfValidity - CPQMSecTimeSpan(1, 0);
        auto next = std::make_unique<CVarnisParameterSet>(set->m_pMeasuringPoint->GetParameterSet(before));
        // An invalid next set passes this test and ends the search at the top of the loop. One
        // without a valid time is still searched, but is the last.
        if (next->IsValid() && !next->m_TimeOfValidity.IsInvalidTS() &&
            !EarlierSecond(next->m_TimeOfValidity, set->m_TimeOfValidity))
            return VARNIS_INVALID;
        // This destroys the set examined so far, so its time and chain must not be read after this
        // point.
        earlier = std::move(next);
        set = earlier.get();
    }
}

EVarnisErrors CVarnisParameterSet::SetParameter(const SChannelID& id, const std::string& name, uint32_t value)
{
    return SetParameterInternal(id, name, varnis::FormatTagged(value));
}

EVarnisErrors CVarnisParameterSet::SetParameter(const SChannelID& id, const std::string& name, double value)
{
    return SetParameterInternal(id, name, varnis::FormatTagged(value));
}

EVarnisErrors CVarnisParameterSet::SetParameter(const SChannelID& id, const std::string& name,
                                                const std::string& value)
{
    return SetParameterInternal(id, name, varnis::FormatTagged(value));
}

EVarnisErrors CVarnisParameterSet::SetParameter(const SChannelID& id, const std::string& name,
                                                const CPQUTCTimeStamp& value)
{
    return SetParameterInternal(id, name, varnis::FormatTagged(value));
}

EVarnisErrors CVarnisParameterSet::SetParameter(const SChannelID& id, const std::string& name,
                                                const CPQMSecTimeSpan& value)
{
    return SetParameterInternal(id, name, varnis::FormatTagged(value));
}

EVarnisErrors CVarnisParameterSet::GetParameter(const SChannelID& id, const std::string& name,
                                                uint32_t& value) const
{
    std::string text;
    // The text is passed by reference and the lookup finishes before Read starts, so Read sees the
    // filled text.
    return Read(GetParameterInternal(id, name, text), text, value, varnis::ParseTaggedDword);
}

// The stored tag must match: a value set as uint32_t is not readable as double and gives
// VARNIS_INVALID.
EVarnisErrors CVarnisParameterSet::GetParameter(const SChannelID& id, const std::string& name,
                                                double& value) const
{
    std::string text;
    return Read(GetParameterInternal(id, name, text), text, value, varnis::ParseTaggedDouble);
}

EVarnisErrors CVarnisParameterSet::GetParameter(const SChannelID& id, const std::string& name,
                                                std::string& value) const
{
    std::string text;
    return Read(GetParameterInternal(id, name, text), text, value, varnis::ParseTaggedString);
}

EVarnisErrors CVarnisParameterSet::GetParameter(const SChannelID& id, const std::string& name,
                                                CPQUTCTimeStamp& value) const
{
    std::string text;
    return Read(GetParameterInternal(id, name, text), text, value, varnis::ParseTaggedTimeStamp);
}

EVarnisErrors CVarnisParameterSet::GetParameter(const SChannelID& id, const std::string& name,
                                                CPQMSecTimeSpan& value) const
{
    std::string text;
    return Read(GetParameterInternal(id, name, text), text, value, varnis::ParseTaggedTimeSpan);
}

// Compares with the value in effect at the previous set, including what it takes from its chain.
// If an earlier set holds 5, the previous set holds nothing and the current one holds 5, the
// parameter is left out. An invalid current set gives an invalid handle, an invalid previous one a
// copy of the current set.
std::unique_ptr<CVarnisParameterSet>
CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(CVarnisParameterSet& previous,
                                                                CVarnisParameterSet& current)
{
    if (!current.IsValid())
        return std::make_unique<CVarnisParameterSet>(GetInvalidHandle());
    if (!previous.IsValid())
        return std::make_unique<CVarnisParameterSet>(current);
    std::unique_ptr<CVarnisParameterSet> changed(new CVarnisParameterSet);
    changed->m_TimeOfValidity = current.m_TimeOfValidity;
    for (const auto& [channel, params] : *current.m_pChannelMap) {
        SChannelID id(static_cast<unsigned long>(channel));
        for (const auto& [name, text] : params) {
            std::string before;
            // Compares the tagged texts, so the same number stored under another type counts as
            // changed.
            if (previous.GetParameterInternal(id, name, before) == VARNIS_OK && before == text)
                continue;
            changed->SetParameterInternal(id, name, text);
        }
    }
    return changed;
}

// Values of the source win, and parameters found only in the target stay. If the target is a
// handle, the map behind it is changed.
void CVarnisParameterSet::Merge(CVarnisParameterSet& target, CVarnisParameterSet& source)
{
    if (!target.IsValid() || !source.IsValid() || target.m_pChannelMap == source.m_pChannelMap)
        return;
    for (const auto& [channel, params] : *source.m_pChannelMap)
        for (const auto& [name, text] : params)
            (*target.m_pChannelMap)[channel][name] = text;
}
