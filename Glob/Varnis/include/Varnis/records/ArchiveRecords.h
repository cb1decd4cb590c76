#pragma once
// The fixed-size records in which events and binary messages travel and are
// stored: packed, the same bytes in memory, in the C interface and in the
// channel data file (little-endian).
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisTimeStampInMsec.h"

#include <cstdint>
#include <string>

// The kind of the values of a sample or of a stored block.
enum EFormatId : uint32_t {
    FID_Digit = 0,
    FID_Event = 1,
    FID_BinaryByte = 2,
    FID_Float = 3,
    FID_BinaryWord = 4,
    FID_BinaryDWord = 5,
    FID_Message = 6,
    FID_Undefined = 7,
};

// The archive's invalid float: the bit pattern 0x7FF00000.
float VarnisInvalidFloat();

// The raw fields of a stored time, an invalid one included.
uint32_t StoredSeconds(const SVarnisTimeStampInMsec& time);
uint16_t StoredMilliseconds(const SVarnisTimeStampInMsec& time);

#pragma pack(push, 1)

struct SEvent {
    SEvent() = default;
    SEvent(const CPQUTCTimeStamp& time, float previous, float actual);

    CPQUTCTimeStamp GetTimeStamp() const { return m_Time.GetUTCTimeStamp(); }
    uint32_t GetTime() const { return StoredSeconds(m_Time); }
    uint16_t GetMilliseconds() const { return StoredMilliseconds(m_Time); }
    float GetPreviousValue() const { return m_fPreviousValue; }
    float GetActualValue() const { return m_fActualValue; }
    void SetTimeStamp(const CPQUTCTimeStamp& t) { m_Time = SVarnisTimeStampInMsec(t); }
    void SetPreviousValue(float v) { m_fPreviousValue = v; }
    void SetActualValue(float v) { m_fActualValue = v; }

    // Invalid time, both values the invalid float.
    static SEvent CreateInvalidEvent();

    SVarnisTimeStampInMsec m_Time;
    float m_fPreviousValue = 0.0f;
    float m_fActualValue = 0.0f;
};

// The shared shape of the binary records: a time and one value.
template <class T>
struct SBinaryValue {
    SBinaryValue() = default;
    SBinaryValue(const CPQUTCTimeStamp& time, T value) : m_Time(time), m_Value(value) {}

    CPQUTCTimeStamp GetTimeStamp() const { return m_Time.GetUTCTimeStamp(); }
    uint32_t GetTime() const { return StoredSeconds(m_Time); }
    uint16_t GetMilliseconds() const { return StoredMilliseconds(m_Time); }
    T GetValue() const { return m_Value; }
    void SetTimeStamp(const CPQUTCTimeStamp& t) { m_Time = SVarnisTimeStampInMsec(t); }
    void SetValue(T value) { m_Value = value; }

    SVarnisTimeStampInMsec m_Time;
    T m_Value = 0;
};

struct SBinary_BYTE : SBinaryValue<uint8_t> {
    using SBinaryValue::SBinaryValue;
};
struct SBinary_WORD : SBinaryValue<uint16_t> {
    using SBinaryValue::SBinaryValue;
};
struct SBinary_DWORD : SBinaryValue<uint32_t> {
    using SBinaryValue::SBinaryValue;
};

// A message: 250 bytes of 8-bit text, zero-filled behind the text; a text of
// 250 characters or more fills the field without a terminating zero.
struct SBinary_Text {
    static constexpr size_t TextSize = 250;

    SBinary_Text() = default;
    SBinary_Text(const CPQUTCTimeStamp& time, const std::string& text);

    CPQUTCTimeStamp GetTimeStamp() const { return m_Time.GetUTCTimeStamp(); }
    uint32_t GetTime() const { return StoredSeconds(m_Time); }
    uint16_t GetMilliseconds() const { return StoredMilliseconds(m_Time); }
    std::string GetValue() const;
    void SetTimeStamp(const CPQUTCTimeStamp& t) { m_Time = SVarnisTimeStampInMsec(t); }
    void SetValue(const std::string& text);

    SVarnisTimeStampInMsec m_Time;
    char m_szText[TextSize] = {};
};

#pragma pack(pop)

static_assert(sizeof(SEvent) == 14);
static_assert(sizeof(SBinary_BYTE) == 7);
static_assert(sizeof(SBinary_WORD) == 8);
static_assert(sizeof(SBinary_DWORD) == 10);
static_assert(sizeof(SBinary_Text) == 256);

// The program that writes into an archive.
class SProgramInfo {
public:
    SProgramInfo() = default;
    SProgramInfo(std::string name, uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
        : m_strName(std::move(name)), m_dwMajor(major), m_dwMinor(minor), m_dwBuild(build),
          m_dwRevision(revision)
    {
    }

    const std::string& GetName() const { return m_strName; }
    uint32_t GetVersionMajor() const { return m_dwMajor; }
    uint32_t GetVersionMinor() const { return m_dwMinor; }
    uint32_t GetVersionBuild() const { return m_dwBuild; }
    uint32_t GetVersionRevision() const { return m_dwRevision; }
    void SetName(const char* name) { m_strName = name ? name : ""; }
    void SetVersionMajor(uint32_t v) { m_dwMajor = v; }
    void SetVersionMinor(uint32_t v) { m_dwMinor = v; }
    void SetVersionBuild(uint32_t v) { m_dwBuild = v; }
    void SetVersionRevision(uint32_t v) { m_dwRevision = v; }

private:
    std::string m_strName;
    uint32_t m_dwMajor = 0;
    uint32_t m_dwMinor = 0;
    uint32_t m_dwBuild = 0;
    uint32_t m_dwRevision = 0;
};
