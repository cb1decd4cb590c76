#pragma once
// A file held in memory, handed to the device file transfer.
#include "Util/File.h"

#include <optional>
#include <string>

namespace kordev {

class CMemFile final : public CFile {
public:
    CMemFile() = default;
    explicit CMemFile(std::string bytes) : m_Bytes(std::move(bytes)) {}

    uint64_t Seek(int64_t offset, unsigned int from) override;
    uint64_t GetPosition() const override { return m_Pos; }
    uint64_t GetLength() const override { return m_Bytes.size(); }
    void SetLength(uint64_t length) override;
    unsigned int Read(void* buffer, unsigned int n) override;
    void Write(const void* buffer, unsigned int n) override;
    void Flush() override {}
    void Close() override {}
    void Abort() override {}

    const std::string& Bytes() const { return m_Bytes; }

private:
    std::string m_Bytes;
    uint64_t m_Pos = 0;
};

// A private temporary file ("Kor" and a unique part, mode 0600) in a
// directory of its own in the temporary directory (mode 0700, so what the
// file's writers put beside it stays private too); both removed when the
// object goes.
class PrivateTempFile {
public:
    // Throws CFileException when it cannot be made.
    PrivateTempFile();
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;
    const std::string& Path() const { return m_Path; }
    // The whole file; nullopt when it cannot be opened for reading.
    std::optional<std::string> ReadAll() const;
    // Replaces the content; throws CFileException on failure.
    void WriteAll(const std::string& bytes) const;

private:
    void Remove();
    std::string m_Dir;
    std::string m_Path;
};

} // namespace kordev
