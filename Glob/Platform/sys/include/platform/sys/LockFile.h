#pragma once
// An exclusive lock for writers of a file that is replaced by rename: flock()
// on a lock file beside it ("<path>.lock"). The lock file itself is never
// replaced, so every writer locks the same inode; a lock taken on the data
// file would be lost with the inode that the rename drops. The lock works
// between threads (each holder opens the lock file anew) and between
// processes, and ends with the process that holds it. The lock file stays
// when the lock is released (it holds no data) until RemoveUnheld takes it
// away; a holder checks that the lock it got is on the file still at the
// path, so a removal never lets two holders in.
#include <cstdint>
#include <string>

namespace sys {

class LockFile {
public:
    // Waits until the lock on `path` is held. Held() is false when the lock
    // file cannot be created or opened; Error() then gives the errno value.
    explicit LockFile(const std::string& path);
    // Tries for at most `waitMs` (on the monotonic clock); Held() is false
    // and Error() EWOULDBLOCK when another holder kept it all that time.
    LockFile(const std::string& path, uint32_t waitMs);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }

    // The lock file that guards `path`.
    static std::string PathFor(const std::string& path);
    // Whether some holder (another process, or another LockFile of this
    // one) has the lock on `path` now, found without taking it and without
    // making the lock file: a missing or unreadable lock file is not held.
    // For that instant the probe shares the lock, so a holder that takes it
    // must wait for it (as the constructor does), not merely try.
    static bool IsHeld(const std::string& path);
    // Removes the lock file of `path` when nobody holds the lock (also one
    // left by a process that died); true when it is gone.
    static bool RemoveUnheld(const std::string& path);

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace sys
