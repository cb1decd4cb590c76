#pragma once
// A lock file that is alive exactly while some process holds an exclusive
// flock on it. The holder removes the file while it still holds the lock;
// anybody may remove a file whose lock can be taken (its holder is gone).
// A holder checks after locking that the name still leads to the file it
// locked, so a file removed in between is made again, never held unnamed.
#include <memory>
#include <string>

namespace varnis {

class HeldLockFile {
public:
    // Creates (or empties) the file and locks it; null with errno set when it
    // cannot be made, or when a living holder has it (EWOULDBLOCK).
    static std::unique_ptr<HeldLockFile> Create(const std::string& path);

    enum class Probe { Missing, Alive, Removed, NotRemoved };
    // Removes the file at `path` when nobody holds its lock.
    static Probe RemoveIfStale(const std::string& path);

    // Removes the file (while still locked) and releases the lock.
    ~HeldLockFile();
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    const std::string& Path() const { return m_strPath; }

private:
    HeldLockFile(std::string path, int fd) : m_strPath(std::move(path)), m_fd(fd) {}

    std::string m_strPath;
    int m_fd;
};

} // namespace varnis
