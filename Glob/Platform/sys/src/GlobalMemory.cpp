#include "platform/sys/GlobalMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_GLOBALMEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_GLOBALMEM_ASAN 1
#endif
#endif
#ifdef ZEL_GLOBALMEM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sys {
namespace {

// Growth beyond the reserve takes up to this much more than asked for, so
// that a block grown in small steps is rarely copied. The size reported for
// the block is always the size asked for.
constexpr std::size_t kMaxReserveStep = std::size_t(1) << 20;

struct Block {
    unsigned char* data = nullptr; // malloc'd, `reserve` bytes, at least one
    std::size_t size = 0;
    std::size_t reserve = 0;
    unsigned locks = 0;
};

// The bytes between size and reserve are not part of the block: under the
// address sanitizer they are marked so that a touch is reported.
void HideSpare(const Block& b)
{
#ifdef ZEL_GLOBALMEM_ASAN
    ASAN_POISON_MEMORY_REGION(b.data + b.size, b.reserve - b.size);
#else
    (void)b;
#endif
}

void ShowAll(const Block& b)
{
#ifdef ZEL_GLOBALMEM_ASAN
    ASAN_UNPOISON_MEMORY_REGION(b.data, b.reserve);
#else
    (void)b;
#endif
}

// Every live block, so that a stale or foreign handle is refused instead of
// touched. A handle is the address of its Block.
struct Registry {
    std::mutex mutex;
    std::unordered_set<Block*> blocks;
    std::function<bool(std::size_t)> failHook;
    // Set while failHook is not empty: spares a lock when there is none.
    std::atomic<bool> hooked{false};

    Block* Find(void* hMem)
    {
        auto it = blocks.find(static_cast<Block*>(hMem));
        return it == blocks.end() ? nullptr : *it;
    }
};

// Never destroyed: buffers with static storage may free their blocks after
// the registry would otherwise be gone.
Registry& TheRegistry()
{
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const registry = ::new (storage) Registry();
    return *registry;
}

bool ShouldFail(std::size_t size)
{
    // More than any allocation can hold (refused alike with or without a
    // sanitizer's allocator).
    if (size > static_cast<std::size_t>(PTRDIFF_MAX))
        return true;
    Registry& r = TheRegistry();
    if (!r.hooked.load(std::memory_order_acquire))
        return false;
    std::function<bool(std::size_t)> hook;
    {
        std::lock_guard lock(r.mutex);
        hook = r.failHook;
    }
    return hook && hook(size);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Gives `b` the size `size`: bytes added at the end are zero. Growth past
// the reserve reserves more; shrinking gives the rest back. False (block
// unchanged) without memory. Called with the registry locked, with a size
// of at most PTRDIFF_MAX.
bool Resize(Block& b, std::size_t size)
{
    if (size > b.size && size <= b.reserve) {
#ifdef ZEL_GLOBALMEM_ASAN
        ASAN_UNPOISON_MEMORY_REGION(b.data + b.size, size - b.size);
#endif
        std::memset(b.data + b.size, 0, size - b.size);
        b.size = size;
        return true;
    }
    std::size_t reserve = size;
    if (size > b.size) {
        const std::size_t extra = std::min(size / 2, kMaxReserveStep);
        if (extra <= static_cast<std::size_t>(PTRDIFF_MAX) - size)
            reserve += extra;
    }
    ShowAll(b);
    auto* data = static_cast<unsigned char*>(std::realloc(b.data, reserve ? reserve : 1));
    if (!data && reserve > size) {
        reserve = size;
        data = static_cast<unsigned char*>(std::realloc(b.data, reserve ? reserve : 1));
    }
    if (!data) {
        HideSpare(b);
        return false;
    }
    if (size > b.size)
        std::memset(data + b.size, 0, size - b.size);
    b.data = data;
    b.size = size;
    b.reserve = reserve ? reserve : 1;
    HideSpare(b);
    return true;
}

} // namespace

void* GlobalAlloc(std::size_t size)
{
    if (ShouldFail(size))
        return nullptr;
    std::unique_ptr<unsigned char, FreeDeleter> data(
        static_cast<unsigned char*>(std::calloc(size ? size : 1, 1)));
    if (!data)
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    try {
        auto block = std::make_unique<Block>();
        block->size = size;
        block->reserve = size ? size : 1;
        r.blocks.insert(block.get());
        block->data = data.release();
        HideSpare(*block);
        return block.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// Resizes the block `hMem`; gives the handle, or with `locked` (the block must
// be locked) its data pointer. Nullptr when refused.
void* ReAlloc(void* hMem, std::size_t size, bool locked)
{
    if (ShouldFail(size))
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Block* b = r.Find(hMem);
    if (!b || (locked && b->locks == 0) || !Resize(*b, size))
        return nullptr;
    return locked ? static_cast<void*>(b->data) : b;
}

} // namespace

void* GlobalReAlloc(void* hMem, std::size_t size)
{
    return ReAlloc(hMem, size, false);
}

void* GlobalReAllocLocked(void* hMem, std::size_t size)
{
    return ReAlloc(hMem, size, true);
}

void* GlobalLock(void* hMem)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Block* b = r.Find(hMem);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

bool GlobalUnlock(void* hMem)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Block* b = r.Find(hMem);
    if (!b || b->locks == 0)
        return false;
    return --b->locks != 0;
}

unsigned GlobalLockCount(void* hMem)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Block* b = r.Find(hMem);
    return b ? b->locks : 0;
}

std::size_t GlobalSize(void* hMem)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Block* b = r.Find(hMem);
    return b ? b->size : 0;
}

void* GlobalFree(void* hMem)
{
    Registry& r = TheRegistry();
    std::unique_ptr<Block> owned;
    {
        std::lock_guard lock(r.mutex);
        Block* b = r.Find(hMem);
        if (!b)
            return hMem;
        r.blocks.erase(b);
        owned.reset(b);
    }
    ShowAll(*owned);
    std::free(owned->data);
    return nullptr;
}

void SetGlobalAllocFailHook(std::function<bool(std::size_t)> hook)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.failHook = std::move(hook);
    r.hooked.store(static_cast<bool>(r.failHook), std::memory_order_release);
}

} // namespace sys
