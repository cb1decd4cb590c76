/*
 * Wraps one POSIX descriptor and reports failures as CFileException, which carries a cause code,
 * the errno value and the path. Open sets the handle, the close-on-delete flag and the path
 * through Attach; Close and Abort reset all three. Operations on data, position and locks go
 * through CheckOpen first, so a closed object throws invalidFile, while Close, Abort and Flush on
 * one do nothing. Open itself returns false and fills an optional error object instead of
 * throwing.
 */
#include "Util/File.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string DescribeFailure(int cause, long osError, const std::string& fileName)
{
    std::string text = "file error " + std::to_string(cause);
    if (osError != 0)
        text += std::string(" (") + std::strerror(static_cast<int>(osError)) + ")";
    if (!fileName.empty())
        text += ": " + fileName;
    return text;
}

// A bit pattern that matches none of the three modes gives -1, so Open can refuse it before
// touching the file system.
int AccessFlags(unsigned int flags)
{
    switch (flags & 3u) {
    case CFile::modeRead:
        return O_RDONLY;
    case CFile::modeWrite:
        return O_WRONLY;
    case CFile::modeReadWrite:
        return O_RDWR;
    default:
        return -1;
    }
}

// The path is made absolute so that a later change of directory does not alter what it names.
// Normalising works on the text alone: /tmp/a/../b becomes /tmp/b even if a is a symbolic link.
std::string FullPath(const char* name)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(name, ec);
    return ec ? std::string(name) : p.lexically_normal().string();
}

// fcntl record lock on [position, position + count); false with errno set.
bool SetLock(int fd, short type, uint64_t position, uint64_t count)
{
    // Both values are cast to the signed off_t below; without this test a huge one would turn
    // negative and describe another range.
    if (position > static_cast<uint64_t>(LLONG_MAX) || count > static_cast<uint64_t>(LLONG_MAX)) {
        errno = EINVAL;
        return false;
    }
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(position);
    // A count of 0 reaches to the end of the file, however far it grows.
    fl.l_len = static_cast<off_t>(count);
    // These locks belong to the open file description, so a descriptor made by Duplicate shares
    // them. On a conflict the call returns at once instead of waiting.
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace

CFileException::CFileException(int cause, long osError, const std::string& fileName)
    : CException(DescribeFailure(cause, osError, fileName)), m_cause(cause), m_osError(osError),
      m_fileName(fileName)
{
}

int CFileException::OsErrorToCause(int osError)
{
    switch (osError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
    case ETXTBSY:
        return accessDenied;
    case EINVAL:
    case ESPIPE:
        return badSeek;
    case EIO:
        return hardIO;
    case EBUSY:
        return sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    default:
        return generic;
    }
}

void CFileException::ThrowOsError(int osError, const std::string& fileName)
{
    throw CFileException(OsErrorToCause(osError), osError, fileName);
}

// The handle is borrowed: the destructor leaves it open, though an explicit Close or Abort does
// close it.
CFile::CFile(int hFile) : m_hFile(hFile), m_bCloseOnDelete(false) {}

CFile::CFile(const char* name, unsigned int flags)
{
    CFileException error;
    if (!CFile::Open(name, flags, &error))
        throw error;
}

CFile::~CFile()
{
    // Abort ignores close errors, whereas Close can throw, which must not happen in a destructor.
    if (m_hFile != hFileNull && m_bCloseOnDelete)
        CFile::Abort();
}

bool CFile::Open(const char* name, unsigned int flags, CFileException* error)
{
    auto fail = [&](int cause, int osError) {
        if (error)
            *error = CFileException(cause, osError, name ? name : "");
        return false;
    };
    if (!name || !*name)
        return fail(CFileException::badPath, ENOENT);
    if (IsOpen())
        return fail(CFileException::generic, EBUSY);
    int oflags = AccessFlags(flags);
    if (oflags < 0)
        return fail(CFileException::generic, EINVAL);
    oflags |= O_CLOEXEC;
    if (flags & modeCreate)
        oflags |= (flags & modeNoTruncate) ? O_CREAT : (O_CREAT | O_TRUNC);
    int fd;
    do {
        fd = ::open(name, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(CFileException::OsErrorToCause(errno), errno);
    struct stat st {};
    // Linux lets a directory be opened for reading, so it has to be turned away here, after the
    // open.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(CFileException::accessDenied, EISDIR);
    }
    Attach(fd, FullPath(name));
    return true;
}

void CFile::Attach(int fd, const std::string& path)
{
    m_hFile = fd;
    m_bCloseOnDelete = true;
    m_strFileName = path;
}

void CFile::Close()
{
    if (m_hFile == hFileNull)
        return;
    // The members are reset before the descriptor is closed, so the object counts as closed even
    // when this throws; the saved name still goes into the exception.
    const int fd = m_hFile;
    const std::string name = std::move(m_strFileName);
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_strFileName.clear();
    // Linux releases the descriptor even when close reports an error.
    if (::close(fd) != 0 && errno != EINTR)
        CFileException::ThrowOsError(errno, name);
}

void CFile::Abort()
{
    if (m_hFile != hFileNull)
        ::close(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_strFileName.clear();
}

std::unique_ptr<CFile> CFile::Duplicate() const
{
    CheckOpen();
    // Both descriptors share one file position, so a seek or read through the copy moves the
    // original as well. Each is closed separately.
    const int fd = fcntl(m_hFile, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        Fail(errno);
    auto copy = std::make_unique<CFile>();
    copy->Attach(fd, m_strFileName);
    return copy;
}

uint64_t CFile::Seek(int64_t offset, unsigned int from)
{
    CheckOpen();
    int whence;
    switch (from) {
    case begin:
        whence = SEEK_SET;
        break;
    case current:
        whence = SEEK_CUR;
        break;
    case end:
        whence = SEEK_END;
        break;
    default:
        throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
    }
    const off_t pos = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (pos < 0)
        Fail(errno);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetPosition() const
{
    CheckOpen();
    const off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos < 0)
        Fail(errno);
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetLength() const
{
    CheckOpen();
    struct stat st {};
    if (fstat(m_hFile, &st) != 0)
        Fail(errno);
    return static_cast<uint64_t>(st.st_size);
}

void CFile::SetLength(uint64_t length)
{
    CheckOpen();
    if (length > static_cast<uint64_t>(LLONG_MAX))
        Fail(EFBIG);
    int rc;
    do {
        rc = ::ftruncate(m_hFile, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        Fail(errno);
}

unsigned int CFile::Read(void* buffer, unsigned int n)
{
    CheckOpen();
    if (n == 0)
        return 0;
    if (!buffer)
        Fail(EINVAL);
    auto* p = static_cast<char*>(buffer);
    unsigned int done = 0;
    // One read may return less than asked, for instance from a pipe, so the loop goes on until n
    // bytes or the end of file. A result below n therefore means the end was reached.
    while (done < n) {
        const ssize_t got = ::read(m_hFile, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        if (got == 0)
            break;
        done += static_cast<unsigned int>(got);
    }
    return done;
}

void CFile::Write(const void* buffer, unsigned int n)
{
    CheckOpen();
    if (n == 0)
        return;
    if (!buffer)
        Fail(EINVAL);
    const auto* p = static_cast<const char*>(buffer);
    unsigned int done = 0;
    while (done < n) {
        const ssize_t put = ::write(m_hFile, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        // Without this, a write that makes no progress would loop forever; it is reported as a
        // full disk.
        if (put == 0)
            Fail(ENOSPC);
        done += static_cast<unsigned int>(put);
    }
}

void CFile::LockRange(uint64_t position, uint64_t count)
{
    CheckOpen();
    if (!SetLock(m_hFile, F_WRLCK, position, count)) {
        const int err = errno;
        // OsErrorToCause would turn these into accessDenied and generic; lockViolation lets a
        // caller recognise a range locked elsewhere.
        if (err == EACCES || err == EAGAIN)
            throw CFileException(CFileException::lockViolation, err, m_strFileName);
        Fail(err);
    }
}

void CFile::UnlockRange(uint64_t position, uint64_t count)
{
    CheckOpen();
    if (!SetLock(m_hFile, F_UNLCK, position, count))
        Fail(errno);
}

void CFile::Flush()
{
    if (m_hFile == hFileNull)
        return;
    // fsync gives EINVAL for descriptors that cannot be synchronised, such as pipes, and that is
    // not counted as a failure.
    if (::fsync(m_hFile) != 0 && errno != EINVAL)
        Fail(errno);
}

std::string CFile::GetFileName() const
{
    const auto slash = m_strFileName.rfind('/');
    return slash == std::string::npos ? m_strFileName : m_strFileName.substr(slash + 1);
}

std::string CFile::GetFileTitle() const
{
    std::string name = GetFileName();
    const auto dot = name.rfind('.');
    // A dot in first place is part of the name: .profile stays whole, while a.tar.gz becomes
    // a.tar.
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string CFile::GetFilePath() const { return m_strFileName; }

void CFile::SetFilePath(const char* path) { m_strFileName = path ? path : ""; }

void CFile::Fail(int osError) const { CFileException::ThrowOsError(osError, m_strFileName); }

void CFile::CheckOpen() const
{
    if (m_hFile == hFileNull)
        throw CFileException(CFileException::invalidFile, EBADF, m_strFileName);
}
