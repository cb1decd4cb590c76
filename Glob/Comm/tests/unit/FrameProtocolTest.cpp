// The FT 1.2 frames (ids 48, 49) and the device's PROFIBUS telegrams (98).
#include "Comm/CommResults.h"
#include "Comm/KorQPBProtocol.h"
#include "Comm/VdEWProtocol.h"
#include "Util/GlbMem.h"
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <string>

using namespace comm;

namespace {

using Bytes = std::basic_string<unsigned char>;

// Takes ints so that literals and computed checksums can be listed together without narrowing
// errors; each value keeps its low 8 bits.
Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<unsigned char>(x));
    return b;
}

// CheckBuffer returns 0 for damaged input too, because its judgement is in the order. `ctx` goes
// in holding the request's fields and comes back with fields of the reply written into it.
TgOrder Check(CProtocol& p, const Bytes& bytes, uint64_t& ctx)
{
    TgOrder o;
    EXPECT_EQ(p.CheckBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), o, &ctx), 0u);
    return o;
}

// A refused request leaves `len` at 0 and so comes back as an empty string. The 300 byte buffer
// exceeds the longest frame tried here, so a refusal comes from the frame format and not from lack
// of room.
Bytes Create(CProtocol& p, int address, const Bytes& data, uint64_t ctx, uint32_t* rc = nullptr)
{
    unsigned char out[300];
    uint32_t len = 0;
    uint32_t r = p.CreateTg(address, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), out,
                            sizeof out, len, &ctx);
    if (rc)
        *rc = r;
    return Bytes(out, len);
}

} // namespace

// The checksum is the low byte of the sum from the control byte to the end of the data: 0x49 +
// 0x05 = 0x4E, and 0x44 + 0xFF = 0x143 gives 0x43. In the variable frame both length bytes count
// control byte, address and data, so 3 data bytes give 5.
TEST(VdEWProtocol, BuildsFixedAndVariableFrames)
{
    CVdEWProtocol p(nullptr, 49);
    EXPECT_EQ(Create(p, 5, {}, 0x49), B({0x10, 0x49, 0x05, 0x4E, 0x16}));
    EXPECT_EQ(Create(p, 5, {}, 0x44), B({0x10, 0x44, 0xFF, 0x43, 0x16})) << "SEND/NO REPLY goes to 0xFF";
    EXPECT_EQ(Create(p, 5, B({1, 2, 3}), 0x53), B({0x68, 5, 5, 0x68, 0x53, 5, 1, 2, 3, 0x5E, 0x16}));
    uint32_t rc = 0;
    // 254 data bytes plus control byte and address make 256, one more than a byte can hold. 253
    // make 255, and with the 6 bytes outside that count the frame has 261.
    Bytes big(254, 0xAA);
    EXPECT_TRUE(Create(p, 5, big, 0x53, &rc).empty());
    EXPECT_EQ(rc, kErrParam) << "the length byte cannot count 256";
    EXPECT_EQ(Create(p, 5, Bytes(253, 0xAA), 0x53).size(), 261u);
}

// For an accepted reply, order 1, m_Code is where the payload starts in the buffer and m_Len its
// size. For the other orders m_Code is an error or 0, and m_Len the number of bytes to drop.
TEST(VdEWProtocol, JudgesReplies)
{
    CVdEWProtocol p(nullptr, 49);
    struct Case {
        const char* what;
        uint8_t requestC;
        Bytes bytes;
        int order;
        uint32_t code;
        uint32_t len;
        uint32_t delay;
    };
    // The length 4 covers 0x08, 7 and the two data bytes; their sum 0x162 leaves the checksum
    // 0x62. Behind one noise byte the payload starts at 1 + 6 = 7, which is the code expected
    // below.
    const Bytes var = B({0x68, 4, 4, 0x68, 0x08, 7, 0xA1, 0xB2, static_cast<int>((0x08 + 7 + 0xA1 + 0xB2) & 0xFF), 0x16});
    // A malformed length costs just the start byte, so the search can resume right behind it,
    // while a frame with a wrong checksum is dropped whole. An incomplete frame drops nothing, so
    // the rest can still arrive.
    const Case cases[] = {
        {"ack after SEND/CONFIRM", 0x53, B({0xE5}), 1, 1, 0, 0},
        {"ack after SEND/NO REPLY", 0x44, B({0xE5}), 2, kErrVdEWNoStart, 1, 0},
        {"no start", 0x5B, B({1, 2, 3}), 2, kErrVdEWNoStart, 3, 0},
        {"too short", 0x5B, B({9, 0x10, 0x08}), 2, 0, 1, 0},
        {"length bytes differ", 0x5B, B({0x68, 3, 4, 0x68, 8, 5, 1, 0x0E, 0x16}), 3, kErrVdEWBadFrame, 1, 0},
        {"length under 2", 0x5B, B({0x68, 1, 1, 0x68, 8, 8, 0x16, 0, 0}), 3, kErrVdEWBadFrame, 1, 0},
        {"length 0", 0x5B, B({0x68, 0, 0, 0x68, 0, 0x16, 0, 0}), 3, kErrVdEWBadFrame, 1, 0},
        {"checksum", 0x5B, B({0x10, 0x08, 0x05, 0x0E, 0x16}), 3, kErrVdEWChecksum, 5, 0},
        {"fixed frame", 0x5B, B({0x10, 0x08, 0x05, 0x0D, 0x16}), 1, 3, 0, 0},
        {"variable frame behind noise", 0x5B, B({0xFF}) + var, 1, 7, 2, 0},
        {"incomplete", 0x5B, Bytes(var.data(), 8), 2, 0, 0, 0},
        {"NACK", 0x53, B({0x10, 0x01, 0x05, 0x06, 0x16}), 3, kErrVdEWNotAccepted, 5, 50},
        {"NACK with DFC", 0x53, B({0x10, 0x11, 0x05, 0x16, 0x16}), 4, kErrVdEWNotAccepted, 5, 0},
        {"link down with DFC", 0x53, B({0x10, 0x1E, 0x05, 0x23, 0x16}), 4, kErrVdEWLinkNotFunctioning, 5, 0},
        {"not implemented", 0x53, B({0x10, 0x0F, 0x05, 0x14, 0x16}), 4, kErrVdEWLinkNotImplemented, 5, 0},
    };
    for (const Case& c : cases) {
        // The upper half is filled with ones to show that CheckBuffer clears it. Byte 0 is the
        // request's control byte, which decides whether a lone 0xE5 is an answer or noise.
        uint64_t ctx = 0xFFFFFFFF00000000ull | c.requestC;
        TgOrder o = Check(p, c.bytes, ctx);
        EXPECT_EQ(o.m_Order, c.order) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(o.m_Code), c.code) << c.what;
        EXPECT_EQ(o.m_Len, c.len) << c.what;
        EXPECT_EQ(o.m_Delay, c.delay) << c.what;
        EXPECT_EQ(ctx >> 32, 0u) << c.what;
        EXPECT_TRUE(CtxByte(ctx, 2) & 0x80) << c.what;
    }
    // The telegram length of 11 includes the noise byte in front of the 10 byte frame. The context
    // keeps the reply's control byte in byte 1 and its address in byte 3.
    uint64_t ctx = 0x5B;
    TgOrder o = Check(p, B({0xFF}) + var, ctx);
    EXPECT_EQ(o.m_TgLen, 11u);
    EXPECT_EQ(CtxByte(ctx, 1), 0x08);
    EXPECT_EQ(CtxByte(ctx, 2), 0x82);
    EXPECT_EQ(CtxByte(ctx, 3), 7);
    ctx = 0x53;
    Check(p, B({0xE5}), ctx);
    EXPECT_EQ(CtxByte(ctx, 2), 0x81);
}

// A kick needs the last received byte to be 0x16 or the single character 0xE5; a lone 0x10 or an
// empty buffer gives none. The 8 framing bytes are the four of the start, control byte, address,
// checksum and stop.
TEST(VdEWProtocol, KickAndIdentity)
{
    CVdEWProtocol p48(nullptr, 48);
    const unsigned char stop[] = {0x10, 0x16};
    const unsigned char ack[] = {0xE5};
    EXPECT_TRUE(p48.KickCheckBuffer(stop, 2, 0));
    EXPECT_TRUE(p48.KickCheckBuffer(ack, 1, 0));
    EXPECT_FALSE(p48.KickCheckBuffer(stop, 1, 0));
    EXPECT_FALSE(p48.KickCheckBuffer(stop, 0, 0));
    EXPECT_TRUE(p48.MatchesDeviceClass(0x20));
    EXPECT_FALSE(p48.MatchesDeviceClass(0x1F));
    EXPECT_EQ(p48.NrOfFramingBytes(), 8);
    EXPECT_EQ(p48.MaxNrRetries(), 1);
    CProtocol* raw = nullptr;
    // ConstructProtocol hands out a raw pointer that the caller has to delete, hence the
    // unique_ptr.
    ASSERT_EQ(CProtocol::ConstructProtocol(49, nullptr, raw), 0u);
    std::unique_ptr<CProtocol> p49(raw);
    CGlbMem send, expected;
    // Starts as true so that the check below proves GetSyncTg cleared it: with an empty telegram
    // and no more to come, this protocol sends no synchronisation.
    bool more = true;
    uint32_t delay = 5;
    p49->GetSyncTg(send, expected, nullptr, more, delay, 0, nullptr);
    EXPECT_EQ(send.GetSize(), 0u);
    EXPECT_FALSE(more);
}

// Month and year are converted from the tm conventions: 2 + 1 = 3 and 124 - 100 = 24. Summer time
// sets bit 0x80 of the hour byte.
TEST(VdEWProtocol, TimeSynchronisationMessage)
{
    std::tm t{};
    t.tm_year = 124; // 2024
    t.tm_mon = 2;    // March
    t.tm_mday = 31;
    t.tm_wday = 0;   // Sunday
    t.tm_hour = 13;
    t.tm_min = 59;
    t.tm_sec = 58;
    t.tm_isdst = 1;
    unsigned char d[13];
    CVdEWProtocol::BuildTimeSyncData(t, 765, d);
    // 58765 ms = 0xE58D, little-endian.
    EXPECT_EQ(Bytes(d, 13), B({6, 0x81, 8, 0xFF, 255, 0, 0x8D, 0xE5, 59, 13 | 0x80, 31, 3, 24}));
    // The weekday is taken from the struct as given, not worked out from the date. It fills the
    // top three bits of the day byte: 31 | (6 << 5) = 0xDF, while Sunday as 0 leaves a plain 31.
    t.tm_wday = 6;
    t.tm_isdst = 0;
    CVdEWProtocol::BuildTimeSyncData(t, 0, d);
    EXPECT_EQ(d[9], 13);
    EXPECT_EQ(d[10], 31 | (6 << 5));
}

namespace {

// A PROFIBUS protocol on a DP port whose slave currently sees `current`.
class PBOnDP : public CKorQPBProtocol {
public:
    explicit PBOnDP(Bytes current) : CKorQPBProtocol(nullptr), current_(std::move(current)) {}

protected:
    // Returning true makes CreateTg continue from the first byte the slave currently sees instead
    // of from the clock.
    bool GetSlaveOutData(int, unsigned char* buffer, uint32_t size, uint32_t& got) override
    {
        // The copy is limited to the caller's buffer, and `got` tells how much of it is filled.
        got = static_cast<uint32_t>(std::min<size_t>(size, current_.size()));
        std::copy(current_.begin(), current_.begin() + got, buffer);
        return true;
    }

private:
    Bytes current_;
};

} // namespace

TEST(PBProtocol, SequenceByteFromTicksOrTheSlave)
{
    // The sequence byte depends on the tick count, so the clock has to be replaced before CreateTg
    // runs. The fake is declared first and therefore outlives the scope object that refers to it.
    sys::FakeClock clock(0x12345678);
    sys::ScopedClock scoped(clock);
    CKorQPBProtocol p(nullptr);
    // 0x78 ^ 0x56 = 0x2E, plus 1.
    uint64_t ctx = 0x000700;
    unsigned char out[8];
    uint32_t len = 0;
    ASSERT_EQ(p.CreateTg(3, nullptr, 0, out, sizeof out, len, &ctx), 0u);
    EXPECT_EQ(Bytes(out, len), B({0x2F, 0x07, 0x00})) << "a request with no data is 3 bytes";
    PBOnDP dp(B({0xFF, 1, 2}));
    // With a context of 0 both remaining header bytes are 0, so the sequence byte alone shows the
    // wrap from 0xFF to 1.
    ctx = 0;
    const unsigned char data[] = {9, 8};
    ASSERT_EQ(dp.CreateTg(3, data, 2, out, sizeof out, len, &ctx), 0u);
    EXPECT_EQ(Bytes(out, len), B({0x01, 0, 0, 9, 8})) << "0xFF + 1 skips 0";
    // Three header bytes and two data bytes need 5, one more than the size given. The length is
    // reset, so the earlier result cannot be taken for a new telegram.
    EXPECT_EQ(p.CreateTg(3, data, 2, out, 4, len, &ctx), 1u) << "output buffer too small";
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(p.MaxNrRetries(), 0);
    EXPECT_FALSE(p.KickCheckBuffer(out, 3, 0));
}

TEST(PBProtocol, RepliesMustRepeatTheHeader)
{
    CKorQPBProtocol p(nullptr);
    // Byte 0 is compared with the reply's first byte and byte 2 with its third. Byte 1 receives
    // the reply's status, so the value left by one check does not disturb the next.
    uint64_t ctx = 0x00050042; // sequence 0x42, command 5
    TgOrder o = Check(p, B({0x42, 0x03, 0x05}), ctx);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    EXPECT_EQ(o.m_Code, 3);
    EXPECT_EQ(o.m_Len, 0u) << "exactly 3 bytes: empty payload";
    EXPECT_EQ(CtxByte(ctx, 1), 3) << "reply status kept";
    o = Check(p, B({0x42, 0x00, 0x05, 7, 7}), ctx);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    EXPECT_EQ(o.m_Len, 2u);
    EXPECT_EQ(o.m_TgLen, 5u);
    // Each telegram breaks one condition: status 16, another command, another sequence byte. All 4
    // bytes are dropped, since the rest of a stale reply is of no use.
    for (const Bytes& stale : {B({0x42, 16, 0x05, 1}), B({0x42, 0, 0x06, 1}), B({0x41, 0, 0x05, 1})}) {
        o = Check(p, stale, ctx);
        EXPECT_EQ(o.m_Order, TgOrder::Discard);
        EXPECT_EQ(o.m_Len, 4u);
    }
    // Two bytes are less than a header, so nothing is dropped and the reply can still be
    // completed.
    o = Check(p, B({0x42, 0}), ctx);
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 0u);
}
