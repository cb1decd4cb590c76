#pragma once
// Measured quantities and their units, loaded from the raw-data resources
// (type "RCDATA") of the resource chain, so that a language resource library
// can carry its own versions.
//
// Quantity resource: long name, 0; short name, 0; unit count (16-bit LE);
// the unit resource ids (16-bit LE each). Unit resource: long name, 0;
// short name, 0; factor text, 0; offset text, 0 (read as "%lg" in the C
// locale). Texts are Windows-1252, held here as UTF-8.
#include "Tamro32/update/GvUpdate.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace tamro {

class GvUnit : public GvObject {
public:
    GvUnit(std::string longName, std::string shortName, double factor, double offset);

    std::string GetLongName() const { return m_strLongName; }
    std::string GetShortName() const { return m_strShortName; }
    double GetFactor() const { return m_dFactor; }
    double GetOffset() const { return m_dOffset; }
    // SI value * factor + offset.
    double FromSi(double value) const { return value * m_dFactor + m_dOffset; }
    // (value - offset) / factor.
    double ToSi(double value) const { return (value - m_dOffset) / m_dFactor; }

private:
    std::string m_strShortName;
    std::string m_strLongName;
    double m_dFactor = 1.0;
    double m_dOffset = 0.0;
};

class GvQuantity : public GvObject {
public:
    // Loads the quantity and its units. A missing quantity resource leaves it
    // empty; a missing unit stops loading there, without a current unit.
    explicit GvQuantity(uint16_t resourceId);
    GvQuantity(const GvQuantity&) = delete;
    GvQuantity& operator=(const GvQuantity&) = delete;

    std::string GetLongName() const { return m_strLongName; }
    std::string GetShortName() const { return m_strShortName; }
    // The first unit; null without units.
    GvUnit* GetSiUnit() const;
    // The walk over the units (one position per quantity).
    GvUnit* GetFirstUnit();
    GvUnit* GetNextUnit();
    GvUnit* GetCurrentUnit() const { return m_pCurrentUnit; }
    void SetCurrentUnit(GvUnit* unit) { m_pCurrentUnit = unit; }

protected:
    GvQuantity() = default;

private:
    void Load(uint16_t resourceId);

    std::string m_strLongName;
    std::string m_strShortName;
    std::list<std::unique_ptr<GvUnit>> m_Units;
    GvUnit* m_pCurrentUnit = nullptr;
    std::list<std::unique_ptr<GvUnit>>::iterator m_Position = m_Units.end();
};

// A quantity as the device's recordings use it.
class TvQuantity : public GvQuantity {
public:
    // The quantity of the id's low 16 bits.
    TvQuantity(int resourceId, int powerFactor);
    TvQuantity() = default;

    int GetResID() const { return m_nResID; }
    int IsPowerFactor() const { return m_nPowerFactor; }
    void SetPowerFactor(int on) { m_nPowerFactor = on; }
    // The unit at that list position (0: the SI unit), found by the unit
    // walk; null at or past the end.
    GvUnit* GetUnit(unsigned index);

private:
    int m_nResID = 0;
    int m_nPowerFactor = 0;
};

} // namespace tamro
