/*
 * Holds one run of measurement records as a single owned byte buffer with a format id, a count and
 * a start and end time, and moves it between a channel's blocks and memory. SetValues fills the
 * buffer for the constructors that take values and for copies. The Init overloads read a whole
 * block, a range of records or a span of time; the last works out record numbers and hands them to
 * the second. Format id and buffer have to agree, since CopyOut and Save pick the element type by
 * the id alone. CVarnisSampleArray owns samples through plain pointers.
 */
#include "Varnis/samples/VarnisSample.h"

#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/records/VarnisErrors.h"

#include <algorithm>
#include <cstring>

namespace {

CPQUTCTimeStamp Later(const CPQUTCTimeStamp& t, const CPQMSecTimeSpan& interval, uint32_t n)
{
    return t + interval * n;
}

} // namespace

// A size of 0 marks a format without storable values: SetValues then keeps no buffer and a count
// of 0, and Append passes over such a sample. Digits take the same space as floats.
uint32_t CVarnisSample::ElementSize(uint32_t kind)
{
    switch (kind) {
    case FID_Digit:
    case FID_Float: return sizeof(float);
    case FID_Event: return sizeof(SEvent);
    case FID_BinaryByte: return sizeof(SBinary_BYTE);
    case FID_BinaryWord: return sizeof(SBinary_WORD);
    case FID_BinaryDWord: return sizeof(SBinary_DWORD);
    case FID_Message: return sizeof(SBinary_Text);
    default: return 0;
    }
}

CVarnisSample::CVarnisSample() = default;

// The end lies one interval after the last value, not on it: 10 values at 1 s from 0 s end at 10
// s. Dividing the span by the count therefore gives the interval back.
CVarnisSample::CVarnisSample(const CPQUTCTimeStamp& start, const CPQMSecTimeSpan& interval, long count,
                             const float* values)
    : m_StartTime(start), m_EndTime(Later(start, interval, static_cast<uint32_t>(count)))
{
    SetValues(FID_Float, values, static_cast<uint32_t>(count));
}

CVarnisSample::CVarnisSample(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, long count,
                             const float* values)
    : m_StartTime(start), m_EndTime(end)
{
    SetValues(FID_Float, values, static_cast<uint32_t>(count));
}

CVarnisSample::CVarnisSample(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, long count,
                             const SEvent* values)
    : m_StartTime(start), m_EndTime(end)
{
    SetValues(FID_Event, values, static_cast<uint32_t>(count));
}

CVarnisSample::CVarnisSample(const CVarnisSample& other)
{
    *this = other;
}

CVarnisSample& CVarnisSample::operator=(const CVarnisSample& other)
{
    // SetValues frees the buffer before it copies, so without this test a self-assignment would
    // read from freed memory.
    if (this == &other)
        return *this;
    m_StartTime = other.m_StartTime;
    m_EndTime = other.m_EndTime;
    // A format above FID_Message is not carried over; the copy becomes FID_Undefined without
    // values.
    if (other.m_FormatId > FID_Message)
        SetValues(FID_Undefined, nullptr, 0);
    else
        SetValues(other.m_FormatId, other.m_pValues.get(), other.m_nNrOfValues);
    return *this;
}

// Replaces format, buffer and count together and leaves the times alone. The source must not lie
// inside the sample's own buffer, which is released before the copy. Records are copied as raw
// bytes, so their types have to stay trivially copyable.
void CVarnisSample::SetValues(EFormatId kind, const void* values, uint32_t count)
{
    m_FormatId = kind;
    const size_t bytes = size_t{count} * ElementSize(kind);
    m_pValues.reset();
    m_nNrOfValues = bytes == 0 ? 0 : count;
    if (bytes == 0)
        return;
    // A null source with a count gives that many zeroed records, as make_unique clears the array.
    if (!values) {
        m_pValues = std::make_unique<std::byte[]>(bytes);
        return;
    }
    // Clearing can be left out here because the copy overwrites the whole buffer.
    m_pValues = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::memcpy(m_pValues.get(), values, bytes);
}

// The format id stays as it is, so an empty sample still tells what kind of block it came from.
void CVarnisSample::SetEmpty(const CPQUTCTimeStamp& at)
{
    m_pValues.reset();
    m_nNrOfValues = 0;
    m_StartTime = m_EndTime = at;
}

template <class T>
int CVarnisSample::CopyOut(EFormatId kind, T* values, unsigned long count) const
{
    // The count has to match exactly, as no partial copy is made: asking for 4 of 10 records fails
    // and leaves the target untouched.
    if (m_FormatId != kind || count != m_nNrOfValues)
        return VARNIS_FAILED;
    // An empty sample has a null buffer, which memcpy may not be given even for zero bytes.
    if (count > 0)
        std::memcpy(static_cast<void*>(values), m_pValues.get(), count * sizeof(T));
    return VARNIS_OK;
}

int CVarnisSample::GetArray(float* values, unsigned long count) const
{
    return CopyOut(FID_Float, values, count);
}

int CVarnisSample::GetArray(SEvent* values, unsigned long count) const
{
    return CopyOut(FID_Event, values, count);
}

int CVarnisSample::GetArray(SBinary_BYTE* values, unsigned long count) const
{
    return CopyOut(FID_BinaryByte, values, count);
}

int CVarnisSample::GetArray(SBinary_WORD* values, unsigned long count) const
{
    return CopyOut(FID_BinaryWord, values, count);
}

int CVarnisSample::GetArray(SBinary_DWORD* values, unsigned long count) const
{
    return CopyOut(FID_BinaryDWord, values, count);
}

int CVarnisSample::GetArray(SBinary_Text* values, unsigned long count) const
{
    return CopyOut(FID_Message, values, count);
}

// The interval is not stored but worked out from both times and the count, so changing one of them
// also shifts the times derived from it for float values.
CPQMSecTimeSpan CVarnisSample::GetIntervaltime() const
{
    CPQMSecTimeSpan span;
    CPQUTCTimeStamp::CalculateIntervalTime(m_StartTime, m_EndTime, m_nNrOfValues, span);
    return span;
}

// Uses fixed record sizes plus a constant instead of ElementSize, so the two do not follow each
// other: 10 floats give 4 * 10 + 25 = 65. Formats not listed give 0.
uint32_t CVarnisSample::GetSizeInBytes() const
{
    const uint32_t n = m_nNrOfValues;
    switch (m_FormatId) {
    case FID_Float: return 4 * n + 25;
    case FID_Event: return 14 * n + 21;
    case FID_BinaryByte: return 7 * n + 21;
    case FID_BinaryWord: return 8 * n + 21;
    case FID_BinaryDWord: return 10 * n + 21;
    case FID_Message: return 256 * n + 21;
    default: return 0;
    }
}

// Drops the old values before reading, so a failed read leaves an empty sample. T has to be the
// element type of m_FormatId, because SetValues works out the byte count from the id and not from
// T.
template <class T>
int CVarnisSample::TakeBlock(CVarnisChannel& channel, long block)
{
    m_pValues.reset();
    m_nNrOfValues = 0;
    std::unique_ptr<T[]> values;
    uint32_t count = 0;
    const int rc = channel.GetArray(block, values, count);
    if (rc != VARNIS_OK)
        return rc;
    SetValues(m_FormatId, values.get(), count);
    return VARNIS_OK;
}

int CVarnisSample::Init(CVarnisChannel* channel, long block)
{
    m_FormatId = channel->GetFormatId(block);
    if (channel->GetNrOfValues(block) == 0) {
        // Without values there is nothing to read, and start and end both become the block's
        // start.
        SetEmpty(channel->GetStartTime(block));
        return VARNIS_OK;
    }
    int rc = VARNIS_OK;
    switch (m_FormatId) {
    case FID_Digit:
    // Digits become floats before the read, since SetValues stores the current id and the float
    // GetArray accepts only FID_Float.
    case FID_Float: m_FormatId = FID_Float; rc = TakeBlock<float>(*channel, block); break;
    case FID_Event: rc = TakeBlock<SEvent>(*channel, block); break;
    case FID_BinaryByte: rc = TakeBlock<SBinary_BYTE>(*channel, block); break;
    case FID_BinaryWord: rc = TakeBlock<SBinary_WORD>(*channel, block); break;
    case FID_BinaryDWord: rc = TakeBlock<SBinary_DWORD>(*channel, block); break;
    case FID_Message: rc = TakeBlock<SBinary_Text>(*channel, block); break;
    default: SetValues(m_FormatId, nullptr, 0); break;
    }
    if (rc != VARNIS_OK)
        return rc;
    // The times are taken over only after a successful read; on failure the previous ones remain.
    m_StartTime = channel->GetStartTime(block);
    m_EndTime = channel->GetEndTime(block);
    return VARNIS_OK;
}

template <class T>
int CVarnisSample::CutRecords(CVarnisChannel& channel, long block, unsigned long first, unsigned long end)
{
    // Only the records asked for are read, straight into the sample.
    const uint32_t n = channel.GetNrOfValues(block);
    end = std::min<unsigned long>(end, n);
    if (first >= end) {
        SetValues(m_FormatId, nullptr, 0);
        return VARNIS_FAILED;
    }
    const auto count = static_cast<uint32_t>(end - first);
    // The records are read into a local buffer that becomes the sample's own only after success,
    // which avoids a second copy.
    auto bytes = std::make_unique_for_overwrite<std::byte[]>(size_t{count} * sizeof(T));
    T* values = reinterpret_cast<T*>(bytes.get());
    const int rc = channel.GetArray(block, static_cast<uint32_t>(first), static_cast<uint32_t>(end), values);
    if (rc != VARNIS_OK) {
        SetValues(m_FormatId, nullptr, 0);
        return rc;
    }
    // Floats carry no time of their own, so the times come from the interval of the whole block,
    // with n and not count. In a block of 10 values over 10 s, records 2 up to 5 run from 2 s to 5
    // s after its start.
    if constexpr (std::is_same_v<T, float>) {
        const CPQUTCTimeStamp start = channel.GetStartTime(block);
        CPQMSecTimeSpan interval;
        CPQUTCTimeStamp::CalculateIntervalTime(start, channel.GetEndTime(block), n, interval);
        m_StartTime = Later(start, interval, static_cast<uint32_t>(first));
        m_EndTime = Later(start, interval, static_cast<uint32_t>(end));
    } else {
        // Other records bring their own time stamps. The end is that of the last record itself,
        // and count is at least 1 here.
        m_StartTime = values[0].GetTimeStamp();
        m_EndTime = values[count - 1].GetTimeStamp();
    }
    m_pValues = std::move(bytes);
    m_nNrOfValues = count;
    return VARNIS_OK;
}

// Takes the records from first up to, but not including, end. An end past the block is cut to its
// count, and an empty range is no error: it gives an empty sample at the block's start.
int CVarnisSample::Init(CVarnisChannel* channel, long block, unsigned long first, unsigned long end)
{
    m_FormatId = channel->GetFormatId(block);
    if (m_FormatId == FID_Digit)
        m_FormatId = FID_Float;
    end = std::min<unsigned long>(end, channel->GetNrOfValues(block));
    if (first >= end) {
        SetValues(m_FormatId, nullptr, 0);
        SetEmpty(channel->GetStartTime(block));
        return VARNIS_OK;
    }
    switch (m_FormatId) {
    case FID_Float: return CutRecords<float>(*channel, block, first, end);
    case FID_Event: return CutRecords<SEvent>(*channel, block, first, end);
    case FID_BinaryByte: return CutRecords<SBinary_BYTE>(*channel, block, first, end);
    case FID_BinaryWord: return CutRecords<SBinary_WORD>(*channel, block, first, end);
    case FID_BinaryDWord: return CutRecords<SBinary_DWORD>(*channel, block, first, end);
    case FID_Message: return CutRecords<SBinary_Text>(*channel, block, first, end);
    default: return VARNIS_OK;
    }
}

// Finds the half-open range of records for a time span, relying on records in time order. The
// first one at or after `from` is taken even when it lies after `to`; later ones must be no later
// than `to`. With records at 10, 20, 30 and 40, the span 15 to 30 gives first 1 and end 3, while
// 12 to 15 still gives the record at 20.
template <class T>
void CVarnisSample::FindRecords(CVarnisChannel& channel, long block, const CPQUTCTimeStamp& from,
                                const CPQUTCTimeStamp& to, unsigned long& first, unsigned long& end)
{
    std::unique_ptr<T[]> values;
    uint32_t count = 0;
    first = end = 0;
    if (channel.GetArray(block, values, count) != VARNIS_OK)
        return;
    bool taken = false;
    for (uint32_t i = 0; i < count; ++i) {
        const CPQUTCTimeStamp t = values[i].GetTimeStamp();
        if (!taken) {
            if (t >= from) {
                taken = true;
                first = i;
                end = i + 1;
            }
        } else if (t <= to) {
            end = i + 1;
        } else {
            break;
        }
    }
}

// Turns a time span into record numbers and leaves the reading to the overload for ranges. Floats
// are located by arithmetic on the block's interval, other formats by searching their time stamps.
int CVarnisSample::Init(CVarnisChannel* channel, long block, const CPQUTCTimeStamp& from,
                        const CPQUTCTimeStamp& to, bool includePrevious)
{
    m_FormatId = channel->GetFormatId(block);
    const uint32_t n = channel->GetNrOfValues(block);
    SetValues(m_FormatId == FID_Digit ? FID_Float : m_FormatId, nullptr, 0);
    m_FormatId = channel->GetFormatId(block);
    const CPQUTCTimeStamp blockStart = channel->GetStartTime(block);
    if (n == 0 || m_FormatId > FID_Message)
        return VARNIS_OK;
    unsigned long first = 0, end = 0;
    if (m_FormatId == FID_Digit || m_FormatId == FID_Float) {
        if (from >= to)
            return VARNIS_OK;
        const CPQUTCTimeStamp blockEnd = channel->GetEndTime(block);
        CPQMSecTimeSpan interval;
        CPQUTCTimeStamp::CalculateIntervalTime(blockStart, blockEnd, n, interval);
        end = n;
        if (from > blockStart) {
            CPQMSecTimeSpan d;
            CPQUTCTimeStamp::CalculateTimeSpan(blockStart, from, d);
            first = CPQMSecTimeSpan::CalculateIntervalCount(d, interval);
            // A `from` between two values moves on to the next one, unless the previous is wanted.
            // At 10 s intervals and 25 s into the block, a count of 2 covers only 20 s, so first
            // becomes 3, or stays 2 with includePrevious.
            if (interval * static_cast<uint32_t>(first) < d && !includePrevious)
                ++first;
        }
        // Whole intervals after `to` are cut from the back, so a partly covered one stays: of 60
        // values at 10 s, with `to` 25 s before the end, a cut of 2 leaves end at 58.
        if (to < blockEnd) {
            CPQMSecTimeSpan e;
            CPQUTCTimeStamp::CalculateTimeSpan(to, blockEnd, e);
            const uint32_t cut = CPQMSecTimeSpan::CalculateIntervalCount(e, interval);
            // The test keeps the unsigned subtraction from wrapping; an end of 0 then yields an
            // empty sample.
            end = cut >= n ? 0 : n - cut;
        }
    } else {
        switch (m_FormatId) {
        case FID_Event: FindRecords<SEvent>(*channel, block, from, to, first, end); break;
        case FID_BinaryByte: FindRecords<SBinary_BYTE>(*channel, block, from, to, first, end); break;
        case FID_BinaryWord: FindRecords<SBinary_WORD>(*channel, block, from, to, first, end); break;
        case FID_BinaryDWord: FindRecords<SBinary_DWORD>(*channel, block, from, to, first, end); break;
        default: FindRecords<SBinary_Text>(*channel, block, from, to, first, end); break;
        }
        if (end == 0) { // nothing at or after `from`
            SetEmpty(blockStart);
            return VARNIS_OK;
        }
        // Among the formats with time stamps, only events honour includePrevious. At index 0 there
        // is no earlier record in this block to add.
        if (m_FormatId == FID_Event && includePrevious && first > 0)
            --first;
    }
    return Init(channel, block, first, end);
}

template <class T>
int CVarnisSample::SaveRecords(CVarnisChannel& channel) const
{
    return channel.WriteSampleData(View<T>(), m_nNrOfValues);
}

// The begin call that fits the format must succeed before the records are written, and its error
// is returned at once. Only the float one is given the count. Formats not listed write nothing and
// return VARNIS_OK.
int CVarnisSample::Save(CVarnisChannel& channel) const
{
    int rc = VARNIS_OK;
    switch (m_FormatId) {
    case FID_Event:
        rc = channel.WriteBeginSampleEvent(m_StartTime, m_EndTime);
        return rc != VARNIS_OK ? rc : SaveRecords<SEvent>(channel);
    case FID_Float:
        rc = channel.WriteBeginSampleFloat(m_StartTime, m_EndTime, m_nNrOfValues);
        return rc != VARNIS_OK ? rc : SaveRecords<float>(channel);
    case FID_BinaryByte:
        rc = channel.WriteBeginSampleBinary(m_FormatId, m_StartTime, m_EndTime);
        return rc != VARNIS_OK ? rc : SaveRecords<SBinary_BYTE>(channel);
    case FID_BinaryWord:
        rc = channel.WriteBeginSampleBinary(m_FormatId, m_StartTime, m_EndTime);
        return rc != VARNIS_OK ? rc : SaveRecords<SBinary_WORD>(channel);
    case FID_BinaryDWord:
        rc = channel.WriteBeginSampleBinary(m_FormatId, m_StartTime, m_EndTime);
        return rc != VARNIS_OK ? rc : SaveRecords<SBinary_DWORD>(channel);
    case FID_Message:
        rc = channel.WriteBeginSampleBinary(m_FormatId, m_StartTime, m_EndTime);
        return rc != VARNIS_OK ? rc : SaveRecords<SBinary_Text>(channel);
    default: return VARNIS_OK;
    }
}

// Divides the values in place, so a second call scales them again: 230 with factor 2 gives 115,
// then 57.5. Factors 0 and 1 change nothing, which also rules out a division by zero. Events have
// both their actual and previous value scaled; binary and text records stay as they are.
int CVarnisSample::Normalize(double factor)
{
    if (factor == 0.0 || factor == 1.0)
        return VARNIS_OK;
    if (m_FormatId == FID_Float) {
        for (uint32_t i = 0; i < m_nNrOfValues; ++i)
            GetFLOATArray()[i] = static_cast<float>(GetFLOATArray()[i] / factor);
    } else if (m_FormatId == FID_Event) {
        for (uint32_t i = 0; i < m_nNrOfValues; ++i) {
            SEvent& e = GetEvent(i);
            e.m_fActualValue = static_cast<float>(e.m_fActualValue / factor);
            e.m_fPreviousValue = static_cast<float>(e.m_fPreviousValue / factor);
        }
    }
    return VARNIS_OK;
}

// Joins the records of next behind the sample's own and moves the end time to that of next; the
// start stays. A sample without values takes on the format of next. The times are not compared, so
// the caller has to append in time order.
int CVarnisSample::Append(const CVarnisSample& next)
{
    const uint32_t size = ElementSize(next.m_FormatId);
    if (size == 0 || next.m_FormatId == FID_Digit)
        return VARNIS_OK;
    if (m_nNrOfValues > 0 && m_FormatId != next.m_FormatId)
        return VARNIS_OK; // records of another size cannot be joined
    const size_t own = size_t{m_nNrOfValues} * size, more = size_t{next.m_nNrOfValues} * size;
    // The joined buffer is complete before the old one is released, so a sample can even be
    // appended to itself.
    auto values = std::make_unique_for_overwrite<std::byte[]>(own + more);
    if (own > 0)
        std::memcpy(values.get(), m_pValues.get(), own);
    if (more > 0)
        std::memcpy(values.get() + own, next.m_pValues.get(), more);
    m_pValues = std::move(values);
    m_nNrOfValues += next.m_nNrOfValues;
    m_FormatId = next.m_FormatId;
    m_EndTime = next.m_EndTime;
    return VARNIS_OK;
}

// The array owns what was added, so samples must come from new and be in one array only.
CVarnisSampleArray::~CVarnisSampleArray()
{
    for (CVarnisSample* s : m_Samples)
        delete s;
    m_Samples.clear();
}

long CVarnisSampleArray::Add(CVarnisSample* sample)
{
    m_Samples.push_back(sample);
    return GetSize() - 1;
}

// Takes out the pointers without deleting the samples, unlike the destructor, so the caller must
// hold them already. The range has to lie within the array, as erase does not check it.
void CVarnisSampleArray::RemoveAt(long index, long count)
{
    m_Samples.erase(m_Samples.begin() + index, m_Samples.begin() + index + count);
}
