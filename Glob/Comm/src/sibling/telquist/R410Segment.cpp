/*
 * Manages the locked memory block behind one open segment. Open writes the head with a count of 0,
 * the entries are counted in m_Count alone, and Release puts that count into the block before
 * giving it away. Open and Free both go through Release, so a closed segment may be freed again.
 */
#include "sibling/telquist/R410Segment.h"

#include "platform/sys/GlobalMemory.h"

#include <cstring>

namespace TelquistInternas {

bool R410Segment::Open(const R410SegmentKind& kind, char type, uint8_t channel, int16_t sequence)
{
    Free();
    void* h = sys::GlobalAlloc(kind.firstBytes);
    if (h == nullptr)
        return false;
    auto* p = static_cast<unsigned char*>(sys::GlobalLock(h));
    if (p == nullptr) {
        sys::GlobalFree(h);
        return false;
    }
    m_Kind = kind;
    m_Handle = h;
    m_Data = p;
    m_Size = kind.firstBytes;
    m_Count = 0;
    const R4xySegmentTp head{type, channel, sequence, 0};
    std::memcpy(m_Data, &head, sizeof head);
    UpdateCapacity();
    return true;
}

void R410Segment::UpdateCapacity()
{
    const size_t entries = (m_Size - sizeof(R4xySegmentTp)) / m_Kind.entryBytes;
    m_Capacity = static_cast<uint32_t>(entries / m_Kind.capacityUnit * m_Kind.capacityUnit);
}

bool R410Segment::CanGrow(uint32_t maxBytes) const
{
    // The head is not charged to maxBytes, and signed 64-bit arithmetic keeps a maximum below one
    // step from wrapping. With an 8-byte head, size 26968 and step 26960, a maximum of 53920
    // refuses and 53921 allows.
    return static_cast<int64_t>(m_Size) <
           int64_t{maxBytes} - static_cast<int64_t>(m_Kind.stepBytes) + static_cast<int64_t>(sizeof(R4xySegmentTp));
}

bool R410Segment::Grow()
{
    void* p = sys::GlobalReAllocLocked(m_Handle, m_Size + m_Kind.stepBytes);
    if (p == nullptr)
        return false;
    // The block may have moved, so pointers from Entry or Append are stale now.
    m_Data = static_cast<unsigned char*>(p);
    m_Size += m_Kind.stepBytes;
    UpdateCapacity();
    return true;
}

void* R410Segment::Release()
{
    if (m_Handle == nullptr)
        return nullptr;
    std::memcpy(m_Data + offsetof(R4xySegmentTp, count), &m_Count, sizeof m_Count);
    while (sys::GlobalUnlock(m_Handle)) {
    }
    void* h = m_Handle;
    m_Handle = nullptr;
    m_Data = nullptr;
    m_Size = 0;
    m_Count = m_Capacity = 0;
    return h;
}

void R410Segment::Free()
{
    if (void* h = Release())
        sys::GlobalFree(h);
}

} // namespace TelquistInternas
