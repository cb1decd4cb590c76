#include "Varnis/channel/VarnisChannel.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/channel/HeldChannels.h"
#include "Varnis/records/VarnisErrors.h"
#include "channel/ChannelIo.h"

#include "Util/Log.h"

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash < 1 ? std::string() : path.substr(0, slash);
}

void CloseQuietly(CVarnisChannelDataFile& file)
{
    try {
        file.Close();
    } catch (const std::exception&) {
        // already in the error log
    }
}

} // namespace

CVarnisChannel::~CVarnisChannel()
{
    if (m_pHolder)
        m_pHolder->Forget(*this); // the files close with their objects
}

void CVarnisChannel::Share()
{
    m_DataFile.Share();
    m_SamplesFile.Share();
}

void CVarnisChannel::SetNames(const std::string& folder, const GUID& guid, const SChannelID& id)
{
    m_strMeasuringPointPath = folder + "/" + GUIDToString(guid);
    m_strFileName = m_strMeasuringPointPath + "/" + id.GetFileNamePart();
}

int CVarnisChannel::Init(const std::string& path)
{
    m_strMeasuringPointPath = FolderOf(path);
    m_strFileName = ChannelBaseName(path);
    if (!PathExists(m_strFileName + ".Sam"))
        return VARNIS_NOT_FOUND;
    const int rc = m_SamplesFile.Init(m_strFileName);
    if (rc != VARNIS_OK)
        return rc;
    return m_DataFile.Init(m_strFileName, m_SamplesFile.GetMeasuringPointGUID(), m_SamplesFile.GetChannelID());
}

int CVarnisChannel::Init(const std::string& folder, const GUID& guid, const SChannelID& id,
                         const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    SetNames(folder, guid, id);
    CreateFolderPath(m_strMeasuringPointPath + "/");
    const int rc = m_DataFile.Init(m_strFileName, guid, id);
    if (rc != VARNIS_OK)
        return rc;
    return m_SamplesFile.Init(m_strFileName, guid, id, name, v1, v2, v3, v4);
}

int CVarnisChannel::Refresh(const std::string& folder, const GUID& guid, const SChannelID& id,
                            const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    SetNames(folder, guid, id);
    CreateFolderPath(m_strMeasuringPointPath + "/");
    if (!PathExists(m_strFileName + ".Sam"))
        return VARNIS_NOT_FOUND;
    return Init(folder, guid, id, name, v1, v2, v3, v4);
}

int CVarnisChannel::Create(const std::string& folder, const GUID& guid, const SChannelID& id,
                           const std::string& name, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    if (!PathExists(folder))
        return VARNIS_NOT_FOUND;
    SetNames(folder, guid, id);
    CreateFolderPath(m_strMeasuringPointPath + "/");
    int rc = m_DataFile.Create(m_strFileName, guid, id);
    if (rc != VARNIS_OK)
        return rc;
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

void CVarnisChannel::Refresh()
{
    m_SamplesFile.Refresh();
}

int CVarnisChannel::Open()
{
    int rc = m_DataFile.Open();
    if (rc != VARNIS_OK)
        return rc;
    try {
        rc = m_SamplesFile.Open();
        if (rc == VARNIS_OK) {
            // Records that no block counts came from an interrupted batch.
            const uint64_t counted = m_SamplesFile.GetDataEnd();
            if (m_DataFile.GetEnd() < counted)
                LogMsgLn("CVarnisChannel: '%s.Dat' ends before its counted records", m_strFileName.c_str());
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
    if (m_pHolder)
        m_pHolder->Forget(*this);
    int rc;
    try {
        rc = m_DataFile.Close();
    } catch (...) {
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
    const uint64_t end = m_SamplesFile.GetDataEnd() + uint64_t{count} * recordSize;
    return end > CVarnisChannelSamplesFile::MaxDataEnd ? VARNIS_ARCHIVE_FULL : VARNIS_OK;
}

int CVarnisChannel::WriteBeginSampleFloat(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end,
                                          uint32_t count)
{
    if (!IsOpen())
        return VARNIS_FAILED;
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
    return m_SamplesFile.SelectLastOrCreateNewEventBinarySample(FID_Event, start, end);
}

int CVarnisChannel::WriteBeginSampleBinary(EFormatId format, const CPQUTCTimeStamp& start,
                                           const CPQUTCTimeStamp& end)
{
    if (!IsOpen())
        return VARNIS_FAILED;
    if (format != FID_BinaryByte && format != FID_BinaryWord && format != FID_BinaryDWord &&
        format != FID_Message)
        return VARNIS_FAILED;
    return m_SamplesFile.SelectLastOrCreateNewEventBinarySample(format, start, end);
}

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
    m_SamplesFile.SaveChangedBlocks();
    if (m_bFlushEachBatch)
        m_SamplesFile.Flush();
    return VARNIS_OK;
}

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

template <class T>
int CVarnisChannel::ReadRecords(long index, EFormatId format, std::unique_ptr<T[]>& values,
                                uint32_t& count) const
{
    values.reset();
    count = 0;
    if (m_SamplesFile.GetBlock(index) == nullptr || GetFormatId(index) != format)
        return VARNIS_FAILED;
    const uint32_t n = GetNrOfValues(index);
    const uint64_t position = GetDataPosition(index);
    const uint64_t bytes = uint64_t{n} * sizeof(T);
    const std::string path = m_strFileName + ".Dat";
    CVarnisFile file;
    errno = 0;
    if (!file.Open(path, CFile::modeRead))
        ThrowOpenFailed(path);
    const uint64_t length = file.GetLength64();
    if (position > length || bytes > length - position) {
        file.Close();
        return VARNIS_SHORT_READ; // never more than the file holds
    }
    auto records = std::make_unique<T[]>(n);
    const size_t got = file.ReadAt(records.get(), bytes, position);
    file.Close();
    if (got != bytes)
        return VARNIS_SHORT_READ;
    values = std::move(records);
    count = n;
    return VARNIS_OK;
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<float[]>& values, uint32_t& count) const
{
    if (GetFormatId(index) != FID_Digit)
        return ReadRecords(index, FID_Float, values, count);
    std::unique_ptr<int16_t[]> digits;
    const int rc = ReadRecords(index, FID_Digit, digits, count);
    if (rc != VARNIS_OK || count == 0) {
        count = 0;
        values.reset();
        return rc;
    }
    values = std::make_unique<float[]>(count);
    return ConvertDigit2Float(digits.get(), count, GetValueFactor(index), GetValueOffset(index), values.get());
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<int16_t[]>& values, uint32_t& count) const
{
    if (GetFormatId(index) != FID_Float)
        return ReadRecords(index, FID_Digit, values, count);
    std::unique_ptr<float[]> floats;
    const int rc = ReadRecords(index, FID_Float, floats, count);
    if (rc != VARNIS_OK || count == 0) {
        count = 0;
        values.reset();
        return rc;
    }
    values = std::make_unique<int16_t[]>(count);
    return ConvertFloat2Digit(floats.get(), count, GetValueFactor(index), GetValueOffset(index), values.get());
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SEvent[]>& values, uint32_t& count) const
{
    return ReadRecords(index, FID_Event, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_BYTE[]>& values, uint32_t& count) const
{
    return ReadRecords(index, FID_BinaryByte, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_WORD[]>& values, uint32_t& count) const
{
    return ReadRecords(index, FID_BinaryWord, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_DWORD[]>& values, uint32_t& count) const
{
    return ReadRecords(index, FID_BinaryDWord, values, count);
}

int CVarnisChannel::GetArray(long index, std::unique_ptr<SBinary_Text[]>& values, uint32_t& count) const
{
    return ReadRecords(index, FID_Message, values, count);
}

int CVarnisChannel::WriteRecords(long index, EFormatId format, const void* values, uint32_t recordSize)
{
    if (m_SamplesFile.GetBlock(index) == nullptr || GetFormatId(index) != format)
        return VARNIS_FAILED;
    const std::string path = m_strFileName + ".Dat";
    CVarnisFile file;
    errno = 0;
    if (!file.Open(path, CFile::modeWrite))
        ThrowOpenFailed(path);
    file.WriteAt(values, uint64_t{GetNrOfValues(index)} * recordSize, GetDataPosition(index));
    file.Close();
    return VARNIS_OK;
}

int CVarnisChannel::UpdateArray(long index, const float* values)
{
    if (GetFormatId(index) != FID_Digit)
        return WriteRecords(index, FID_Float, values, sizeof(float));
    std::vector<int16_t> digits(GetNrOfValues(index));
    ConvertFloat2Digit(values, static_cast<uint32_t>(digits.size()), GetValueFactor(index),
                       GetValueOffset(index), digits.data());
    return WriteRecords(index, FID_Digit, digits.data(), sizeof(int16_t));
}

int CVarnisChannel::UpdateArray(long index, const int16_t* values)
{
    if (GetFormatId(index) != FID_Float)
        return WriteRecords(index, FID_Digit, values, sizeof(int16_t));
    std::vector<float> floats(GetNrOfValues(index));
    ConvertDigit2Float(values, static_cast<uint32_t>(floats.size()), GetValueFactor(index),
                       GetValueOffset(index), floats.data());
    return WriteRecords(index, FID_Float, floats.data(), sizeof(float));
}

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
        const double v = double(digits[i]) * factor + offset;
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
        const double d = std::trunc((double(values[i]) - offset) / factor);
        const bool valid = !std::isnan(values[i]) && factor != 0.0f && d >= -32767.0 && d <= 32767.0;
        digits[i] = valid ? static_cast<int16_t>(d) : InvalidDigit;
    }
    return VARNIS_OK;
}

int CVarnisChannel::GetTimeRange(CPQUTCTimeStamp& start, CPQUTCTimeStamp& end) const
{
    const int n = GetBlockCount();
    if (n == 0)
        return VARNIS_INVALID;
    // Blocks need not be in time order: a later batch may carry earlier events.
    for (int i = 0; i < n; ++i) {
        CPQUTCTimeStamp s = CPQUTCTimeStamp::InvalidTS(), e = s;
        m_SamplesFile.GetBlock(i)->GetTimeRange(s, e);
        if (!s.IsInvalidTS() && (start.IsInvalidTS() || start > s))
            start = s;
        if (!e.IsInvalidTS() && (end.IsInvalidTS() || end < e))
            end = e;
    }
    return VARNIS_OK;
}

int CVarnisChannel::IsEmpty(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to, bool& empty) const
{
    for (int i = 0; i < GetBlockCount(); ++i) {
        bool blockEmpty = true;
        const int rc = m_SamplesFile.GetBlock(i)->IsEmpty(from, to, blockEmpty);
        if (rc != VARNIS_OK)
            return rc;
        if (!blockEmpty) {
            empty = false;
            return VARNIS_OK;
        }
    }
    empty = true;
    return VARNIS_OK;
}
