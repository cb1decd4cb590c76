/*
 * Extends CFile with two further ways to reach the data: a memory block read in place of a
 * descriptor, and a counted mapping of the whole file. Methods branch on IsMemoryBacked; a block
 * can be read and seeked, while writing, locking, resizing and duplicating throw
 * CNotSupportedException. The first MapIt makes the view, later calls share it, and the last
 * UnMapIt removes it. ReadLn, CopyFromFile and GetProfileString build text lines, whole-file
 * copies and INI values on top of this.
 */
#include "Util/MMFile.h"

#include "Util/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Trimmed, without one pair of enclosing equal quotes.
std::string CleanValue(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    std::string v = s.substr(b, e - b);
    // Trimming comes first, so blanks inside the quotes survive. A value that opens with a single
    // and closes with a double quote stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The name part of a temporary file: up to three characters of `prefix`,
// without path separators.
std::string TempPrefix(const char* prefix)
{
    std::string p = prefix ? std::string(prefix).substr(0, 3) : std::string();
    std::replace(p.begin(), p.end(), '/', '_');
    return p;
}

std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Puts a file's position back when it leaves scope.
class PositionKeeper {
public:
    PositionKeeper(CFile& file, uint64_t position) : file_(file), position_(position) {}
    ~PositionKeeper()
    {
        try {
            file_.Seek(static_cast<int64_t>(position_), CFile::begin);
        } catch (const CFileException&) {
        }
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    CFile& file_;
    uint64_t position_;
};

// needsWrite concerns the descriptor, not the memory: a private copy is writable in memory yet
// needs no more than read access to the file.
struct MapMode {
    int prot;
    int flags;
    bool needsWrite;
};

MapMode MapModeOf(unsigned long access)
{
    switch (access) {
    case CMMFile::FILE_MAP_COPY:
        return {PROT_READ | PROT_WRITE, MAP_PRIVATE, false};
    case CMMFile::FILE_MAP_READ:
        return {PROT_READ, MAP_SHARED, false};
    default:
        return {PROT_READ | PROT_WRITE, MAP_SHARED, true};
    }
}

// Whether the descriptor's access mode allows a mapping of `mode`.
bool AccessAllows(int fd, const MapMode& mode)
{
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return false;
    const int acc = fl & O_ACCMODE;
    // mmap needs a descriptor open for reading even when the view is meant for writing.
    if (acc == O_WRONLY)
        return false;
    return !mode.needsWrite || acc == O_RDWR;
}

} // namespace

CMMFile::CMMFile(int hFile) : CFile(hFile) {}

CMMFile::CMMFile(const char* name, unsigned int flags) : CFile(name, flags)
{
    m_readOnly = (flags & (modeWrite | modeReadWrite)) == 0;
}

CMMFile::CMMFile(MemoryBlock block)
{
    // The block is neither copied nor freed here, so the caller must keep it valid for as long as
    // this object uses it.
    if (!block.data)
        throw CFileException(CFileException::generic);
    m_block = static_cast<const char*>(block.data);
    m_blockSize = block.size;
    m_readOnly = true;
}

CMMFile::CMMFile(const char* name, unsigned int flags, unsigned long access, void*& view, bool noMap)
    : CMMFile(name, flags)
{
    view = nullptr;
    if (noMap)
        return;
    unsigned int size = 0;
    MapIt(access, view, &size);
    // With a view the object now works as a memory block: Read and Seek use the view, Write
    // throws, and UnMapIt does nothing, so the view lasts until Close or destruction. Without one,
    // as for an empty file, it goes on as a normal file.
    if (view) {
        m_block = static_cast<const char*>(view);
        m_blockSize = size;
        m_blockPos = 0;
    }
}

CMMFile::~CMMFile() { UnmapAll(); }

bool CMMFile::Open(const char* name, unsigned int flags, CFileException* error)
{
    if (IsMemoryBacked()) {
        if (error)
            *error = CFileException(CFileException::generic, 0, "");
        return false;
    }
    if (!CFile::Open(name, flags, error))
        return false;
    m_readOnly = (flags & (modeWrite | modeReadWrite)) == 0;
    return true;
}

void CMMFile::Close()
{
    // m_block may point into the view, so it is cleared before the view is unmapped.
    m_block = nullptr;
    m_blockSize = 0;
    m_blockPos = 0;
    UnmapAll();
    CFile::Close();
}

void CMMFile::Abort()
{
    if (IsMemoryBacked())
        return;
    UnmapAll();
    CFile::Abort();
}

std::unique_ptr<CFile> CMMFile::Duplicate() const
{
    if (IsMemoryBacked())
        throw CNotSupportedException("CMMFile::Duplicate on a memory block");
    return CFile::Duplicate();
}

uint64_t CMMFile::Seek(int64_t offset, unsigned int from)
{
    return IsMemoryBacked() ? SeekBlock(offset, from) : CFile::Seek(offset, from);
}

// Accepts positions from 0 to the block size inclusive; others throw badSeek and leave the
// position unchanged. Unlike with lseek, a positive offset from the end counts backwards: with
// size 100, both 30 and -30 give 70. From position 40, a relative -50 becomes -10 and is refused.
uint64_t CMMFile::SeekBlock(int64_t offset, unsigned int from)
{
    const int64_t size = static_cast<int64_t>(m_blockSize);
    const int64_t pos = static_cast<int64_t>(m_blockPos);
    if (offset < 0 && from == current) {
        offset += pos;
        from = begin;
    } else if (offset < 0 && from == end) {
        offset += size;
        from = begin;
    }
    if (offset >= 0) {
        if (from == begin && offset <= size) {
            m_blockPos = static_cast<unsigned long>(offset);
            return m_blockPos;
        }
        // Comparing with the remaining bytes avoids the overflow that pos + offset could have.
        if (from == current && offset <= size - pos) {
            m_blockPos += static_cast<unsigned long>(offset);
            return m_blockPos;
        }
        if (from == end && offset <= size) {
            m_blockPos = static_cast<unsigned long>(size - offset);
            return m_blockPos;
        }
    }
    throw CFileException(CFileException::badSeek);
}

uint64_t CMMFile::GetPosition() const { return IsMemoryBacked() ? m_blockPos : CFile::GetPosition(); }

uint64_t CMMFile::GetLength() const { return IsMemoryBacked() ? m_blockSize : CFile::GetLength(); }

void CMMFile::SetLength(uint64_t length)
{
    if (IsMemoryBacked())
        throw CNotSupportedException("CMMFile::SetLength on a memory block");
    // Touching a view beyond the new end of the file would raise SIGBUS, so the file may not
    // shrink below the view's length; growing is allowed.
    if (m_view && length < m_viewSize)
        throw CFileException(CFileException::sharingViolation, EBUSY, m_strFileName);
    CFile::SetLength(length);
}

unsigned int CMMFile::Read(void* buffer, unsigned int n)
{
    if (!IsMemoryBacked())
        return CFile::Read(buffer, n);
    // SeekBlock keeps m_blockPos within the block, so the subtraction cannot wrap; at the end of
    // the block it gives 0.
    const unsigned long count = std::min<unsigned long>(n, m_blockSize - m_blockPos);
    if (count == 0)
        return 0;
    if (!buffer)
        throw CFileException(CFileException::generic, EINVAL);
    std::memcpy(buffer, m_block + m_blockPos, count);
    m_blockPos += count;
    return static_cast<unsigned int>(count);
}

unsigned int CMMFile::Read(void* buffer, unsigned int n, bool& full)
{
    const unsigned int got = Read(buffer, n);
    full = got == n;
    return got;
}

unsigned int CMMFile::Read(void* buffer, unsigned int n, int& full)
{
    bool all = false;
    const unsigned int got = Read(buffer, n, all);
    full = all ? 1 : 0;
    return got;
}

void CMMFile::Write(const void* buffer, unsigned int n)
{
    if (IsMemoryBacked())
        throw CNotSupportedException("CMMFile::Write on a memory block");
    CFile::Write(buffer, n);
}

void CMMFile::LockRange(uint64_t position, uint64_t count)
{
    if (IsMemoryBacked())
        throw CNotSupportedException("CMMFile::LockRange on a memory block");
    CFile::LockRange(position, count);
}

void CMMFile::UnlockRange(uint64_t position, uint64_t count)
{
    if (IsMemoryBacked())
        throw CNotSupportedException("CMMFile::UnlockRange on a memory block");
    CFile::UnlockRange(position, count);
}

void CMMFile::Flush()
{
    if (!IsMemoryBacked())
        CFile::Flush();
}

std::string CMMFile::GetFileName() const { return IsMemoryBacked() ? std::string() : CFile::GetFileName(); }

std::string CMMFile::GetFileTitle() const { return IsMemoryBacked() ? std::string() : CFile::GetFileTitle(); }

std::string CMMFile::GetFilePath() const { return IsMemoryBacked() ? std::string() : CFile::GetFilePath(); }

bool CMMFile::CreateTempFile(const char* prefix)
{
    if (IsMemoryBacked())
        return false;
    if (IsOpen()) {
        LogMsgLn("CMMFile::CreateTempFile - File already open");
        return false;
    }
    const std::string pattern = TempDirectory() + "/" + TempPrefix(prefix) + "XXXXXX";
    // mkostemp writes the chosen name over the six X characters, so it needs a writable, NUL-ended
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        LogSysErrMsg("CMMFile::CreateTempFile - mkstemp", errno);
        return false;
    }
    Attach(fd, name.data());
    m_readOnly = false;
    return true;
}

bool CMMFile::AddBlock(const void* data, unsigned int n)
{
    if (IsMemoryBacked() || !IsOpen())
        return false;
    // Zero bytes succeed even with a null pointer. CopyFromFile comes here with 0 when the source
    // length is a multiple of the block size.
    if (n == 0)
        return true;
    if (!data)
        return false;
    try {
        CFile::Seek(0, end);
        CFile::Write(data, n);
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

bool CMMFile::CopyFromFile(CFile& source)
{
    if (IsMemoryBacked() || &source == this)
        return false;
    if (!source.IsOpen()) {
        LogMsgLn("CMMFile::CopyFromFile - Source File Not Open");
        return false;
    }
    // Restores the source position on every way out, early returns and exceptions included.
    PositionKeeper keep(source, source.GetPosition());
    if (!IsOpen() && !CreateTempFile("PQ_")) {
        LogMsgLn("CMMFile::CopyFromFile - CreateTempFile failed");
        return false;
    }
    source.Seek(0, begin);
    Seek(0, begin);
    // Emptying the target first keeps a longer old content from leaving a tail. A target with a
    // live view makes SetLength throw, and that leaves this method as an exception, not as false.
    SetLength(0);
    std::vector<char> block(kCopyBlockSize);
    for (;;) {
        const unsigned int got = source.Read(block.data(), kCopyBlockSize);
        if (!AddBlock(block.data(), got)) {
            LogMsgLn("CMMFile::CopyFromFile - WriteFile failed");
            return false;
        }
        if (got < kCopyBlockSize)
            return true;
    }
}

void CMMFile::MapIt(unsigned long access, void*& view, unsigned int* size)
{
    view = nullptr;
    if (size)
        *size = 0;
    if (IsMemoryBacked()) {
        if (access == FILE_MAP_READ) {
            view = const_cast<char*>(m_block);
            if (size)
                *size = static_cast<unsigned int>(m_blockSize);
        }
        return;
    }
    if (m_view) {
        // The view keeps the length it was made with, whatever the file has now.
        view = m_view;
        if (size)
            *size = static_cast<unsigned int>(m_viewSize);
        ++m_mapCount;
        return;
    }
    if (!IsOpen())
        return;
    uint64_t length = 0;
    try {
        if (!m_readOnly)
            Flush();
    } catch (const CFileException&) {
    }
    try {
        length = CFile::GetLength();
    } catch (const CFileException&) {
        return;
    }
    // mmap refuses a length of 0, so an empty file yields a null view without a log message.
    if (length == 0)
        return;
    const MapMode mode = MapModeOf(access);
    // The size is reported as an unsigned int, so a file of 4 GiB or more is refused.
    if (length > UINT_MAX || !AccessAllows(m_hFile, mode)) {
        LogMsgLn("CMMFile::MapIt: CreateFileMapping gescheitert");
        return;
    }
    void* p = mmap(nullptr, static_cast<size_t>(length), mode.prot, mode.flags, m_hFile, 0);
    if (p == MAP_FAILED) {
        LogMsgLn("CMMFile::MapIt: MapViewOfFile gescheitert");
        return;
    }
    m_view = p;
    m_viewSize = static_cast<size_t>(length);
    m_mapCount = 1;
    view = p;
    if (size)
        *size = static_cast<unsigned int>(length);
}

void CMMFile::UnMapIt()
{
    if (IsMemoryBacked() || !m_view)
        return;
    if (m_mapCount > 0)
        --m_mapCount;
    // After two MapIt calls the first UnMapIt lowers the count to 1 and keeps the view; the second
    // unmaps it.
    if (m_mapCount == 0) {
        munmap(m_view, m_viewSize);
        m_view = nullptr;
        m_viewSize = 0;
    }
}

// Ignores the count, so pointers handed out by MapIt become invalid even if their users have not
// called UnMapIt.
void CMMFile::UnmapAll()
{
    if (m_view)
        munmap(m_view, m_viewSize);
    m_view = nullptr;
    m_viewSize = 0;
    m_mapCount = 0;
}

// Returns the bytes consumed, leading line breaks included, so blank lines are skipped. For CR LF
// a b CR LF the line is ab, the result is 4, and the position stays before the second CR LF, which
// the next call skips.
unsigned int CMMFile::ReadLn(std::string& line, bool& end)
{
    line.clear();
    end = false;
    char buf[kMaxLineRead];
    const uint64_t start = GetPosition();
    const unsigned int got = Read(buf, kMaxLineRead);
    unsigned int i = 0;
    while (i < got && (buf[i] == '\r' || buf[i] == '\n'))
        ++i;
    // A NUL ends the text even if bytes follow; it is counted and stepped over.
    if (i < got && buf[i] == '\0') {
        end = true;
        Seek(static_cast<int64_t>(start + i + 1), begin);
        return i + 1;
    }
    if (i == got) {
        // Nothing but line breaks was read. A full buffer may have more behind it, so end stays
        // false and the caller has to call again.
        end = got < kMaxLineRead;
        return got;
    }
    unsigned int j = i;
    while (j < got && buf[j] != '\r' && buf[j] != '\n' && buf[j] != '\0')
        ++j;
    line.assign(buf + i, j - i);
    // Read took up to kMaxLineRead bytes, so the position goes back to just behind the line. A
    // line longer than the buffer arrives in pieces over several calls.
    Seek(static_cast<int64_t>(start + j), begin);
    end = j == got && got < kMaxLineRead;
    return j;
}

bool CMMFile::ReadAll(std::string& text) const
{
    text.clear();
    if (!IsOpen())
        return false;
    char buf[kCopyBlockSize];
    off_t offset = 0;
    for (;;) {
        // pread leaves the file position alone, so an INI look-up does not disturb a caller's
        // reading.
        const ssize_t got = pread(m_hFile, buf, sizeof buf, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        text.append(buf, static_cast<size_t>(got));
        offset += got;
    }
}

unsigned long CMMFile::GetProfileString(const char* section, const char* key, const char* dflt,
                                        char* buffer, unsigned long size)
{
    std::string value;
    bool found = false;
    if (IsMemoryBacked()) {
        found = FindProfileString(m_block, m_blockSize, section, key, value);
    } else {
        std::string text;
        if (ReadAll(text))
            found = FindProfileString(text.data(), text.size(), section, key, value);
    }
    if (!found)
        value = CleanValue(dflt ? dflt : "");
    if (!buffer || size == 0)
        return 0;
    // One byte is kept for the NUL: hello with size 4 gives hel and returns 3.
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
}
