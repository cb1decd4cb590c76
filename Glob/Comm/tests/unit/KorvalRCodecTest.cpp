// The recorder's telegram layer: builders in both forms, the 6-bit text,
// the parser's statuses, the protocol object's settings and the clock
// telegram on an injected wall clock.
#include "Comm/CommResults.h"
#include "Comm/KorvalRProtocol.h"
#include "Util/GlbMem.h"
#include "common/Bytes.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace KorvalRStuff;
using commtest::B;
using commtest::Bytes;

namespace {

// The arguments are fixed so that the test on the encoded bytes can spell them out: transaction
// 0x0123, acknowledged segment 2 and own segment 3. The 64-byte buffer holds both forms, 17 bytes
// plain and 22 as text.
Bytes Ack(bool text)
{
    unsigned char out[64];
    const uint32_t n = BuildACK(text, 0, 0x0123, 2, 3, out, sizeof out);
    return Bytes(out, n);
}

uint32_t Parse(const Bytes& b, bool transparent, ParsedPdu& pdu)
{
    return ParsePDU(b.data(), static_cast<uint32_t>(b.size()), transparent, pdu);
}

// Builds a data PDU on channel 0 with transaction 7. The buffer comes from PduBufferSize, and just
// the n bytes written are returned, so a builder that gives 0 shows up as an empty string.
Bytes Data(bool transparent, bool text, uint16_t segment, const Bytes& data, bool last = false)
{
    std::vector<unsigned char> out(PduBufferSize(static_cast<uint32_t>(data.size()), text));
    const uint32_t n = BuildDataSegment(transparent, text, 0, 7, last, segment, data.data(),
                                        static_cast<uint32_t>(data.size()), out.data(),
                                        static_cast<uint32_t>(out.size()));
    return Bytes(out.data(), n);
}

// A plain data PDU with any declared length and a right CRC over what is there.
Bytes RawPdu(uint8_t type, uint16_t segment, const Bytes& data, uint16_t declared)
{
    // The fields not set here keep the defaults of PduHeader. The CRC covers the header and the
    // data but neither STX nor the format byte, and it goes out low byte first. The ready-made
    // builders are bypassed so that types and lengths the parser must refuse still arrive with a
    // matching CRC.
    PduHeader h;
    h.type = type;
    h.transactionId = 7;
    h.segment = segment;
    h.dataLength = declared;
    unsigned char raw[kHeaderBytes];
    PackHeader(h, raw);
    Bytes body = Bytes(raw, kHeaderBytes) + data;
    const uint16_t crc = CalcCRC(body.data(), static_cast<uint32_t>(body.size()));
    return B({kSTX, 0}) + body + B({crc & 0xFF, crc >> 8, kETX});
}

class KorvalRParser : public ::testing::Test {
protected:
    // The look-alike guard keeps its count between ParsePDU calls and outside any object. Without
    // a reset on both sides, waits left over from one test would shorten the waits that the next
    // one counts.
    void SetUp() override { ResetLookAlikeGuard(); }
    void TearDown() override { ResetLookAlikeGuard(); }
};

} // namespace

TEST(KorvalRCodec, AckInBothForms)
{
    // Plain form: STX, format 0x00, 12 header bytes with low byte first (0x0123 is 23 01), two CRC
    // bytes and ETX, 17 in all.
    EXPECT_EQ(Ack(false), B({0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x23, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00,
                             0x49, 0xA2, 0x03}));
    // Text form: each three bytes become four characters from 0x40 up, the first holding the high
    // bits and the others the low six bits of each byte. So 00 23 01 becomes 40 40 63 41. The CRC
    // characters 6C 6F 4F carry low bits 2F and 0F where the plain CRC 49 A2 would give 09 and 22,
    // so the two forms do not share a CRC value.
    EXPECT_EQ(Ack(true), B({0x02, 0x7F, 0x40, 0x40, 0x40, 0x41, 0x40, 0x40, 0x63, 0x41, 0x40, 0x42, 0x40,
                            0x43, 0x40, 0x40, 0x40, 0x40, 0x6C, 0x6F, 0x4F, 0x03}));
    // One byte less than the 17 the plain acknowledgement needs, so the builder has to refuse on
    // the very edge.
    unsigned char small[16];
    EXPECT_EQ(BuildACK(false, 0, 1, 0, 0, small, sizeof small), 0u) << "too small a buffer gives nothing";
}

TEST(KorvalRCodec, AbortAndRefusalCarryTheirValue)
{
    unsigned char out[64];
    ParsedPdu pdu;
    for (bool refusal : {false, true}) {
        const uint32_t n = refusal ? BuildRefusal(false, false, 0, 9, 77, out, sizeof out)
                                   : BuildAbort(false, false, 0, 9, 5, out, sizeof out);
        // Neither PDU has a data part: 2 bytes of STX and format, 12 of header, 2 of CRC and the
        // ETX make 17.
        ASSERT_EQ(n, 17u);
        ASSERT_EQ(ParsePDU(out, n, false, pdu), 0u);
        EXPECT_EQ(pdu.header.type, refusal ? Kr_Refuse : Kr_Abort);
        EXPECT_EQ(pdu.header.flag, 1);
        // The abort and refusal values travel in the header's segment field, so for these types
        // that field is no segment number.
        EXPECT_EQ(pdu.header.segment, refusal ? 77 : 5);
    }
}

// A lone STX is the start of a PDU, nothing read past it.
TEST_F(KorvalRParser, ALoneStxIsIncomplete)
{
    ParsedPdu pdu;
    for (bool transparent : {false, true})
        EXPECT_EQ(Parse(Bytes{kSTX}, transparent, pdu), kPduIncomplete);
}

TEST_F(KorvalRParser, FormatByteBitsDecideTheForm)
{
    const Bytes plain = Ack(false);
    const Bytes text = Ack(true);
    struct Case {
        unsigned char format;
        bool text;
    };
    // The builders write 0x7F for text and 0x00 for plain. The cases flip bits of these: 0x7E and
    // 0x3F each lack one bit of 0x7F, while 0x01 and 0x03 add one or two to 0x00. The form must
    // still be recognised.
    for (Case c : {Case{0x7E, true}, Case{0x3F, true}, Case{0x01, false}, Case{0x03, false}}) {
        Bytes b = c.text ? text : plain;
        // The CRC is left as it was and the PDU must still be accepted, which holds only because
        // the format byte is outside the check.
        b[1] = c.format;
        ParsedPdu pdu;
        // STX 0x3F 0x40 0x40 0x40 0x41 also looks like another protocol's
        // start: it is waited on until the guard gives up.
        uint32_t rc = kPduIncomplete;
        // One call more than kLookAlikeMax: that many may answer incomplete, and the next has to
        // parse the PDU. The loop ends at the first other status, so the cases that resemble
        // nothing else take a single call.
        for (int i = 0; i <= kLookAlikeMax && rc == kPduIncomplete; ++i)
            rc = Parse(b, false, pdu);
        ASSERT_EQ(rc, 0u) << int(c.format);
        EXPECT_EQ(pdu.text, c.text);
        EXPECT_EQ(pdu.header.transactionId, 0x0123);
        EXPECT_EQ(pdu.header.ackedSegment, 2);
        EXPECT_EQ(pdu.header.segment, 3);
        EXPECT_EQ(pdu.consumed, b.size());
    }
}

// Lengths 0 to 16 pass through the three remainders of a division by 3, so full groups and tails
// of one or two bytes are all packed and unpacked.
TEST(KorvalRCodec, TextRoundTripOfZeroToSixteenBytes)
{
    for (uint32_t n = 0; n <= 16; ++n) {
        Bytes bin;
        // Starts at 0xFF and steps down by 37, wrapping below zero (i = 7 gives 0xFC), so that the
        // two high bits of the bytes vary too. Those bits are what the extra character of each
        // group carries.
        for (uint32_t i = 0; i < n; ++i)
            bin.push_back(static_cast<unsigned char>(0xFF - i * 37));
        // The extra element keeps data() usable for n = 0, where an empty vector might hand out a
        // null pointer. The buffer for the way back does the same.
        std::vector<unsigned char> text(TextSize(n) + 1);
        ASSERT_EQ(PackText(bin.data(), n, text.data()), TextSize(n));
        // Rounded up to whole characters: 1 byte takes 2, 2 take 3, 3 take 4 and 16 take 22.
        EXPECT_EQ(TextSize(n), (4 * n + 2) / 3);
        for (uint32_t i = 0; i < TextSize(n); ++i)
            EXPECT_TRUE(text[i] >= 0x40 && text[i] <= 0x7F) << n;
        std::vector<unsigned char> back(n + 1);
        ASSERT_TRUE(UnpackText(text.data(), TextSize(n), back.data()));
        EXPECT_EQ(Bytes(back.data(), n), bin) << n;
    }
}

TEST(KorvalRCodec, DataSegmentsRoundTripInEveryForm)
{
    Bytes data;
    // Because 13 is odd, the low byte runs through all 256 values before it repeats. STX and ETX
    // values therefore occur inside the data, and the parser must go by the declared length and
    // not search for an end mark.
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<unsigned char>(i * 13));
    for (bool transparent : {false, true})
        for (bool text : {false, true}) {
            // Segment 4 and not 0: file information belongs to segment 0 of a data transfer, so
            // hasFileInfo must stay false here and the data must come back from its first byte.
            const Bytes pdu = Data(transparent, text, 4, data, true);
            ParsedPdu got;
            ASSERT_EQ(Parse(pdu, transparent, got), 0u);
            EXPECT_EQ(got.consumed, pdu.size());
            EXPECT_EQ(got.header.segment, 4);
            EXPECT_EQ(got.header.flag, 1);
            EXPECT_FALSE(got.hasFileInfo);
            EXPECT_EQ(Bytes(got.data.begin(), got.data.end()), data);
            // Plain: 2 + 12 + 1000 = 1014. Text: the header takes 16 characters and the data (4000
            // + 2) / 3 = 1334, together 1352.
            const size_t line = text ? 2 + 16 + TextSize(1000) : 2 + 12 + 1000;
            // The transparent form ends with the data. On a serial link come the CRC, two bytes or
            // three characters, and the ETX, which gives 1017 or 1356.
            EXPECT_EQ(pdu.size(), line + (transparent ? 0 : (text ? 4 : 3)));
        }
}

TEST(KorvalRCodec, FirstSegmentWithAndWithoutName)
{
    unsigned char block[kBlockBytes] = {48, 31, 4};
    const Bytes data = B({1, 2, 3, 4, 5});
    for (const char* name : {"CONF.PAR", ""}) {
        // Ample for the text form used here: with the name, the 50 data bytes take 67 characters
        // and the whole PDU 2 + 16 + 67 + 4 = 89.
        std::vector<unsigned char> out(200);
        const uint32_t n = BuildFirstSegment(false, true, 0, 11, 5, name, block, data.data(), 5, out.data(),
                                             static_cast<uint32_t>(out.size()));
        ASSERT_GT(n, 0u);
        ParsedPdu pdu;
        ASSERT_EQ(ParsePDU(out.data(), n, false, pdu), 0u);
        ASSERT_TRUE(pdu.hasFileInfo);
        EXPECT_EQ(pdu.header.flag, 1) << "the segment holds the whole total";
        // The data length counts the 36 bytes of file information, the name and the payload: 36 +
        // 9 + 5 = 50 with the name, 41 without.
        EXPECT_EQ(pdu.header.dataLength, 36 + (*name ? 9 : 0) + 5);
        EXPECT_EQ(pdu.info.totalLength, 5u);
        // The name's length includes its terminating zero, so the 8 characters of CONF.PAR count
        // 9. An empty name counts 0 and not 1, which means no terminator is sent for it.
        EXPECT_EQ(pdu.info.nameLength, *name ? 9 : 0);
        EXPECT_EQ(pdu.name, name);
        EXPECT_EQ(Bytes(pdu.data.begin(), pdu.data.end()), data);
        EXPECT_EQ(Bytes(pdu.info.block, pdu.info.block + 3), B({48, 31, 4}));
    }
}

TEST_F(KorvalRParser, Statuses)
{
    ParsedPdu pdu;
    // RawPdu gives these bytes a matching CRC, so a refusal can come only from the length limit of
    // the serial form.
    const Bytes big(2102, 0x55);
    EXPECT_EQ(Parse(RawPdu(2, 1, big, 2102), false, pdu), kPduBad) << "2102 bytes on a serial link";
    EXPECT_EQ(Parse(RawPdu(2, 1, big, 2102), true, pdu), 0u) << "accepted when transparent";
    EXPECT_EQ(pdu.data.size(), 2102u);
    EXPECT_EQ(Parse(RawPdu(5, 1, B({}), 0), false, pdu), kPduBad) << "type 5";
    Bytes wrongCrc = Ack(false);
    // Index 14 is the low CRC byte, behind 2 bytes of STX and format and 12 of header. One flipped
    // bit there leaves everything else valid.
    wrongCrc[14] ^= 1;
    EXPECT_EQ(Parse(wrongCrc, false, pdu), kPduBad);
    EXPECT_EQ(Parse(B({0x55}) + Ack(false), false, pdu), kPduNoStx);
    EXPECT_EQ(Parse(B({}), false, pdu), kPduIncomplete);
    const Bytes ack = Ack(false);
    // Dropping two bytes takes the ETX and the high CRC byte. Dropping just one takes the ETX
    // alone, and the PDU then counts as whole with 2 + 12 + 2 = 16 bytes consumed.
    EXPECT_EQ(Parse(ack.substr(0, ack.size() - 2), false, pdu), kPduIncomplete) << "one byte short of the CRC";
    EXPECT_EQ(Parse(ack.substr(0, ack.size() - 1), false, pdu), 0u) << "a missing ETX is tolerated";
    EXPECT_EQ(pdu.consumed, 16u);
    EXPECT_EQ(Parse(ack + B({0x02}), false, pdu), 0u);
    EXPECT_EQ(pdu.consumed, 17u) << "the ETX is taken, the next STX left";
}

TEST_F(KorvalRParser, LookAlikeWaitsTwentyTimesThenIsBad)
{
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the zeros would become part of the escape instead of text.
    const Bytes b = commtest::S("\x02" "0000i" "        ");
    ParsedPdu pdu;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Parse(b, false, pdu), kPduIncomplete) << i;
    // Twenty calls are answered with incomplete and the 21st with bad. That answer also clears the
    // count, so call 22 waits again.
    EXPECT_EQ(Parse(b, false, pdu), kPduBad);
    EXPECT_EQ(Parse(b, false, pdu), kPduIncomplete) << "the counter starts again";
}

TEST_F(KorvalRParser, LookAlikeInFrontOfAWholePduIsPassedOver)
{
    const Bytes lookAlike = commtest::S("\x02" "12:3A");
    for (const bool transparent : {false, true})
        for (const bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << "transparent " << transparent << ", text " << text);
            const Bytes reply = Data(transparent, text, 1, B({1, 2, 3}), true);
            // Cut so that something essential is missing. On a serial link a single byte would
            // take just the ETX, whose absence is tolerated, so two go and the CRC is incomplete.
            // The transparent form has no CRC, and one byte less already cuts into the data.
            const Bytes cut = reply.substr(0, reply.size() - (transparent ? 1 : 2));
            ParsedPdu pdu;
            EXPECT_EQ(Parse(lookAlike + reply, transparent, pdu), kPduBad) << "no wait";
            // The search for a whole PDU must not stop at the next STX it meets, because that one
            // may be stray as well.
            EXPECT_EQ(Parse(lookAlike + B({kSTX, 0x33}) + reply, transparent, pdu), kPduBad)
                << "behind another stray STX";
            // Without its STX the look-alike is plain noise: the first byte decides, even though a
            // whole PDU follows.
            EXPECT_EQ(Parse(lookAlike.substr(1) + reply, transparent, pdu), kPduNoStx);
            // Nothing whole behind it yet: waited on.
            EXPECT_EQ(Parse(lookAlike + cut, transparent, pdu), kPduIncomplete);
            EXPECT_EQ(Parse(lookAlike + reply, transparent, pdu), kPduBad) << "the rest came";
            EXPECT_EQ(Parse(reply, transparent, pdu), 0u);
            EXPECT_EQ(pdu.data, std::vector<unsigned char>({1, 2, 3}));
        }
    const Bytes b = commtest::S("\x02" "0000i" "        ");
    ParsedPdu pdu;
    // This bad answer has to clear the count left by earlier waits, or the twenty waits below
    // would run out early.
    EXPECT_EQ(Parse(lookAlike + Ack(false), false, pdu), kPduBad);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Parse(b, false, pdu), kPduIncomplete) << "the count starts afresh " << i;
}

TEST_F(KorvalRParser, LookAlikeGuardFromManyThreads)
{
    const Bytes b = commtest::S("\x02" "0000i" "        ");
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    // Four threads make 8000 calls on the one shared count. Which call gets the bad answer depends
    // on scheduling, so the test accepts both statuses and checks that no third one appears.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ParsedPdu pdu;
                const uint32_t rc = Parse(b, false, pdu);
                if (rc != kPduIncomplete && rc != kPduBad)
                    ++other;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(other.load(), 0);
}

TEST_F(KorvalRParser, FileInfoThatDoesNotFitIsBad)
{
    struct Case {
        uint16_t nameLength;
        uint16_t segmentLength;
        size_t dataBytes;
    };
    // 4 bytes behind the block.
    for (Case c : {Case{5, 0, 4}, Case{3, 2, 4}, Case{0xFFFF, 0, 4}, Case{2, 0xFFFF, 4}, Case{0, 0, 0}}) {
        FileInfo info;
        info.totalLength = 4;
        info.nameLength = c.nameLength;
        info.segmentLength = c.segmentLength;
        unsigned char block[kFileInfoBytes];
        PackFileInfo(info, block);
        Bytes data = Bytes(block, c.dataBytes ? kFileInfoBytes : 20) + Bytes(c.dataBytes, 'A');
        ParsedPdu pdu;
        EXPECT_EQ(Parse(RawPdu(2, 0, data, static_cast<uint16_t>(data.size())), false, pdu), kPduBad)
            << c.nameLength << " " << c.segmentLength;
    }
    FileInfo fits;
    fits.nameLength = 2;
    fits.segmentLength = 2;
    unsigned char block[kFileInfoBytes];
    PackFileInfo(fits, block);
    ParsedPdu pdu;
    // The explicit length 4 keeps the zero and the xy behind it, which a plain C string would
    // lose. Name and segment, 2 + 2, fill the space exactly.
    const Bytes data = Bytes(block, kFileInfoBytes) + commtest::S(std::string("A\0xy", 4));
    ASSERT_EQ(Parse(RawPdu(2, 0, data, static_cast<uint16_t>(data.size())), false, pdu), 0u);
    EXPECT_EQ(pdu.name, "A");
    EXPECT_EQ(Bytes(pdu.data.begin(), pdu.data.end()), commtest::S("xy"));
}

TEST(KorvalRProtocol, SettingsByForm)
{
    CKorvalRProtocol line(false, false), text(false, true), tcp(true, false);
    // The values match STX and format plus the CRC in its form, without the ETX: 2 + 2 plain, 2 +
    // 3 as text and 2 alone when transparent.
    EXPECT_EQ(line.NrOfFramingBytes(), 4);
    EXPECT_EQ(text.NrOfFramingBytes(), 5);
    EXPECT_EQ(tcp.NrOfFramingBytes(), 2);
    EXPECT_EQ(line.MaxNrRetries(), 2);
    EXPECT_EQ(tcp.MaxNrRetries(), 0);
    // As text, 16 characters for the 12 header bytes and (16 + 2) / 3 = 6 for the four data bytes.
    // The plain form returns the size it was given.
    EXPECT_EQ(text.OutputDataSize(4), 16u + 6u);
    EXPECT_EQ(line.OutputDataSize(4), 4u);
    EXPECT_EQ(line.SegmentSize(), 1000u);
    EXPECT_EQ(tcp.SegmentSize(), 2000u);
    EXPECT_TRUE(line.MatchesDeviceClass(64));
    EXPECT_FALSE(line.MatchesDeviceClass(63));
    const Bytes ack = Ack(false);
    EXPECT_TRUE(line.KickCheckBuffer(ack.data(), 3, 0) == false);
    // 14 bytes are STX, format and the complete 12-byte header. Three bytes are too few to check,
    // and a null buffer of length 0 must be refused without being read.
    EXPECT_TRUE(line.KickCheckBuffer(ack.data(), 14, 0));
    EXPECT_TRUE(line.KickCheckBuffer(ack.data(), 17, 0));
    EXPECT_FALSE(line.KickCheckBuffer(nullptr, 0, 0));
    TgOrder order;
    line.CheckBuffer(ack.data(), 17, order, nullptr);
    EXPECT_EQ(order.m_Order, TgOrder::End);
    EXPECT_EQ(order.m_Code, 0x103);
    // Preset to a nonzero value, so the test fails unless CreateTg itself writes the 0.
    uint32_t tgLength = 5;
    unsigned char out[8];
    line.CreateTg(0, ack.data(), 3, out, sizeof out, tgLength, nullptr);
    EXPECT_EQ(tgLength, 0u);
    CProtocol* made = nullptr;
    // Device class 64 must lead the factory to this protocol. The caller owns the object it gets
    // and deletes it.
    ASSERT_EQ(CProtocol::ConstructProtocol(64, nullptr, made), 0u);
    EXPECT_NE(dynamic_cast<CKorvalRProtocol*>(made), nullptr);
    delete made;
}

namespace {

// Local time in Berlin for the test's life.
class KorvalRSyncTg : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        // The value is copied at once, since the setenv below may invalidate the pointer from
        // getenv.
        if (had_)
            old_ = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, so the variable is
        // removed again if it was not there before. The tzset afterwards makes the library take up
        // the restored zone.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A Berlin summer time (UTC+2) as a point in time.
    static std::chrono::system_clock::time_point Summer(int h, int m, int s, int ms)
    {
        // Subtracts the two hours of summer time, so 12 becomes 10 UTC. The caller must pass h of
        // 2 or more, or the hour turns negative.
        sys::CalendarTime c{2024, 7, 1, h - 2, m, s, 0};
        return sys::FromUtcCalendar(c) + std::chrono::milliseconds(ms);
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace

TEST_F(KorvalRSyncTg, LateInTheSecondTheDelayIsNone)
{
    sys::FakeClock clock(5000, Summer(12, 0, 10, 998));
    sys::ScopedClock scoped(clock);
    CKorvalRProtocol p(false, false);
    // The outputs start with values the call has to change, more as true and delay as 77, so
    // untouched ones would fail.
    CGlbMem send, expected;
    bool more = true;
    uint32_t delay = 77;
    p.GetSyncTg(send, expected, nullptr, more, delay, 0, nullptr);
    EXPECT_FALSE(more);
    EXPECT_EQ(delay, 0u) << "995 - 998 would wrap to about 49 days";
    EXPECT_GT(send.GetSize(), 0u);
}

TEST_F(KorvalRSyncTg, SyncTelegramWaitsOutSecond59)
{
    sys::FakeClock clock(5000, Summer(12, 0, 59, 300));
    sys::ScopedClock scoped(clock);
    CKorvalRProtocol p(false, false);
    CGlbMem send, expected;
    bool more = false;
    uint32_t delay = 0;
    p.GetSyncTg(send, expected, nullptr, more, delay, 0, nullptr);
    EXPECT_TRUE(more);
    // From 12:00:59.300 it is 700 ms to the next second, and 495 more put the next attempt at
    // 12:01:00.495. Until then there is nothing to send, and more asks for another call.
    EXPECT_EQ(delay, 1195u);
    EXPECT_EQ(send.GetSize(), 0u);
}

TEST_F(KorvalRSyncTg, SyncTelegramCarriesTheNextSecondAsLocal)
{
    // The first argument is the tick value behind the transaction id: 0x0003 XOR 0x0002 gives 1.
    sys::FakeClock clock(0x00030002, Summer(12, 0, 10, 300));
    sys::ScopedClock scoped(clock);
    for (bool transparent : {false, true}) {
        CKorvalRProtocol p(transparent, false);
        CGlbMem send, expected;
        bool more = true;
        uint32_t delay = 0;
        p.GetSyncTg(send, expected, nullptr, more, delay, 0, nullptr);
        EXPECT_FALSE(more);
        // 995 - 300 = 695: the telegram leaves at 12:00:10.995, just before the second it
        // announces.
        EXPECT_EQ(delay, 695u);
        EXPECT_EQ(expected.GetSize(), 0u);
        ASSERT_GT(send.GetSize(), 0u);
        EXPECT_LE(send.GetSize(), kSyncTgMax);
        ParsedPdu pdu;
        ASSERT_EQ(ParsePDU(send.GetPtr(), send.GetSize(), transparent, pdu), 0u);
        EXPECT_EQ(pdu.consumed, send.GetSize());
        EXPECT_EQ(pdu.header.channel, kSyncChannel);
        EXPECT_EQ(pdu.header.type, Kr_Data);
        EXPECT_EQ(pdu.header.segment, 0);
        EXPECT_EQ(pdu.header.transactionId, 0x0001) << "t XOR (t >> 16)";
        ASSERT_TRUE(pdu.hasFileInfo);
        EXPECT_EQ(pdu.info.nameLength, 0);
        EXPECT_TRUE(pdu.data.empty());
        const unsigned char* b = pdu.info.block;
        EXPECT_EQ(Bytes(b, b + 8), B({100, 31, 0x03, 0, 0, 0, 0, 0}));
        // The top byte is widened before the shift, because as a promoted int a value from 0x80 up
        // would overflow when moved by 24 bits.
        const uint32_t seconds = b[8] | b[9] << 8 | b[10] << 16 | static_cast<uint32_t>(b[11]) << 24;
        // The local clock reading is encoded as if it were UTC. The real UTC moment, 10:00:11,
        // would be 7200 less.
        EXPECT_EQ(seconds, 1719835211u) << "2024-07-01 12:00:11 counted as UTC";
        EXPECT_EQ(b[12], 1) << "summer time";
    }
}
