#pragma once
// A fault record received from a Telquist fault recorder (R410, R4x0): the
// head block and the channel segments in the order they were completed. Each
// buffer wraps one movable global memory block (platform/sys/GlobalMemory.h).
#include <cstdint>
#include <memory>
#include <vector>

class CGlbMem;

#pragma pack(push, 1)

// Head of a segment; the entries follow it.
struct R4xySegmentTp {
    char type;          // the fault's type character; '2': events
    uint8_t channel;    // from 1
    int16_t sequence;   // within the channel, from 1
    uint32_t count;     // entries
};
static_assert(sizeof(R4xySegmentTp) == 8);

// One entry of an event segment.
struct R4xyEventTp {
    int32_t time;       // ms relative to the trigger
    int16_t micro;      // thousandths of a ms (R4x0; 0 for the R410)
    uint8_t state;
};
static_assert(sizeof(R4xyEventTp) == 7);

// Head block of an R410 fault.
struct R4xyHeadTp {
    uint8_t address;
    uint8_t valueH1;
    uint8_t dau;
    char type;          // '1'..'5'
    int16_t valueH4;
    uint32_t periodUs;
    int16_t preTrigger; // pre-trigger samples kept
    int16_t year;
    uint8_t month, day, hour, minute, second;
    int16_t milliseconds;
    uint8_t reserved[4];
    uint8_t bits;       // 8, 12, or 1 for events
};
static_assert(sizeof(R4xyHeadTp) == 26);

#pragma pack(pop)

class CR4xyDAUData {
public:
    // Bytes of a sample entry: the R410's 16-bit, the R4x0's 32-bit samples.
    static constexpr unsigned kR410SampleBytes = 2;
    static constexpr unsigned kR4x0SampleBytes = 4;

    CR4xyDAUData();
    virtual ~CR4xyDAUData();
    CR4xyDAUData(const CR4xyDAUData&) = delete;
    CR4xyDAUData& operator=(const CR4xyDAUData&) = delete;

    // Deletes the head data and every segment.
    void Recycle();

    // The head buffer, or null; it stays the record's.
    CGlbMem* GetHeadData();
    // Hands the head buffer to the caller; the record then holds none.
    std::unique_ptr<CGlbMem> DetachHeadData();

    int GetNrSegments() const;
    // Segment n (from 0), or null when out of range or detached; it stays the record's.
    CGlbMem* GetSegment(int n);
    // Hands segment n to the caller and leaves an empty slot; null when out of range.
    std::unique_ptr<CGlbMem> DetachSegment(int n);
    // Empties the array; buffers still held are deleted.
    void RemoveAllSegments();

    // Wraps the block `hMem` of `size` bytes (26 for the R410's head, 42 for
    // the R4x0's) as head data, replacing the old one. 0; 2 for a null block
    // or a size beyond the block; 0x101 when the wrapper cannot be made (the
    // caller then keeps and frees the block).
    uint32_t SetHeadData(void* hMem, unsigned long size);
    // Appends the segment in block `hMem`: 8 + count x 7 bytes for type '2',
    // else 8 + count x `sampleBytes` (2 or 4). 0; 2 for a null block, a sample
    // size other than 2 and 4, or a count the block does not hold; 0x101 when
    // the wrapper cannot be made. On an error the caller keeps and frees the block.
    uint32_t AddSegmentData(void* hMem, unsigned sampleBytes = kR410SampleBytes);

private:
    std::unique_ptr<CGlbMem> m_Head;
    std::vector<std::unique_ptr<CGlbMem>> m_Segments;
};
