/*
 * Owns devices under numeric ids and hands them out one at a time through a single walk stored in
 * the object. GetFirstDevice starts that walk, GetNextDevice continues it, and the end is reported
 * as a null device with id 0.
 */
#include "Tamro32/dev/TvDeviceMgr.h"

#include <sys/stat.h>

namespace {

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a dangling link still counts as a taken name.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TvDeviceMgr::~TvDeviceMgr() = default;

uint32_t TvDeviceMgr::AddDevice(std::unique_ptr<TvDevice> device, const std::string& dir,
                                uint32_t id)
{
    if (id == 0 || m_devices.count(id))
        id = GetUniqueID(dir);
    m_devices[id] = std::move(device);
    m_walking = false; // a new entry ends a walk
    return id;
}

uint32_t TvDeviceMgr::GetUniqueID(const std::string& dir) const
{
    // Gaps are not reused: with ids 3 and 7 held the search starts at 8, and moves to 9 if DEV8
    // exists in the directory.
    uint32_t n = m_devices.empty() ? 1 : m_devices.rbegin()->first + 1;
    while (n != 0 && Exists(dir + "/DEV" + std::to_string(n)))
        ++n;
    return n;
}

TvDevice* TvDeviceMgr::GetDevice(uint32_t id) const
{
    auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : it->second.get();
}

void TvDeviceMgr::DestroyDevice(uint32_t id)
{
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return;
    if (m_walking && m_walk == it)
        ++m_walk; // the walk goes on behind the device that goes
    m_devices.erase(it);
}

void TvDeviceMgr::Give(TvDevice*& device, uint32_t& id)
{
    if (!m_walking || m_walk == m_devices.end()) {
        m_walking = false;
        device = nullptr;
        id = 0;
        return;
    }
    device = m_walk->second.get();
    id = m_walk->first;
    ++m_walk;
}

void TvDeviceMgr::GetFirstDevice(TvDevice*& device, uint32_t& id)
{
    m_walk = m_devices.begin();
    m_walking = true;
    Give(device, id);
}

void TvDeviceMgr::GetNextDevice(TvDevice*& device, uint32_t& id)
{
    Give(device, id);
}
