/*
 * Joins a channel's two files, the records in .Dat and the block table in .Sam, and keeps them
 * consistent. A write selects or makes a block, appends records to the data file and only then
 * counts them in the table, so an interrupted batch leaves surplus records that a later Open cuts
 * off. Resume and Suspend take and return the file locks between batches while the files stay
 * open. Reads take a block's position from the table, check it against the data file and convert
 * between Float and Digit where the caller wants the other form.
 */
#include "Varnis/channel/VarnisChannel.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/channel/HeldChannels.h"
#include "Varnis/records/VarnisErrors.h"
#include "channel/ChannelIo.h"

#include "Util/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

std::string FolderOf(const std::string& path)
{
    // A path whose only slash is in front gives an empty folder: "/a" gives "", while "/a/b" gives
    // "/a".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash < 1 ? std::string() : path.substr(0, slash);
}

// The format whose records have the form T.
template <class T>
constexpr EFormatId StoredFormat()
{
    if constexpr (std::is_same_v<T, SEvent>)
        return FID_Event;
    else if constexpr (std::is_same_v<T, SBinary_BYTE>)
        return FID_BinaryByte;
    else if constexpr (std::is_same_v<T, SBinary_WORD>)
        return FID_BinaryWord;
    else if constexpr (std::is_same_v<T, SBinary_DWORD>)
        return FID_BinaryDWord;
    else {
        // Another record type stops the build here instead of being read under a wrong format.
        static_assert(std::is_same_v<T, SBinary_Text>);
        return FID_Message;
    }
}

// What reading a samples file that is there but cannot be read gives.
bool IsUnreadable(int rc)
{
    // Create replaces the files on these results and passes others back, so a result added here
    // would let existing files be removed.
    return rc == VARNIS_SHORT_READ || rc == VARNIS_UNKNOWN_CONTENT || rc == VARNIS_INVALID;
}

void CloseQuietly(CVarnisChannelDataFile& file)
{
    // Used where an earlier failure is already on its way to the caller and must not be replaced
    // by one from closing.
    try {
        file.Close();
    } catch (const std::exception&) {
        // already in the error log
    }
}

} // namespace

CVarnisChannel::~CVarnisChannel()
{
    // Without this the holder's list would keep a pointer to a destroyed channel.
    if (m_pHolder)
        m_pHolder->Forget(*this); // the files close with their objects
}

void CVarnisChannel::SaveChangedBlocks()
{
    // Append flushes the records before it calls this, so with m_bFlushEachBatch set the table
    // does not reach the disk ahead of the records it counts.
    m_SamplesFile.SaveChangedBlocks();
    if (m_bFlushEachBatch)
        m_SamplesFile.Flush();
}

// Takes the locks for a new batch on files that stayed open. On true both are held until Suspend;
// before false is returned they have been given back. The table in memory is used again unread
// only if neither file changed while unlocked.
bool CVarnisChannel::Resume()
{
    try {
        // In the order Open takes them.
        if (!m_DataFile.Lock())
            ThrowOpenFailed(m_strFileName + ".Dat");
        if (!m_SamplesFile.Lock())
            CVarnisException::Throw(m_strFileName + ".Sam", "CVarnisChannelSamplesFile::Open");
        const EChannelFileLook data = m_DataFile.LookAgain();
        const EChannelFileLook samples = m_SamplesFile.LookAgain();
        // Removed, replaced or moved away with their folder meanwhile.
        if (data == EChannelFileLook::Gone || samples == EChannelFileLook::Gone) {
            Suspend();
            return false;
        }
        // Another writer added records (or its batch was cut short), or
        // changed the block table.
        if (data == EChannelFileLook::Changed || samples == EChannelFileLook::Changed) {
            // The table is read before the cut, because GetDataEnd must give the end that the
            // current table counts; with the old one, CutOff would remove records that another
            // writer has added.
            if (m_SamplesFile.ReadBlocksAgain() != VARNIS_OK)
                CVarnisException::Throw(m_strFileName + ".Sam", "CVarnisChannelSamplesFile::Open");
            m_DataFile.CutOff(m_SamplesFile.GetDataEnd());
        }
    } catch (...) {
        // The quiet form keeps a failing unlock from replacing the exception that is being passed
        // on.
        SuspendQuietly();
        throw;
    }
    return true;
}

void CVarnisChannel::Suspend()
{
    // Released in the reverse of the order in which Resume takes them.
    m_SamplesFile.Unlock();
    m_DataFile.Unlock();
}

void CVarnisChannel::SuspendQuietly()
{
    try {
        Suspend();
    } catch (const std::exception&) {
        // already in the error log; closing the files ends their locks
    }
}

void CVarnisChannel::SetNames(const std::string& folder, const GUID& guid, const SChannelID& id)
{
    m_strMeasuringPointPath = folder + "/" + GUIDToString(guid);
    // This is only the base name; ".Dat" and ".Sam" are added where a file is used.
    m_strFileName = m_strMeasuringPointPath + "/" + id.GetFileNamePart();
}

int CVarnisChannel::Init(const std::string& path)
{
    m_strMeasuringPointPath = FolderOf(path);
    m_strFileName = ChannelBaseName(path);
    if (!PathExists(m_strFileName + ".Sam"))
        return VARNIS_NOT_FOUND;
    // Taken before the table is read, so a data file replaced in between shows up in ReadRecords
    // as another file and is not read at the old positions.
    m_DataFileId = DataFileId();
    const int rc = m_SamplesFile.Init(m_strFileName);
    if (rc != VARNIS_OK)
        return rc;
    // The samples file comes first because it supplies the GUID and channel id with which the data
    // file is set up.
    return m_DataFile.Init(m_strFileName, m_SamplesFile.GetMeasuringPointGUID(), m_SamplesFile.GetChannelID());
}

int CVarnisChannel::Init(const std::string& folder, const GUID& guid, const SChannelID& id,
                         const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    SetNames(folder, guid, id);
    CreateFolderPath(m_strMeasuringPointPath + "/");
    m_DataFileId = DataFileId();
    const int rc = m_DataFile.Init(m_strFileName, guid, id);
    if (rc != VARNIS_OK)
        return rc;
    return m_SamplesFile.Init(m_strFileName, guid, id, name, v1, v2, v3, v4);
}

// Reads the channel anew only if its samples file exists; otherwise VARNIS_NOT_FOUND comes back
// before either file object is set up again.
int CVarnisChannel::Refresh(const std::string& folder, const GUID& guid, const SChannelID& id,
                            const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    SetNames(folder, guid, id);
    CreateFolderPath(m_strMeasuringPointPath + "/");
    if (!PathExists(m_strFileName + ".Sam"))
        return VARNIS_NOT_FOUND;
    return Init(folder, guid, id, name, v1, v2, v3, v4);
}

// The given folder must exist already; only what lies below it is made. Files found there are kept
// if they can be read and hold this channel.
int CVarnisChannel::Create(const std::string& folder, const GUID& guid, const SChannelID& id,
                           const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    if (!PathExists(folder))
        return VARNIS_NOT_FOUND;
    SetNames(folder, guid, id);
    CreateFolderPath(m_strMeasuringPointPath + "/");
    // No removal while the files are made or looked at.
    CVarnisFolderLock lock;
    LockFolderShared(lock, m_strMeasuringPointPath, true);
    // Files that another program made since this one looked hold its
    // batches: they are taken as they are.
    const int rc = OpenMadeOrMissing(guid, id, name, v1, v2, v3, v4);
    if (!IsUnreadable(rc))
        return rc;
    // Files that cannot be read, or that hold another channel, are
    // replaced; the samples file goes first, so no table is ever left
    // counting records that are gone.
    if (PathExists(m_strFileName + ".Sam"))
        RemoveFile(m_strFileName + ".Sam");
    return CreateAnew(guid, id, name, v1, v2, v3, v4);
}

int CVarnisChannel::OpenMadeOrMissing(const GUID& guid, const SChannelID& id, const std::string& name, uint32_t v1,
                                      uint32_t v2, uint32_t v3, uint32_t v4)
{
    int rc = m_DataFile.Init(m_strFileName, guid, id);
    if (rc != VARNIS_OK)
        return rc;
    m_SamplesFile.SetUp(m_strFileName, guid, id, name, v1, v2, v3, v4);
    rc = Open(); // under the files' locks: a table is read whole
    if (rc != VARNIS_OK)
        return rc;
    // A table that opens well but names another measuring point or channel ends in VARNIS_INVALID.
    // IsUnreadable includes that result, so Create goes on to replace the files.
    if (m_SamplesFile.GetMeasuringPointGUID() == guid && m_SamplesFile.GetChannelID() == id)
        return VARNIS_OK;
    LogMsgLn("CVarnisChannel: '%s.Sam' holds another channel; made anew", m_strFileName.c_str());
    try {
        Close();
    } catch (const std::exception&) {
        // already in the error log; the files are replaced
    }
    return VARNIS_INVALID;
}

// The data file is made before the table that will count its records. If the table then fails, by
// result or by exception, the data file is closed again and that failure is passed on.
int CVarnisChannel::CreateAnew(const GUID& guid, const SChannelID& id, const std::string& name, uint32_t v1,
                               uint32_t v2, uint32_t v3, uint32_t v4)
{
    int rc = m_DataFile.Create(m_strFileName, guid, id);
    if (rc != VARNIS_OK)
        return rc;
    // The file at the path is new; with the earlier identity kept, ReadRecords would take it for a
    // foreign file and refuse it.
    m_DataFileId = DataFileId();
    try {
        rc = m_SamplesFile.Create(m_strFileName, guid, id, name, v1, v2, v3, v4);
    } catch (...) {
        CloseQuietly(m_DataFile);
        throw;
    }
    if (rc != VARNIS_OK)
        m_DataFile.Close();
    return rc;
}

namespace {

// A file's identity: device, inode and, where the file system keeps it, the
// birth time (an inode number is soon given to a file made anew).
std::optional<CVarnisChannel::FileId> IdOf(int dirfd, const char* path, int flags)
{
    struct statx sx {};
    // With AT_EMPTY_PATH and an empty path the question goes to the descriptor dirfd itself;
    // otherwise it goes to the file at the path.
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    // Without a birth time both of its parts are 0, so two ids can then differ only in device or
    // inode.
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    return CVarnisChannel::FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
                                  born ? sx.stx_btime.tv_sec : 0, born ? sx.stx_btime.tv_nsec : 0u};
}

} // namespace

// Gives no value if the data file is missing or cannot be queried; ReadRecords then skips its
// identity comparison.
std::optional<CVarnisChannel::FileId> CVarnisChannel::DataFileId() const
{
    return IdOf(AT_FDCWD, (m_strFileName + ".Dat").c_str(), 0);
}

void CVarnisChannel::Refresh()
{
    const auto id = DataFileId(); // before the blocks: a removal after either is seen
    // The id is stored only when the refresh returns true; otherwise the blocks keep the id that
    // goes with them.
    if (m_SamplesFile.Refresh())
        m_DataFileId = id;
}

// Takes the data file first and the samples file second, as Resume does; writers that took them in
// opposite orders could wait for each other. If the samples file fails, the data file is closed
// again, so the channel is not left half open.
int CVarnisChannel::Open()
{
    int rc = m_DataFile.Open();
    if (rc != VARNIS_OK)
        return rc;
    m_DataFileId = DataFileId(); // held: the file at the path
    try {
        rc = m_SamplesFile.Open();
        if (rc == VARNIS_OK) {
            // Records that no block counts came from an interrupted batch.
            const uint64_t counted = m_SamplesFile.GetDataEnd();
            if (m_DataFile.GetEnd() < counted)
                LogMsgLn("CVarnisChannel: '%s.Dat' ends before its counted records", m_strFileName.c_str());
            // Example: the table counts up to byte 4000 and the data file ends at 4400. The last
            // 400 bytes were never counted, and new records have to begin at 4000 to match the
            // table.
            m_DataFile.CutOff(counted);
        }
    } catch (...) {
        CloseQuietly(m_DataFile);
        throw;
    }
    if (rc != VARNIS_OK)
        m_DataFile.Close();
    return rc;
}

int CVarnisChannel::Close()
{
    // Done before closing, so the holder's list and count are right even if a close throws. When
    // the holder's own Release calls, the link is already cleared and this is skipped.
    if (m_pHolder)
        m_pHolder->Forget(*this);
    int rc;
    try {
        rc = m_DataFile.Close();
    } catch (...) {
        // The samples file is closed even if the data file throws; a second exception is swallowed
        // so that the first one reaches the caller.
        try {
            m_SamplesFile.Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    const int rcSamples = m_SamplesFile.Close();
    return rc != VARNIS_OK ? rc : rcSamples;
}

int CVarnisChannel::CheckRoom(uint32_t count, uint32_t recordSize) const
{
    // Computed in 64 bits: 2000000000 records of 4 bytes make 8000000000, which would wrap in 32
    // bits. An end exactly at MaxDataEnd is still allowed.
    const uint64_t end = m_SamplesFile.GetDataEnd() + uint64_t{count} * recordSize;
    return end > CVarnisChannelSamplesFile::MaxDataEnd ? VARNIS_ARCHIVE_FULL : VARNIS_OK;
}

int CVarnisChannel::WriteBeginSampleFloat(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end,
                                          uint32_t count)
{
    if (!IsOpen())
        return VARNIS_FAILED;
    // Room for the whole announced count is checked before a block is selected or made, so a full
    // archive leaves the table unchanged.
    const int rc = CheckRoom(count, RecordSize(FID_Float));
    if (rc != VARNIS_OK)
        return rc;
    return m_SamplesFile.SelectLastOrCreateNewFloatDigitSample(FID_Float, start, end, count, 0.0f, 0.0f);
}

int CVarnisChannel::WriteBeginSampleDigit(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end,
                                          float offset, float factor, uint32_t count)
{
    if (!IsOpen())
        return VARNIS_FAILED;
    const int rc = CheckRoom(count, RecordSize(FID_Digit));
    if (rc != VARNIS_OK)
        return rc;
    return m_SamplesFile.SelectLastOrCreateNewFloatDigitSample(FID_Digit, start, end, count, offset, factor);
}

int CVarnisChannel::WriteBeginSampleEvent(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end)
{
    if (!IsOpen())
        return VARNIS_FAILED;
    // No count is known yet, so room is not checked here; Append checks it for the records that
    // actually come.
    return m_SamplesFile.SelectLastOrCreateNewEventBinarySample(FID_Event, start, end);
}

int CVarnisChannel::WriteBeginSampleBinary(EFormatId format, const CPQUTCTimeStamp& start,
                                           const CPQUTCTimeStamp& end)
{
    if (!IsOpen())
        return VARNIS_FAILED;
    // Float, Digit and Event have begin methods of their own and are refused here.
    if (format != FID_BinaryByte && format != FID_BinaryWord && format != FID_BinaryDWord &&
        format != FID_Message)
        return VARNIS_FAILED;
    return m_SamplesFile.SelectLastOrCreateNewEventBinarySample(format, start, end);
}

// Adds records to the block that a WriteBeginSample call selected. A failure before the count
// leaves the table as it was; records already written then lie beyond GetDataEnd and belong to no
// block.
template <class T>
int CVarnisChannel::Append(EFormatId format, const T* values, uint32_t count)
{
    if (m_SamplesFile.GetSelectedFormat() != format)
        return VARNIS_FAILED; // records of another size would be miscounted
    int rc = CheckRoom(count, sizeof(T));
    if (rc != VARNIS_OK)
        return rc;
    rc = m_DataFile.WriteSampleData(format, values, count);
    if (rc != VARNIS_OK)
        return rc;
    if (m_bFlushEachBatch)
        m_DataFile.Flush();
    // Only now are the records counted.
    m_SamplesFile.IncreaseSampleDataCount(count);
    SaveChangedBlocks();
    return VARNIS_OK;
}

// Each overload names the one format that fits its record type, and nothing is converted on
// writing: floats sent to a selected Digit block give VARNIS_FAILED.
int CVarnisChannel::WriteSampleData(const float* values, uint32_t count)
{
    return Append(FID_Float, values, count);
}

int CVarnisChannel::WriteSampleData(const int16_t* values, uint32_t count)
{
    return Append(FID_Digit, values, count);
}

int CVarnisChannel::WriteSampleData(const SEvent* values, uint32_t count)
{
    return Append(FID_Event, values, count);
}

int CVarnisChannel::WriteSampleData(const SBinary_BYTE* values, uint32_t count)
{
    return Append(FID_BinaryByte, values, count);
}

int CVarnisChannel::WriteSampleData(const SBinary_WORD* values, uint32_t count)
{
    return Append(FID_BinaryWord, values, count);
}

int CVarnisChannel::WriteSampleData(const SBinary_DWORD* values, uint32_t count)
{
    return Append(FID_BinaryDWord, values, count);
}

int CVarnisChannel::WriteSampleData(const SBinary_Text* values, uint32_t count)
{
    return Append(FID_Message, values, count);
}

// `target(count)` gives the room for the records once the block is known to lie in the data file.
template <class T, class Target>
int CVarnisChannel::ReadRecords(long index, EFormatId format, uint32_t first, uint32_t end, Target&& target) const
{
    if (m_SamplesFile.GetBlock(index) == nullptr || GetFormatId(index) != format)
        return VARNIS_FAILED;
    const uint32_t n = GetNrOfValues(index);
    // first and end are record numbers within the block, end excluded. Equal values are allowed
    // and ask for 0 bytes.
    if (first > end || end > n)
        return VARNIS_FAILED;
    const uint64_t position = GetDataPosition(index);
    // The writer that holds the files reads them as it holds them: between
    // its batches they are whole, and a second open would wait for its own lock.
    CVarnisFile* held = m_DataFile.LockedFile();
    CVarnisFile opened;
    if (!held) {
        const std::string path = m_strFileName + ".Dat";
        // Cleared so that an errno found after a failed open comes from that open and not from an
        // earlier call.
        errno = 0;
        if (!opened.Open(path, CFile::modeRead))
            ThrowOpenFailed(path);
    }
    CVarnisFile& file = held ? *held : opened;
    // A block that the data file does not hold in full gives none of its
    // records, nor does one of a data file made anew since the blocks were
    // read (the channel removed and written again): its positions are not
    // those of the blocks.
    const bool other = !held && m_DataFileId && IdOf(opened.GetHandle(), "", AT_EMPTY_PATH) != m_DataFileId;
    const uint64_t length = file.GetLength64();
    // position > length is tested first, so the subtraction cannot wrap. Example: a block at 1000
    // with 100 records of 4 bytes needs 400 bytes; in a file of 1200 only 200 remain, so the read
    // is refused even if just the first 10 records are wanted.
    if (other || position > length || uint64_t{n} * sizeof(T) > length - position) {
        if (!held)
            opened.Close();
        return VARNIS_SHORT_READ;
    }
    const uint64_t bytes = uint64_t{end - first} * sizeof(T);
    // Called only after the checks, so a corrupt count in the table does not lead to a huge
    // allocation.
    T* values = target(end - first);
    // Example: record 10 of a block at 1000 with 4-byte records is read from byte 1040.
    const size_t got = file.ReadAt(values, bytes, position + uint64_t{first} * sizeof(T));
    if (!held)
        opened.Close();
    return got == bytes ? VARNIS_OK : VARNIS_SHORT_READ;
}

// Records of the other one of Float and Digit, converted with the block's factor and offset.
template <class T, class Stored, class Target>
int CVarnisChannel::ReadConverted(long index, uint32_t first, uint32_t end, Target&& target) const
{
    // The stored records go into this temporary array, and the caller's target is asked for only
    // after the read succeeded, so a failed read leaves the destination untouched.
    std::unique_ptr<Stored[]> records;
    uint32_t n = 0;
    const int rc = ReadRecords<Stored>(index, std::is_same_v<Stored, float> ? FID_Float : FID_Digit, first, end,
                                       [&](uint32_t count) {
                                           records = std::make_unique_for_overwrite<Stored[]>(count);
                                           n = count;
                                           return records.get();
                                       });
    if (rc != VARNIS_OK)
        return rc;
    T* values = target(n);
    if constexpr (std::is_same_v<Stored, float>)
        return ConvertFloat2Digit(records.get(), n, GetValueFactor(index), GetValueOffset(index), values);
    else
        return ConvertDigit2Float(records.get(), n, GetValueFactor(index), GetValueOffset(index), values);
}

template <class T, class Target>
int CVarnisChannel::Read(long index, uint32_t first, uint32_t end, Target&& target) const
{
    // float and int16_t can be asked of both Float and Digit blocks. Other types must match the
    // stored format, which ReadRecords checks, so asking an Event block for floats gives
    // VARNIS_FAILED.
    if constexpr (std::is_same_v<T, float>) {
        if (GetFormatId(index) == FID_Digit)
            return ReadConverted<float, int16_t>(index, first, end, target);
        return ReadRecords<float>(index, FID_Float, first, end, target);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        if (GetFormatId(index) == FID_Float)
            return ReadConverted<int16_t, float>(index, first, end, target);
        return ReadRecords<int16_t>(index, FID_Digit, first, end, target);
    } else {
        return ReadRecords<T>(index, StoredFormat<T>(), first, end, target);
    }
}

template <class T>
int CVarnisChannel::ReadBlock(long index, std::unique_ptr<T[]>& values, uint32_t& count) const
{
    // Cleared first and filled only after success, so on failure the caller holds null and a count
    // of 0, not an old or half-read array.
    values.reset();
    count = 0;
    std::unique_ptr<T[]> records;
    uint32_t n = 0;
    const int rc = Read<T>(index, 0, GetNrOfValues(index), [&](uint32_t k) {
        // The elements are left uninitialised, because the read or the conversion fills them.
        records = std::make_unique_for_overwrite<T[]>(k);
        n = k;
        return records.get();
    });
    if (rc != VARNIS_OK)
        return rc;
    values = std::move(records);
    count = n;
    return VARNIS_OK;
}

// This group reads into the caller's array, which must have room for end - first values; the
// lambda ignores the count it is given. After a short read, part of the array may already be
// overwritten.
int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, float* values) const
{
    return Read<float>(index, first, end, [values](uint32_t) { return values; });
}

int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, int16_t* values) const
{
    return Read<int16_t>(index, first, end, [values](uint32_t) { return values; });
}

int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, SEvent* values) const
{
    return Read<SEvent>(index, first, end, [values](uint32_t) { return values; });
}

int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, SBinary_BYTE* values) const
{
    return Read<SBinary_BYTE>(index, first, end, [values](uint32_t) { return values; });
}

int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, SBinary_WORD* values) const
{
    return Read<SBinary_WORD>(index, first, end, [values](uint32_t) { return values; });
}

int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, SBinary_DWORD* values) const
{
    return Read<SBinary_DWORD>(index, first, end, [values](uint32_t) { return values; });
}

int CVarnisChannel::GetArray(long index, uint32_t first, uint32_t end, SBinary_Text* values) const
{
    return Read<SBinary_Text>(index, first, end, [values](uint32_t) { return values; });
}

// This group reads a whole block into an array allocated on the way and hands its ownership to the
// caller. The pointer's element type selects the form wanted, not the block's format.
int CVarnisChannel::GetArray(long index, std::unique_ptr<float[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<int16_t[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SEvent[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_BYTE[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_WORD[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_DWORD[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_Text[]>& values, uint32_t& count) const
{
    return ReadBlock(index, values, count);
}

// Overwrites all records of a block in place. The length comes from the table, so values must hold
// GetNrOfValues(index) records; number, position and table stay as they are, and no room check is
// needed.
int CVarnisChannel::WriteRecords(long index, EFormatId format, const void* values, uint32_t recordSize)
{
    if (m_SamplesFile.GetBlock(index) == nullptr || GetFormatId(index) != format)
        return VARNIS_FAILED;
    const uint64_t bytes = uint64_t{GetNrOfValues(index)} * recordSize;
    // The writer that holds the files (in a batch) writes through them.
    if (CVarnisFile* held = m_DataFile.LockedFile()) {
        held->WriteAt(values, bytes, GetDataPosition(index));
        return VARNIS_OK;
    }
    const std::string path = m_strFileName + ".Dat";
    CVarnisFile file;
    errno = 0;
    if (!file.Open(path, CFile::modeWrite))
        ThrowOpenFailed(path);
    file.WriteAt(values, bytes, GetDataPosition(index));
    file.Close();
    return VARNIS_OK;
}

// A Digit block gets the values as digits, made with its own factor and offset; any other block is
// tried as Float, and WriteRecords refuses a wrong format. Digits are truncated, so with factor
// 0.5 and offset 0 a value of 1.3 is stored as 2 and reads back as 1.0.
int CVarnisChannel::UpdateArray(long index, const float* values)
{
    if (GetFormatId(index) != FID_Digit)
        return WriteRecords(index, FID_Float, values, sizeof(float));
    std::vector<int16_t> digits(GetNrOfValues(index));
    ConvertFloat2Digit(values, static_cast<uint32_t>(digits.size()), GetValueFactor(index),
                       GetValueOffset(index), digits.data());
    return WriteRecords(index, FID_Digit, digits.data(), sizeof(int16_t));
}

// The opposite case: for a Float block the digits are scaled to floats first, and InvalidDigit
// becomes the invalid float.
int CVarnisChannel::UpdateArray(long index, const int16_t* values)
{
    if (GetFormatId(index) != FID_Float)
        return WriteRecords(index, FID_Digit, values, sizeof(int16_t));
    std::vector<float> floats(GetNrOfValues(index));
    ConvertDigit2Float(values, static_cast<uint32_t>(floats.size()), GetValueFactor(index),
                       GetValueOffset(index), floats.data());
    return WriteRecords(index, FID_Float, floats.data(), sizeof(float));
}

// Events, binary records and texts have no converted form, so from here on the block's format must
// match the argument type.
int CVarnisChannel::UpdateArray(long index, const SEvent* values)
{
    return WriteRecords(index, FID_Event, values, sizeof(SEvent));
}

int CVarnisChannel::UpdateArray(long index, const SBinary_BYTE* values)
{
    return WriteRecords(index, FID_BinaryByte, values, sizeof(SBinary_BYTE));
}

int CVarnisChannel::UpdateArray(long index, const SBinary_WORD* values)
{
    return WriteRecords(index, FID_BinaryWord, values, sizeof(SBinary_WORD));
}

int CVarnisChannel::UpdateArray(long index, const SBinary_DWORD* values)
{
    return WriteRecords(index, FID_BinaryDWord, values, sizeof(SBinary_DWORD));
}

int CVarnisChannel::UpdateArray(long index, const SBinary_Text* values)
{
    return WriteRecords(index, FID_Message, values, sizeof(SBinary_Text));
}

int CVarnisChannel::ConvertDigit2Float(const int16_t* digits, uint32_t count, float factor, float offset,
                                       float* values)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Example: digit 1000 with factor 0.5 and offset 10 gives 510. Working in double lets a
        // result beyond the float range be noticed before it is narrowed.
        const double v = double(digits[i]) * factor + offset;
        // A factor of 0 would turn each digit into the bare offset, so it counts as invalid. A NaN
        // result fails the comparison and is marked invalid too.
        const bool valid = digits[i] != InvalidDigit && factor != 0.0f &&
                           std::fabs(v) <= std::numeric_limits<float>::max();
        values[i] = valid ? static_cast<float>(v) : VarnisInvalidFloat();
    }
    return VARNIS_OK;
}

int CVarnisChannel::ConvertFloat2Digit(const float* values, uint32_t count, float factor, float offset,
                                       int16_t* digits)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Truncates toward zero: 12.75 with offset 10 and factor 1 gives 2, not 3. A zero factor
        // yields infinity or NaN here, which the next check rejects.
        const double d = std::trunc((double(values[i]) - offset) / factor);
        // The range is tested before the cast, because casting a double that does not fit int16_t
        // is undefined. -32768 is left out although the type could hold it.
        const bool valid = !std::isnan(values[i]) && factor != 0.0f && d >= -32767.0 && d <= 32767.0;
        digits[i] = valid ? static_cast<int16_t>(d) : InvalidDigit;
    }
    return VARNIS_OK;
}

// Widens the range passed in: a valid start or end is replaced only by an earlier start or a later
// end, so the caller passes invalid times to get the channel's own range. Without blocks both stay
// untouched.
int CVarnisChannel::GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const
{
    const int n = GetBlockCount();
    if (n == 0)
        return VARNIS_INVALID;
    // Blocks need not be in time order: a later batch may carry earlier events.
    for (int i = 0; i < n; ++i) {
        CPQUTCTimeStamp s = CPQUTCTimeStamp::InvalidTS(), e = s;
        m_SamplesFile.GetBlock(i)->GetTimeRange(s, e);
        // Invalid times of a block are passed over. Blocks of 10:00 to 11:00 and 09:00 to 09:30
        // give 09:00 to 11:00, whatever their order.
        if (!s.IsInvalidTS() && (start.IsInvalidTS() || start > s))
            start = s;
        if (!e.IsInvalidTS() && (end.IsInvalidTS() || end < e))
            end = e;
    }
    return VARNIS_OK;
}

// Stops at the first block that has something in the period. If a block reports a failure, that
// result is returned and empty keeps the caller's value.
int CVarnisChannel::IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const
{
    for (int i = 0; i < GetBlockCount(); ++i) {
        // Set anew for each block, so an answer from the previous one cannot carry over.
        bool blockEmpty = true;
        const int rc = m_SamplesFile.GetBlock(i)->IsEmpty(from, to, blockEmpty);
        if (rc != VARNIS_OK)
            return rc;
        if (!blockEmpty) {
            empty = false;
            return VARNIS_OK;
        }
    }
    // Reached when no block had anything in the period, and also when the channel has no blocks at
    // all.
    empty = true;
    return VARNIS_OK;
}
