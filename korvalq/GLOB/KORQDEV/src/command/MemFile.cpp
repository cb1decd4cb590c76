/*
 * Gives file transfers a growable byte string that behaves like a file, and gives code that needs
 * a path a private file on disk. Reading, writing, seeking and resizing of the memory file share
 * one position. The temporary file lives as long as its object.
 */
#include "command/MemFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace kordev {

uint64_t CMemFile::Seek(int64_t offset, unsigned int from)
{
    // A value of from that is neither begin nor current counts from the end: with 10 bytes, offset
    // -3 gives position 7. A target below 0 becomes 0, and one past the end is allowed.
    const int64_t base = from == begin ? 0 : from == current ? static_cast<int64_t>(m_Pos)
                                                             : static_cast<int64_t>(m_Bytes.size());
    m_Pos = static_cast<uint64_t>(std::max<int64_t>(0, base + offset));
    return m_Pos;
}

void CMemFile::SetLength(uint64_t length)
{
    m_Bytes.resize(length);
    m_Pos = std::min(m_Pos, length);
}

unsigned int CMemFile::Read(void* buffer, unsigned int n)
{
    // Must come before the subtraction below, which is unsigned and would wrap for a position past
    // the end.
    if (m_Pos >= m_Bytes.size())
        return 0;
    const auto count = static_cast<unsigned int>(std::min<uint64_t>(n, m_Bytes.size() - m_Pos));
    std::memcpy(buffer, m_Bytes.data() + m_Pos, count);
    m_Pos += count;
    return count;
}

void CMemFile::Write(const void* buffer, unsigned int n)
{
    // Writing past the end fills the gap with zero bytes: 2 bytes at position 10 of a 4-byte file
    // give 12 bytes, with 4 to 9 zero.
    if (m_Pos + n > m_Bytes.size())
        m_Bytes.resize(m_Pos + n);
    std::memcpy(m_Bytes.data() + m_Pos, buffer, n);
    m_Pos += n;
}

namespace {
std::string TempDir()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    if (path.back() != '/')
        path += '/';
    return path;
}
} // namespace

PrivateTempFile::PrivateTempFile()
{
    std::string dir = TempDir() + "KorXXXXXX";
    if (!::mkdtemp(dir.data())) // mode 0700
        CFileException::ThrowOsError(errno, dir);
    m_Dir = dir;
    std::string pattern = dir + "/KorXXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        // Kept first because Remove can change errno. Remove is called by hand since a constructor
        // that throws gets no destructor call.
        const int error = errno;
        Remove();
        CFileException::ThrowOsError(error, pattern);
    }
    ::close(fd);
    m_Path = pattern;
}

PrivateTempFile::~PrivateTempFile() { Remove(); }

void PrivateTempFile::Remove()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_Dir, ignored);
}

std::optional<std::string> PrivateTempFile::ReadAll() const
{
    CFile file;
    if (!file.Open(m_Path.c_str(), CFile::modeRead))
        return std::nullopt;
    std::string bytes;
    char chunk[4096];
    while (unsigned int n = file.Read(chunk, sizeof chunk))
        bytes.append(chunk, n);
    return bytes;
}

void PrivateTempFile::WriteAll(const std::string& bytes) const
{
    CFile file(m_Path.c_str(), CFile::modeCreate | CFile::modeWrite);
    file.Write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    file.Close();
}

} // namespace kordev
