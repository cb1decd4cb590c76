/*
 * Collects the numbered blocks of a file transfer, with a copy of the data in a buffer for each
 * block number.
 */
#include "KorQDev/connection/FiletransferSegments.h"

#include <new>

bool FiletransferSegments::AddBlock(uint16_t block, const void* data, unsigned long length)
{
    try {
        auto buffer = std::make_unique<CGlbMem>();
        if (!buffer->AddTail(length, data))
            return false;
        // Stored just after the data has been added, so a failed AddTail leaves an earlier block
        // of that number in place; success replaces it.
        m_Blocks[block] = std::move(buffer);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The map keeps ownership; the pointer ends when the block is replaced. An unknown number gives
// null.
const CGlbMem* FiletransferSegments::GetBlock(uint16_t block) const
{
    auto found = m_Blocks.find(block);
    return found == m_Blocks.end() ? nullptr : found->second.get();
}
