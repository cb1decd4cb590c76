#pragma once
// One segment of a device file being sent: its blocks by number (0 to 998).
#include "Util/GlbMem.h"

#include <cstdint>
#include <map>
#include <memory>

class FiletransferSegments {
public:
    // The most blocks a segment holds.
    static constexpr uint16_t kMaxBlocks = 999;

    // Keeps a copy of the block's `length` bytes under `block` (replacing one
    // of that number); false when its buffer cannot be made or filled.
    bool AddBlock(uint16_t block, const void* data, unsigned long length);
    // The block, or null.
    const CGlbMem* GetBlock(uint16_t block) const;
    size_t GetCount() const { return m_Blocks.size(); }

private:
    std::map<uint16_t, std::unique_ptr<CGlbMem>> m_Blocks;
};
