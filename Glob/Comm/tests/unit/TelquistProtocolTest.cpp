// The Telquist telegram layer: framing with both check fields, the receive
// check and its verdicts, the clock broadcast and the field encodings.
#include "Comm/CommResults.h"
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "Util/ErrText.h"
#include "Util/GlbMem.h"
#include "common/TelquistFrame.h"
#include "common/WallClock.h"
#include "platform/sys/Settings.h"
#include "sibling/telquist/TelquistFields.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

using namespace comm;
using namespace TelquistInternas;
using commtest::TelquistFrame;
using commtest::Utc;
using commtest::WallClock;

namespace {

// Checks CTelquistProtocol from building a frame to judging received bytes, for the ids 16, 17 and
// 18. CreateTg puts STX, check field and ETX round a payload; CheckBuffer reads a receive buffer
// and reports through TgOrder what to do with it, and CheckIdleBuffer does so for a frame still
// unfinished when the line falls idle. The option word is both input and output: it carries the
// framing rules in, takes the status out, and remembers a dropped frame between calls.
// TelquistFrame builds the expected frames, and GetSyncTg is run under a set clock and time zone.
std::string Str(const CGlbMem& m) { return std::string(reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()); }
// The pointer is into the string's own storage. Given a literal, it points into a temporary that
// lives until the end of the full expression, so the result may be passed on in a call but not
// stored.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A machine settings directory of its own, with or without a command code.
class CommandCodeSetting {
public:
    // A null code leaves the value absent, which is a different case from an ill-formed one. The
    // members are built before this body runs, so the key is opened in the temporary directory.
    explicit CommandCodeSetting(const char* code)
    {
        if (code)
            sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey)->SetString(kCommandCodeValue, code);
    }

private:
    // Has to be declared before env_, which takes its path; in reverse order of destruction the
    // variable's scope then ends before the directory goes.
    testsupport::TempDir dir_;
    testsupport::ScopedEnv env_{sys::kMachineSettingsEnv, dir_.Path().c_str()};
};

} // namespace

TEST(TelquistFraming, SumAndCrcCheckFields)
{
    // The sum is cut to 7 bits: 0x61 + 0x62 + 0x63 = 0x126, which leaves 0x26. The literal is
    // split because the letters after \x02 would otherwise be read as more hex digits.
    EXPECT_EQ(TelquistFrame(17, "abc"), std::string("\x02"
                                            "abc\x26\x03"));
    EXPECT_EQ(TelquistFrame(18, "abc"), TelquistFrame(17, "abc"));
    // 0x40 + 0x40 = 0x80: a 7-bit sum of 0 becomes a blank.
    EXPECT_EQ(TelquistFrame(17, "@@"), std::string("\x02@@ \x03"));
    const std::string crc = TelquistFrame(16, "123456789");
    // The last five bytes are the four hex characters of the check field and the ETX.
    EXPECT_EQ(crc.substr(crc.size() - 5), "9812\x03");
    EXPECT_EQ(TelquistFrame(16, "123456789", false), "\x02" "123456789\x03") << "without option bit 0";
}

TEST(TelquistFraming, TheGetAddressRequestOfThePort)
{
    // GetAddr of the 12-bit kind with an empty password at address 0.
    EXPECT_EQ(TelquistFrame(16, "0000i        "), std::string("\x02"
                                                      "0000i        681A\x03"));
}

TEST(TelquistFraming, DestinationSizeAndIds)
{
    const std::string payload = "0001z";
    for (int id : {16, 17, 18}) {
        CTelquistProtocol p(nullptr, id);
        unsigned char out[32];
        uint32_t length = 99;
        uint64_t option = kOptCheckField;
        // The smallest buffer that holds the frame: 5 + 3 = 8 bytes for the sum ids, 5 + 6 = 11
        // for id 16 with its four check characters.
        const uint32_t need = static_cast<uint32_t>(payload.size()) + p.NrOfFramingBytes();
        EXPECT_EQ(p.CreateTg(0, U(payload), 5, out, need, length, &option), 0u) << id;
        EXPECT_EQ(length, need);
        // One byte too few is refused outright, and the length is set to 0 so that a caller cannot
        // send part of a frame.
        EXPECT_EQ(p.CreateTg(0, U(payload), 5, out, need - 1, length, &option), kErrParam) << id;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(p.CreateTg(0, nullptr, 5, out, need, length, &option), kErrParam);
        EXPECT_EQ(p.CreateTg(0, U(payload), 5, nullptr, need, length, &option), kErrParam);
    }
    // An id outside 16 to 18 can be constructed, but it builds no frame and reports no framing
    // bytes.
    CTelquistProtocol other(nullptr, 19);
    unsigned char out[32];
    uint32_t length = 0;
    EXPECT_EQ(other.CreateTg(0, U(payload), 5, out, sizeof out, length, nullptr), kErrState);
    EXPECT_EQ(other.NrOfFramingBytes(), 0);
    EXPECT_EQ(CTelquistProtocol(nullptr, 16).MaxNrRetries(), 4);
    // 0x10 and 0xEF have no bit in common and together fill the byte, so the pair shows that the
    // one bit 0x10 decides.
    EXPECT_TRUE(CTelquistProtocol(nullptr, 17).MatchesDeviceClass(0x10));
    EXPECT_FALSE(CTelquistProtocol(nullptr, 17).MatchesDeviceClass(0xEF));
}

TEST(TelquistFraming, ANewRequestStartsWithNoDroppedFrame)
{
    CTelquistProtocol p(nullptr, 17);
    unsigned char out[16];
    uint32_t length = 0;
    // The dropped-frame mark belongs to the previous exchange and has to go with a new request, or
    // the new reply would be searched for as if behind the rest of a dropped frame. The old status
    // and the framing bits stay.
    uint64_t option = kOptCheckField | kOptLenient | kFrameDropped | (uint64_t{Rs_Error} << kStatusShift);
    ASSERT_EQ(p.CreateTg(0, U("0002z"), 5, out, sizeof out, length, &option), 0u);
    EXPECT_EQ(option, kOptCheckField | kOptLenient | (uint64_t{Rs_Error} << kStatusShift));
}

TEST(TelquistFraming, KickOnlyOnATrailingETX)
{
    CTelquistProtocol p(nullptr, 17);
    // A buffer is worth checking once its last byte is ETX. That is just a hint, since ETX may
    // also occur in data; CheckBuffer decides whether the frame has ended.
    EXPECT_FALSE(p.KickCheckBuffer(U("\x02z"), 2, 0));
    EXPECT_TRUE(p.KickCheckBuffer(U("\x02z\x03"), 3, 0));
    EXPECT_FALSE(p.KickCheckBuffer(U(""), 0, 0));
}

namespace {

// One receive buffer and the verdict expected for it. The meaning of code and length follows the
// verdict: for a telegram they are the payload's offset and length, for a retry the error and the
// bytes dropped, and for a discard the error, or 0 while more may follow, and the bytes dropped.
struct CheckCase {
    const char* what;
    int id;
    std::string buffer;
    uint64_t option;
    int32_t verdict;
    int32_t code;      // offset or value
    uint32_t length;   // payload length or bytes dropped
    uint8_t status;
    uint32_t delay = 0;
};

// The verdict of CheckBuffer, or with `idle` that of CheckIdleBuffer.
void ExpectVerdict(const CheckCase& c, bool idle = false)
{
    CTelquistProtocol p(nullptr, c.id);
    TgOrder order;
    // The extra high bits stand for option bits that the check does not own; the test below wants
    // them back unchanged.
    uint64_t option = c.option | 0xABCD00000000ull;
    if (idle)
        p.CheckIdleBuffer(U(c.buffer), static_cast<uint32_t>(c.buffer.size()), order, &option);
    else
        ASSERT_EQ(p.CheckBuffer(U(c.buffer), static_cast<uint32_t>(c.buffer.size()), order, &option), 0u) << c.what;
    EXPECT_EQ(order.m_Order, c.verdict) << c.what << " id " << c.id;
    EXPECT_EQ(order.m_Code, c.code) << c.what << " id " << c.id;
    EXPECT_EQ(order.m_Len, c.length) << c.what << " id " << c.id;
    EXPECT_EQ(StatusOf(option), c.status) << c.what << " id " << c.id;
    EXPECT_EQ(order.m_Delay, c.delay) << c.what;
    // A dropped frame is noted until a reply comes.
    const bool waiting = c.verdict == 0 || c.status == Rs_Incomplete || c.status == Rs_NoSTX;
    EXPECT_EQ((option & kFrameDropped) != 0, c.status == Rs_Error || ((c.option & kFrameDropped) && waiting))
        << c.what << " id " << c.id;
    // Apart from the status and the dropped mark, the check may not alter the option word.
    EXPECT_EQ(option & ~(kStatusMask | kFrameDropped), (c.option | 0xABCD00000000ull) & ~kFrameDropped)
        << "other bits kept";
    if (c.verdict == TgOrder::Retry) {
        // The low byte of m_TgLen has to be nonzero with every retry verdict.
        EXPECT_NE(order.m_TgLen & 0xFF, 0u) << "a retry counts";
    }
}

} // namespace

TEST(TelquistCheckBuffer, VerdictsPerId)
{
    const std::string ok17 = TelquistFrame(17, "z0012345");
    const std::string ok16 = TelquistFrame(16, "z0012345");
    std::string bad17 = ok17;
    // The second byte from the end is the sum character; turning its low bit makes it 'X' where
    // the payload sums to 'Y'.
    bad17[bad17.size() - 2] ^= 1;
    std::string bad16 = ok16;
    // Exchanges one of the four hex characters for another digit, so the check field is still well
    // formed and fails by its value alone.
    bad16[bad16.size() - 3] = bad16[bad16.size() - 3] == '0' ? '1' : '0';
    // ETX bytes inside a payload: only the last one ends the frame.
    const std::string etx17 = TelquistFrame(17, std::string("ab\x03" "cd", 5));
    const std::string etx16 = TelquistFrame(16, std::string("ab\x03" "cd\x03" "e", 7));
    // These one-character replies carry no check field, so they are three bytes long for each id.
    const std::string ack = "\x02\x06\x03", nak = "\x02\x15\x03", busy = "\x02l\x03";
    // Offsets count from the start of the buffer, garbage included: in "bad then good" the bad
    // frame fills bytes 0 to 10, the next STX is byte 11 and the payload starts at 12. With the
    // lenient bit a failed check at one ETX moves on to the next, and if none fits the frame
    // counts as incomplete. Without it the first ETX decides, and a mismatch drops the whole
    // buffer.
    const CheckCase cases[] = {
        {"no STX", 17, "garbage", 0, TgOrder::Discard, int32_t(kErrTqFormat), 7, Rs_NoSTX},
        {"no STX", 16, "xy\x03", 0, TgOrder::Discard, int32_t(kErrTqFormat), 3, Rs_NoSTX},
        {"garbage before part of a payload", 17, "xyz\x02z00", 0, TgOrder::Discard, 0, 3, Rs_Incomplete},
        {"STX last", 18, "ab\x02", 0, TgOrder::Discard, 0, 2, Rs_Incomplete},
        {"telegram", 17, ok17, 0, TgOrder::Telegram, 1, 8, Rs_Telegram},
        {"telegram", 16, ok16, 0, TgOrder::Telegram, 1, 8, Rs_Telegram},
        {"telegram after garbage", 18, "\x05\x05" + ok17, 0, TgOrder::Telegram, 3, 8, Rs_Telegram},
        {"ACK", 16, ack, 0, TgOrder::Telegram, 1, 1, Rs_ACK},
        {"ACK", 17, ack, 0, TgOrder::Telegram, 1, 1, Rs_ACK},
        {"ACK", 18, ack, 0, TgOrder::Telegram, 1, 1, Rs_ACK},
        {"NAK", 16, nak, 0, TgOrder::Retry, int32_t(kErrTqNAK), 3, Rs_NAK},
        {"NAK", 18, nak, 0, TgOrder::Retry, int32_t(kErrTqNAK), 3, Rs_NAK},
        {"busy", 17, busy, 0, TgOrder::Retry, int32_t(kErrTqBusy), 3, Rs_Busy, 15000},
        {"F on 18", 18, "\x02" "F\x03", 0, TgOrder::Telegram, 1, 1, Rs_F},
        {"N on 18", 18, "\x02N\x03", 0, TgOrder::Telegram, 1, 1, Rs_N},
        {"X on 18", 18, "\x02X\x03", 0, TgOrder::Retry, int32_t(kErrTqRefused), 3, Rs_X},
        {"F on 17", 17, "\x02" "F\x03", 0, TgOrder::Retry, int32_t(kErrTqFormat), 3, Rs_Error},
        {"X on 16", 16, "\x02X\x03", 0, TgOrder::Retry, int32_t(kErrTqFormat), 3, Rs_Error},
        {"bad sum", 17, bad17, 0, TgOrder::Retry, int32_t(kErrTgCorrupt), uint32_t(bad17.size()), Rs_Error},
        {"bad CRC", 16, bad16, 0, TgOrder::Retry, int32_t(kErrTgCorrupt), uint32_t(bad16.size()), Rs_Error},
        {"lenient: the next ETX is tried", 17, bad17 + "\x03", kOptLenient, TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"lenient: ETX in the payload", 17, etx17, kOptLenient, TgOrder::Telegram, 1, 5, Rs_Telegram},
        {"lenient: ETX in the payload", 16, etx16, kOptLenient, TgOrder::Telegram, 1, 7, Rs_Telegram},
        {"strict: ETX in the payload", 17, etx17, 0, TgOrder::Retry, int32_t(kErrTgCorrupt), uint32_t(etx17.size()),
         Rs_Error},
        {"lenient: bad then good", 17, bad17 + ok17, kOptLenient, TgOrder::Telegram,
         int32_t(bad17.size() + 1), 8, Rs_Telegram},
    };
    for (const CheckCase& c : cases)
        ExpectVerdict(c);
}

TEST(TelquistCheckBuffer, MissingArgumentsGive2)
{
    CTelquistProtocol p(nullptr, 17);
    TgOrder order;
    uint64_t option = 0;
    // A null buffer, an empty one and a missing option word are refused with an error code and not
    // with a verdict.
    EXPECT_EQ(p.CheckBuffer(nullptr, 3, order, &option), kErrParam);
    EXPECT_EQ(p.CheckBuffer(U("\x02\x06\x03"), 0, order, &option), kErrParam);
    EXPECT_EQ(p.CheckBuffer(U("\x02\x06\x03"), 3, order, nullptr), kErrParam);
}

TEST(TelquistCheckBuffer, LengthPrefixedFramesFindTheirETXFromTheCheckField)
{
    // 'M', address, 4 characters, the data length (H2) at 8 from the STX,
    // then the data: ETX and STX bytes inside the data do not end it.
    const std::string data = std::string("\x03\x02\x03xy", 5);
    // With the STX as byte 0 the count "05" is at bytes 8 and 9, so the data fill bytes 10 to 14
    // and the check field starts at 15. The ETX at byte 10 is therefore known to be data.
    const std::string payload = "M01000005" + data;
    for (int id : {16, 17, 18}) {
        CTelquistProtocol p(nullptr, id);
        const std::string tg = TelquistFrame(id, payload);
        TgOrder order;
        uint64_t option = kOptLenient | kOptPrefixed;
        ASSERT_EQ(p.CheckBuffer(U(tg), static_cast<uint32_t>(tg.size()), order, &option), 0u);
        EXPECT_EQ(order.m_Order, TgOrder::Telegram) << id;
        EXPECT_EQ(order.m_Code, 1) << id;
        EXPECT_EQ(order.m_Len, payload.size()) << id;
        EXPECT_EQ(StatusOf(option), Rs_Telegram) << id;
        // Without its last byte the frame is not complete yet.
        option = kOptLenient | kOptPrefixed;
        p.CheckBuffer(U(tg), static_cast<uint32_t>(tg.size() - 1), order, &option);
        // Discard with a length of 0 means keep all bytes and wait for more.
        EXPECT_EQ(order.m_Order, TgOrder::Discard) << id;
        EXPECT_EQ(order.m_Len, 0u) << id;
        std::string bad = tg;
        bad[bad.size() - 2] = bad[bad.size() - 2] == 'A' ? 'B' : 'A';
        // The check writes its status and possibly the dropped mark into the option word, so it is
        // set afresh before each call.
        option = kOptLenient | kOptPrefixed;
        p.CheckBuffer(U(bad), static_cast<uint32_t>(bad.size()), order, &option);
        EXPECT_EQ(order.m_Order, TgOrder::Retry) << id;
        // Where the count fixes the end, a wrong check field gives kErrTqFormat; a frame without a
        // count gives kErrTgCorrupt for the same damage.
        EXPECT_EQ(order.m_Code, int32_t(kErrTqFormat)) << id;
        EXPECT_EQ(StatusOf(option), Rs_Error) << id;
    }
}

TEST(TelquistCheckBuffer, CountedDataFramesEndWhereTheirCountSays)
{
    // A data reply of the 12-bit kind: 'a', address, telegram number, the
    // byte count (H4) at 8 from the STX, the data. Its data hold a false end
    // (a byte 0x03 behind the sum character of the bytes before it) and, from
    // a STX inside them, a whole false frame.
    const std::string head = "a020001";
    std::string data = std::string("xy\x00\x03z\x02qq\x03w", 10);
    // The 13 bytes are the 7 of the head, the 4 of the count and "xy". Their sum character in
    // front of the data byte 0x03 makes the first part look like a complete frame.
    data[2] = static_cast<char>(SumChar(U(head + "000Axy"), 13));
    const std::string payload = head + "000A" + data;
    const std::string tg = TelquistFrame(17, payload);
    // STX, 13 payload bytes and the sum character come before it, so the false ETX is byte 15.
    ASSERT_EQ(tg.find('\x03'), 1 + 13 + 1) << "the false end";
    const uint64_t counted = kOptLenient | kOptCounted;
    std::string wrongCheck = tg;
    wrongCheck[wrongCheck.size() - 2] ^= 0x01;
    // The count says 9 for 10 data bytes, so the check field and ETX are looked for one byte too
    // early.
    const std::string tooSmall = TelquistFrame(17, head + "0009" + data);
    // Cut right behind the inner frame "q" with its sum 'q'. The outer frame is still growing at
    // this point, so the inner one must not be taken.
    const std::string falseFrame = tg.substr(0, 1 + 20);
    const std::string tg16 = TelquistFrame(16, payload);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    const uint32_t all = static_cast<uint32_t>(tg.size());
    // STX 'a' in front of a frame: its head would take the count "0100"
    // from the frame's own head.
    const std::string lookAlike = "\x02" "a" + tg;
    // One whose bytes up to a data byte 0x03 sum right: still no frame.
    std::string data2 = std::string("xy?\x03zzzzzz", 10);
    // Sums the 15 bytes behind the look-alike's STX, the real STX among them, so that a search for
    // any ETX with a fitting sum would accept the wrong start.
    data2[2] = static_cast<char>(SumChar(U("a\x02" + head + "000Axy"), 15));
    const std::string tg2 = TelquistFrame(17, head + "000A" + data2);
    std::string garbled = tg;
    // 0x053C is 1340, far more data than will come. CheckBuffer cannot tell this from a slow frame
    // and keeps waiting; CheckIdleBuffer is what ends the wait.
    garbled.replace(8, 4, "053C");
    // The counted end has to win over every false end and false start in the data. Without the
    // count bit the same bytes end at the false ETX, with a payload of 13 instead of 21. A frame
    // cut anywhere before its counted end drops nothing and waits.
    const CheckCase cases[] = {
        {"whole frame", 17, tg, counted, TgOrder::Telegram, 1, size, Rs_Telegram},
        {"whole frame", 16, tg16, counted, TgOrder::Telegram, 1, size, Rs_Telegram},
        {"after garbage", 17, "\x05" + tg, counted, TgOrder::Telegram, 2, size, Rs_Telegram},
        {"behind a look-alike start", 17, lookAlike, counted, TgOrder::Telegram, 3, size, Rs_Telegram},
        {"behind a look-alike start", 16, "\x02" "a" + tg16, counted, TgOrder::Telegram, 3, size, Rs_Telegram},
        {"behind a look-alike start that seems to end", 17, "\x02" "a" + tg2, counted, TgOrder::Telegram, 3, size,
         Rs_Telegram},
        {"behind a look-alike start, the head still coming", 17, lookAlike.substr(0, 8), counted,
         TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"a head that reads but is not a data reply's", 17, "\x02" "a02000G" + tg, counted, TgOrder::Telegram,
         9, size, Rs_Telegram},
        {"a count garbled larger", 17, garbled, counted, TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"without the count bit the false end ends it", 17, tg, kOptLenient, TgOrder::Telegram, 1, 13, Rs_Telegram},
        {"up to the false end", 17, tg.substr(0, 16), counted, TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"up to the false frame inside", 17, falseFrame, counted, TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"all but the ETX", 17, tg.substr(0, all - 1), counted, TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"head only", 17, tg.substr(0, 9), counted, TgOrder::Discard, 0, 0, Rs_Incomplete},
        {"wrong check field", 17, wrongCheck, counted, TgOrder::Retry, int32_t(kErrTqFormat), all, Rs_Error},
        {"count too small", 17, tooSmall, counted, TgOrder::Retry, int32_t(kErrTqFormat), all, Rs_Error},
        {"NAK", 17, "\x02\x15\x03", counted, TgOrder::Retry, int32_t(kErrTqNAK), 3, Rs_NAK},
        {"busy", 16, "\x02l\x03", counted, TgOrder::Retry, int32_t(kErrTqBusy), 3, Rs_Busy, 15000},
        {"a head reply is not counted", 17, TelquistFrame(17, "K0200001122"), counted, TgOrder::Telegram, 1, 11,
         Rs_Telegram},
    };
    for (const CheckCase& c : cases)
        ExpectVerdict(c);
}

TEST(TelquistCheckBuffer, ACountedFrameThatHasNotEndedWhenTheLineFallsIdleIsBad)
{
    const std::string payload = "a0200010005" + std::string("\x02\x03xyz", 5);
    const std::string tg = TelquistFrame(17, payload);
    // Takes its frame by value, so the caller's string keeps the right count.
    auto garble = [](std::string frame) { return frame.replace(8, 4, "053C"); };
    const std::string garbled = garble(tg);
    const std::string prefixed8 = TelquistFrame(17, "a02000105" + std::string("\x02\x03xyz", 5));
    const uint64_t counted = kOptLenient | kOptCounted;
    const uint64_t prefixed = kOptLenient | kOptPrefixed;
    // A counted frame that has stalled is dropped whole, garbage in front included, and asked for
    // again with kErrTqFormat.
    auto bad = [](const char* what, int id, const std::string& b, uint64_t option) {
        return CheckCase{what, id, b, option, TgOrder::Retry, int32_t(kErrTqFormat), uint32_t(b.size()), Rs_Error};
    };
    // Zero throughout means that the idle check had nothing to add and left the order as it was
    // constructed.
    auto none = [](const char* what, int id, const std::string& b, uint64_t option) {
        return CheckCase{what, id, b, option, 0, 0, 0, 0};
    };
    // The verdict needs both the option bit for a count and a start that reads as a data reply. A
    // frame without a count, a head reply and a lone STX are left alone, as are strict frames.
    const CheckCase cases[] = {
        bad("a count garbled larger", 17, garbled, counted),
        bad("a count garbled larger", 16, garble(TelquistFrame(16, payload)), counted),
        bad("all but the ETX", 17, tg.substr(0, tg.size() - 1), counted),
        bad("the head cut short", 17, tg.substr(0, 6), counted),
        bad("behind noise", 17, "\x05\x02" + garbled, counted),
        bad("the 8-bit kind's count", 17, prefixed8.substr(0, prefixed8.size() - 1), prefixed),
        none("a frame without count", 17, tg.substr(0, tg.size() - 1), kOptLenient),
        none("strict", 17, tg.substr(0, 12), 0),
        none("a frame the check rejects at once", 17, tg.substr(0, tg.size() - 1), 0),
        none("a head reply cut short", 17, "\x02K0200001", counted),
        none("a lone STX", 17, "\x02", counted),
    };
    for (const CheckCase& c : cases)
        ExpectVerdict(c, true);
    CTelquistProtocol p(nullptr, 17);
    TgOrder order;
    // Without an option word the check cannot know whether frames are counted, so it leaves the
    // order untouched.
    p.CheckIdleBuffer(U(garbled), static_cast<uint32_t>(garbled.size()), order, nullptr);
    EXPECT_EQ(order.m_Order, 0) << "no option word";
}

TEST(TelquistCheckBuffer, BehindADroppedFrameOnlyAStartThatMayBeginAReplyCounts)
{
    // The rest of a dropped data reply: binary data holding a whole frame of
    // their own ("q" and its sum), a look-alike data reply head and a lone
    // STX, then the check field and ETX of the dropped frame.
    const std::string rest = std::string("\x11\x02qq\x03\x7f\x02" "a02000G\x02\x02" "Z\x03", 18);
    const std::string data = std::string("xy\x02\x03zz", 6);
    const std::string tg = TelquistFrame(17, "a0200010006" + data);
    const std::string tg16 = TelquistFrame(16, "a0200010006" + data);
    const std::string tg8 = TelquistFrame(17, "a02000106" + data);
    const std::string head = TelquistFrame(17, "K0200001122");
    const std::string hexTg = TelquistFrame(16, "a020001000678790203");
    const std::string end8 = TelquistFrame(17, "a02000500");
    const uint32_t r = static_cast<uint32_t>(rest.size());
    // The payload without STX, sum and ETX, 11 + 6 = 17 bytes. The 8-bit kind's count is two
    // characters shorter, hence the payload - 2 below.
    const uint32_t payload = static_cast<uint32_t>(tg.size() - 3);
    const uint64_t dropped = kFrameDropped;
    const uint64_t counted = kOptLenient | kOptCounted | dropped;
    const uint64_t prefixed = kOptLenient | kOptPrefixed | dropped;
    auto all = [](const std::string& b) { return static_cast<uint32_t>(b.size()); };
    // The first case has no dropped mark and shows what goes wrong without it: "q" at offset 2 is
    // taken as the reply. With the mark the search passes over the 18 bytes and the payload starts
    // at 19. It also narrows what may answer: a K reply, accepted with the count bit elsewhere, is
    // thrown away here. Id 18 has no such test of starts, so there the inner frame is still taken.
    const CheckCase cases[] = {
        {"without a drop the rest's own frame is taken", 17, rest + tg, kOptLenient | kOptCounted, TgOrder::Telegram,
         2, 1, Rs_Telegram},
        {"counted", 17, rest + tg, counted, TgOrder::Telegram, int32_t(r + 1), payload, Rs_Telegram},
        {"counted", 16, rest + tg16, counted, TgOrder::Telegram, int32_t(r + 1), payload, Rs_Telegram},
        {"the 8-bit kind's count", 17, rest + tg8, prefixed, TgOrder::Telegram, int32_t(r + 1), payload - 2,
         Rs_Telegram},
        {"lenient: a head reply", 17, rest + head, kOptLenient | dropped, TgOrder::Telegram, int32_t(r + 1), 11,
         Rs_Telegram},
        {"strict: a hex data reply", 16, rest + hexTg, dropped, TgOrder::Telegram, int32_t(r + 1),
         uint32_t(hexTg.size() - 6), Rs_Telegram},
        {"strict: the 8-bit kind's end, its sum 'h' behind the count", 17, rest + end8, dropped, TgOrder::Telegram,
         int32_t(r + 1), 9, Rs_Telegram},
        {"the rest alone", 17, rest, counted, TgOrder::Discard, int32_t(kErrTqFormat), r, Rs_NoSTX},
        {"the next head still coming", 17, rest + tg.substr(0, 6), counted, TgOrder::Discard, 0, r, Rs_Incomplete},
        {"a STX last", 17, rest + "\x02", counted, TgOrder::Discard, 0, r, Rs_Incomplete},
        {"NAK", 17, rest + "\x02\x15\x03", counted, TgOrder::Retry, int32_t(kErrTqNAK), r + 3, Rs_NAK},
        {"ACK", 16, rest + "\x02\x06\x03", dropped, TgOrder::Telegram, int32_t(r + 1), 1, Rs_ACK},
        {"a data request's answer is a data or a short reply", 17, rest + head, counted, TgOrder::Discard,
         int32_t(kErrTqFormat), all(rest + head), Rs_NoSTX},
        {"a bad reply is dropped again", 17, rest + tg.substr(0, tg.size() - 2) + "!\x03", counted, TgOrder::Retry,
         int32_t(kErrTqFormat), all(rest + tg), Rs_Error},
        {"an R4x0 telegram may begin at any STX", 18, rest + tg, kOptLenient | dropped, TgOrder::Telegram, 2, 1,
         Rs_Telegram},
    };
    for (const CheckCase& c : cases)
        ExpectVerdict(c);
    // A frame dropped when the line fell idle is noted too.
    CTelquistProtocol p(nullptr, 17);
    TgOrder order;
    uint64_t option = kOptLenient | kOptCounted;
    // The last byte is held back, so the frame is unfinished when the line falls idle. The mark
    // has to be set here as well, because the rest may still arrive in front of the next reply.
    p.CheckIdleBuffer(U(tg), static_cast<uint32_t>(tg.size() - 1), order, &option);
    EXPECT_EQ(order.m_Order, TgOrder::Retry);
    EXPECT_NE(option & kFrameDropped, 0u);
}

TEST(TelquistCheckBuffer, TheNextFrameStartIsTheNextSTXThatMayBeginAReply)
{
    // A data reply whose data hold STX bytes, one followed by "qq".
    const std::string data = std::string("\x02qq\x03\x02\x02G", 7);
    // The payload head is 11 characters, so the first STX in the data is byte 12, which is the
    // answer expected for id 18 below.
    const std::string tg = TelquistFrame(17, "a0200010007" + data);
    const std::string z = TelquistFrame(17, "z02240315123011");
    const std::string nak = "\x02\x15\x03";
    const std::string lookAlike = "\x02" "a0200G1";
    auto at = [](const std::string& b) { return static_cast<uint32_t>(b.size()); };
    struct Case {
        const char* what;
        int id;
        std::string buffer;
        uint32_t next;
    };
    // A start at byte 0 is the current frame and is passed over; with garbage in front the first
    // start found is the answer. If there is none, the result is the buffer size, so a caller that
    // drops this many bytes empties the buffer. A start too short to judge, such as a STX last,
    // counts as a possible one.
    const Case cases[] = {
        {"a reply behind a data reply", 17, tg + z, at(tg)},
        {"a short reply", 17, tg + nak, at(tg)},
        {"behind a look-alike data reply head", 16, tg + lookAlike + z, at(tg + lookAlike)},
        {"a head as far as it came", 17, tg + "\x02z0", at(tg)},
        {"a STX last", 17, tg + "\x02", at(tg)},
        {"a data reply's head", 17, z + tg, at(z)},
        {"a short reply look-alike without ETX", 17, std::string("\x02\x02\x06\x04", 4) + z, 4},
        {"garbage in front: the first start", 17, "xy" + z, 2},
        {"none", 17, tg, at(tg)},
        {"one byte", 17, "\x02", 1},
        {"an R4x0 telegram may begin at any STX", 18, tg + z, 12},
    };
    for (const Case& c : cases) {
        CTelquistProtocol p(nullptr, c.id);
        EXPECT_EQ(p.NextFrameStart(U(c.buffer), static_cast<uint32_t>(c.buffer.size())), c.next) << c.what;
    }
    EXPECT_EQ(CTelquistProtocol(nullptr, 17).NextFrameStart(nullptr, 0), 0u);
}

TEST(TelquistCheckBuffer, APrefixedDataReplyWithoutETXAtItsCountedEndIsBad)
{
    // The 8-bit kind's data reply: the byte count (H2) at 8 from the STX.
    const std::string data = std::string("\x03\x02\x03xy", 5);
    const uint64_t prefixed = kOptLenient | kOptPrefixed;
    for (int id : {16, 17}) {
        // The count says 4 for 5 data bytes, so a check field byte is found where the ETX should
        // be.
        const std::string tooSmall = TelquistFrame(id, "a02000104" + data);
        const std::string good = TelquistFrame(id, "a02000105" + data);
        const uint32_t all = static_cast<uint32_t>(tooSmall.size());
        // The second case has not yet received its ETX but is already bad: the byte at the counted
        // end has come and is not ETX, so waiting longer could not help.
        const CheckCase cases[] = {
            {"count too small", id, tooSmall, prefixed, TgOrder::Retry, int32_t(kErrTqFormat), all, Rs_Error},
            {"count too small, the ETX still coming", id, tooSmall.substr(0, all - 1), prefixed, TgOrder::Retry,
             int32_t(kErrTqFormat), all - 1, Rs_Error},
            {"a stray STX before a good one", id, "\x02" + good, prefixed, TgOrder::Telegram, 2, 14, Rs_Telegram},
        };
        for (const CheckCase& c : cases)
            ExpectVerdict(c);
    }
}

TEST(TelquistSyncTg, BroadcastOfTheNextSecond)
{
    // GetSyncTg puts the time of day into the telegram, so the zone is fixed to make it equal the
    // UTC time given to the clock.
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    CommandCodeSetting setting("12345678");
    CGlbMem send, expected;
    // Preset to the opposite of what is expected, so that a call that leaves it alone fails the
    // test.
    bool again = true;
    uint32_t delay = 0;
    {
        WallClock clock(Utc(2024, 3, 15, 12, 30, 10, 200));
        sys::ScopedClock installed(clock);
        CTelquistProtocol p17(nullptr, 17);
        p17.GetSyncTg(send, expected, nullptr, again, delay, 0, nullptr);
        // At 10.200 s the telegram names second 11, the one in which it is to take effect.
        EXPECT_EQ(Str(send), "\x02"
                             "0000Z240315123011\x71\x03");
        EXPECT_EQ(Str(expected), "\x02\x06\x03");
        EXPECT_FALSE(again);
        // The send point is 5 ms before the next second: 1000 - 200 - 5 = 795.
        EXPECT_EQ(delay, 795u);
        CTelquistProtocol p16(nullptr, 16);
        p16.GetSyncTg(send, expected, nullptr, again, delay, 0, nullptr);
        // Id 16 puts the eight-digit command code between 'Z' and the time: 5 + 8 + 12 = 25
        // characters, and 6 of framing.
        ASSERT_EQ(send.GetSize(), 25u + 6u);
        EXPECT_EQ(Str(send).substr(1, 25), "0000Z12345678240315123011");
        CTelquistProtocol p18(nullptr, 18);
        p18.GetSyncTg(send, expected, nullptr, again, delay, 0, nullptr);
        EXPECT_EQ(send.GetSize(), 0u) << "the R4x0 gets no broadcast";
        EXPECT_EQ(expected.GetSize(), 0u);
        EXPECT_FALSE(again);
    }
    WallClock clock(Utc(2024, 3, 15, 12, 30, 59, 300));
    sys::ScopedClock installed(clock);
    CTelquistProtocol p17(nullptr, 17);
    p17.GetSyncTg(send, expected, nullptr, again, delay, 0, nullptr);
    // In second 59 the next second belongs to another minute, so nothing is sent and the caller is
    // told to ask again.
    EXPECT_EQ(send.GetSize(), 0u);
    EXPECT_TRUE(again);
    // The wait goes 500 ms beyond the send point: 995 - 300 + 500 = 1195, which lands well inside
    // the new minute.
    EXPECT_EQ(delay, 1195u);
}

TEST(TelquistSyncTg, PastTheSendPointTheDelayIsZero)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    struct Case {
        int second;
        int ms;
        bool again;
        uint32_t delay;
    };
    // The delay is 995 minus the milliseconds, but not below 0. It is unsigned, so at 996 a plain
    // subtraction would wrap to a huge wait. In second 59 the 500 ms are added after this limit,
    // which is why 995, 996 and 999 all give 500.
    const Case cases[] = {
        {10, 0, false, 995},  {10, 994, false, 1},  {10, 995, false, 0},  {10, 996, false, 0},
        {10, 999, false, 0},  {59, 995, true, 500}, {59, 996, true, 500}, {59, 999, true, 500},
    };
    for (const Case& c : cases) {
        WallClock clock(Utc(2024, 3, 15, 12, 30, c.second, c.ms));
        sys::ScopedClock installed(clock);
        CGlbMem send, expected;
        // Both results start with values no case expects, so each has to be written by the call.
        bool again = !c.again;
        uint32_t delay = 12345;
        CTelquistProtocol(nullptr, 17).GetSyncTg(send, expected, nullptr, again, delay, 0, nullptr);
        EXPECT_EQ(again, c.again) << c.second << "." << c.ms;
        EXPECT_EQ(delay, c.delay) << c.second << "." << c.ms;
        if (!c.again) {
            EXPECT_EQ(Str(send).substr(1, 17), "0000Z240315123011") << c.second << "." << c.ms;
        }
    }
}

TEST(TelquistSyncTg, NoCommandCodeNoBroadcastForId16)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    WallClock clock(Utc(2024, 3, 15, 12, 30, 10, 200));
    sys::ScopedClock installed(clock);
    // The code must be exactly eight digits: a missing one, seven digits and a letter in the last
    // place each stop the broadcast.
    for (const char* code : {static_cast<const char*>(nullptr), "1234567", "1234567a"}) {
        CommandCodeSetting setting(code);
        CGlbMem send, expected;
        bool again = true;
        uint32_t delay = 0;
        CTelquistProtocol(nullptr, 16).GetSyncTg(send, expected, nullptr, again, delay, 0, nullptr);
        EXPECT_EQ(send.GetSize(), 0u) << (code ? code : "none");
        // Asking again would not help without a valid code, so unlike second 59 this does not
        // request another call.
        EXPECT_FALSE(again);
    }
}

TEST(TelquistFields, EncodingsReadBack)
{
    // H8N writes the eight hex digits in reverse order, so 0102A0B0 becomes 0B0A2010. H4L below
    // swaps whole bytes instead, 1234 to 3412, and H4 keeps the natural order.
    EXPECT_EQ(WriteH8N(0x0102A0B0), "0B0A2010");
    uint32_t v = 0;
    // Reading accepts lower-case digits, though writing gives upper-case ones.
    ASSERT_TRUE(ReadH8N(U("0b0a2010"), v));
    EXPECT_EQ(v, 0x0102A0B0u);
    EXPECT_EQ(WriteH4L(0x1234), "3412");
    ASSERT_TRUE(ReadH4L(U("3412"), v));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(WriteH4(0xBE49), "BE49");
    EXPECT_FALSE(ReadH2(U("G0"), v));
    EXPECT_FALSE(ReadD2(U("1A"), v));
    FieldTime t;
    ASSERT_TRUE(ReadDT16(U("7912312359581234"), t));
    // Two-digit years turn over at 80: 79 is read as 2079, while 80 below is 1980.
    EXPECT_EQ(t.year, 1979 + 100);
    // The last four characters are two fields, the first in steps of 10 ms: 12 and 34 give 120 +
    // 34 = 154.
    EXPECT_EQ(t.millisecond, 10 * 12 + 34);
    ASSERT_TRUE(ReadDT12(U("800101000000"), t));
    EXPECT_EQ(t.year, 1980);
    EXPECT_EQ(t.millisecond, 0);
}

TEST(TelquistErrTexts, Component17)
{
    // 0x11 in the upper half of the code is component 17, and the lower half is the number of the
    // message.
    EXPECT_EQ(GetErrText(0x110004, LANGUAGE_UK), "The reply of the device is not in the expected format.");
    EXPECT_EQ(GetErrText(0x11000A, LANGUAGE_GR), "Das Gerät ist beschäftigt.");
}
