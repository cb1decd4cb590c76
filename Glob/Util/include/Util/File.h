#pragma once
// A binary file on a POSIX descriptor, with the open flags, operations and
// exception of the framework's file class. Failures of the file system raise
// CFileException; Open with an exception object reports them instead.
#include "Util/Exceptions.h"

#include <cstdint>
#include <memory>
#include <string>

class CFileException : public CException {
public:
    enum Cause : int {
        none = 0,
        generic = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none, long osError = 0, const std::string& fileName = {});

    int GetCause() const { return m_cause; }
    // The errno value behind the failure; 0 when there is none.
    long GetOsError() const { return m_osError; }
    const std::string& GetFileName() const { return m_fileName; }

    // The cause that stands for an errno value.
    static int OsErrorToCause(int osError);
    [[noreturn]] static void ThrowOsError(int osError, const std::string& fileName = {});

private:
    int m_cause;
    long m_osError;
    std::string m_fileName;
};

class CFile {
public:
    // Open flags. The share flags are accepted and have no effect.
    enum OpenFlags : unsigned int {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : unsigned int { begin = 0, current = 1, end = 2 };
    static constexpr int hFileNull = -1;

    // Closed.
    CFile() = default;
    // Over an open descriptor, which stays the caller's: the destructor does
    // not close it (Close does).
    explicit CFile(int hFile);
    // Opens the file; throws CFileException on failure.
    CFile(const char* name, unsigned int flags);
    // Closes an owned descriptor; errors are not reported.
    virtual ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens `name` (never inherited by child programs). modeCreate creates
    // the file or cuts it to length 0, with modeNoTruncate keeps its content.
    // False on failure, with the cause in `error` when given. Directories and
    // an already open object are refused.
    virtual bool Open(const char* name, unsigned int flags, CFileException* error = nullptr);
    // Closes the descriptor; throws when the system reports an error (the
    // descriptor is gone all the same). Nothing for a closed object.
    virtual void Close();
    // Closes without reporting errors.
    virtual void Abort();
    // A second object on a duplicate of the descriptor (shared position).
    virtual std::unique_ptr<CFile> Duplicate() const;

    // Moves the position; `from` is begin, current or end. The new position.
    virtual uint64_t Seek(int64_t offset, unsigned int from);
    void SeekToBegin() { Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    virtual uint64_t GetPosition() const;
    virtual uint64_t GetLength() const;
    virtual void SetLength(uint64_t length);

    // Reads up to `n` bytes; fewer only at the end of the file.
    virtual unsigned int Read(void* buffer, unsigned int n);
    // Writes all `n` bytes.
    virtual void Write(const void* buffer, unsigned int n);
    // Write locks on a byte range, not waiting: a range locked elsewhere
    // throws with the cause lockViolation.
    virtual void LockRange(uint64_t position, uint64_t count);
    virtual void UnlockRange(uint64_t position, uint64_t count);
    // Writes the file's data through to the disk; nothing for a closed object.
    virtual void Flush();

    // "dir/name.ext": "name.ext", "name" and the full path.
    virtual std::string GetFileName() const;
    virtual std::string GetFileTitle() const;
    virtual std::string GetFilePath() const;
    virtual void SetFilePath(const char* path);

    int GetHandle() const { return m_hFile; }
    bool IsOpen() const { return m_hFile != hFileNull; }

protected:
    // Throws the exception of `osError` for this file.
    [[noreturn]] void Fail(int osError) const;
    // Throws invalidFile when the object is closed.
    void CheckOpen() const;
    // Adopts `fd` as an owned descriptor named `path`.
    void Attach(int fd, const std::string& path);

    int m_hFile = hFileNull;
    bool m_bCloseOnDelete = false;
    std::string m_strFileName;
};
