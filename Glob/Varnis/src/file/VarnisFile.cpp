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

#include <memory>

namespace {

bool IsRead(unsigned int flags)
{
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

// A waiter's notice: a lock of its open file description on one byte far
// behind any data. These locks and flock's do not meet, so the notice
// tells a holder that somebody waits without standing in anybody's way.
constexpr off_t kNoticeByte = LLONG_MAX - 1;

struct flock NoticeRange(short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kNoticeByte;
    range.l_len = 1;
    return range;
}

bool SetNotice(int fd, short type)
{
    struct flock range = NoticeRange(type);
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
        return true;
    // A file open for writing only takes no read lock; a second waiter's
    // write lock cannot be had, but one notice is all a holder looks for.
    range = NoticeRange(F_WRLCK);
    return type == F_RDLCK && errno == EBADF && ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// The notice of a waiter in Open, on a descriptor of its own (Open closes
// the file between attempts); it also looks whether the file is free.
class OpenNotice {
public:
    OpenNotice(const std::string& path, bool read)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), m_nLock(read ? LOCK_SH : LOCK_EX)
    {
        if (m_fd >= 0)
            SetNotice(m_fd, F_RDLCK);
    }
    ~OpenNotice()
    {
        if (m_fd >= 0)
            ::close(m_fd); // the notice goes with it
    }
    OpenNotice(const OpenNotice&) = delete;
    OpenNotice& operator=(const OpenNotice&) = delete;

    bool FileIsFree() const
    {
        if (m_fd < 0 || FlockOf(m_fd, m_nLock | LOCK_NB) != 0)
            return false;
        FlockOf(m_fd, LOCK_UN);
        return true;
    }

private:
    int m_fd;
    int m_nLock;
};

} // namespace

void CVarnisFile::ThrowException(const std::string& action) const
{
    CVarnisException::Throw(GetFilePath(), action);
}

void CVarnisFile::CheckHandle(const char* action) const
{
    const int h = m_file.GetHandle();
    if (h == CFile::hFileNull || h == 0)
        ThrowException(action);
}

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

CVarnisFile::Attempt CVarnisFile::TryOpen(const std::string& path, unsigned int flags,
                                          CFileException& error)
{
    const bool read = IsRead(flags);
    const bool truncate = (flags & CFile::modeCreate) && !(flags & CFile::modeNoTruncate);
    // Open without cutting the file: the share lock comes first.
    unsigned int open = flags & ~0xF0u;
    if (truncate)
        open |= CFile::modeNoTruncate;
    open |= read ? CFile::shareDenyWrite : CFile::shareExclusive;
    if (!m_file.Open(path.c_str(), open, &error))
        return Attempt::Failed;
    int rc;
    do {
        rc = ::flock(m_file.GetHandle(), (read ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int os = errno;
        m_file.Abort();
        error = CFileException(os == EWOULDBLOCK ? CFileException::sharingViolation
                                                 : CFileException::OsErrorToCause(os),
                               os, path);
        return os == EWOULDBLOCK ? Attempt::Conflict : Attempt::Failed;
    }
    if (truncate) {
        try {
            m_file.SetLength(0);
        } catch (const CFileException& e) {
            m_file.Abort();
            error = e;
            return Attempt::Failed;
        }
    }
    return Attempt::Opened;
}

bool CVarnisFile::Open(const std::string& path, unsigned int flags, CFileException* error)
{
    CFileException local(CFileException::none, -1);
    CFileException& err = error ? *error : local;
    const bool read = IsRead(flags);
    std::unique_ptr<OpenNotice> notice; // from the first conflict on
    for (unsigned n = kFirstPauseMs; n < kFirstPauseMs + kOpenAttempts; ++n) {
        Attempt a;
        try {
            a = TryOpen(path, flags, err);
        } catch (const std::exception&) {
            CVarnisException::Throw(path, "Open failed");
        }
        if (a == Attempt::Opened) {
            m_eLock = read ? ShareLock::Readers : ShareLock::Writer;
            return true;
        }
        WriteErrorLog("Open failed", std::string(read ? "Read  = '" : "Write = '") +
                                         ExceptionMessage(err, 500) + "'");
        if (a == Attempt::Failed) { // only a sharing conflict is worth waiting for
            LogMsgLn("CVarnisFile: cannot open '%s': %s", path.c_str(), err.what());
            errno = err.GetOsError() > 0 ? static_cast<int>(err.GetOsError()) : ETIMEDOUT;
            return false;
        }
        if (!notice)
            notice = std::make_unique<OpenNotice>(path, read);
        // 500, 501 ... 739 ms: 148 680 ms in all, each ended once the file is free.
        sys::GetClock().SleepUntil(n, [&notice] { return notice->FileIsFree(); });
    }
    ReportException("Open TimeOut", err);
    WriteErrorLog("Open failed", "TimeOut");
    LogMsgLn("CVarnisFile: '%s' still in use after %u attempts", path.c_str(), kOpenAttempts);
    errno = err.GetOsError() > 0 ? static_cast<int>(err.GetOsError()) : ETIMEDOUT;
    return false;
}

namespace {

// Lock's pause before attempt `n`: 1, 2, 4 ... 256 ms, then Open's pauses.
constexpr unsigned kShortPauses = 9;
unsigned LockPauseMs(unsigned n)
{
    return n < kShortPauses ? 1u << n : CVarnisFile::kFirstPauseMs + (n - kShortPauses);
}

} // namespace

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

bool CVarnisFile::Lock(bool* waited, bool yield)
{
    CheckHandle("invalid handle in Lock");
    if (m_eLock != ShareLock::None)
        return true;
    const int fd = m_file.GetHandle();
    // Whoever waits for the file goes first.
    auto take = [this, fd, yield] {
        if (yield && SomeoneWaits())
            return false;
        if (FlockOf(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            ThrowException("Lock failed");
        return false;
    };
    // The notice lasts while this call waits, also when a look throws.
    struct Notice {
        int fd;
        bool set = false;
        ~Notice()
        {
            if (set)
                SetNotice(fd, F_UNLCK);
        }
    } notice{fd};
    for (unsigned n = 0; n < kShortPauses + kOpenAttempts; ++n) {
        bool taken = n == 0 && take();
        if (!taken) {
            if (waited)
                *waited = true;
            if (!notice.set)
                notice.set = SetNotice(fd, F_RDLCK);
            taken = sys::GetClock().SleepUntil(LockPauseMs(n), take);
        }
        if (taken) {
            m_eLock = ShareLock::Writer;
            return true;
        }
    }
    WriteErrorLog("Open failed", "TimeOut");
    LogMsgLn("CVarnisFile: '%s' still in use after %u attempts", GetFilePath().c_str(),
             kShortPauses + kOpenAttempts);
    errno = ETIMEDOUT;
    return false;
}

bool CVarnisFile::SomeoneWaits() const
{
    if (!m_file.IsOpen())
        return false;
    struct flock range = NoticeRange(F_WRLCK);
    return ::fcntl(m_file.GetHandle(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

bool CVarnisFile::HasLink() const
{
    struct statx sx {};
    return m_file.IsOpen() && ::statx(m_file.GetHandle(), "", AT_EMPTY_PATH, STATX_NLINK, &sx) == 0 &&
           sx.stx_nlink > 0;
}

bool CVarnisFile::StatLinked(struct stat& st) const
{
    return m_file.IsOpen() && ::fstat(m_file.GetHandle(), &st) == 0 && st.st_nlink > 0;
}

void CVarnisFile::Unlock()
{
    CheckHandle("invalid handle in Unlock");
    if (m_eLock == ShareLock::None)
        return;
    m_eLock = ShareLock::None;
    if (FlockOf(m_file.GetHandle(), LOCK_UN) != 0)
        ThrowException("Unlock failed");
}

bool CVarnisFile::IsAtPath() const
{
    struct stat open {};
    struct stat named {};
    if (!m_file.IsOpen() || ::fstat(m_file.GetHandle(), &open) != 0 || open.st_nlink == 0)
        return false;
    return ::stat(m_file.GetFilePath().c_str(), &named) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

void CVarnisFile::Close()
{
    m_eLock = ShareLock::None;
    Call(nullptr, "Close failed", [this] { m_file.Close(); }); // the lock goes with the descriptor
}

uint32_t CVarnisFile::GetLength()
{
    return Call("invalid handle in GetLenght", "GetLenght failed",
                [this] { return static_cast<uint32_t>(m_file.GetLength()); });
}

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

size_t CVarnisFile::ReadAt(void* buffer, size_t count, uint64_t offset)
{
    CheckHandle("invalid handle in ReadAt");
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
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
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        CVarnisException::Throw(path, "GetStatus failed");
    }
    return StatusOf(st, path, status);
}
