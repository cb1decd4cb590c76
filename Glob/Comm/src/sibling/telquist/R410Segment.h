#pragma once
// The open segment of one channel while a fault is decoded: an
// R4xySegmentTp head and its entries on a movable global memory block that
// grows in fixed steps up to the maximum segment size.
#include "Comm/R4xyDAUData.h"

#include <cstddef>
#include <cstdint>

namespace TelquistInternas {

// Sizes of one kind of segment.
struct R410SegmentKind {
    unsigned entryBytes;    // 2 samples, 7 events
    size_t firstBytes;      // the block when opened
    size_t stepBytes;       // growth step
    uint32_t capacityUnit;  // the capacity is a multiple of it (1: any)
};

inline constexpr R410SegmentKind kR410SampleSegment{2, 26960 + 8, 26960, 13480};
inline constexpr R410SegmentKind kR410EventSegment{7, 512, 512, 1};

class R410Segment {
public:
    R410Segment() = default;
    ~R410Segment() { Free(); }
    R410Segment(const R410Segment&) = delete;
    R410Segment& operator=(const R410Segment&) = delete;

    // Opens an empty segment; false without memory.
    bool Open(const R410SegmentKind& kind, char type, uint8_t channel, int16_t sequence);
    bool IsOpen() const { return m_Handle != nullptr; }
    uint32_t Count() const { return m_Count; }
    bool Full() const { return m_Count >= m_Capacity; }
    size_t Size() const { return m_Size; }
    // Entry i (below the capacity).
    unsigned char* Entry(uint32_t i) { return m_Data + sizeof(R4xySegmentTp) + size_t{i} * m_Kind.entryBytes; }
    // Appends room for one entry and gives it (the segment must not be full).
    unsigned char* Append() { return Entry(m_Count++); }
    void SetCount(uint32_t n) { m_Count = n; }
    // Whether one more step stays below `maxBytes`.
    bool CanGrow(uint32_t maxBytes) const;
    // Grows by one step; false without memory (the segment stays as it was).
    bool Grow();
    // Writes the entry count into the head and hands the block out (the
    // caller owns it); the segment is then closed.
    void* Release();
    void Free();

private:
    void UpdateCapacity();

    R410SegmentKind m_Kind{};
    void* m_Handle = nullptr;
    unsigned char* m_Data = nullptr;
    size_t m_Size = 0;
    uint32_t m_Count = 0;
    uint32_t m_Capacity = 0;
};

} // namespace TelquistInternas
