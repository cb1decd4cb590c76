// Quantities and units from the raw-data resources.
#include "Tamro32/quantity/GvQuantity.h"

#include "Tamro32/dlg/RCDataResource.h"

#include "platform/sys/Encoding.h"
#include "Util/Log.h"
#include "Util/NumDigits.h"

#include <optional>
#include <vector>

namespace tamro {
namespace {

// Reads the zero-ended texts and 16-bit numbers of one resource.
class ResourceReader {
public:
    // Copies the bytes, so the reader does not depend on the resource object afterwards.
    explicit ResourceReader(const CRCDataResource& r) : m_bytes(r.GetData(), r.GetData() + r.GetSize()) {}

    // Returns the bytes up to the next zero and moves behind it. Without a zero the position
    // stays, so a further Text() fails as well.
    std::optional<std::string> Text()
    {
        for (size_t end = m_at; end < m_bytes.size(); ++end) {
            if (m_bytes[end] != 0)
                continue;
            std::string_view raw(reinterpret_cast<const char*>(m_bytes.data()) + m_at, end - m_at);
            m_at = end + 1;
            return std::string(raw);
        }
        return std::nullopt;
    }

    std::optional<uint16_t> Word()
    {
        // m_at never passes the end, so this subtraction cannot wrap below zero.
        if (m_bytes.size() - m_at < 2)
            return std::nullopt;
        // Low byte first: 0x34 0x12 gives 0x1234.
        uint16_t v = uint16_t(m_bytes[m_at] | m_bytes[m_at + 1] << 8);
        m_at += 2;
        return v;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

std::string Utf8(const std::string& cp1252)
{
    return sys::ToUtf8(cp1252, sys::Codepage::Windows1252);
}

std::unique_ptr<GvUnit> LoadUnit(uint16_t id)
{
    CRCDataResource resource(id);
    if (!resource.GetData())
        return nullptr;
    ResourceReader r(resource);
    // The declarators are evaluated from left to right, so their order must match the order of the
    // texts in the resource.
    auto longName = r.Text(), shortName = r.Text(), factor = r.Text(), offset = r.Text();
    if (!longName || !shortName || !factor || !offset) {
        LogMsgLn("GvQuantity::GvQuantity - unit resource %u is cut short", unsigned(id));
        return nullptr;
    }
    return std::make_unique<GvUnit>(Utf8(*longName), Utf8(*shortName), numdigits::ReadDoubleC(factor->c_str()),
                                    numdigits::ReadDoubleC(offset->c_str()));
}

} // namespace

GvUnit::GvUnit(std::string longName, std::string shortName, double factor, double offset)
    : m_strShortName(std::move(shortName)), m_strLongName(std::move(longName)), m_dFactor(factor),
      m_dOffset(offset)
{
}

GvQuantity::GvQuantity(uint16_t resourceId)
{
    Load(resourceId);
}

void GvQuantity::Load(uint16_t resourceId)
{
    CRCDataResource resource(resourceId);
    if (!resource.GetData())
        return;
    ResourceReader r(resource);
    auto longName = r.Text(), shortName = r.Text();
    // The count is read only after both texts succeeded; otherwise Word() would take bytes of an
    // unfinished text for a number. Testing shortName is enough, as it cannot succeed when
    // longName failed.
    auto count = shortName ? r.Word() : std::nullopt;
    if (!count) {
        LogMsgLn("GvQuantity::GvQuantity - quantity resource %u is cut short", unsigned(resourceId));
        return;
    }
    m_strLongName = Utf8(*longName);
    m_strShortName = Utf8(*shortName);
    for (uint16_t n = 0; n < *count; ++n) {
        auto unitId = r.Word();
        std::unique_ptr<GvUnit> unit = unitId ? LoadUnit(*unitId) : nullptr;
        if (!unit)
            break; // the units read so far stay, with the first as the current one
        m_Units.push_back(std::move(unit));
    }
    // Points into m_Units without owning; null when no unit could be loaded.
    m_pCurrentUnit = GetSiUnit();
}

// Takes the first unit of the resource as the SI unit, so the order of the unit ids there matters.
GvUnit* GvQuantity::GetSiUnit() const
{
    return m_Units.empty() ? nullptr : m_Units.front().get();
}

GvUnit* GvQuantity::GetFirstUnit()
{
    // The position is an iterator into m_Units and does not survive changes to that container.
    // GetNextUnit continues from here.
    m_Position = m_Units.begin();
    return GetNextUnit();
}

GvUnit* GvQuantity::GetNextUnit()
{
    if (m_Position == m_Units.end())
        return nullptr;
    return (m_Position++)->get();
}

// The base class loads by the low 16 bits of the id, while m_nResID keeps the full number.
TvQuantity::TvQuantity(int resourceId, int powerFactor)
    : GvQuantity(uint16_t(resourceId)), m_nResID(resourceId), m_nPowerFactor(powerFactor)
{
}

GvUnit* TvQuantity::GetUnit(unsigned index)
{
    // Restarts the shared walk, so calling this inside a GetNextUnit loop moves that loop's
    // position. An index beyond the last unit gives null.
    GvUnit* unit = GetFirstUnit();
    for (unsigned n = 0; unit && n < index; ++n)
        unit = GetNextUnit();
    return unit;
}

} // namespace tamro
