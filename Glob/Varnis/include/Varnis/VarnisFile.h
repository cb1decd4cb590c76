#pragma once
// Every archive file is opened, read and written through CVarnisFile.
//
// Share rules between processes and between objects of one process, as flock
// on the open file: a reader (modeRead) takes a shared lock and keeps writers
// out, a writer (modeWrite, modeReadWrite) takes an exclusive lock and keeps
// everybody out. A writer that creates a file takes its lock before it cuts
// the file to length 0, so a reader never sees the cut while it holds the
// file. Whoever comes second waits in Open: 240 attempts with pauses of 500,
// 501 ... 739 ms on the process's clock (platform/sys/Clock.h), about 149 s.
// Only a sharing conflict is retried; any other failure (a missing file, no
// permission) ends Open at once. The file stays open while Open waits, and
// a pause ends with the lock taken as soon as the holder let go: the waiter
// looks for it in short steps (20 us growing to 1 ms). A file removed or
// replaced meanwhile is opened again at its path.
//
// Every other failure throws CVarnisException with the file's path and the
// operation's action text; the text is in the error log before it leaves.
#include "Util/File.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

struct stat;

struct CFileStatus {
    time_t m_ctime = 0; // status change (the nearest to a creation time)
    time_t m_mtime = 0;
    time_t m_atime = 0;
    int64_t m_size = 0;
    uint8_t m_attribute = 0; // 0x01 read-only, 0x10 folder
    std::string m_szFullName;
};

class CVarnisFile {
public:
    static constexpr unsigned kOpenAttempts = 240;
    static constexpr unsigned kFirstPauseMs = 500; // then one more per attempt

    CVarnisFile() = default;
    virtual ~CVarnisFile() = default;
    CVarnisFile(const CVarnisFile&) = delete;
    CVarnisFile& operator=(const CVarnisFile&) = delete;

    virtual int GetHandle() const { return m_file.GetHandle(); }
    virtual uint32_t GetLength();
    virtual bool GetStatus(CFileStatus& status);
    // Mode flags of CFile (modeRead, modeWrite, modeReadWrite, modeCreate,
    // modeNoTruncate); share flags are replaced by the rule above. False
    // after the last failed attempt, with the cause in `error` when given;
    // errno is then set (ETIMEDOUT when the system gave none).
    virtual bool Open(const std::string& path, unsigned int flags, CFileException* error = nullptr);
    // Releases the share lock and closes; nothing for a closed object.
    virtual void Close();
    // The share lock the open file holds.
    enum class ShareLock { None, Readers, Writer };
    ShareLock GetShareLock() const { return m_eLock; }
    // Turns the share lock of a file open for writing into a reader's:
    // readers come in, writers still wait.
    virtual void Share();
    // A file kept open between uses by a writer: Unlock gives up its share
    // lock (readers and other writers come in), Lock takes the writer's
    // lock again; nothing for a file that holds one. Lock waits for a
    // sharing conflict as long as Open does in all, looking in the same
    // short steps; `waited` (when given) is set when it did. False after
    // that (errno is then set). Other failures throw.
    virtual bool Lock(bool* waited = nullptr);
    virtual void Unlock();
    // The status of the file at the path when it is the open file; false
    // when the file is not open, or the path names another file (or none).
    bool StatAtPath(struct stat& st) const;
    // Whether the open file is still the one its path names: not removed,
    // not replaced by another file.
    bool IsAtPath() const;
    virtual uint32_t Seek(int32_t offset, unsigned int from);
    virtual uint32_t SeekToEnd();
    virtual uint32_t GetPosition();
    virtual uint32_t ReadHuge(void* buffer, uint32_t count);
    virtual void WriteHuge(const void* buffer, uint32_t count);
    // Fewer bytes only at the end of the file.
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void Write(const void* buffer, uint32_t count);
    // Writes the file's data through to the disk (fsync).
    virtual void Flush();
    // Positioned read and write at a 64-bit offset, each one system call
    // for the whole buffer (repeated only for what a call left over); the
    // file position stays. ReadAt gives fewer bytes only at the end of the file.
    virtual size_t ReadAt(void* buffer, size_t count, uint64_t offset);
    virtual void WriteAt(const void* buffer, size_t count, uint64_t offset);
    virtual uint64_t GetLength64();
    // Cuts or extends the file (new bytes read as zeros).
    virtual void SetLength(uint64_t length);
    // The full path of the last Open; empty before and after a close.
    virtual std::string GetFilePath() const;

    // Status of a file or folder by name; false when it does not exist.
    static bool GetStatus(const std::string& path, CFileStatus& status);

    // Throws CVarnisException for this file.
    [[noreturn]] void ThrowException(const std::string& action) const;

private:
    enum class Attempt { Opened, Conflict, Failed };
    // Opens the file unless it is open, and looks once for its share lock.
    Attempt TryOpen(const std::string& path, unsigned int flags, CFileException& error);
    // One look for the share lock; a failure other than a conflict throws.
    bool TakeShareLock(bool read, CFileException& error);
    // With the lock had: the file at the path after a wait, cut when asked.
    Attempt Finish(const std::string& path, unsigned int flags, bool waited, CFileException& error);
    void CheckHandle(const char* action) const;
    template <class F>
    auto Call(const char* invalid, const char* failed, F&& f) -> decltype(f());

    CFile m_file;
    ShareLock m_eLock = ShareLock::None;
    // The open file's device and inode, once StatAtPath looked: they stay
    // while it is open, and no other file has them meanwhile.
    mutable std::optional<std::pair<dev_t, ino_t>> m_OpenId;
};

// A lock on a measuring point's folder, flock on the folder itself: a
// writer holds it shared while it writes a batch, a removal or a clearing
// holds it exclusively while it deletes or moves the folder's files. So no
// batch is under way while its files go, and a writer that checks under the
// lock that its files are the ones at their paths writes where readers look.
// Waits look again in short steps, up to the bound of CVarnisFile::Open.
class CVarnisFolderLock {
public:
    enum class Result { Locked, NoFolder, TimedOut };
    CVarnisFolderLock() = default;
    ~CVarnisFolderLock() { Unlock(); }
    CVarnisFolderLock(const CVarnisFolderLock&) = delete;
    CVarnisFolderLock& operator=(const CVarnisFolderLock&) = delete;
    // Locks the folder that is at `path` once the lock is had (a folder
    // moved or deleted meanwhile is looked up again); without `verify` the
    // folder that was there when the wait began (a writer that finds its
    // files at their paths under it has the one at the path, as folders are
    // never moved back).
    Result Lock(const std::string& path, bool exclusive, bool verify = true);
    void Unlock();
    bool IsLocked() const { return m_fd >= 0; }
    // Whether the folder held is the one at `path`.
    bool IsAt(const std::string& path) const;

private:
    int m_fd = -1;
};

// Replaces the file at `path` as one step: `write` fills a temporary file in
// the same folder, which is flushed to disk and renamed over `path`; then the
// folder is flushed too. A reader sees the old content or the new one, never
// a mix, also when the writer dies at any moment. A new file gets the mode
// 0666 less the umask, a replaced one keeps its mode. Throws
// CVarnisException ("Replace failed") when a step fails; the old file is then
// unchanged and the temporary file removed. An exception from `write` leaves
// the same way. Writers of the same path must not run at once (the archive's
// write lock keeps them apart): the last rename wins.
void ReplaceFileAtomically(const std::string& path, const std::function<void(CVarnisFile&)>& write);
void ReplaceFileAtomically(const std::string& path, std::string_view content);
