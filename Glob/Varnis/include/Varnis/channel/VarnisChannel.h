#pragma once
// One archive channel of a measuring point: a samples file (blocks) and a
// data file (records), named "<folder>/<GUID>/<channel id, 8 hex digits>"
// with ".Sam" and ".Dat".
//
// A batch is written as: records to the data file at its end (one
// positioned write), then the changed block headers to the samples file (one
// positioned write; a batch inserted in front of other blocks replaces the
// samples file as a whole). When WriteSampleData has returned, the batch
// survives a killed writer; with SetFlushEachBatch each of the two writes is
// flushed to the disk as well, so it survives a power loss. Records that no
// block counts (a writer killed between the two writes) are cut off when the
// channel is opened again.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/ChannelDataFile.h"
#include "Varnis/channel/ChannelSamplesFile.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CVarnisHeldChannels;

class CVarnisChannel {
public:
    CVarnisChannel() = default;
    CVarnisChannel(const CVarnisChannel&) = delete;
    CVarnisChannel& operator=(const CVarnisChannel&) = delete;
    // Leaves the held channels it is one of.
    virtual ~CVarnisChannel();

    // From the path of a samples or data file; 273 when the samples file is missing.
    int Init(const std::string& path);
    // From the sub-archive folder: creates missing folders, reads an existing
    // samples file (278 when GUID or channel id differ) or sets up a new one.
    int Init(const std::string& folder, const GUID& guid, const SChannelID& id, const std::string& name,
             uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // As Init, but 273 when the samples file does not exist.
    int Refresh(const std::string& folder, const GUID& guid, const SChannelID& id, const std::string& name,
                uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // Opens the channel's files, made when missing, and leaves them open;
    // 273 when `folder` is missing. Files of this channel that are there
    // already (another program made them) are taken as they are; files that
    // cannot be read or hold another channel are made anew.
    int Create(const std::string& folder, const GUID& guid, const SChannelID& id, const std::string& name,
               uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4);
    // Re-reads the samples file when it changed on disk.
    void Refresh();
    int Open();
    int Close();
    bool IsOpen() const { return m_DataFile.IsOpen() && m_SamplesFile.IsOpen(); }
    // A channel kept open between batches (see CVarnisHeldChannels) holds
    // its files' writer locks only while a batch is written: Resume takes
    // them before the batch, data file first as Open does, and reads the
    // block table again when another writer changed the files meanwhile
    // (one look at each open file tells); Suspend gives them up after it.
    // Resume is false, with the locks given up, when a file is no longer the
    // one at its path (IsAtPath): the channel is then to be closed and
    // opened anew. A lock that cannot be had throws as a failed open.
    bool Resume();
    void Suspend();
    // Whether both open files are still the ones at their paths (not
    // removed, not moved away with their folder, not replaced). Asked under
    // the measuring point's folder lock (CVarnisFolderLock), it holds until
    // the lock is given up.
    bool IsAtPath() const { return m_DataFile.IsAtPath() && m_SamplesFile.IsAtPath(); }
    // Adds an fsync of each file per batch.
    void SetFlushEachBatch(bool flush) { m_bFlushEachBatch = flush; }

    // Choose the block of the next `count` records, from start to end: they
    // continue the last block only where they abut it with the same form
    // and interval. 500 when the records would pass the 32-bit positions of
    // the samples file.
    int WriteBeginSampleFloat(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, uint32_t count);
    int WriteBeginSampleDigit(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, float offset,
                              float factor, uint32_t count);
    int WriteBeginSampleEvent(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end);
    int WriteBeginSampleBinary(EFormatId format, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end);
    // Appends records to the chosen block; 6 when they are not of its form.
    int WriteSampleData(const float* values, uint32_t count);
    int WriteSampleData(const int16_t* values, uint32_t count);
    int WriteSampleData(const SEvent* values, uint32_t count);
    int WriteSampleData(const SBinary_BYTE* values, uint32_t count);
    int WriteSampleData(const SBinary_WORD* values, uint32_t count);
    int WriteSampleData(const SBinary_DWORD* values, uint32_t count);
    int WriteSampleData(const SBinary_Text* values, uint32_t count);

    // Blocks; a bad index gives 7, 0 or the invalid time stamp.
    int GetBlockCount() const { return m_SamplesFile.GetBlockCount(); }
    EFormatId GetFormatId(long index) const { return m_SamplesFile.GetFormatId(index); }
    uint32_t GetNrOfValues(long index) const { return m_SamplesFile.GetNrOfValues(index); }
    uint64_t GetDataPosition(long index) const { return m_SamplesFile.GetDataPosition(index); }
    CPQUTCTimeStamp GetStartTime(long index) const { return m_SamplesFile.GetStartTime(index); }
    CPQUTCTimeStamp GetEndTime(long index) const { return m_SamplesFile.GetEndTime(index); }
    float GetValueOffset(long index) const { return m_SamplesFile.GetValueOffset(index); }
    float GetValueFactor(long index) const { return m_SamplesFile.GetValueFactor(index); }
    const SChannelID& GetChannelID() const { return m_SamplesFile.GetChannelID(); }
    // Blocks of the samples file that did not fit its files and are left out.
    size_t GetDamagedBlockCount() const { return m_SamplesFile.GetDamagedBlockCount(); }
    const std::string& GetMeasuringPointPath() const { return m_strMeasuringPointPath; }
    const std::string& GetFileName() const { return m_strFileName; }

    // The records of a block in a new array. 6 for a bad index or another
    // form; 263 when the data file holds fewer bytes than the block counts
    // (checked before anything is allocated). Floats of a Digit block and
    // digits of a Float block are converted.
    int GetArray(long index, std::unique_ptr<float[]>& values, uint32_t& count) const;
    int GetArray(long index, std::unique_ptr<int16_t[]>& values, uint32_t& count) const;
    int GetArray(long index, std::unique_ptr<SEvent[]>& values, uint32_t& count) const;
    int GetArray(long index, std::unique_ptr<SBinary_BYTE[]>& values, uint32_t& count) const;
    int GetArray(long index, std::unique_ptr<SBinary_WORD[]>& values, uint32_t& count) const;
    int GetArray(long index, std::unique_ptr<SBinary_DWORD[]>& values, uint32_t& count) const;
    int GetArray(long index, std::unique_ptr<SBinary_Text[]>& values, uint32_t& count) const;
    // As GetArray, but only the records first to end - 1 of the block, into
    // `values` (room for end - first records), with one positioned read of
    // just their bytes. 6 unless first <= end <= the block's count; the block
    // as a whole must still fit the data file.
    int GetArray(long index, uint32_t first, uint32_t end, float* values) const;
    int GetArray(long index, uint32_t first, uint32_t end, int16_t* values) const;
    int GetArray(long index, uint32_t first, uint32_t end, SEvent* values) const;
    int GetArray(long index, uint32_t first, uint32_t end, SBinary_BYTE* values) const;
    int GetArray(long index, uint32_t first, uint32_t end, SBinary_WORD* values) const;
    int GetArray(long index, uint32_t first, uint32_t end, SBinary_DWORD* values) const;
    int GetArray(long index, uint32_t first, uint32_t end, SBinary_Text* values) const;
    // Overwrites a block's records with as many as it counts.
    int UpdateArray(long index, const float* values);
    int UpdateArray(long index, const int16_t* values);
    int UpdateArray(long index, const SEvent* values);
    int UpdateArray(long index, const SBinary_BYTE* values);
    int UpdateArray(long index, const SBinary_WORD* values);
    int UpdateArray(long index, const SBinary_DWORD* values);
    int UpdateArray(long index, const SBinary_Text* values);

    // Widens start..end (invalid: unset) to the earliest start and the latest
    // end of all blocks; 278 without blocks.
    int GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const;
    // `empty` when no block meets from..to.
    int IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const;

    // The invalid digit.
    static constexpr int16_t InvalidDigit = static_cast<int16_t>(0x8000);

    // Which file a path named: device, inode, birth time.
    struct FileId {
        uint64_t dev, ino;
        int64_t bornSec;
        uint32_t bornNsec;
        bool operator==(const FileId&) const = default;
    };

protected:
    // digit * factor + offset; 0x8000, a factor of 0 or a result beyond the
    // float range give the invalid float.
    static int ConvertDigit2Float(const int16_t* digits, uint32_t count, float factor, float offset,
                                  float* values);
    // (value - offset) / factor truncated; NaN, a factor of 0 or a result
    // outside -32767..32767 give the invalid digit.
    static int ConvertFloat2Digit(const float* values, uint32_t count, float factor, float offset,
                                  int16_t* digits);

private:
    void SetNames(const std::string& folder, const GUID& guid, const SChannelID& id);
    // Create's two ways: open what is there (VARNIS_INVALID when it holds
    // another channel), or delete the old files and make new ones.
    int OpenMadeOrMissing(const GUID& guid, const SChannelID& id, const std::string& name, uint32_t v1, uint32_t v2,
                          uint32_t v3, uint32_t v4);
    int CreateAnew(const GUID& guid, const SChannelID& id, const std::string& name, uint32_t v1, uint32_t v2,
                   uint32_t v3, uint32_t v4);
    int CheckRoom(uint32_t count, uint32_t recordSize) const;
    template <class T>
    int Append(EFormatId format, const T* values, uint32_t count);
    template <class T, class Target>
    int ReadRecords(long index, EFormatId format, uint32_t first, uint32_t end, Target&& target) const;
    template <class T, class Stored, class Target>
    int ReadConverted(long index, uint32_t first, uint32_t end, Target&& target) const;
    template <class T, class Target>
    int Read(long index, uint32_t first, uint32_t end, Target&& target) const;
    template <class T>
    int ReadBlock(long index, std::unique_ptr<T[]>& values, uint32_t& count) const;
    int WriteRecords(long index, EFormatId format, const void* values, uint32_t recordSize);
    // The block headers a batch changed, to the samples file.
    void SaveChangedBlocks();
    void SuspendQuietly();

    // The data file at its path now; none when there is none.
    std::optional<FileId> DataFileId() const;

    std::string m_strMeasuringPointPath;
    std::string m_strFileName;
    // The data file the blocks were last read beside; a reader's reads
    // of another (made anew since) give nothing.
    std::optional<FileId> m_DataFileId;
    CVarnisChannelSamplesFile m_SamplesFile;
    CVarnisChannelDataFile m_DataFile;
    bool m_bFlushEachBatch = false;
    friend class CVarnisHeldChannels;
    CVarnisHeldChannels* m_pHolder = nullptr;
    std::list<CVarnisChannel*>::iterator m_itHeld;
};

// Text lines of a channel for reports.
class CVarnisChannelVisitor {
public:
    // The values of all blocks, one line per value.
    void VisitAndPrintContent(const CVarnisChannel& channel, std::vector<std::string>& lines);
    // The channel, its blocks and their values.
    void VisitAndDumpContent(const CVarnisChannel& channel, std::vector<std::string>& lines);
};
