#pragma once
// A file that can also be mapped into memory (shared by the users of one
// object, counted), be a temporary file filled block by block or copied from
// another file, or read a block of memory through the file interface. It also
// offers a line reader and an INI look-up. One thread uses an object at a time.
#include "Util/File.h"
#include "Util/ProfileText.h"

#include <cstdint>
#include <string>

class CMMFile : public CFile {
public:
    // Access values of MapIt.
    enum MapAccess : unsigned long {
        FILE_MAP_COPY = 0x0001,
        FILE_MAP_WRITE = 0x0002,
        FILE_MAP_READ = 0x0004,
        FILE_MAP_ALL_ACCESS = 0xF001F,
    };
    // Bytes per block of CopyFromFile; longest piece of a line of ReadLn.
    static constexpr unsigned int kCopyBlockSize = 32768;
    static constexpr unsigned int kMaxLineRead = 1024;

    // Closed, not mapped, not memory-backed.
    CMMFile() = default;
    // Over an open descriptor that stays the caller's (as CFile).
    explicit CMMFile(int hFile);
    // Opens the file (throws CFileException on failure).
    CMMFile(const char* name, unsigned int flags);
    // A block of memory to read through the file interface. (A tag of its
    // own: a pointer and a size would pass for a file name and open flags.)
    struct MemoryBlock {
        const void* data;
        unsigned long size;
    };
    // Reads the block, whose bytes stay the caller's and must outlive the
    // object. A null block throws CFileException (generic).
    explicit CMMFile(MemoryBlock block);
    // Undoes all mappings and closes an owned file.
    ~CMMFile() override;

    bool Open(const char* name, unsigned int flags, CFileException* error = nullptr) override;
    // Unmaps completely, forgets a memory block and closes the file.
    void Close() override;
    void Abort() override;
    std::unique_ptr<CFile> Duplicate() const override;

    // Memory-backed: `from` is begin, current or end; a negative offset from
    // current or end counts from that point, a non-negative offset from end
    // counts back from the end. A target outside the block throws badSeek.
    uint64_t Seek(int64_t offset, unsigned int from) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    // Shrinking a file below a live view is refused (sharingViolation): the
    // view's readers would fault on the lost pages.
    void SetLength(uint64_t length) override;
    unsigned int Read(void* buffer, unsigned int n) override;
    // As Read; `full` tells whether all `n` bytes came.
    unsigned int Read(void* buffer, unsigned int n, bool& full);
    unsigned int Read(void* buffer, unsigned int n, int& full);
    void Write(const void* buffer, unsigned int n) override;
    void LockRange(uint64_t position, uint64_t count) override;
    void UnlockRange(uint64_t position, uint64_t count) override;
    void Flush() override;
    std::string GetFileName() const override;
    std::string GetFileTitle() const override;
    std::string GetFilePath() const override;

    // Creates a new empty file (mode 0600) in $TMPDIR, else /tmp, named from
    // up to three characters of `prefix` and a unique part, opened for
    // reading and writing. The file stays on disk after Close; its creator
    // removes it (GetFilePath). False for a memory-backed or open object.
    bool CreateTempFile(const char* prefix);
    // Appends `n` bytes at the end of the file. False when writing fails, the
    // file is closed or the object is memory-backed.
    bool AddBlock(const void* data, unsigned int n);
    // Replaces the content of this file (a new temporary file "PQ_..." when
    // none is open) with the whole of `source`, whose position is kept.
    bool CopyFromFile(CFile& source);

    // Maps the whole file and gives its view and length. A mapping that
    // exists already is shared: the same view, the count grows. A closed or
    // empty file, or a failure (logged), gives a null view. Memory-backed:
    // only FILE_MAP_READ gives the block, without counting.
    void MapIt(unsigned long access, void*& view, unsigned int* size = nullptr);
    // Counts one mapping down; the last one releases the view.
    void UnMapIt();
    int GetMapCount() const { return m_mapCount; }

    // The next line from the file position, without its line end; a line
    // longer than kMaxLineRead comes in pieces. `end` is set with the last
    // line (take it too) or when only line ends or a NUL were left. The
    // number of bytes consumed.
    unsigned int ReadLn(std::string& line, bool& end);

    // The value of `key` in `section` of the file's INI text (see
    // FindProfileString), else `dflt`; trimmed, one pair of enclosing equal
    // quotes removed, copied into `buffer` (at most size - 1 bytes and a NUL;
    // nothing for size 0). Its length. The file is read into memory from its
    // start; the position does not move.
    unsigned long GetProfileString(const char* section, const char* key, const char* dflt,
                                   char* buffer, unsigned long size);

    bool IsMemoryBacked() const { return m_block != nullptr; }
    bool IsReadOnly() const { return m_readOnly; }

protected:
    // Opens the file and, unless `noMap`, maps it with `access` and serves
    // reads from the view as a memory-backed object.
    CMMFile(const char* name, unsigned int flags, unsigned long access, void*& view, bool noMap);

private:
    void UnmapAll();
    uint64_t SeekBlock(int64_t offset, unsigned int from);
    // The whole file from its start, read without moving the position.
    bool ReadAll(std::string& text) const;

    bool m_readOnly = false;
    void* m_view = nullptr;
    size_t m_viewSize = 0;
    int m_mapCount = 0;
    const char* m_block = nullptr;
    unsigned long m_blockSize = 0;
    unsigned long m_blockPos = 0;
};
