/*
 * Holds the parts of a fault record: one head block and a list of segment blocks, each in a
 * CGlbMem around a global memory handle. SetHeadData and AddSegmentData check a block's size
 * before wrapping it and change nothing stored when they fail. The Get methods lend a pointer that
 * the object still owns, while the Detach methods hand ownership to the caller.
 */
#include "Comm/R4xyDAUData.h"

#include "Comm/CommResults.h"
#include "Util/GlbMem.h"
#include "platform/sys/GlobalMemory.h"

#include <cstring>
#include <new>

using namespace comm;

namespace {

// A buffer wrapping the block; null when the wrapper cannot be made.
std::unique_ptr<CGlbMem> Wrap(void* hMem, unsigned long size)
{
    try {
        auto mem = std::make_unique<CGlbMem>();
        mem->SetHndl(hMem, size);
        // A size that differs means the handle was not taken over as asked; the wrapper is reset
        // before it is destroyed.
        if (mem->GetSize() == size)
            return mem;
        mem->GetHndlUnlockMemAndResetObj();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

CR4xyDAUData::CR4xyDAUData() = default;

CR4xyDAUData::~CR4xyDAUData() { Recycle(); }

void CR4xyDAUData::Recycle()
{
    m_Head.reset();
    m_Segments.clear();
}

CGlbMem* CR4xyDAUData::GetHeadData() { return m_Head.get(); }

std::unique_ptr<CGlbMem> CR4xyDAUData::DetachHeadData() { return std::move(m_Head); }

int CR4xyDAUData::GetNrSegments() const { return static_cast<int>(m_Segments.size()); }

CGlbMem* CR4xyDAUData::GetSegment(int n)
{
    if (n < 0 || n >= GetNrSegments())
        return nullptr;
    return m_Segments[static_cast<size_t>(n)].get();
}

std::unique_ptr<CGlbMem> CR4xyDAUData::DetachSegment(int n)
{
    if (n < 0 || n >= GetNrSegments())
        return nullptr;
    // The slot stays in the list as null, so the count and the indexes of the other segments do
    // not change, and GetSegment(n) gives null from then on.
    return std::move(m_Segments[static_cast<size_t>(n)]);
}

void CR4xyDAUData::RemoveAllSegments() { m_Segments.clear(); }

uint32_t CR4xyDAUData::SetHeadData(void* hMem, unsigned long size)
{
    if (hMem == nullptr || size == 0 || size > sys::GlobalSize(hMem))
        return kErrParam;
    auto mem = Wrap(hMem, size);
    if (!mem)
        return kErrNoMemory;
    m_Head = std::move(mem);
    return 0;
}

uint32_t CR4xyDAUData::AddSegmentData(void* hMem, unsigned sampleBytes)
{
    if (hMem == nullptr || (sampleBytes != kR410SampleBytes && sampleBytes != kR4x0SampleBytes))
        return kErrParam;
    const size_t block = sys::GlobalSize(hMem);
    if (block < sizeof(R4xySegmentTp))
        return kErrParam;
    const void* p = sys::GlobalLock(hMem);
    if (p == nullptr)
        return kErrParam;
    R4xySegmentTp head;
    std::memcpy(&head, p, sizeof head);
    sys::GlobalUnlock(hMem);
    // Segments of type '2' hold events, whose size does not depend on sampleBytes.
    const uint64_t entry = head.type == '2' ? sizeof(R4xyEventTp) : sampleBytes;
    // Computed in 64 bits so that a large count cannot wrap round and pass the test below. A count
    // of 0 leaves the bare head, which is accepted.
    const uint64_t size = sizeof(R4xySegmentTp) + uint64_t{head.count} * entry;
    if (size > block)
        return kErrParam;
    try {
        // Room is made before the handle is wrapped, so push_back cannot fail with the block
        // already in mem.
        m_Segments.reserve(m_Segments.size() + 1);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    auto mem = Wrap(hMem, static_cast<unsigned long>(size));
    if (!mem)
        return kErrNoMemory;
    m_Segments.push_back(std::move(mem));
    return 0;
}
