/*
 * Wraps a CFile with locks between processes and turns its errors into CVarnisException. Open runs
 * TryOpen to open the file and take a flock lock, then Finish to confirm and, if asked, empty it,
 * and waits in rising pauses while others hold the lock. m_eLock records the lock held and
 * m_OpenId caches the open file's identity; both must be reset with the descriptor.
 * CVarnisFolderLock applies the same locking and waiting to a folder, without a CFile.
 */
#include "Varnis/VarnisFile.h"

#include "Varnis/VarnisException.h"

#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

bool IsRead(unsigned int flags)
{
    // The low two bits hold the access mode; anything but plain reading is treated as writing.
    return (flags & 3) == CFile::modeRead;
}

// A flock call, repeated when a signal cut it short; errno after a failure.
int FlockOf(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Waits up to `ms` for `take` to hold. On the system clock it looks
// after 20 us, then twice as long each time up to 1 ms: a waiter gets in
// within a look of the holder leaving, also beside a writer whose batches
// follow one another closely. On another clock (tests) one pause and a look.
bool WaitInShortSteps(uint32_t ms, const std::function<bool()>& take)
{
    sys::Clock& clock = sys::GetClock();
    // The short sleeps below use real time and would ignore a substituted clock, so such a clock
    // does its own waiting.
    if (!dynamic_cast<sys::SystemClock*>(&clock))
        return clock.SleepUntil(ms, take);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto step = std::chrono::microseconds(20);; step = std::min(step * 2, std::chrono::microseconds(1000))) {
        // Looks before checking the time, so `take` runs at least once even for 0 ms, and once
        // more after the last sleep.
        if (take())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // The last sleep is cut to the time left, so the wait does not overrun by a full step.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, end - now));
    }
}

// Device and inode together identify a file, whatever path led to it.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Open's attempts and pauses: 148 680 ms in all.
constexpr uint32_t kOpenWaitMs = CVarnisFile::kOpenAttempts * CVarnisFile::kFirstPauseMs +
                                 CVarnisFile::kOpenAttempts * (CVarnisFile::kOpenAttempts - 1) / 2;

} // namespace

void CVarnisFile::ThrowException(const std::string& action) const
{
    CVarnisException::Throw(GetFilePath(), action);
}

void CVarnisFile::CheckHandle(const char* action) const
{
    const int h = m_file.GetHandle();
    // Descriptor 0 is refused as well as the null handle.
    if (h == CFile::hFileNull || h == 0)
        ThrowException(action);
}

// Runs `f` and rethrows a std::exception from it as a CVarnisException with the text `failed`. The
// handle check stands outside the try, so its own text `invalid` is kept. ThrowException has to
// throw, since no value is returned after it.
template <class F>
auto CVarnisFile::Call(const char* invalid, const char* failed, F&& f) -> decltype(f())
{
    if (invalid)
        CheckHandle(invalid);
    try {
        return f();
    } catch (const std::exception&) {
        ThrowException(failed);
    }
}

// Tries once, without waiting: shared for readers, exclusive for a writer. False means that
// somebody else holds a conflicting lock, with `error` set to a sharing violation; other failures
// throw.
bool CVarnisFile::TakeShareLock(bool read, CFileException& error)
{
    if (FlockOf(m_file.GetHandle(), (read ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
        return true;
    // Saved at once, because the calls that build the error could change errno.
    const int os = errno;
    error = CFileException(os == EWOULDBLOCK ? CFileException::sharingViolation : CFileException::OsErrorToCause(os),
                           os, m_file.GetFilePath());
    if (os != EWOULDBLOCK)
        CVarnisException::Throw(m_file.GetFilePath(), "Open failed");
    return false;
}

// One attempt. After an earlier conflict the file is still open, so just the lock is tried again.
CVarnisFile::Attempt CVarnisFile::TryOpen(const std::string& path, unsigned int flags, CFileException& error)
{
    const bool read = IsRead(flags);
    if (!m_file.IsOpen()) {
        // Open without cutting the file: the share lock comes first.
        unsigned int open = flags & ~0xF0u;
        // Emptying is put off to Finish, since cutting here would destroy content that another
        // process is still using under its lock.
        if ((flags & CFile::modeCreate) && !(flags & CFile::modeNoTruncate))
            open |= CFile::modeNoTruncate;
        open |= read ? CFile::shareDenyWrite : CFile::shareExclusive;
        if (!m_file.Open(path.c_str(), open, &error))
            return Attempt::Failed;
    }
    // The file stays open while Open waits: a wait ends with the lock taken.
    return TakeShareLock(read, error) ? Attempt::Opened : Attempt::Conflict;
}

// Completes an open once the lock is held, in a fixed order: identity, emptying, then m_eLock. On
// Conflict and Failed it leaves the file closed, which Open relies on.
CVarnisFile::Attempt CVarnisFile::Finish(const std::string& path, unsigned int flags, bool waited,
                                         CFileException& error)
{
    // Removed or replaced while this waited: the file at the path counts.
    struct stat open {};
    struct stat named {};
    // A lock belongs to the inode, not the path. After a wait, the path may name a new file, as
    // after an atomic replace, and the lock just won would then guard the old one.
    if (waited && (::fstat(m_file.GetHandle(), &open) != 0 || ::stat(path.c_str(), &named) != 0 ||
                   !SameFile(open, named))) {
        m_file.Abort();
        return Attempt::Conflict;
    }
    if ((flags & CFile::modeCreate) && !(flags & CFile::modeNoTruncate)) {
        try {
            // Safe from cutting under a reader, as the exclusive lock is already held.
            m_file.SetLength(0);
        } catch (const CFileException& e) {
            m_file.Abort();
            error = e;
            return Attempt::Failed;
        }
    }
    m_eLock = IsRead(flags) ? ShareLock::Readers : ShareLock::Writer;
    return Attempt::Opened;
}

bool CVarnisFile::Open(const std::string& path, unsigned int flags, CFileException* error)
{
    CFileException local(CFileException::none, -1);
    CFileException& err = error ? *error : local;
    const bool read = IsRead(flags);
    bool waited = false;
    // The cached identity belongs to the previous descriptor and would make IsAtPath compare
    // against the wrong file.
    m_OpenId.reset();
    // `n` counts the attempts and is at the same time the pause in ms that follows each conflict.
    for (unsigned n = kFirstPauseMs; n < kFirstPauseMs + kOpenAttempts; ++n) {
        Attempt a;
        try {
            a = TryOpen(path, flags, err);
            if (a == Attempt::Opened)
                a = Finish(path, flags, waited, err);
        } catch (const std::exception&) {
            // No half-opened file may survive an exception, or the next Open would find m_file
            // open and skip opening its own path.
            if (m_file.IsOpen())
                m_file.Abort();
            CVarnisException::Throw(path, "Open failed");
        }
        if (a == Attempt::Opened)
            return true;
        WriteErrorLog("Open failed", std::string(read ? "Read  = '" : "Write = '") +
                                         ExceptionMessage(err, 500) + "'");
        if (a == Attempt::Failed) { // only a sharing conflict is worth waiting for
            LogMsgLn("CVarnisFile: cannot open '%s': %s", path.c_str(), err.what());
            // Set after logging, which could change it; callers that get false can read the reason
            // from errno.
            errno = err.GetOsError() > 0 ? static_cast<int>(err.GetOsError()) : ETIMEDOUT;
            return false;
        }
        // From here on Finish has to compare the open file with the one at the path.
        waited = true;
        if (!m_file.IsOpen())
            continue; // replaced while this waited: opened again at once
        // 500, 501 ... 739 ms: 148 680 ms in all, each ended once the lock is had.
        CFileException look(CFileException::none, -1);
        try {
            // `look` takes the errors of the repeated tries, so `err` keeps what the attempt
            // itself reported. If Finish finds the file replaced, the loop goes on and opens the
            // new one.
            if (WaitInShortSteps(n, [&] { return TakeShareLock(read, look); }) &&
                Finish(path, flags, true, err) == Attempt::Opened)
                return true;
        } catch (const std::exception&) {
            if (m_file.IsOpen())
                m_file.Abort();
            CVarnisException::Throw(path, "Open failed");
        }
    }
    // After a timeout the file is still open without a lock, so it is closed before reporting.
    if (m_file.IsOpen())
        m_file.Abort();
    ReportException("Open TimeOut", err);
    WriteErrorLog("Open failed", "TimeOut");
    LogMsgLn("CVarnisFile: '%s' still in use after %u attempts", path.c_str(), kOpenAttempts);
    errno = err.GetOsError() > 0 ? static_cast<int>(err.GetOsError()) : ETIMEDOUT;
    return false;
}

// Turns a writer's lock into a readers' lock, letting other readers in while the file stays open.
// With a readers' lock already held there is nothing to do.
void CVarnisFile::Share()
{
    CheckHandle("invalid handle in Share");
    if (m_eLock == ShareLock::Readers)
        return;
    // Nobody else holds a lock beside the writer's: the change cannot wait.
    if (FlockOf(m_file.GetHandle(), LOCK_SH | LOCK_NB) != 0)
        ThrowException("Share failed");
    m_eLock = ShareLock::Readers;
}

// Takes the writer's lock on a file that is already open, waiting as long in all as Open does. It
// does not check that the file is still at its path; IsAtPath answers that.
bool CVarnisFile::Lock(bool* waited)
{
    CheckHandle("invalid handle in Lock");
    // Any lock held counts as success; a readers' lock is not raised to a writer's.
    if (m_eLock != ShareLock::None)
        return true;
    const int fd = m_file.GetHandle();
    auto take = [this, fd] {
        if (FlockOf(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            ThrowException("Lock failed");
        return false;
    };
    bool taken = take();
    // Only ever set to true, so the caller must start it as false.
    if (!taken && waited)
        *waited = true;
    if (!taken)
        taken = WaitInShortSteps(kOpenWaitMs, take);
    if (taken) {
        m_eLock = ShareLock::Writer;
        return true;
    }
    WriteErrorLog("Open failed", "TimeOut");
    LogMsgLn("CVarnisFile: '%s' still in use after %u ms", GetFilePath().c_str(), kOpenWaitMs);
    // Comes last because the logging before it may change errno.
    errno = ETIMEDOUT;
    return false;
}

void CVarnisFile::Unlock()
{
    CheckHandle("invalid handle in Unlock");
    if (m_eLock == ShareLock::None)
        return;
    // Cleared before the call, so even when unlocking fails the object no longer counts as holding
    // a lock.
    m_eLock = ShareLock::None;
    if (FlockOf(m_file.GetHandle(), LOCK_UN) != 0)
        ThrowException("Unlock failed");
}

// Fills `st` from the path and tells whether that is the file held open. False also covers a
// closed file and a path that is gone.
bool CVarnisFile::StatAtPath(struct stat& st) const
{
    if (!m_file.IsOpen())
        return false;
    // Fetched once per open. An inode number is not given to another file while a descriptor holds
    // it, so the cached pair stays right until Close or Open resets it.
    if (!m_OpenId) {
        struct stat open {};
        if (::fstat(m_file.GetHandle(), &open) != 0)
            return false;
        m_OpenId.emplace(open.st_dev, open.st_ino);
    }
    // The file at the path is the open one: the same inode, so linked.
    return ::stat(m_file.GetFilePath().c_str(), &st) == 0 && st.st_dev == m_OpenId->first &&
           st.st_ino == m_OpenId->second;
}

bool CVarnisFile::IsAtPath() const
{
    struct stat open {};
    return StatAtPath(open);
}

void CVarnisFile::Close()
{
    // State is cleared before the close, so it is reset even if closing throws.
    m_eLock = ShareLock::None;
    m_OpenId.reset();
    // Passes null for the handle text, so no handle check is made and closing an unopened file is
    // not refused here.
    Call(nullptr, "Close failed", [this] { m_file.Close(); }); // the lock goes with the descriptor
}

// The result has 32 bits: a file of 4 GiB and 5 bytes gives 5. GetLength64 returns the full
// length.
uint32_t CVarnisFile::GetLength()
{
    return Call("invalid handle in GetLenght", "GetLenght failed",
                [this] { return static_cast<uint32_t>(m_file.GetLength()); });
}

// The offset is signed and 32 bits wide, so one call moves at most 2 GiB; ReadAt and WriteAt take
// 64-bit offsets.
uint32_t CVarnisFile::Seek(int32_t offset, unsigned int from)
{
    return Call("invalid handle in Seek", "Seek failed",
                [&] { return static_cast<uint32_t>(m_file.Seek(offset, from)); });
}

uint32_t CVarnisFile::SeekToEnd()
{
    return Call("invalid handle in SeekToEnd", "SeekToEnd failed",
                [this] { return static_cast<uint32_t>(m_file.SeekToEnd()); });
}

uint32_t CVarnisFile::GetPosition()
{
    return Call("invalid handle in GetPosition", "GetPosition failed",
                [this] { return static_cast<uint32_t>(m_file.GetPosition()); });
}

// Does the same as Read; only the error texts differ.
uint32_t CVarnisFile::ReadHuge(void* buffer, uint32_t count)
{
    return Call("invalid handle in ReadHuge", "ReadHuge failed",
                [&] { return m_file.Read(buffer, count); });
}

void CVarnisFile::WriteHuge(const void* buffer, uint32_t count)
{
    Call("invalid handle in WriteHuge", "WriteHuge failed", [&] { m_file.Write(buffer, count); });
}

uint32_t CVarnisFile::Read(void* buffer, uint32_t count)
{
    return Call("invalid handle in Read", "Read failed", [&] { return m_file.Read(buffer, count); });
}

void CVarnisFile::Write(const void* buffer, uint32_t count)
{
    Call("invalid handle in Write", "Write failed", [&] { m_file.Write(buffer, count); });
}

void CVarnisFile::Flush()
{
    Call("invalid handle in Flush", "Flush failed", [this] { m_file.Flush(); });
}

// Reads at an absolute offset without moving the file position that Read and Seek use. Fewer bytes
// than `count` means the file ended there.
size_t CVarnisFile::ReadAt(void* buffer, size_t count, uint64_t offset)
{
    CheckHandle("invalid handle in ReadAt");
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, so the loop continues behind what has arrived: after
        // 300 of 1000 bytes it asks for 700 at offset + 300.
        const ssize_t n = ::pread(m_file.GetHandle(), p + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowException("ReadAt failed");
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// The writing counterpart of ReadAt, but it either writes everything or throws; earlier pieces may
// then already be in the file.
void CVarnisFile::WriteAt(const void* buffer, size_t count, uint64_t offset)
{
    CheckHandle("invalid handle in WriteAt");
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_file.GetHandle(), p + done, count - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is an error here too, since repeating a write that makes no progress might never end.
        if (n <= 0)
            ThrowException("WriteAt failed");
        done += static_cast<size_t>(n);
    }
}

uint64_t CVarnisFile::GetLength64()
{
    return Call("invalid handle in GetLenght", "GetLenght failed", [this] { return m_file.GetLength(); });
}

void CVarnisFile::SetLength(uint64_t length)
{
    Call("invalid handle in SetLength", "SetLength failed", [&] { m_file.SetLength(length); });
}

std::string CVarnisFile::GetFilePath() const
{
    return m_file.IsOpen() ? m_file.GetFilePath() : std::string();
}

namespace {

// The attribute is 0x10 for a folder plus 0x01 when the owner may not write, so a read-only folder
// gives 0x11.
bool StatusOf(const struct stat& st, const std::string& path, CFileStatus& status)
{
    status.m_ctime = st.st_ctime;
    status.m_mtime = st.st_mtime;
    status.m_atime = st.st_atime;
    status.m_size = st.st_size;
    status.m_attribute = static_cast<uint8_t>((S_ISDIR(st.st_mode) ? 0x10 : 0) |
                                              ((st.st_mode & S_IWUSR) ? 0 : 0x01));
    status.m_szFullName = path;
    return true;
}

} // namespace

bool CVarnisFile::GetStatus(CFileStatus& status)
{
    CheckHandle("invalid handle in GetStatus");
    struct stat st {};
    if (::fstat(m_file.GetHandle(), &st) != 0)
        ThrowException("GetStatus failed");
    return StatusOf(st, GetFilePath(), status);
}

bool CVarnisFile::GetStatus(const std::string& path, CFileStatus& status)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file is an ordinary answer, false; any other failure throws.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        CVarnisException::Throw(path, "GetStatus failed");
    }
    return StatusOf(st, path, status);
}

// Locks the folder that `path` names, dropping a lock held before. With `verify` the result is
// Locked only if the path still names that folder once the lock is had.
CVarnisFolderLock::Result CVarnisFolderLock::Lock(const std::string& path, bool exclusive, bool verify)
{
    Unlock();
    // One time budget covers all rounds: after 48680 ms spent on a folder that was then replaced,
    // the next round may wait 100000 ms more.
    const uint64_t start = sys::TickCount64();
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        // Opened anew in each round, because the path may name another folder by now.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return Result::NoFolder;
            CVarnisException::Throw(path, "Lock failed");
        }
        // Closes the descriptor itself before throwing, as m_fd does not own it yet and Unlock
        // would not find it.
        auto take = [fd, operation, &path] {
            if (FlockOf(fd, operation) == 0)
                return true;
            if (errno != EWOULDBLOCK) {
                ::close(fd);
                CVarnisException::Throw(path, "Lock failed");
            }
            return false;
        };
        const uint64_t waited = sys::TickCount64() - start;
        // The first try is made even when the time is used up, so a free folder is never reported
        // as timed out.
        const bool locked =
            take() || (waited < kOpenWaitMs && WaitInShortSteps(static_cast<uint32_t>(kOpenWaitMs - waited), take));
        if (!locked) {
            ::close(fd);
            WriteErrorLog("Open failed", "TimeOut");
            LogMsgLn("CVarnisFolderLock: '%s' still in use after %u ms", path.c_str(), kOpenWaitMs);
            return Result::TimedOut;
        }
        // Moved or deleted while this waited: the folder at the path counts.
        m_fd = fd;
        if (!verify || IsAt(path))
            return Result::Locked;
        Unlock();
    }
}

bool CVarnisFolderLock::IsAt(const std::string& path) const
{
    struct stat held {};
    struct stat named {};
    // A link count of 0 shows that the held folder was deleted; comparing the two inodes shows a
    // move or replacement.
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && held.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
           SameFile(held, named);
}

void CVarnisFolderLock::Unlock()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the descriptor
    // Marks the descriptor as gone, so a second Unlock does nothing and cannot close a number
    // reused elsewhere.
    m_fd = -1;
}
