#include "platform/sys/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

namespace sys {
namespace {

struct Block {
    unsigned char* data = nullptr; // malloc'd, at least one byte
    std::size_t size = 0;
    unsigned locks = 0;
};

// Every live block, so that a stale or foreign handle is refused instead of
// touched. A handle is the address of its Block.
struct Registry {
    std::mutex mutex;
    std::unordered_set<Block*> blocks;
    std::function<bool(std::size_t)> failHook;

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
    std::function<bool(std::size_t)> hook;
    {
        std::lock_guard lock(TheRegistry().mutex);
        hook = TheRegistry().failHook;
    }
    return hook && hook(size);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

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
        r.blocks.insert(block.get());
        block->data = data.release();
        return block.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* GlobalReAlloc(void* hMem, std::size_t size)
{
    if (ShouldFail(size))
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Block* b = r.Find(hMem);
    if (!b)
        return nullptr;
    auto* data = static_cast<unsigned char*>(std::realloc(b->data, size ? size : 1));
    if (!data)
        return nullptr;
    if (size > b->size)
        std::memset(data + b->size, 0, size - b->size);
    b->data = data;
    b->size = size;
    return b;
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
    std::free(owned->data);
    return nullptr;
}

void SetGlobalAllocFailHook(std::function<bool(std::size_t)> hook)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.failHook = std::move(hook);
}

} // namespace sys
