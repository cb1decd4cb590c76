#pragma once
// A counted reference to one zone of the time-zone library, by its Olson
// name; without zone when the name could not be loaded.
#include <string>

#include "zonaril/Zone.h"

class CPQTimeZoneInformation {
public:
    // The library's local zone ("localtime").
    CPQTimeZoneInformation();
    // No fallback: a name that cannot be loaded gives no zone.
    explicit CPQTimeZoneInformation(std::string name);
    CPQTimeZoneInformation(const CPQTimeZoneInformation& other);
    CPQTimeZoneInformation& operator=(const CPQTimeZoneInformation& other);
    virtual ~CPQTimeZoneInformation();

    // Empty without zone.
    std::string GetName() const;
    std::string Dump() const { return GetName(); }
    bool HasZone() const { return m_Zone != nullptr; }

    // "posix/UTC", the zone of wall-clock arithmetic without offsets; held
    // once per process.
    static CPQTimeZoneInformation PosixUTC();

private:
    struct Adopt {};
    CPQTimeZoneInformation(tzd_zonedata* zone, Adopt) : m_Zone(zone) {}
    const tzd_zonedata* GetZoneData() const { return m_Zone; }
    friend class CPQLocalTimeStamp;

    tzd_zonedata* m_Zone = nullptr;
};
