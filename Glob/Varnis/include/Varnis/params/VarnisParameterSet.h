#pragma once
// The configuration values of a measuring point at one point in time, per
// channel, as tagged texts ("<DWORD>5</DWORD>"). A set either owns its
// storage or is a handle onto one set of a measuring point's chain; values it
// does not hold are looked up in the chain's earlier sets.
//
// Names and texts are UTF-8; bytes that are not valid UTF-8 are taken as
// Windows-1252 and stored converted, so both forms of a name find the same
// value and a text reads back in UTF-8. The measuring point's file holds
// them in Windows-1252: a character outside it is stored as '?'.
#include "Varnis/records/ChannelID.h"
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisTimeStampInMsec.h"
#include "Varnis/records/VarnisErrors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Parameter name -> tagged text, per channel (by the channel id's 32-bit form).
using ParameterMap = std::map<std::string, std::string>;
using ChannelMap = std::map<uint32_t, ParameterMap>;

class CVarnisParameterSet;

// The time-ordered chain of sets that a measuring point keeps.
class IVarnisParameterSetChain {
public:
    virtual ~IVarnisParameterSetChain() = default;
    // A handle onto the newest set whose time of validity, in whole seconds,
    // is not later than `time`; the invalid set when there is none.
    virtual CVarnisParameterSet GetParameterSet(const CPQUTCTimeStamp& time) = 0;
};

class CVarnisParameterSet {
public:
    // A handle onto `map` (not owned).
    CVarnisParameterSet(ChannelMap* map, IVarnisParameterSetChain* measuringPoint,
                        const CPQUTCTimeStamp& timeOfValidity);
    // From a handle: another handle; from an owning set: an owned deep copy.
    CVarnisParameterSet(const CVarnisParameterSet& other);
    // Always an owned deep copy.
    CVarnisParameterSet& operator=(const CVarnisParameterSet& other);
    virtual ~CVarnisParameterSet();

    static CVarnisParameterSet GetInvalidHandle();
    // A valid set that owns an empty map; no measuring point, time InvalidTS.
    static CVarnisParameterSet CreateParameterSet();
    // The values of `current` that `previous` (and its chain) does not hold
    // with the same text; with current's time.
    static std::unique_ptr<CVarnisParameterSet>
    CreateNewParameterSetWithOnlyChangedValues(CVarnisParameterSet& previous, CVarnisParameterSet& current);
    // Every value of `source` into `target` (source wins); nothing unless both are valid.
    static void Merge(CVarnisParameterSet& target, CVarnisParameterSet& source);

    // Owned deep copy of `source`'s values; invalid when `source` is.
    void CopyContents(const CVarnisParameterSet& source);

    bool IsValid() const { return m_pChannelMap != nullptr; }
    CPQUTCTimeStamp GetTimeOfValidity() const { return m_TimeOfValidity; }
    void SetTimeOfValidity(const CPQUTCTimeStamp& time) { m_TimeOfValidity = time; }
    const ChannelMap* GetChannelMap() const { return m_pChannelMap; }

    // 0, or 6 without a channel map.
    EVarnisErrors SetParameter(const SChannelID& id, const std::string& name, uint32_t value);
    EVarnisErrors SetParameter(const SChannelID& id, const std::string& name, double value);
    EVarnisErrors SetParameter(const SChannelID& id, const std::string& name, const std::string& value);
    EVarnisErrors SetParameter(const SChannelID& id, const std::string& name, const CPQUTCTimeStamp& value);
    EVarnisErrors SetParameter(const SChannelID& id, const std::string& name, const CPQMSecTimeSpan& value);
    // 0, or 278 when missing or not of that type (`value` then unchanged).
    EVarnisErrors GetParameter(const SChannelID& id, const std::string& name, uint32_t& value) const;
    EVarnisErrors GetParameter(const SChannelID& id, const std::string& name, double& value) const;
    EVarnisErrors GetParameter(const SChannelID& id, const std::string& name, std::string& value) const;
    EVarnisErrors GetParameter(const SChannelID& id, const std::string& name, CPQUTCTimeStamp& value) const;
    EVarnisErrors GetParameter(const SChannelID& id, const std::string& name, CPQMSecTimeSpan& value) const;

    // The same at the measuring point's own id (32-bit form 0).
    template <class T>
    EVarnisErrors SetParameter(const std::string& name, const T& value)
    {
        return SetParameter(MeasuringPointId(), name, value);
    }
    template <class T>
    EVarnisErrors GetParameter(const std::string& name, T& value) const
    {
        return GetParameter(MeasuringPointId(), name, value);
    }

    static SChannelID MeasuringPointId() { return SChannelID(0ul); }

protected:
    CVarnisParameterSet();
    void Init(ChannelMap* map, IVarnisParameterSetChain* measuringPoint, const CPQUTCTimeStamp& time);
    void Clear();
    EVarnisErrors SetParameterInternal(const SChannelID& id, const std::string& name, const std::string& text);
    // The tagged text from this set or, going back through the measuring
    // point's chain, an earlier one; 278 when none holds a non-empty text.
    EVarnisErrors GetParameterInternal(const SChannelID& id, const std::string& name, std::string& text) const;
    static ParameterMap* CreateParameterMap(ChannelMap* map, const SChannelID& id);
    static ParameterMap* FindParameterMap(ChannelMap* map, const SChannelID& id);

private:
    void OwnEmptyMap();

    std::unique_ptr<ChannelMap> m_pOwnedMap; // set when the set owns its map
    ChannelMap* m_pChannelMap = nullptr;
    IVarnisParameterSetChain* m_pMeasuringPoint = nullptr;
    CPQUTCTimeStamp m_TimeOfValidity = CPQUTCTimeStamp::InvalidTS();
};
