#pragma once
// Display texts of the archive's enumeration values, from the archive
// library's string table in the language the library was switched to.
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/records/VarnisErrors.h"

#include <string>

// The fill rule of a sub-archive. Stands alone until the sub-archive folder
// class exists; that class then names it as its PQARCHIVE_MODE.
enum PQARCHIVE_MODE : uint32_t {
    PQARCHIVE_MODE_FREE_SPACE = 0, // fill up to a remaining free space
    PQARCHIVE_MODE_SIZE = 1,       // fill up to a size
};

class CVarnisTextManager {
public:
    CVarnisTextManager() = default;
    CVarnisTextManager(const CVarnisTextManager&) {}
    CVarnisTextManager& operator=(const CVarnisTextManager&) { return *this; }
    virtual ~CVarnisTextManager() = default;

    // A value without an entry gives "<label> [ %08X ]".
    static std::string GetText(ECharacteristicType type);
    static std::string GetText(EPhase phase);
    static std::string GetText(EMeasurementValueType valueType);
    static std::string GetText(EFormatId format);
    static std::string GetText(ENetworkType network);
    static std::string GetText(PQARCHIVE_MODE mode);
    static std::string GetText(EVarnisMessages message);
    // "[ type / phase / value type ]".
    static std::string GetText(const SChannelID& id);
};
