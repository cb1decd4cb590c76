// References to zones of the time-zone library.
#include "Varnis/PQTimeZoneInformation.h"

#include <atomic>
#include <utility>

#include "Util/Log.h"

namespace {

void LogZoneNotFound(const std::string& name)
{
    LogMsgLn("CPQTimeZoneInformation - Zone \"%.200s\" not found.", name.c_str());
}

// "posix/UTC", loaded on first use and held for the life of the process, so
// that the wall-clock arithmetic does not read the file again each time.
tzd_zonedata* HeldPosixUtc()
{
    static std::atomic<tzd_zonedata*> held{nullptr};
    tzd_zonedata* zone = held.load(std::memory_order_acquire);
    if (zone)
        return zone;
    zone = tzd_getzone("posix/UTC");
    if (!zone) {
        LogZoneNotFound("posix/UTC");
        return nullptr;
    }
    tzd_zonedata* expected = nullptr;
    if (!held.compare_exchange_strong(expected, zone, std::memory_order_acq_rel)) {
        tzd_disposezone(zone); // another thread was first
        return expected;
    }
    return zone;
}

} // namespace

CPQTimeZoneInformation::CPQTimeZoneInformation() : m_Zone(tzd_getzone(nullptr)) {}

CPQTimeZoneInformation::CPQTimeZoneInformation(std::string name) : m_Zone(tzd_getzone(name.c_str()))
{
    if (!m_Zone)
        LogZoneNotFound(name);
}

CPQTimeZoneInformation::CPQTimeZoneInformation(const CPQTimeZoneInformation& other)
    : m_Zone(tzd_dupzone(other.m_Zone))
{
}

CPQTimeZoneInformation& CPQTimeZoneInformation::operator=(const CPQTimeZoneInformation& other)
{
    if (this != &other && m_Zone != other.m_Zone) {
        tzd_zonedata* taken = tzd_dupzone(other.m_Zone);
        tzd_disposezone(std::exchange(m_Zone, taken));
    }
    return *this;
}

CPQTimeZoneInformation::~CPQTimeZoneInformation()
{
    tzd_disposezone(m_Zone);
}

std::string CPQTimeZoneInformation::GetName() const
{
    const char* name = m_Zone ? tzd_getname(m_Zone) : nullptr;
    return name ? name : "";
}

CPQTimeZoneInformation CPQTimeZoneInformation::PosixUTC()
{
    return CPQTimeZoneInformation(tzd_dupzone(HeldPosixUtc()), Adopt{});
}
