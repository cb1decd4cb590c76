#pragma once
// Movable global memory blocks: a block is known by an opaque handle, its
// bytes are reached only while it is locked, and it may move when it is
// reallocated. A handle can be passed to another owner without copying.
#include <cstddef>
#include <functional>
#include <utility>

namespace sys {

// Allocates a zero-filled block of `size` bytes; nullptr on failure.
void* GlobalAlloc(std::size_t size);

// Resizes the block to `size` bytes; bytes added at the end are zero. The
// block may move (earlier pointers from GlobalLock are then invalid; its lock
// count is kept). Returns the handle (the same one), or nullptr on failure,
// in which case the old block and its contents stay valid.
void* GlobalReAlloc(void* hMem, std::size_t size);

// Resizes a block that is locked, as GlobalUnlock, GlobalReAlloc and
// GlobalLock in a row would, but in one step: returns the (maybe moved) data
// pointer; the lock count is kept. Nullptr on failure (also for an invalid or
// unlocked handle), in which case the block, its contents and its locks stay
// as they were.
void* GlobalReAllocLocked(void* hMem, std::size_t size);

// Counts one lock and returns the block's data pointer; nullptr for an
// invalid handle.
void* GlobalLock(void* hMem);

// Removes one lock. Returns true while the block is still locked afterwards
// (false when it is now unlocked, was not locked or the handle is invalid).
bool GlobalUnlock(void* hMem);

// Number of locks on the block; 0 for an invalid handle.
unsigned GlobalLockCount(void* hMem);

// Size of the block in bytes; 0 for an invalid handle.
std::size_t GlobalSize(void* hMem);

// Frees the block (locked or not). Returns nullptr on success, the handle
// when it is not a valid block.
void* GlobalFree(void* hMem);

// Test seam: while a hook is installed, GlobalAlloc and GlobalReAlloc ask it
// with the requested size before they allocate; when it answers true the
// call fails as if memory were exhausted. An empty function removes it.
void SetGlobalAllocFailHook(std::function<bool(std::size_t)> hook);

// Test seam: installs a fail hook for the life of the object.
class ScopedGlobalAllocFailHook {
public:
    explicit ScopedGlobalAllocFailHook(std::function<bool(std::size_t)> hook)
    {
        SetGlobalAllocFailHook(std::move(hook));
    }
    ~ScopedGlobalAllocFailHook() { SetGlobalAllocFailHook({}); }
    ScopedGlobalAllocFailHook(const ScopedGlobalAllocFailHook&) = delete;
    ScopedGlobalAllocFailHook& operator=(const ScopedGlobalAllocFailHook&) = delete;
};

} // namespace sys
