#pragma once
// The data file of a channel ("<base>.Dat"): a 20-byte header naming the
// measuring point and the channel, then the values' records back to back.
// The samples file says where each block's records begin and how many there
// are; this file only appends.
#include "Varnis/GUID.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/channel/ChannelFileLook.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"

#include <cstdint>
#include <memory>
#include <string>

#pragma pack(push, 1)
struct SDataFileHeader {
    SDataFileHeader() : m_MeasuringPointGUID(GetNullGUID()) {}
    SDataFileHeader(const GUID& guid, const SChannelID& id) : m_MeasuringPointGUID(guid), m_ChannelID(id) {}

    GUID m_MeasuringPointGUID;
    SChannelID m_ChannelID;
};

// Declared with the data file, used nowhere.
struct SDataFormat00 {
    uint32_t m_dw0 = 0;
};
struct SDataFormat01 {
    uint32_t m_dw0 = 0;
    uint32_t m_dw1 = 0;
    uint16_t m_w2 = 0;
    uint8_t m_b3 = 0;
};
#pragma pack(pop)

static_assert(sizeof(SDataFileHeader) == 20);
static_assert(sizeof(SDataFormat01) == 11);

// The record size of a stored form; 0 for format 7 and unknown formats.
uint32_t RecordSize(uint32_t format);

// The base file name of a channel path: without the extension, which is a
// '.' at index 1 or later behind the last '/'.
std::string ChannelBaseName(const std::string& path);

class CVarnisChannelDataFile {
public:
    static constexpr uint32_t HeaderSize = sizeof(SDataFileHeader);

    CVarnisChannelDataFile() = default;
    CVarnisChannelDataFile(const CVarnisChannelDataFile&) = delete;
    CVarnisChannelDataFile& operator=(const CVarnisChannelDataFile&) = delete;
    virtual ~CVarnisChannelDataFile();

    // 6 when the characteristic type is 0; touches no file.
    int Init(const std::string& path, const GUID& guid, const SChannelID& id);
    // Init, then deletes an old data file and opens a new one with its header.
    int Create(const std::string& path, const GUID& guid, const SChannelID& id);
    // Opens for appending (created when missing); a new file gets its header.
    // 6 when open already; a failed open throws.
    int Open();
    int Close();
    bool IsOpen() const { return m_pFile != nullptr; }

    // Appends `count` records at the end as one positioned write. 6 for a
    // format other than the overload's, characteristic type 0 or no open file.
    int WriteSampleData(EFormatId format, const float* values, uint32_t count);
    int WriteSampleData(EFormatId format, const int16_t* values, uint32_t count);
    int WriteSampleData(EFormatId format, const SEvent* values, uint32_t count);
    int WriteSampleData(EFormatId format, const SBinary_BYTE* values, uint32_t count);
    int WriteSampleData(EFormatId format, const SBinary_WORD* values, uint32_t count);
    int WriteSampleData(EFormatId format, const SBinary_DWORD* values, uint32_t count);
    int WriteSampleData(EFormatId format, const SBinary_Text* values, uint32_t count);

    // The end of the records (where the next ones go); valid while open.
    uint64_t GetEnd() const { return m_nEnd; }
    // Sets the end of the records: the file is cut (or extended) to `end`.
    void CutOff(uint64_t end);
    // Writes the file's data through to the disk.
    void Flush();
    // Between the batches of a held channel (see CVarnisChannel::Resume):
    // Unlock lets everybody in, Lock takes the writer's lock again (nothing
    // when the file holds a lock; false when it cannot be had; other
    // failures throw; `waited` set when it waited).
    void Unlock();
    bool Lock(bool* waited = nullptr);
    bool IsLocked() const { return m_pFile && m_pFile->GetShareLock() != CVarnisFile::ShareLock::None; }
    // The open file while it holds a lock, for reads of the writer that holds it.
    CVarnisFile* LockedFile() const { return IsLocked() ? m_pFile.get() : nullptr; }
    // Whether the open file is still the one at its path.
    bool IsAtPath() const { return m_pFile && m_pFile->IsAtPath(); }
    // One look at the open file: Gone when it is no longer the one at its
    // path (removed, replaced, moved away with its folder), Changed when its length is not the end of the
    // records written here (another writer added or cut records).
    EChannelFileLook LookAgain() const;

    const GUID& GetMeasuringPointGUID() const { return m_Header.m_MeasuringPointGUID; }
    const SChannelID& GetChannelID() const { return m_Header.m_ChannelID; }
    const std::string& GetFileName() const { return m_strFileName; }

private:
    int Write(EFormatId format, EFormatId expected, const void* values, uint32_t count);

    SDataFileHeader m_Header;
    std::string m_strFileName;
    std::unique_ptr<CVarnisFile> m_pFile;
    uint64_t m_nEnd = 0;
};
