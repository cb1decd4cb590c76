/*
 * Keeps a growable byte buffer in one global memory block that stays locked while the object owns
 * it. hMem_ and ptr_ are set and cleared together, size_ counts the bytes in use, and the capacity
 * is asked from the block itself. Adding goes through MakeRoom and Grow to Resize; removing may
 * end in ShrinkToFit. These steps can move or free the block, so a pointer into it must not be
 * used after a call that changes the size.
 */
#include "Util/GlbMem.h"

#include "Util/Log.h"
#include "platform/sys/GlobalMemory.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr unsigned long kMaxSpare = 256;
constexpr unsigned long kMaxMinExtend = 16384;

// A private copy of `n` bytes at `p` when they lie in [block, block + cap):
// growing the block would move them away under the caller.
class SourceGuard {
public:
    SourceGuard(const void* p, unsigned long n, const unsigned char* block, unsigned long cap)
        : src_(p)
    {
        auto s = reinterpret_cast<std::uintptr_t>(p);
        auto b = reinterpret_cast<std::uintptr_t>(block);
        // A source that only partly overlaps the block counts too. A null source needs no copy; it
        // makes CopyOrZero write zeros.
        if (!p || !block || s >= b + cap || s + n <= b)
            return;
        copy_.reset(new (std::nothrow) unsigned char[n]);
        if (copy_)
            std::memcpy(copy_.get(), p, n);
        src_ = copy_.get();
        failed_ = !copy_;
    }
    const void* Get() const { return src_; }
    bool Failed() const { return failed_; }

private:
    const void* src_;
    std::unique_ptr<unsigned char[]> copy_;
    bool failed_ = false;
};

void CopyOrZero(unsigned char* dst, const void* src, unsigned long n)
{
    if (src)
        std::memmove(dst, src, n);
    else
        std::memset(dst, 0, n);
}

} // namespace

CGlbMem::CGlbMem(unsigned long size)
{
    // Alloc only reserves: the new object has this capacity but size 0.
    if (size != 0 && !Alloc(size))
        throw std::bad_alloc();
}

CGlbMem::CGlbMem(void* hMem, unsigned long size)
{
    SetHndl(hMem, size);
}

CGlbMem::~CGlbMem()
{
    if (!hMem_)
        return;
    if (sys::GlobalUnlock(hMem_))
        LogMsgLn("CGlbMem::~CGlbMem - GlobalUnlock failed.");
    if (sys::GlobalFree(hMem_))
        LogMsgLn("CGlbMem::~CGlbMem - GlobalFree failed.");
}

bool CGlbMem::Attach(void* hMem)
{
    // The fields change only once the lock has succeeded, so Alloc can free the handle itself on
    // failure.
    auto* p = static_cast<unsigned char*>(sys::GlobalLock(hMem));
    if (!p)
        return false;
    hMem_ = hMem;
    ptr_ = p;
    return true;
}

void CGlbMem::Release()
{
    if (hMem_) {
        sys::GlobalUnlock(hMem_);
        sys::GlobalFree(hMem_);
    }
    hMem_ = nullptr;
    ptr_ = nullptr;
    size_ = 0;
}

bool CGlbMem::Alloc(unsigned long n)
{
    void* h = sys::GlobalAlloc(n);
    if (!h) {
        hMem_ = nullptr;
        ptr_ = nullptr;
        LogMsgLn("CGlbMem::Alloc - GlobalAlloc failed.");
        return false;
    }
    if (!Attach(h)) {
        LogMsgLn("CGlbMem::Alloc - GlobalLock failed.");
        sys::GlobalFree(h);
        return false;
    }
    size_ = 0;
    return true;
}

unsigned long CGlbMem::GetMaxSize() const
{
    return hMem_ ? sys::GlobalSize(hMem_) : 0;
}

bool CGlbMem::Resize(unsigned long n, const char* allocFailLine, const char* lockFailLine)
{
    // Unlock, reallocate and lock again in one step: the lock count stays 1.
    if (auto* p = static_cast<unsigned char*>(sys::GlobalReAllocLocked(hMem_, n))) {
        ptr_ = p;
        return true;
    }
    LogMsgLn("%s", allocFailLine);
    // After a failure the lock count tells the cases apart: nonzero means the old block and its
    // contents stay usable, zero ends in an empty object.
    if (sys::GlobalLockCount(hMem_) != 0)
        return false; // the old block is still ours and locked
    // A block we cannot reach is of no use; give it back.
    LogMsgLn("%s", lockFailLine);
    sys::GlobalFree(hMem_);
    hMem_ = nullptr;
    ptr_ = nullptr;
    size_ = 0;
    return false;
}

bool CGlbMem::Extend(unsigned long n)
{
    return Grow(n, GetMaxSize());
}

bool CGlbMem::Grow(unsigned long n, unsigned long cap)
{
    // n is the number of extra bytes. If 10 are missing at capacity 100 and minExtend_ is 64, the
    // block grows to 164.
    const unsigned long amount = std::max(n, minExtend_);
    if (!hMem_)
        return Alloc(amount);
    if (amount > ULONG_MAX - cap) {
        LogMsgLn("CGlbMem::Extend - GlobalAlloc failed.");
        return false;
    }
    return Resize(cap + amount, "CGlbMem::Extend - GlobalAlloc failed.",
                  "CGlbMem::Extend - GlobalLock failed.");
}

void CGlbMem::ShrinkToFit()
{
    if (!hMem_ || GetMaxSize() == 0)
        return;
    // An empty object gives up its block entirely.
    if (size_ == 0) {
        Release();
        return;
    }
    // When the block cannot be shrunk it is kept with its contents; only the
    // spare stays.
    Resize(size_, "CGlbMem::ShrinkToFit - Failed to shrink memory object.",
           "CGlbMem::ShrinkToFit - Failed to shrink memory object.");
}

void CGlbMem::ShrinkIfSpare()
{
    // At capacity 1000 a size of 744 leaves 256 spare and stays; 743 leaves 257 and shrinks.
    if (GetMaxSize() - size_ > kMaxSpare)
        ShrinkToFit();
}

bool CGlbMem::SetMaxSize(unsigned long n)
{
    return MakeRoom(n, GetMaxSize());
}

bool CGlbMem::MakeRoom(unsigned long n, unsigned long cap)
{
    // Bytes behind size_ may still hold removed data, so the stretch within the present block is
    // zeroed before it can become part of the contents.
    const unsigned long m = std::min(n, cap);
    if (size_ < m)
        std::memset(ptr_ + size_, 0, m - size_);
    if (n <= cap)
        return true;
    return Grow(n - cap, cap);
}

bool CGlbMem::SetSize(unsigned long n)
{
    if (n > size_) {
        if (!SetMaxSize(n))
            return false;
        size_ = n;
        return true;
    }
    size_ = n;
    ShrinkIfSpare();
    return true;
}

bool CGlbMem::AddTail(unsigned long n, const void* p)
{
    if (n == 0)
        return true;
    // Keeps size_ + n below from wrapping.
    if (n > ULONG_MAX - size_)
        return false;
    const unsigned long cap = GetMaxSize();
    SourceGuard src(p, n, ptr_, cap);
    if (src.Failed())
        return false;
    if (size_ + n > cap && !MakeRoom(size_ + n, cap))
        return false;
    CopyOrZero(ptr_ + size_, src.Get(), n);
    size_ += n;
    return true;
}

bool CGlbMem::AddTail(const CGlbMem* other)
{
    if (!other)
        return true;
    return AddTail(other->size_, other->ptr_);
}

bool CGlbMem::InsertHead(unsigned long n, const void* p)
{
    if (n == 0)
        return true;
    if (n > ULONG_MAX - size_)
        return false;
    const unsigned long cap = GetMaxSize();
    // The copy is needed even without growth: moving the contents up would change a source inside
    // this block before it is read.
    SourceGuard src(p, n, ptr_, cap);
    if (src.Failed())
        return false;
    if (size_ + n > cap && !MakeRoom(size_ + n, cap))
        return false;
    std::memmove(ptr_ + n, ptr_, size_);
    CopyOrZero(ptr_, src.Get(), n);
    size_ += n;
    return true;
}

void CGlbMem::DeleteHead(unsigned long n)
{
    if (n == 0)
        return;
    // Deleting everything keeps the block for reuse; only a partial delete checks the spare.
    if (n >= size_) {
        size_ = 0;
        return;
    }
    std::memmove(ptr_, ptr_ + n, size_ - n);
    size_ -= n;
    ShrinkIfSpare();
}

int CGlbMem::FindPattern(const void* p, unsigned long n) const
{
    if (!p || n == 0 || n > size_)
        return -1;
    const auto* pat = static_cast<const unsigned char*>(p);
    const unsigned char* begin = ptr_;
    const unsigned char* end = begin + size_;
    const unsigned char* hit = std::search(begin, end, pat, pat + n);
    return hit == end ? -1 : static_cast<int>(hit - begin);
}

void CGlbMem::Move(CGlbMem& from)
{
    // Release would free the very block that is to be taken over.
    if (&from == this)
        return;
    Release();
    hMem_ = from.hMem_;
    ptr_ = from.ptr_;
    size_ = from.size_;
    minExtend_ = from.minExtend_;
    from.hMem_ = nullptr;
    from.ptr_ = nullptr;
    from.size_ = 0;
}

void CGlbMem::SetHndl(void* hMem, unsigned long size)
{
    if (hMem && hMem == hMem_) {
        // Our own block: keep it, only the size changes.
        size_ = std::min(size, GetMaxSize());
        return;
    }
    Release();
    // A handle passed with size 0 is not taken over; it stays with the caller.
    if (!hMem || size == 0)
        return;
    // Locks held from outside are undone, with a bounded number of tries, so that the one taken by
    // Attach leaves the count at 1.
    const unsigned tries = sys::GlobalLockCount(hMem) + 10;
    for (unsigned i = 0; i < tries && sys::GlobalUnlock(hMem); ++i) {
    }
    if (!Attach(hMem))
        throw std::bad_alloc();
    size_ = std::min(size, GetMaxSize());
}

// The caller owns the handle from here on. The size is reset and not returned, so it must be read
// before this call.
void* CGlbMem::GetHndlUnlockMemAndResetObj()
{
    if (!hMem_)
        return nullptr;
    if (sys::GlobalUnlock(hMem_))
        LogMsgLn("CGlbMem::GetHndlUnlockMemAndResetObj - GlobalUnlock failed.");
    void* h = hMem_;
    hMem_ = nullptr;
    ptr_ = nullptr;
    size_ = 0;
    return h;
}

void CGlbMem::SetMinExtendSize(unsigned long n)
{
    // Limiting first keeps n + 15 from wrapping. 20 is rounded up to 32, 16 stays 16 and 0 stays
    // 0.
    n = std::min(n, kMaxMinExtend);
    minExtend_ = (n + 15) / 16 * 16;
}
