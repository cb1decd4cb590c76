#pragma once
// The samples file of a channel ("<base>.Sam"): an 80-byte header naming the
// measuring point and the channel, then one header per block of records in
// the data file. All block headers are kept in memory while the channel is
// used; a batch's changed block headers go to disk as one positioned write
// after its records reached the data file, or, when the batch's block was
// inserted in front of others, as a replacement of the whole file.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/channel/ChannelFileLook.h"
#include "Varnis/VarnisTimeStampInMsec.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct stat;

#pragma pack(push, 1)
struct SSamplesFileHeader {
    static constexpr size_t NameSize = 40;

    SSamplesFileHeader();
    SSamplesFileHeader(const GUID& guid, const SChannelID& id, const std::string& name, uint32_t v1,
                       uint32_t v2, uint32_t v3, uint32_t v4);

    GUID m_MeasuringPointGUID;
    SChannelID m_ChannelID;
    uint8_t m_bVersion;
    char m_szName[NameSize];
    uint8_t m_bUnused[3];
    uint32_t m_dwValue[4];
};

struct SSampleHeader {
    SSampleHeader() = default;
    SSampleHeader(EFormatId format, uint32_t position, uint32_t count)
        : m_bFormat(static_cast<uint8_t>(format)), m_dwDataPosition(position), m_dwElementCount(count)
    {
    }

    EFormatId GetFormatId() const { return EFormatId(m_bFormat); }
    uint64_t GetDataPosition() const { return m_dwDataPosition; }
    uint32_t GetElementCount() const { return m_dwElementCount; }
    void SetElementCount(uint32_t count) { m_dwElementCount = count; }

    uint8_t m_bFormat = FID_Undefined;
    uint32_t m_dwDataPosition = 0;
    uint32_t m_dwElementCount = 0;
};

struct SSampleHeaderMeanValues {
    SSampleHeaderMeanValues() = default;
    SSampleHeaderMeanValues(uint32_t start, uint32_t end, float offset, float factor)
        : m_dwStart(start), m_dwEnd(end), m_fValueOffset(offset), m_fValueFactor(factor)
    {
    }

    uint32_t m_dwStart = 0; // whole seconds since 1970
    uint32_t m_dwEnd = 0;
    float m_fValueOffset = 0.0f;
    float m_fValueFactor = 0.0f;
};

struct SSampleHeaderEvent {
    SSampleHeaderEvent() = default;
    SSampleHeaderEvent(const SVarnisTimeStampInMsec& start, const SVarnisTimeStampInMsec& end)
        : m_Start(start), m_End(end)
    {
    }

    SVarnisTimeStampInMsec m_Start;
    SVarnisTimeStampInMsec m_End;
};
#pragma pack(pop)

static_assert(sizeof(SSamplesFileHeader) == 80);
static_assert(sizeof(SSampleHeader) == 9);
static_assert(sizeof(SSampleHeaderMeanValues) == 16);
static_assert(sizeof(SSampleHeaderEvent) == 12);

// One block: its 9-byte header and the header of its kind.
class CSampleBlock {
public:
    explicit CSampleBlock(const SSampleHeader& header) : m_Header(header) {}
    virtual ~CSampleBlock() = default;

    // Appends the block's stored bytes to `out`.
    virtual void Write(std::vector<uint8_t>& out) const;
    virtual void GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const = 0;
    // `empty` when the block lies outside from..to; 6 for an invalid stamp.
    virtual int IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const = 0;
    virtual uint32_t GetSize() const { return sizeof(SSampleHeader); }

    // The byte offset behind the block's last record in the data file.
    uint64_t GetDataEnd() const;

    SSampleHeader m_Header;
};

class CSampleBlockMeanValues : public CSampleBlock {
public:
    CSampleBlockMeanValues(const SSampleHeader& header, const SSampleHeaderMeanValues& mean)
        : CSampleBlock(header), m_MeanValues(mean)
    {
    }
    void Write(std::vector<uint8_t>& out) const override;
    void GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const override;
    // The end is exclusive.
    int IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const override;
    uint32_t GetSize() const override { return 25; }

    SSampleHeaderMeanValues m_MeanValues;
};

class CSampleBlockEvent : public CSampleBlock {
public:
    CSampleBlockEvent(const SSampleHeader& header, const SSampleHeaderEvent& event)
        : CSampleBlock(header), m_Event(event)
    {
    }
    void Write(std::vector<uint8_t>& out) const override;
    void GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const override;
    // The end is inclusive.
    int IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const override;
    uint32_t GetSize() const override { return 21; }

    SSampleHeaderEvent m_Event;
};

// Blocks of which kind a value type keeps.
bool HasMeanValueBlocks(uint32_t valueType); // 3, 4, 5, 7
bool HasEventBlocks(uint32_t valueType);     // 1, 6, 8

class CVarnisChannelSamplesFile {
public:
    static constexpr uint32_t HeaderSize = sizeof(SSamplesFileHeader);
    // Block data positions are stored in 32 bits: every record lies below 4 GiB.
    static constexpr uint64_t MaxDataPosition = 0xFFFFFFFFu;
    static constexpr uint64_t MaxDataEnd = MaxDataPosition + 1;

    CVarnisChannelSamplesFile() = default;
    CVarnisChannelSamplesFile(const CVarnisChannelSamplesFile&) = delete;
    CVarnisChannelSamplesFile& operator=(const CVarnisChannelSamplesFile&) = delete;
    virtual ~CVarnisChannelSamplesFile();

    // Reads the file of `path` (a failed open throws).
    int Init(const std::string& path);
    // Reads an existing file and checks GUID and channel id (278 when they
    // differ), or fills the header of a new one in memory.
    int Init(const std::string& path, const GUID& guid, const SChannelID& id, const std::string& name,
             uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // Fills the header of a file not read yet in memory; Open then reads
    // the file when it has one.
    void SetUp(const std::string& path, const GUID& guid, const SChannelID& id, const std::string& name,
               uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // Deletes an old file, fills the header and opens.
    int Create(const std::string& path, const GUID& guid, const SChannelID& id, const std::string& name,
               uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // Opens for reading and writing (created when missing) and reads; the
    // blocks in memory are kept instead when this object wrote or read the
    // file last under the write lock held now (a read by Init or Refresh
    // counts), and the file is still the same (device, inode, size,
    // modification time).
    int Open();
    // Writes the header (when it changed) and the out-of-date blocks, then
    // closes; 6 when closed.
    int Close();
    // An archive's write lock was taken or given up in this process: block
    // tables kept from before are read again.
    static void WriteLockTaken();
    static void WriteLockDropped();
    bool IsOpen() const { return m_pFile != nullptr; }
    // Re-reads the file when its size or modification time changed since
    // the last read; nothing when it cannot be opened.
    // True when it read the file.
    bool Refresh();

    // A batch of `count` values continues the selected block only where it
    // abuts it with the same form and the same interval.
    int SelectLastOrCreateNewFloatDigitSample(EFormatId format, const CPQUTCTimeStamp& start,
                                              const CPQUTCTimeStamp& end, uint32_t count, float offset,
                                              float factor);
    int SelectLastOrCreateNewEventBinarySample(EFormatId format, const CPQUTCTimeStamp& start,
                                               const CPQUTCTimeStamp& end);
    // Adds `count` records of the selected block.
    int IncreaseSampleDataCount(uint32_t count);
    // Writes the out-of-date block headers (behind the header when the file
    // has none on disk yet) as one positioned write. When a block was
    // inserted in front of others, the whole file is replaced instead, so
    // that a killed writer leaves the old table or the new one.
    void SaveChangedBlocks();
    // Writes the file's data through to the disk.
    void Flush();
    // Between the batches of a held channel (see CVarnisChannel::Resume):
    // Unlock lets everybody in and remembers the file as the blocks in
    // memory match it; Lock takes the writer's lock again (nothing when the
    // file holds a lock; false when it cannot be had; other failures throw;
    // `waited` set when it waited). A replaced file holds the writer's lock.
    void Unlock();
    bool Lock(bool* waited = nullptr);
    bool IsLocked() const { return m_pFile && m_pFile->GetShareLock() != CVarnisFile::ShareLock::None; }
    // Whether the open file is still the one at its path.
    bool IsAtPath() const { return m_pFile && m_pFile->IsAtPath(); }
    // One look at the open file: Gone when it is no longer the one at its
    // path, Changed
    // when it is not the file its blocks matched at the last Unlock.
    EChannelFileLook LookAgain() const;
    // Reads the blocks again.
    int ReadBlocksAgain();
    // The next Open reads the file whatever it looks like.
    void ForgetMatch() { m_Matched.reset(); }

    // The data file offset behind the last counted record (at least 20):
    // where a new block's records begin.
    uint64_t GetDataEnd() const { return m_nDataEnd; }
    // The selected block's format, or 7.
    EFormatId GetSelectedFormat() const;
    // The blocks of the last read that did not fit their files and were left out.
    size_t GetDamagedBlockCount() const { return m_nDamaged; }

    int GetBlockCount() const { return static_cast<int>(m_Blocks.size()); }
    const CSampleBlock* GetBlock(long index) const;
    EFormatId GetFormatId(long index) const;
    uint32_t GetNrOfValues(long index) const;
    uint64_t GetDataPosition(long index) const;
    CPQUTCTimeStamp GetStartTime(long index) const;
    CPQUTCTimeStamp GetEndTime(long index) const;
    float GetValueOffset(long index) const;
    float GetValueFactor(long index) const;

    const GUID& GetMeasuringPointGUID() const { return m_Header.m_MeasuringPointGUID; }
    const SChannelID& GetChannelID() const { return m_Header.m_ChannelID; }
    EMeasurementValueType GetMeasurementValueType() const
    {
        return m_Header.m_ChannelID.GetMeasurementValueType();
    }
    const std::string& GetFileName() const { return m_strFileName; }

protected:
    void Clear();
    // Reads the whole file through `file`, again until two reads in a row
    // agree (263 when they keep differing): a writer may change it meanwhile.
    int Read(CVarnisFile& file);
    // Parses a file's bytes; every count is bounded by the bytes there are.
    int Parse(const std::vector<uint8_t>& bytes);

private:
    void CloseQuietly();
    // Leaves out, with one error-log line, the blocks whose kind does not fit
    // the channel's, whose records do not lie in the data file of
    // `dataLength` bytes behind its header, that start after they end, or
    // whose records overlap another block's.
    void DropDamagedBlocks(uint64_t dataLength);
    // Replaces the file with the header and all blocks and opens the new one.
    void ReplaceFile();
    std::string SamPath() const { return m_strFileName + ".Sam"; }

    std::string m_strFileName;
    std::unique_ptr<CVarnisFile> m_pFile;
    SSamplesFileHeader m_Header;
    std::vector<std::unique_ptr<CSampleBlock>> m_Blocks;
    std::vector<uint64_t> m_Positions{HeaderSize}; // per block, then the end of the last
    size_t m_nFirstUnsaved = 0;
    long m_nSelected = -1;
    uint64_t m_nDataEnd = 20;
    bool m_bHeaderOnDisk = false;
    size_t m_nDamaged = 0;
    bool m_bBlocksMoved = false; // blocks on disk lie behind an inserted one
    std::vector<uint8_t> m_Buffer; // the bytes of one save
    int64_t m_nReadStampSize = -1; // size and mtime of the last read
    int64_t m_nReadStampMtime = -1;

    // The file as the blocks in memory last matched it.
    struct SIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t mtimeNs = -1;
        uint64_t lockEpoch = 0;
        bool operator==(const SIdentity&) const = default;
    };
    // The open file's identity; none when it cannot be had or no write lock is held.
    std::optional<SIdentity> CurrentIdentity() const;
    static std::optional<SIdentity> IdentityOf(const struct stat& st);
    std::optional<SIdentity> m_Matched;
};
