#include "Varnis/channel/ChannelSamplesFile.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisException.h"
#include "Varnis/channel/ChannelDataFile.h"
#include "Varnis/records/VarnisErrors.h"
#include "channel/ChannelIo.h"

#include "Util/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

CPQUTCTimeStamp StampOf(uint32_t seconds, uint16_t milliseconds)
{
    return SVarnisTimeStampInMsec(seconds, milliseconds).GetUTCTimeStamp();
}

SFileStamp FileStampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

// A write in place keeps the size, and within one tick of the file system's
// clock (up to two seconds on some file systems) the modification time: a
// stamp that young may hide a change made after the read.
constexpr int64_t kStampSettledNs = 2'000'000'000;

bool IsSettled(int64_t mtimeNs)
{
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec - mtimeNs >= kStampSettledNs;
}

template <class T>
void Append(std::vector<uint8_t>& out, const T& record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    out.insert(out.end(), p, p + sizeof(T));
}

template <class T>
T Take(const std::vector<uint8_t>& bytes, size_t at)
{
    T record;
    std::memcpy(&record, bytes.data() + at, sizeof(T));
    return record;
}

SVarnisTimeStampInMsec Stored(const CPQUTCTimeStamp& t)
{
    return SVarnisTimeStampInMsec(t);
}

// The length of a regular file; 0 when it is missing or none.
uint64_t RegularFileLength(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// Reads of a samples file that a writer keeps changing before it is given up.
constexpr int kTableReads = 8;

// The whole file, as far as it goes when it shrank while it was read.
void ReadWhole(CVarnisFile& file, std::vector<uint8_t>& bytes)
{
    bytes.resize(file.GetLength64()); // bounded by the file itself
    bytes.resize(file.ReadAt(bytes.data(), bytes.size(), 0));
}

// Returns once a write into the file that is under way has ended: seeking
// for data takes the inode lock that a write holds throughout on ext4,
// btrfs and tmpfs (on XFS every read waits so). The file position goes to
// the first data, 0 in a samples file.
void AwaitWriteUnderWay(CVarnisFile& file)
{
    (void)::lseek(file.GetHandle(), 0, SEEK_DATA);
}

// Write locks held in this process, and a count that moves with every
// lock taken or given up.
std::atomic<int> g_nWriteLocks{0};
std::atomic<uint64_t> g_nLockEpoch{0};

bool FitsKind(uint8_t format, bool mean)
{
    switch (format) {
    case FID_Digit:
    case FID_Float: return mean;
    case FID_Event:
    case FID_BinaryByte:
    case FID_BinaryWord:
    case FID_BinaryDWord:
    case FID_Message: return !mean;
    default: return false;
    }
}

bool StartsAfterEnd(const CSampleBlock& block)
{
    if (const auto* m = dynamic_cast<const CSampleBlockMeanValues*>(&block))
        return m->m_MeanValues.m_dwStart > m->m_MeanValues.m_dwEnd;
    const auto* e = dynamic_cast<const CSampleBlockEvent*>(&block);
    return e && e->m_Event.m_Start > e->m_Event.m_End;
}

// Why `block` cannot be read from a data file of `length` bytes; empty when it can.
std::string BlockFault(const CSampleBlock& block, bool mean, uint64_t length)
{
    const auto position = static_cast<unsigned long long>(block.m_Header.GetDataPosition());
    const auto end = static_cast<unsigned long long>(block.GetDataEnd());
    char text[160];
    if (!FitsKind(block.m_Header.m_bFormat, mean))
        std::snprintf(text, sizeof text, "format %u does not fit a channel of %s blocks",
                      unsigned{block.m_Header.m_bFormat}, mean ? "mean-value" : "event");
    else if (position < CVarnisChannelDataFile::HeaderSize)
        std::snprintf(text, sizeof text, "data position %llu lies inside the data file's header", position);
    else if (end > length)
        std::snprintf(text, sizeof text, "records %llu..%llu lie beyond the data file's %llu bytes", position, end,
                      static_cast<unsigned long long>(length));
    else if (StartsAfterEnd(block))
        std::snprintf(text, sizeof text, "its start lies after its end");
    else
        return {};
    return text;
}

} // namespace

SSamplesFileHeader::SSamplesFileHeader()
    : m_MeasuringPointGUID(GetNullGUID()), m_ChannelID(0ul), m_bVersion(0), m_szName{}, m_bUnused{}, m_dwValue{}
{
}

SSamplesFileHeader::SSamplesFileHeader(const GUID& guid, const SChannelID& id, const std::string& name,
                                       uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
    : SSamplesFileHeader()
{
    m_MeasuringPointGUID = guid;
    m_ChannelID = id;
    m_bVersion = 1;
    std::memcpy(m_szName, name.data(), std::min(name.size(), NameSize));
    m_dwValue[0] = v1;
    m_dwValue[1] = v2;
    m_dwValue[2] = v3;
    m_dwValue[3] = v4;
}

bool HasMeanValueBlocks(uint32_t valueType)
{
    return valueType == MVT_Mean || valueType == MVT_Minimum || valueType == MVT_Maximum ||
           valueType == MVT_Interval;
}

bool HasEventBlocks(uint32_t valueType)
{
    return valueType == MVT_Binary || valueType == MVT_MeanEvent || valueType == MVT_ExtremeEvent;
}

uint64_t CSampleBlock::GetDataEnd() const
{
    return m_Header.GetDataPosition() + uint64_t{m_Header.GetElementCount()} * RecordSize(m_Header.m_bFormat);
}

void CSampleBlock::Write(std::vector<uint8_t>& out) const
{
    Append(out, m_Header);
}

void CSampleBlockMeanValues::Write(std::vector<uint8_t>& out) const
{
    CSampleBlock::Write(out);
    Append(out, m_MeanValues);
}

void CSampleBlockMeanValues::GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const
{
    start = StampOf(m_MeanValues.m_dwStart, 0);
    end = StampOf(m_MeanValues.m_dwEnd, 0);
}

int CSampleBlockMeanValues::IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const
{
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    GetTimeRange(start, end);
    if (start.IsInvalidTS() || end.IsInvalidTS())
        return VARNIS_FAILED;
    empty = to < start || from >= end;
    return VARNIS_OK;
}

void CSampleBlockEvent::Write(std::vector<uint8_t>& out) const
{
    CSampleBlock::Write(out);
    Append(out, m_Event);
}

void CSampleBlockEvent::GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const
{
    start = m_Event.m_Start.GetUTCTimeStamp();
    end = m_Event.m_End.GetUTCTimeStamp();
}

int CSampleBlockEvent::IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const
{
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    GetTimeRange(start, end);
    if (start.IsInvalidTS() || end.IsInvalidTS())
        return VARNIS_FAILED;
    empty = to < start || from > end;
    return VARNIS_OK;
}

CVarnisChannelSamplesFile::~CVarnisChannelSamplesFile()
{
    // Writes nothing: what a batch changed is on disk already.
    CloseQuietly();
}

void CVarnisChannelSamplesFile::CloseQuietly()
{
    if (!m_pFile)
        return;
    try {
        m_pFile->Close();
    } catch (const std::exception&) {
        // already in the error log
    }
    m_pFile.reset();
}

void CVarnisChannelSamplesFile::WriteLockTaken()
{
    ++g_nWriteLocks;
    ++g_nLockEpoch;
}

void CVarnisChannelSamplesFile::WriteLockDropped()
{
    --g_nWriteLocks;
    ++g_nLockEpoch;
}

std::optional<CVarnisChannelSamplesFile::SIdentity> CVarnisChannelSamplesFile::CurrentIdentity() const
{
    struct stat st {};
    if (!m_pFile || ::fstat(m_pFile->GetHandle(), &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::optional<CVarnisChannelSamplesFile::SIdentity> CVarnisChannelSamplesFile::IdentityOf(const struct stat& st)
{
    if (g_nWriteLocks.load() <= 0)
        return std::nullopt;
    SIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    id.lockEpoch = g_nLockEpoch.load();
    return id;
}

void CVarnisChannelSamplesFile::Clear()
{
    m_Matched.reset();
    m_Blocks.clear();
    m_Positions.assign(1, HeaderSize);
    m_nFirstUnsaved = 0;
    m_nSelected = -1;
    m_nDataEnd = CVarnisChannelDataFile::HeaderSize;
    m_nDamaged = 0;
    m_bBlocksMoved = false;
}

int CVarnisChannelSamplesFile::Init(const std::string& path)
{
    m_strFileName = ChannelBaseName(path);
    CVarnisFile file;
    errno = 0;
    if (!file.Open(SamPath(), CFile::modeRead))
        ThrowOpenFailed(SamPath());
    int rc;
    try {
        rc = Read(file);
    } catch (...) {
        try {
            file.Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    file.Close();
    return rc;
}

int CVarnisChannelSamplesFile::Init(const std::string& path, const GUID& guid, const SChannelID& id,
                                    const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    m_strFileName = ChannelBaseName(path);
    // An empty file is one whose writer died before its header was written.
    if (GetFileLength(SamPath()) > 0) {
        const int rc = Init(path);
        if (rc != VARNIS_OK)
            return rc;
        if (m_Header.m_MeasuringPointGUID != guid || m_Header.m_ChannelID != id) {
            ReportDamagedFile("'" + SamPath() + "': it holds channel " + m_Header.m_ChannelID.GetFileNamePart() +
                              " of measuring point " + GUIDToString(m_Header.m_MeasuringPointGUID) +
                              ", not channel " + id.GetFileNamePart() + " of " + GUIDToString(guid) +
                              ", the channel is not read");
            return VARNIS_INVALID;
        }
        return VARNIS_OK;
    }
    SetUp(path, guid, id, name, v1, v2, v3, v4);
    return VARNIS_OK;
}

void CVarnisChannelSamplesFile::SetUp(const std::string& path, const GUID& guid, const SChannelID& id,
                                      const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    m_strFileName = ChannelBaseName(path);
    Clear();
    m_Header = SSamplesFileHeader(guid, id, name, v1, v2, v3, v4);
    m_bHeaderOnDisk = false;
}

int CVarnisChannelSamplesFile::Create(const std::string& path, const GUID& guid, const SChannelID& id,
                                      const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3,
                                      uint32_t v4)
{
    m_strFileName = ChannelBaseName(path);
    if (PathExists(SamPath()))
        RemoveFile(SamPath());
    SetUp(path, guid, id, name, v1, v2, v3, v4);
    return Open();
}

int CVarnisChannelSamplesFile::Open()
{
    if (m_pFile)
        return VARNIS_FAILED;
    auto file = std::make_unique<CVarnisFile>();
    if (!file->Open(SamPath(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite))
        CVarnisException::Throw(SamPath(), "CVarnisChannelSamplesFile::Open");
    m_pFile = std::move(file);
    try {
        // Another writer's change in place keeps the size and, within the
        // file system's clock tick, the time: only a settled match counts.
        if (m_Matched && CurrentIdentity() == m_Matched && IsSettled(m_Matched->mtimeNs)) {
            m_nSelected = static_cast<long>(m_Blocks.size()) - 1; // as after a read
            return VARNIS_OK;
        }
        const int rc = Read(*m_pFile);
        if (rc != VARNIS_OK)
            CloseQuietly(); // nor its lock kept
        return rc;
    } catch (...) {
        CloseQuietly();
        throw;
    }
}

int CVarnisChannelSamplesFile::Close()
{
    if (!m_pFile)
        return VARNIS_FAILED;
    try {
        // A header on disk is the one in memory but for an older version number.
        if (m_bHeaderOnDisk && m_Header.m_bVersion != 1) {
            m_Header.m_bVersion = 1;
            m_pFile->WriteAt(&m_Header, HeaderSize, 0);
        }
        m_Header.m_bVersion = 1;
        SaveChangedBlocks(); // with the header when the file has none yet
        if (m_nDamaged == 0)
            m_Matched = CurrentIdentity();
    } catch (...) {
        m_Matched.reset();
        CloseQuietly();
        throw;
    }
    std::unique_ptr<CVarnisFile> file = std::move(m_pFile);
    file->Close();
    return VARNIS_OK;
}

bool CVarnisChannelSamplesFile::Refresh()
{
    const SFileStamp now = FileStampOf(SamPath());
    if (now.size == m_nReadStampSize && now.mtimeNs == m_nReadStampMtime)
        return false;
    CVarnisFile file;
    if (!file.Open(SamPath(), CFile::modeRead))
        return false;
    try {
        Read(file);
    } catch (...) {
        Clear();
        try {
            file.Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    file.Close();
    return true;
}

int CVarnisChannelSamplesFile::Read(CVarnisFile& file)
{
    Clear();
    // A writer that holds the file with a reader's lock (CVarnisFile::Share)
    // may rewrite a block's count and end in place while readers read: a read may take one of them new and the
    // other old (a write lands page by page, and its writer may stop in
    // between), and every time derived from such a mix is wrong. The format
    // has no room for a change counter and no order of the writer's writes
    // keeps the two in step, so a read counts only when the next one agrees
    // with it, and the second waits for a write under way to end. Under the
    // writer's lock nobody else writes: one read is whole.
    const bool alone = file.GetShareLock() == CVarnisFile::ShareLock::Writer;
    struct stat st {};
    bool stamped = false;
    std::vector<uint8_t> bytes, last;
    for (int read = 0; read < kTableReads; ++read) {
        bytes.swap(last);
        stamped = ::fstat(file.GetHandle(), &st) == 0;
        ReadWhole(file, bytes);
        if (alone || (read > 0 && bytes == last))
            break;
        if (read + 1 == kTableReads) {
            m_nReadStampSize = m_nReadStampMtime = -1;
            LogMsgLn("CVarnisChannelSamplesFile: '%s' changed during each of %d reads; not read", SamPath().c_str(),
                     kTableReads);
            return VARNIS_SHORT_READ;
        }
        AwaitWriteUnderWay(file);
    }
    const int rc = Parse(bytes);
    if (stamped && rc == VARNIS_OK) {
        const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        m_nReadStampSize = st.st_size;
        m_nReadStampMtime = IsSettled(mtime) ? mtime : -1;
        // Read under a write lock: the next Open need not read it again.
        if (m_nDamaged == 0 && static_cast<uint64_t>(st.st_size) == bytes.size())
            m_Matched = IdentityOf(st);
    }
    return rc;
}

int CVarnisChannelSamplesFile::Parse(const std::vector<uint8_t>& bytes)
{
    Clear();
    m_nReadStampSize = m_nReadStampMtime = -1;
    if (bytes.empty()) {
        m_bHeaderOnDisk = false;
        return GetMeasurementValueType() == MVT_Undefined ? VARNIS_INVALID : VARNIS_OK;
    }
    // A header reaches the disk whole, in one write.
    if (bytes.size() < HeaderSize) {
        ReportDamagedFile("'" + SamPath() + "': the header is cut off after " + std::to_string(bytes.size()) +
                          " of " + std::to_string(HeaderSize) + " bytes, the channel is not read");
        return VARNIS_UNKNOWN_CONTENT;
    }
    std::memcpy(&m_Header, bytes.data(), HeaderSize);
    m_bHeaderOnDisk = true;
    if (m_Header.m_bVersion > 1) {
        ReportDamagedFile("'" + SamPath() + "': version " + std::to_string(m_Header.m_bVersion) +
                          " is unknown, the channel is not read");
        return VARNIS_UNKNOWN_CONTENT;
    }
    const uint32_t type = GetMeasurementValueType();
    const bool mean = HasMeanValueBlocks(type), event = HasEventBlocks(type);
    size_t at = HeaderSize;
    while (bytes.size() >= at + sizeof(SSampleHeader)) {
        const auto header = Take<SSampleHeader>(bytes, at);
        const size_t body = mean ? sizeof(SSampleHeaderMeanValues) : event ? sizeof(SSampleHeaderEvent) : 0;
        if (bytes.size() < at + sizeof(SSampleHeader) + body) {
            ReportDamagedFile("'" + SamPath() + "': block " + std::to_string(m_Blocks.size()) + " at " +
                              std::to_string(at) + " is cut off, the channel is not read");
            return VARNIS_SHORT_READ;
        }
        const size_t next = at + sizeof(SSampleHeader) + body;
        if (mean)
            m_Blocks.push_back(std::make_unique<CSampleBlockMeanValues>(
                header, Take<SSampleHeaderMeanValues>(bytes, at + sizeof(SSampleHeader))));
        else if (event)
            m_Blocks.push_back(std::make_unique<CSampleBlockEvent>(
                header, Take<SSampleHeaderEvent>(bytes, at + sizeof(SSampleHeader))));
        if (mean || event) {
            m_Positions.back() = at;
            m_Positions.push_back(next);
            // New records go behind all that any block claims, damaged or not.
            m_nDataEnd = std::max(m_nDataEnd, m_Blocks.back()->GetDataEnd());
        }
        at = next;
    }
    if (!mean && !event)
        m_Positions.back() = at;
    else
        DropDamagedBlocks(RegularFileLength(m_strFileName + ".Dat"));
    m_nFirstUnsaved = m_Blocks.size();
    m_nSelected = static_cast<long>(m_Blocks.size()) - 1;
    return VARNIS_OK;
}

void CVarnisChannelSamplesFile::DropDamagedBlocks(uint64_t dataLength)
{
    const bool mean = HasMeanValueBlocks(GetMeasurementValueType());
    const size_t n = m_Blocks.size();
    std::vector<std::string> faults(n);
    for (size_t i = 0; i < n; ++i)
        faults[i] = BlockFault(*m_Blocks[i], mean, dataLength);
    // Of blocks that share records, the one further on in the data file goes
    // (the one further on in this file when both begin at the same record).
    std::vector<size_t> byPosition(n);
    std::iota(byPosition.begin(), byPosition.end(), size_t{0});
    std::stable_sort(byPosition.begin(), byPosition.end(), [&](size_t a, size_t b) {
        return m_Blocks[a]->m_Header.GetDataPosition() < m_Blocks[b]->m_Header.GetDataPosition();
    });
    uint64_t reach = 0;
    size_t owner = 0;
    for (size_t i : byPosition) {
        const CSampleBlock& block = *m_Blocks[i];
        if (!faults[i].empty() || block.m_Header.GetElementCount() == 0)
            continue;
        if (block.m_Header.GetDataPosition() < reach) {
            faults[i] = "its records overlap those of block " + std::to_string(owner);
            continue;
        }
        reach = block.GetDataEnd();
        owner = i;
    }
    size_t kept = 0, first = n;
    for (size_t i = 0; i < n; ++i) {
        if (!faults[i].empty()) {
            first = std::min(first, i);
            continue;
        }
        m_Blocks[kept] = std::move(m_Blocks[i]);
        m_Positions[kept] = m_Positions[i];
        ++kept;
    }
    m_nDamaged = n - kept;
    if (m_nDamaged == 0)
        return;
    m_Blocks.resize(kept);
    m_Positions.erase(m_Positions.begin() + static_cast<long>(kept), m_Positions.end() - 1);
    ReportDamagedFile("'" + SamPath() + "': " + std::to_string(m_nDamaged) + " of " + std::to_string(n) +
                      " blocks left out; block " + std::to_string(first) + ": " + faults[first]);
}

EFormatId CVarnisChannelSamplesFile::GetSelectedFormat() const
{
    return m_nSelected < 0 ? FID_Undefined : m_Blocks[m_nSelected]->m_Header.GetFormatId();
}

namespace {

// Whether `count` values from `start` to `end` (whole seconds) lie on the
// block's time grid: the reader spreads a block's values evenly over it.
bool SameInterval(const CSampleBlockMeanValues& block, uint32_t start, uint32_t end, uint32_t count)
{
    const uint64_t blockSpan = block.m_MeanValues.m_dwEnd - uint64_t{block.m_MeanValues.m_dwStart};
    const uint64_t span = uint64_t{end} - start;
    return end >= start && block.m_MeanValues.m_dwEnd >= block.m_MeanValues.m_dwStart &&
           blockSpan * count == span * block.m_Header.GetElementCount();
}

} // namespace

int CVarnisChannelSamplesFile::SelectLastOrCreateNewFloatDigitSample(EFormatId format,
                                                                     const CPQUTCTimeStamp& start,
                                                                     const CPQUTCTimeStamp& end, uint32_t count,
                                                                     float offset, float factor)
{
    if (!HasMeanValueBlocks(GetMeasurementValueType()))
        return VARNIS_FAILED; // the reader would take the block for another kind
    auto* last = m_nSelected < 0 ? nullptr : dynamic_cast<CSampleBlockMeanValues*>(m_Blocks[m_nSelected].get());
    if (last && last->m_Header.GetFormatId() == format &&
        last->m_MeanValues.m_dwEnd == start.GetSecondsSince1970() &&
        last->m_MeanValues.m_fValueOffset == offset && last->m_MeanValues.m_fValueFactor == factor &&
        start != end && last->m_MeanValues.m_dwStart != last->m_MeanValues.m_dwEnd &&
        SameInterval(*last, start.GetSecondsSince1970(), end.GetSecondsSince1970(), count) &&
        last->GetDataEnd() == m_nDataEnd) {
        last->m_MeanValues.m_dwEnd = end.GetSecondsSince1970();
    } else {
        if (m_nDataEnd > MaxDataPosition)
            return VARNIS_ARCHIVE_FULL;
        auto block = std::make_unique<CSampleBlockMeanValues>(
            SSampleHeader(format, static_cast<uint32_t>(m_nDataEnd), 0),
            SSampleHeaderMeanValues(start.GetSecondsSince1970(), end.GetSecondsSince1970(), offset, factor));
        const CPQUTCTimeStamp newStart = StampOf(start.GetSecondsSince1970(), 0);
        size_t at = m_Blocks.size();
        while (at > 0) {
            CPQUTCTimeStamp s = CPQUTCTimeStamp::InvalidTS(), e = s;
            m_Blocks[at - 1]->GetTimeRange(s, e);
            if (s.IsInvalidTS() || !(s > newStart))
                break;
            --at;
        }
        m_bBlocksMoved = m_bBlocksMoved || at < m_Blocks.size();
        m_Blocks.insert(m_Blocks.begin() + static_cast<long>(at), std::move(block));
        m_Positions.insert(m_Positions.begin() + static_cast<long>(at), m_Positions[at]);
        m_nSelected = static_cast<long>(at);
    }
    m_nFirstUnsaved = std::min(m_nFirstUnsaved, static_cast<size_t>(m_nSelected));
    return VARNIS_OK;
}

int CVarnisChannelSamplesFile::SelectLastOrCreateNewEventBinarySample(EFormatId format,
                                                                      const CPQUTCTimeStamp& start,
                                                                      const CPQUTCTimeStamp& end)
{
    if (!HasEventBlocks(GetMeasurementValueType()))
        return VARNIS_FAILED; // the reader would take the block for another kind
    auto* last = m_nSelected < 0 ? nullptr : dynamic_cast<CSampleBlockEvent*>(m_Blocks[m_nSelected].get());
    if (last && last->m_Header.GetFormatId() == format && last->m_Event.m_End <= Stored(start) &&
        last->GetDataEnd() == m_nDataEnd) {
        last->m_Event.m_End = Stored(end);
    } else {
        if (m_nDataEnd > MaxDataPosition)
            return VARNIS_ARCHIVE_FULL;
        m_Blocks.push_back(std::make_unique<CSampleBlockEvent>(
            SSampleHeader(format, static_cast<uint32_t>(m_nDataEnd), 0),
            SSampleHeaderEvent(Stored(start), Stored(end))));
        m_Positions.push_back(m_Positions.back());
        m_nSelected = static_cast<long>(m_Blocks.size()) - 1;
    }
    m_nFirstUnsaved = std::min(m_nFirstUnsaved, static_cast<size_t>(m_nSelected));
    return VARNIS_OK;
}

int CVarnisChannelSamplesFile::IncreaseSampleDataCount(uint32_t count)
{
    if (m_nSelected < 0)
        return VARNIS_FAILED;
    CSampleBlock& block = *m_Blocks[m_nSelected];
    block.m_Header.SetElementCount(block.m_Header.GetElementCount() + count);
    m_nDataEnd = std::max(m_nDataEnd, block.GetDataEnd());
    m_nFirstUnsaved = std::min(m_nFirstUnsaved, static_cast<size_t>(m_nSelected));
    return VARNIS_OK;
}

void CVarnisChannelSamplesFile::SaveChangedBlocks()
{
    if (!m_pFile)
        return;
    if (m_bBlocksMoved && m_bHeaderOnDisk) {
        ReplaceFile();
        return;
    }
    std::vector<uint8_t>& out = m_Buffer;
    out.clear();
    uint64_t at = m_Positions[std::min(m_nFirstUnsaved, m_Positions.size() - 1)];
    if (!m_bHeaderOnDisk) {
        m_Header.m_bVersion = 1;
        Append(out, m_Header);
        m_nFirstUnsaved = 0;
        at = 0;
    } else if (m_nFirstUnsaved >= m_Blocks.size()) {
        return;
    }
    uint64_t pos = at + out.size();
    for (size_t i = m_nFirstUnsaved; i < m_Blocks.size(); ++i) {
        m_Positions[i] = pos;
        m_Blocks[i]->Write(out);
        pos = at + out.size();
    }
    const uint64_t end = m_Positions.back();
    m_Positions.back() = pos;
    try {
        m_pFile->WriteAt(out.data(), out.size(), at);
    } catch (...) {
        // A block cut short would make the table unreadable: the file keeps
        // what it held (new blocks are appended behind it).
        m_Positions.back() = end;
        if (m_bHeaderOnDisk && at >= end) {
            try {
                m_pFile->SetLength(end);
            } catch (const std::exception&) {
                // already in the error log; a reader leaves the cut block out
            }
        }
        throw;
    }
    m_bHeaderOnDisk = true;
    m_bBlocksMoved = false;
    m_nFirstUnsaved = m_Blocks.size();
    m_nReadStampSize = m_nReadStampMtime = -1; // the next Refresh reads again
}

void CVarnisChannelSamplesFile::ReplaceFile()
{
    std::vector<uint8_t>& out = m_Buffer;
    out.clear();
    m_Header.m_bVersion = 1;
    Append(out, m_Header);
    for (size_t i = 0; i < m_Blocks.size(); ++i) {
        m_Positions[i] = out.size();
        m_Blocks[i]->Write(out);
    }
    m_Positions.back() = out.size();
    ReplaceFileAtomically(SamPath(), std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    // The lock held is the old file's: take the new one's.
    auto file = std::make_unique<CVarnisFile>();
    const bool opened = file->Open(SamPath(), CFile::modeReadWrite);
    CloseQuietly();
    if (!opened)
        CVarnisException::Throw(SamPath(), "CVarnisChannelSamplesFile::Open");
    m_pFile = std::move(file);
    m_bBlocksMoved = false;
    m_nFirstUnsaved = m_Blocks.size();
    m_nReadStampSize = m_nReadStampMtime = -1;
}

void CVarnisChannelSamplesFile::Unlock()
{
    if (!IsLocked())
        return;
    m_Matched.reset();
    if (m_nDamaged == 0)
        m_Matched = CurrentIdentity();
    m_pFile->Unlock();
}

bool CVarnisChannelSamplesFile::Lock(bool* waited)
{
    return m_pFile && m_pFile->Lock(waited);
}

EChannelFileLook CVarnisChannelSamplesFile::LookAgain() const
{
    struct stat st {};
    if (!m_pFile || !m_pFile->StatAtPath(st))
        return EChannelFileLook::Gone;
    return m_Matched && IdentityOf(st) == m_Matched ? EChannelFileLook::Same : EChannelFileLook::Changed;
}

int CVarnisChannelSamplesFile::ReadBlocksAgain()
{
    return m_pFile ? Read(*m_pFile) : VARNIS_FAILED;
}

void CVarnisChannelSamplesFile::Flush()
{
    if (m_pFile)
        m_pFile->Flush();
}

const CSampleBlock* CVarnisChannelSamplesFile::GetBlock(long index) const
{
    return index < 0 || index >= GetBlockCount() ? nullptr : m_Blocks[index].get();
}

EFormatId CVarnisChannelSamplesFile::GetFormatId(long index) const
{
    const CSampleBlock* b = GetBlock(index);
    return b ? b->m_Header.GetFormatId() : FID_Undefined;
}

uint32_t CVarnisChannelSamplesFile::GetNrOfValues(long index) const
{
    const CSampleBlock* b = GetBlock(index);
    return b ? b->m_Header.GetElementCount() : 0;
}

uint64_t CVarnisChannelSamplesFile::GetDataPosition(long index) const
{
    const CSampleBlock* b = GetBlock(index);
    return b ? b->m_Header.GetDataPosition() : 0;
}

CPQUTCTimeStamp CVarnisChannelSamplesFile::GetStartTime(long index) const
{
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    if (const CSampleBlock* b = GetBlock(index))
        b->GetTimeRange(start, end);
    return start;
}

CPQUTCTimeStamp CVarnisChannelSamplesFile::GetEndTime(long index) const
{
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    if (const CSampleBlock* b = GetBlock(index))
        b->GetTimeRange(start, end);
    return end;
}

float CVarnisChannelSamplesFile::GetValueOffset(long index) const
{
    const auto* b = dynamic_cast<const CSampleBlockMeanValues*>(GetBlock(index));
    return b && b->m_Header.GetFormatId() == FID_Digit ? b->m_MeanValues.m_fValueOffset : 0.0f;
}

float CVarnisChannelSamplesFile::GetValueFactor(long index) const
{
    const auto* b = dynamic_cast<const CSampleBlockMeanValues*>(GetBlock(index));
    return b && b->m_Header.GetFormatId() == FID_Digit ? b->m_MeanValues.m_fValueFactor : 0.0f;
}
