// What a connection makes of the device's bytes without a link: measured
// value records, the status file, and the base connection of a device
// without a link.
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/connection/KorQDevSerialConnection.h"

#include "Util/File.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the value as its bit pattern, so a test can give the exact float it means, including the
// two that mark a missing value.
std::vector<unsigned char> Record(uint16_t id, uint8_t kind, uint32_t bits, uint32_t minutes, uint16_t ms)
{
    float value;
    // Copies the bits unchanged; a cast would convert the integer's numeric value instead.
    std::memcpy(&value, &bits, sizeof value);
    std::vector<unsigned char> record(kordev::kValueRecordSize);
    kordev::EncodeValueRecord(record.data(), id, kind, value, minutes, ms);
    return record;
}

// Appends the records one after the other, as they would arrive, then extra bytes without a
// source. Those only lengthen the memory, to imitate a record that has not fully arrived.
void Fill(CSerialMeasValMem& mem, const std::vector<std::vector<unsigned char>>& records, size_t extra = 0)
{
    for (const auto& r : records)
        mem.AddTail(static_cast<unsigned long>(r.size()), r.data());
    mem.AddTail(static_cast<unsigned long>(extra), nullptr);
}

TEST(SerialMeasValMem, DecodesIdKindValueAndStamp)
{
    CSerialMeasValMem mem;
    // 0x3FC00000 is 1.5 as a float. The milliseconds may exceed a minute and are added to the
    // minutes: 1 min + 61.5 s is 2 min 1.5 s after the start of 1999.
    Fill(mem, {Record(1403, 7, 0x3FC00000, 1, 61500)});
    long index = 0;
    SReceivedValue v;
    ASSERT_TRUE(mem.GetNextValue(index, v));
    // The index counts records, not bytes, and GetNextValue() moves it on itself.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(v.QuantityGroup, 1403);
    EXPECT_EQ(v.SubIndex, 7);
    EXPECT_FLOAT_EQ(v.Value.GetValue(), 1.5f);
    EXPECT_EQ(v.Value.GetPQUTCTimeStamp(), CPQUTCTimeStamp::CreateUTCTimeStamp(1999, 1, 1, 0, 2, 1, 500))
        << "minute 1 and 61500 ms: 1999-01-01 00:02:01.500 UTC";
    EXPECT_FALSE(mem.GetNextValue(index, v));
}

TEST(SerialMeasValMem, TheLargestFloatsMarkAMissingValue)
{
    CSerialMeasValMem mem;
    // The largest finite float, the same with the sign bit set, and the float just below the
    // largest. Only the first two turn into NaN, so the comparison has to be exact and not a
    // limit.
    Fill(mem, {Record(1, 0, 0x7F7FFFFF, 0, 0), Record(2, 0, 0xFF7FFFFF, 0, 0), Record(3, 0, 0x7F7FFFFE, 0, 0)});
    long index = 0;
    SReceivedValue v;
    ASSERT_TRUE(mem.GetNextValue(index, v));
    EXPECT_TRUE(std::isnan(v.Value.GetValue()));
    ASSERT_TRUE(mem.GetNextValue(index, v));
    EXPECT_TRUE(std::isnan(v.Value.GetValue()));
    ASSERT_TRUE(mem.GetNextValue(index, v));
    EXPECT_FALSE(std::isnan(v.Value.GetValue())) << "a large float that is no mark";
}

TEST(SerialMeasValMem, AnIncompleteLastRecordIsNeverDecoded)
{
    CSerialMeasValMem mem;
    Fill(mem, {Record(1, 0, 0, 0, 0), Record(2, 0, 0, 0, 0)}, 1);
    // Two records of 12 bytes and one byte of a third.
    ASSERT_EQ(mem.GetSize(), 25u);
    long index = 0;
    SReceivedValue v;
    int count = 0;
    // Ends only because each successful call advances the index and the odd byte is refused.
    while (mem.GetNextValue(index, v))
        ++count;
    EXPECT_EQ(count, 2);
    // A negative index is refused as well, although the memory holds complete records.
    long negative = -1;
    EXPECT_FALSE(mem.GetNextValue(negative, v));
}

TEST(MeasValMem, TheBaseKnowsNoRecords)
{
    CMeasValMem mem;
    // Room for two serial records, so the refusal comes from the base class and not from a lack of
    // bytes.
    mem.SetSize(24);
    long index = 0;
    SReceivedValue v;
    EXPECT_FALSE(mem.GetNextValue(index, v));
}

struct StatusCase {
    const char* file;
    int state;
};

TEST(StatusSerial, MeasStateIsComparedExactly)
{
    // Section and key are found in any case and with blanks around the "=", and a lone CR ends a
    // line as well as CR LF. The value itself must match in case: "Running" is 3, "running" is 0.
    // State 0 also stands for an unknown value, a missing key, a missing section and an empty
    // file.
    const StatusCase cases[] = {
        {"[DeviceStatus]\r\nMeasState=NotStarted\r\n", 1},
        {"[DeviceStatus]\rMeasRecordingType=Infinite\rMeasState=Waiting\r", 2},
        {"[DeviceStatus]\r\nMeasState = Running\r\n", 3},
        {"[devicestatus]\r\nmeasstate=Stopped\r\n", 4},
        {"[DeviceStatus]\r\nMeasState=running\r\n", 0},
        {"[DeviceStatus]\r\nMeasState=NULL\r\n", 0},
        {"[DeviceStatus]\r\nBuffer=Full\r\n", 0},
        {"[Other]\r\nMeasState=Running\r\n", 0},
        {"", 0},
    };
    for (const StatusCase& c : cases) {
        KorQStatusSerial status(c.file, std::strlen(c.file));
        EXPECT_EQ(status.GetMeasState(), c.state) << c.file;
        EXPECT_EQ(status.GetSubState(), 0);
    }
    // No buffer at all gives state 0, the same as an empty file.
    KorQStatusSerial none(nullptr, 0);
    EXPECT_EQ(none.GetMeasState(), 0);
}

TEST(BaseConnection, EveryDeviceOperationIsNotSupported)
{
    constexpr uint32_t kNotSupported = 0x4000A;
    CKorQDevConnection connection;
    // The file, object and record exist only to have valid arguments for the calls; the result is
    // the same for all operations up to ReadStatus().
    testsupport::TempDir dir;
    CFile file((dir / "f").c_str(), CFile::modeCreate | CFile::modeReadWrite);
    CGlbMem object;
    object.AddTail(6, "G00000");
    CommResTp record;
    std::unique_ptr<KorQStatus> status;
    EXPECT_EQ(connection.RestartDevice(), kNotSupported);
    EXPECT_EQ(connection.SendCommand(object, record, 1000), kNotSupported);
    EXPECT_EQ(connection.SendFile(1, file, 0, 512, nullptr), kNotSupported);
    EXPECT_EQ(connection.RcvFile(1, file, 0, 512, nullptr), kNotSupported);
    EXPECT_EQ(connection.SetDeviceTime(CPQUTCTimeStamp::CreateUTCTimeStamp2000()), kNotSupported);
    EXPECT_EQ(connection.StartRecording(std::nullopt, std::nullopt), kNotSupported);
    EXPECT_EQ(connection.StopRecording(true), kNotSupported);
    EXPECT_EQ(connection.ClearMemory(), kNotSupported);
    EXPECT_EQ(connection.ReadMeasuredValues(), kNotSupported);
    EXPECT_EQ(connection.ReadStatus(status), kNotSupported);
    // The refused call must leave the caller's pointer empty.
    EXPECT_FALSE(status);
    // Unlike the operations above, GetMeasValMem() succeeds and hands over an object, only without
    // values. The second round shows that the first call does not use it up.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<CMeasValMem> values;
        ASSERT_EQ(connection.GetMeasValMem(values), 0u);
        ASSERT_TRUE(values);
        EXPECT_EQ(values->GetSize(), 0u);
        long index = 0;
        SReceivedValue v;
        EXPECT_FALSE(values->GetNextValue(index, v));
    }
    EXPECT_NE(connection.GetUpdSnd(), nullptr);
    EXPECT_EQ(connection.ReportUpdateReceivedValues(), 0u);
}

TEST(SerialObjects, TimeAndRecordingObjects)
{
    // Behind the head come day, month, year, hour, minute and second: 03 02 2001 04 05 06.
    EXPECT_EQ(CKorQDevSerialConnection::DeviceTimeObject(CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0)),
              "K0001403022001040506");
    const CPQUTCTimeStamp start = CPQUTCTimeStamp::CreateUTCTimeStamp(2024, 3, 5, 7, 9, 59, 0);
    EXPECT_EQ(CKorQDevSerialConnection::StartRecordingObject(std::nullopt, std::nullopt), "M20000");
    // The start is written to the minute: 07:09:59 goes out as 070900.
    EXPECT_EQ(CKorQDevSerialConnection::StartRecordingObject(start, std::nullopt), "M3001405032024070900");
    // The duration follows the start as five digits of whole minutes. 100000 minutes do not fit
    // and are held at 99999; the 90 seconds below are cut to 00001, not rounded up.
    EXPECT_EQ(CKorQDevSerialConnection::StartRecordingObject(start, CPQMSecTimeSpan(100000u * 60, 0)),
              "M600190503202407090099999");
    EXPECT_EQ(CKorQDevSerialConnection::StartRecordingObject(start, CPQMSecTimeSpan(90, 0)),
              "M600190503202407090000001");
    // A duration without a start has no object, and the result is an empty string.
    EXPECT_EQ(CKorQDevSerialConnection::StartRecordingObject(std::nullopt, CPQMSecTimeSpan(60, 0)), "");
}

} // namespace
