#pragma once
// A sample: one run of values of one channel (start, end, count and an
// array of one kind). Values enter the archive as samples (Save) and leave
// it as samples, one per stored block cut to a time range (Init).
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/records/ArchiveRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVarnisChannel;

class CVarnisSample {
public:
    // No values, invalid times, kind 7.
    CVarnisSample();
    // Floats from start on, one per interval; end = start + interval * count.
    CVarnisSample(const CPQUTCTimeStamp& start, const CPQMSecTimeSpan& interval, long count, const float* values);
    CVarnisSample(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, long count, const float* values);
    CVarnisSample(const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, long count, const SEvent* values);
    CVarnisSample(const CVarnisSample& other);
    CVarnisSample& operator=(const CVarnisSample& other);
    ~CVarnisSample() = default;

    EFormatId GetFormatID() const { return m_FormatId; }
    const CPQUTCTimeStamp& GetStartTime() const { return m_StartTime; }
    const CPQUTCTimeStamp& GetEndTime() const { return m_EndTime; }
    uint32_t GetNrOfValues() const { return m_nNrOfValues; }

    // The array as the named type, whatever the kind.
    float* GetFLOATArray() const { return View<float>(); }
    SEvent* GetSEventArray() const { return View<SEvent>(); }
    SBinary_BYTE* GetSBinaryArrayByte() const { return View<SBinary_BYTE>(); }
    SBinary_WORD* GetSBinaryArrayWord() const { return View<SBinary_WORD>(); }
    SBinary_DWORD* GetSBinaryArrayDWord() const { return View<SBinary_DWORD>(); }
    SBinary_Text* GetSBinaryArrayText() const { return View<SBinary_Text>(); }
    SEvent& GetEvent(unsigned long index) const { return View<SEvent>()[index]; }

    // Copies all values into the caller's buffer; 6 for another kind or count.
    int GetArray(float* values, unsigned long count) const;
    int GetArray(SEvent* values, unsigned long count) const;
    int GetArray(SBinary_BYTE* values, unsigned long count) const;
    int GetArray(SBinary_WORD* values, unsigned long count) const;
    int GetArray(SBinary_DWORD* values, unsigned long count) const;
    int GetArray(SBinary_Text* values, unsigned long count) const;

    // (end - start) / count; 0 without values.
    CPQMSecTimeSpan GetIntervaltime() const;
    // Bytes the sample takes when stored (block header and records).
    uint32_t GetSizeInBytes() const;

    // The whole block.
    int Init(CVarnisChannel* channel, long block);
    // The values first .. end - 1 of the block.
    int Init(CVarnisChannel* channel, long block, unsigned long first, unsigned long end);
    // The values of the block in from..to; with `includePrevious` also the
    // float whose interval began before `from`, or the event in force at it.
    int Init(CVarnisChannel* channel, long block, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
             bool includePrevious);

    // Writes the sample as one batch into an open channel.
    int Save(CVarnisChannel& channel) const;
    // Divides floats (or both values of events) by `factor`; nothing for 0 and 1.
    int Normalize(double factor);
    // Appends the values of the following sample of the same kind.
    int Append(const CVarnisSample& next);

    // Bytes per value of a kind (floats for kinds 0 and 3); 0 for 7 and unknown kinds.
    static uint32_t ElementSize(uint32_t kind);

private:
    template <class T>
    T* View() const
    {
        return reinterpret_cast<T*>(m_pValues.get());
    }
    template <class T>
    int CopyOut(EFormatId kind, T* values, unsigned long count) const;
    void SetValues(EFormatId kind, const void* values, uint32_t count);
    void SetEmpty(const CPQUTCTimeStamp& at);
    template <class T>
    int TakeBlock(CVarnisChannel& channel, long block);
    template <class T>
    int CutRecords(CVarnisChannel& channel, long block, unsigned long first, unsigned long end);
    template <class T>
    void FindRecords(CVarnisChannel& channel, long block, const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to,
                     unsigned long& first, unsigned long& end);
    template <class T>
    int SaveRecords(CVarnisChannel& channel) const;

    CPQUTCTimeStamp m_StartTime = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp m_EndTime = CPQUTCTimeStamp::InvalidTS();
    uint32_t m_nNrOfValues = 0;
    std::unique_ptr<std::byte[]> m_pValues;
    EFormatId m_FormatId = FID_Undefined;
};

// Owns the samples it holds when it is destroyed; removing one hands it over.
class CVarnisSampleArray {
public:
    CVarnisSampleArray() = default;
    CVarnisSampleArray(const CVarnisSampleArray&) = delete;
    CVarnisSampleArray& operator=(const CVarnisSampleArray&) = delete;
    virtual ~CVarnisSampleArray();

    long Add(CVarnisSample* sample);
    long GetSize() const { return static_cast<long>(m_Samples.size()); }
    CVarnisSample* GetAt(long index) const { return m_Samples[index]; }
    void SetAt(long index, CVarnisSample* sample) { m_Samples[index] = sample; }
    CVarnisSample* operator[](long index) const { return m_Samples[index]; }
    void RemoveAt(long index, long count = 1);
    void RemoveAll() { m_Samples.clear(); }

private:
    std::vector<CVarnisSample*> m_Samples;
};

// Text lines of a sample: a diagnostic dump and one line per value.
class CVarnisSampleVisitor {
public:
    CVarnisSampleVisitor() = default;
    CVarnisSampleVisitor(const CVarnisSampleVisitor&) {}
    CVarnisSampleVisitor& operator=(const CVarnisSampleVisitor&) { return *this; }

    // At most `maxLines` value lines; 0 for all.
    void VisitAndDumpContent(CVarnisSample& sample, std::vector<std::string>& lines, unsigned long maxLines);
    void VisitAndPrintContent(CVarnisSample& sample, std::vector<std::string>& lines);
};
