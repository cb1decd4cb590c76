#pragma once
// A small list of (type, id) pairs.
#include <cstdint>
#include <memory>
#include <vector>

class TvDeviceInfo {
public:
    TvDeviceInfo(uint32_t type = 0, uint32_t id = 0) : m_type(type), m_id(id) {}
    uint32_t GetType() const { return m_type; }
    uint32_t GetID() const { return m_id; }

private:
    uint32_t m_type;
    uint32_t m_id;
};

// Holds its infos; a sub-list gets copies of the infos it takes.
class TvDeviceList {
public:
    void Add(std::unique_ptr<TvDeviceInfo> info) { m_infos.push_back(std::move(info)); }
    bool IsEmpty() const { return m_infos.empty(); }
    size_t GetCount() const { return m_infos.size(); }
    // The walk: null for an empty list and after the end.
    TvDeviceInfo* GetFirst();
    TvDeviceInfo* GetNext();
    // Appends to `sub` a copy of every info of `type`.
    void GetTypedSubList(uint32_t type, TvDeviceList* sub);

private:
    std::vector<std::unique_ptr<TvDeviceInfo>> m_infos;
    size_t m_pos = 0;
};
