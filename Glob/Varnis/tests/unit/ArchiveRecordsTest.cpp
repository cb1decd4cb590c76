/*
 * Pins the binary layout and the accessors of the channel ID and the archive's record types, so
 * that a changed field width, order or padding shows up as a failed comparison. Most layout checks
 * build a record with a stamp from Stamp, turn it into raw memory with Bytes and compare that with
 * literal bytes, which assume a little-endian machine. The other tests go through constructors,
 * setters and getters, with the weight on cut, invalid and empty values. The tests share no state
 * and may run in any order.
 */
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

// Copies the object's memory as it stands, padding included, so an unwanted gap changes the length
// or the contents of the result.
template <class T>
std::vector<uint8_t> Bytes(const T& record)
{
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

CPQUTCTimeStamp Stamp(uint32_t sec, uint16_t msec)
{
    return SVarnisTimeStampInMsec(sec, msec).GetUTCTimeStamp();
}

} // namespace

TEST(ChannelID, DefaultAndThirtyTwoBitForm)
{
    EXPECT_EQ(SChannelID().GetDWORD(), 0x00FF0000u);
    EXPECT_EQ(SChannelID().GetPhase(), PH_Undefined);

    // The top byte is the value type, the next one the phase and the low 16 bits the
    // characteristic type: 03, 02 and 0001 here. The file name part is the same number as eight
    // hex digits with leading zeros.
    SChannelID id(0x03020001ul);
    EXPECT_EQ(id.GetCharacteristicType(), CT_Voltage);
    EXPECT_EQ(id.GetPhase(), PH_L2N);
    EXPECT_EQ(id.GetMeasurementValueType(), MVT_Mean);
    EXPECT_EQ(id.GetDWORD(), 0x03020001u);
    EXPECT_EQ(id.GetFileNamePart(), "03020001");
    EXPECT_EQ(SChannelID(CT_Messages, PH_None, MVT_Binary).GetFileNamePart(), "01008000");
    // The same four bytes in this field order stand in the data file's header.
    EXPECT_EQ(Bytes(id), (std::vector<uint8_t>{0x01, 0x00, 0x02, 0x03}));
}

TEST(ChannelID, FieldsAreCutToTheirWidthAndCompareAllThree)
{
    // Each value is too wide for its field and loses its upper bits: 0x12345 becomes 0x2345, 0x1FF
    // becomes 0xFF and 0x104 becomes 0x04.
    SChannelID id(ECharacteristicType(0x12345), EPhase(0x1FF), EMeasurementValueType(0x104));
    EXPECT_EQ(id.GetDWORD(), 0x04FF2345u);
    id.SetPhase(EPhase(0x101));
    EXPECT_EQ(id.GetPhase(), PH_L1N);

    SChannelID a(CT_Voltage, PH_L1N, MVT_Mean), b(CT_Voltage, PH_L2N, MVT_Mean);
    EXPECT_NE(a, b);
    b.SetPhase(PH_L1N);
    EXPECT_EQ(a, b);
}

TEST(ArchiveRecords, SizesAndLittleEndianLayout)
{
    // Four bytes of seconds and two of milliseconds put the first float at offset 6, so the 14
    // bytes come out only if the record is packed.
    SEvent ev(Stamp(0x01020304, 0x0306), 1.0f, -2.0f);
    EXPECT_EQ(Bytes(ev), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x06, 0x03, 0x00, 0x00, 0x80,
                                               0x3F, 0x00, 0x00, 0x00, 0xC0}));
    EXPECT_EQ(Bytes(SBinary_BYTE(Stamp(1, 2), 0xAB)),
              (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0xAB}));
    EXPECT_EQ(Bytes(SBinary_WORD(Stamp(1, 2), 0xABCD)),
              (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0xCD, 0xAB}));
    EXPECT_EQ(Bytes(SBinary_DWORD(Stamp(1, 2), 0x12345678)),
              (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0x78, 0x56, 0x34, 0x12}));
    // Six bytes of stamp and 250 of text make 256; after "Hi" the remaining 248 must be zero.
    auto text = Bytes(SBinary_Text(Stamp(1, 2), "Hi"));
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(text[6], 'H');
    EXPECT_EQ(text[7], 'i');
    EXPECT_EQ(std::vector<uint8_t>(text.begin() + 8, text.end()), std::vector<uint8_t>(248, 0));

    // Arrays are copied byte for byte: no padding between records either.
    SBinary_DWORD arr[3];
    // Aligned to four bytes, a record would take 12 bytes and the array 36.
    EXPECT_EQ(sizeof arr, 30u);
}

TEST(ArchiveRecords, DefaultsAndAccessors)
{
    SEvent ev;
    EXPECT_EQ(ev.GetTime(), 0u);
    EXPECT_EQ(ev.GetMilliseconds(), 0u);
    EXPECT_EQ(ev.GetActualValue(), 0.0f);
    SBinary_WORD w(Stamp(100, 250), 7);
    EXPECT_EQ(w.GetTimeStamp().GetSecondsSince1970(), 100u);
    EXPECT_EQ(w.GetTimeStamp().GetMilliseconds(), 250u);
    w.SetValue(9);
    EXPECT_EQ(w.GetValue(), 9u);
    EXPECT_EQ(SBinary_Text().GetValue(), "");
}

TEST(ArchiveRecords, InvalidEventCarriesTheInvalidStampAndFloat)
{
    SEvent ev = SEvent::CreateInvalidEvent();
    EXPECT_TRUE(ev.GetTimeStamp().IsInvalidTS());
    EXPECT_EQ(ev.GetTime(), 0xFFFFFFFFu);
    EXPECT_EQ(ev.GetMilliseconds(), 0xFFFFu);
    // This bit pattern is a NaN, which compares unequal even to itself, so the bits are compared
    // instead of the floats.
    EXPECT_EQ(std::bit_cast<uint32_t>(ev.GetPreviousValue()), 0x7FF00000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(ev.GetActualValue()), 0x7FF00000u);
}

TEST(ArchiveRecords, MessageTextIsCutAt250Bytes)
{
    // A text of 250 bytes fills the field and leaves no room for a terminating zero, so reading
    // has to stop at the field's end by itself.
    struct Case {
        size_t length;
        size_t kept;
    } cases[] = {{0, 0}, {249, 249}, {250, 250}, {300, 250}};
    for (const auto& c : cases) {
        std::string text(c.length, 'x');
        if (c.length)
            text[0] = 'a';
        SBinary_Text t(Stamp(5, 0), text);
        EXPECT_EQ(t.GetValue(), text.substr(0, c.kept)) << c.length;
    }
    SBinary_Text t(Stamp(5, 0), std::string(250, 'x'));
    t.SetValue("short");
    EXPECT_EQ(t.GetValue(), "short"); // the rest of the field is zero again
}

TEST(ProgramInfo, FieldsAndCopy)
{
    SProgramInfo info("KorvalQ", 3, 1, 42, 7);
    SProgramInfo copy = info;
    EXPECT_EQ(copy.GetName(), "KorvalQ");
    EXPECT_EQ(copy.GetVersionBuild(), 42u);
    // A null name is accepted and reads back as an empty one.
    copy.SetName(nullptr);
    EXPECT_EQ(copy.GetName(), "");
    EXPECT_EQ(SProgramInfo().GetVersionRevision(), 0u);
}
