#pragma once
// The application's devices, each under a 32-bit id that is unique among the
// devices held and the device folders ("DEV<id>") that exist on disk. The
// manager owns its devices.
#include "Tamro32/dev/TvDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TvDeviceMgr {
public:
    TvDeviceMgr() = default;
    virtual ~TvDeviceMgr();
    TvDeviceMgr(const TvDeviceMgr&) = delete;
    TvDeviceMgr& operator=(const TvDeviceMgr&) = delete;

    // Makes a device of the application's kind; its id.
    virtual uint32_t CreateDevice(const std::string& dir, uint32_t id) = 0;
    virtual std::string GetFileFilter() = 0;

    TvDevice* GetDevice(uint32_t id) const;
    // Deletes the device of `id`, if any.
    void DestroyDevice(uint32_t id);
    bool IsEmpty() const { return m_devices.empty(); }
    size_t GetCount() const { return m_devices.size(); }
    // A walk in id order, one position per manager; after the end (and for
    // an empty manager) null and 0.
    void GetFirstDevice(TvDevice*& device, uint32_t& id);
    void GetNextDevice(TvDevice*& device, uint32_t& id);

protected:
    // Under `id` when it is not 0 and free, else under a unique id (see
    // GetUniqueID); gives the id used. A device is added once.
    virtual uint32_t AddDevice(std::unique_ptr<TvDevice> device, const std::string& dir, uint32_t id);

private:
    // The largest id held plus 1, raised past every "<dir>/DEV<n>" that exists.
    uint32_t GetUniqueID(const std::string& dir) const;
    void Give(TvDevice*& device, uint32_t& id);

    std::map<uint32_t, std::unique_ptr<TvDevice>> m_devices;
    std::map<uint32_t, std::unique_ptr<TvDevice>>::const_iterator m_walk{};
    bool m_walking = false;
};
