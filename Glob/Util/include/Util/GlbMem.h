#pragma once
// Growable byte buffer on one movable global memory block. The block stays
// locked while the buffer holds it; it can be handed to another owner by its
// handle without copying. One thread uses a buffer at a time.
//
// Operations that grow the block may move it: a pointer from GetPtr is valid
// only until the next operation that changes the size.
#include <cstddef>

class CGlbMem {
public:
    // Empty buffer without a block.
    CGlbMem() noexcept = default;
    // Reserves `size` bytes (used size 0); 0 gives an empty buffer.
    // Throws std::bad_alloc when the block cannot be had.
    explicit CGlbMem(unsigned long size);
    // Adopts the block `hMem` as SetHndl does.
    CGlbMem(void* hMem, unsigned long size);
    virtual ~CGlbMem();

    CGlbMem(const CGlbMem&) = delete;
    CGlbMem& operator=(const CGlbMem&) = delete;

    // Sets the used size. Growing makes the new bytes zero; false (size
    // unchanged) when memory cannot be had. Shrinking gives back spare
    // capacity above 256 bytes.
    bool SetSize(unsigned long n);
    unsigned long GetSize() const { return size_; }
    // The contents; nullptr while the buffer has no block.
    unsigned char* GetPtr() { return ptr_; }
    const unsigned char* GetPtr() const { return ptr_; }

    // Appends `n` bytes from `p`, or `n` zero bytes when `p` is null. `p` may
    // point into this buffer. False (contents unchanged) without memory.
    bool AddTail(unsigned long n, const void* p);
    bool AddTail(const void* p, unsigned long n) { return AddTail(n, p); }
    // Appends the contents of `other` (may be this buffer); null appends nothing.
    bool AddTail(const CGlbMem* other);
    // Inserts `n` bytes from `p` (zeros when null) before the contents.
    bool InsertHead(unsigned long n, const void* p);
    bool InsertHead(const void* p, unsigned long n) { return InsertHead(n, p); }
    // Removes `n` bytes from the front; `n` >= size empties the contents but
    // keeps the block.
    void DeleteHead(unsigned long n);
    // Offset of the first occurrence of the `n` bytes at `p`, or -1 (also for
    // a null or empty pattern).
    int FindPattern(const void* p, unsigned long n) const;

    // Takes over the block, size and minimum extension of `from`, which is
    // left empty; this buffer's own block is freed.
    void Move(CGlbMem& from);
    // Frees the own block and adopts `hMem` with a used size of `size` (at
    // most the block's size). With a null handle or a size of 0 nothing is
    // adopted and the caller keeps the block. Throws std::bad_alloc when the
    // block cannot be locked.
    void SetHndl(void* hMem, unsigned long size);
    // Unlocks the block, hands its handle to the caller (who must free it or
    // pass it on) and empties the buffer. The used size is not carried by the
    // handle; read it before. Null without a block.
    void* GetHndlUnlockMemAndResetObj();

    void Recycle() { SetSize(0); }
    // Smallest growth step: capped at 16384, rounded up to a multiple of 16.
    void SetMinExtendSize(unsigned long n);

protected:
    // Allocates a new block of `n` bytes; only for a buffer without a block.
    bool Alloc(unsigned long n);
    // Capacity: the size of the block, 0 without one.
    unsigned long GetMaxSize() const;
    // Grows the block by `n` bytes or the minimum extension, the larger.
    bool Extend(unsigned long n);
    // Gives back the capacity above the used size; frees the block at size 0.
    // When the block cannot be shrunk, it is kept as it is.
    void ShrinkToFit();
    // Makes room for `n` bytes: zeroes the bytes behind the used size up to
    // `n` within the capacity and grows the block when `n` exceeds it.
    bool SetMaxSize(unsigned long n);

private:
    // Locks `hMem` and makes it the buffer's block; false when it cannot be locked.
    bool Attach(void* hMem);
    // Reallocates the locked block to `n` bytes. On failure logs
    // `allocFailLine` and keeps the old block; when the block cannot be
    // reached any more, also logs `lockFailLine`, frees it and empties the buffer.
    bool Resize(unsigned long n, const char* allocFailLine, const char* lockFailLine);
    // Extend and make room with the capacity `cap` already known.
    bool Grow(unsigned long n, unsigned long cap);
    bool MakeRoom(unsigned long n, unsigned long cap);
    // Unlocks and frees the block (if any) and empties the buffer.
    void Release();
    void ShrinkIfSpare();

    void* hMem_ = nullptr;
    unsigned char* ptr_ = nullptr;
    unsigned long size_ = 0;
    unsigned long minExtend_ = 0;
};
