#pragma once
// A raw-data resource ("RCDATA") found through the resource chain (the
// application, then each library with its language library first). A
// missing resource gives size 0 and null data.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CRCDataResource {
public:
    // Only the id's low 16 bits count.
    explicit CRCDataResource(uint32_t id);
    // "#<number>" names the resource of that id; other names find nothing.
    explicit CRCDataResource(const std::string& name);

    const uint8_t* GetData() const { return m_data ? m_data->data() : nullptr; }
    uint32_t GetSize() const { return m_data ? static_cast<uint32_t>(m_data->size()) : 0; }
    // Releases the data.
    void Free() { m_data.reset(); }

private:
    void Find(uint32_t id);
    std::optional<std::vector<uint8_t>> m_data;
};
