#pragma once
// A named shared-memory segment of the current user (mode 0600) with a robust
// process-shared mutex in front of its data. A fresh segment is filled by the
// creator's init function before any other process can open it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace sys {

class SharedSegment {
public:
    // Opens segment `name` (a plain name, no "/"), creating it with `size`
    // zero bytes and running `init` on them when it does not exist yet.
    // Gives null and fills `error` when the segment cannot be had, also when
    // an existing one belongs to another user or is open to others.
    static std::unique_ptr<SharedSegment> Open(const std::string& name, std::size_t size,
                                               const std::function<void(void*)>& init,
                                               std::string* error = nullptr);
    // Removes the name; processes that have it open keep their mapping.
    static bool Unlink(const std::string& name);

    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    void* Data() const;
    std::size_t Size() const { return size_; }

    // The mutex; a lock whose holder died is taken over (the data may be half
    // written, callers keep it consistent record by record).
    void Lock();
    void Unlock();

private:
    SharedSegment(void* base, std::size_t mapped, std::size_t size);
    void* base_;
    std::size_t mapped_;
    std::size_t size_;
};

// Holds the segment's mutex for a scope.
class SharedSegmentLock {
public:
    explicit SharedSegmentLock(SharedSegment& s) : s_(s) { s_.Lock(); }
    ~SharedSegmentLock() { s_.Unlock(); }
    SharedSegmentLock(const SharedSegmentLock&) = delete;
    SharedSegmentLock& operator=(const SharedSegmentLock&) = delete;

private:
    SharedSegment& s_;
};

} // namespace sys
