// The frames of a redirector link: CRC-16, building, checking and taking
// frames off a receive buffer, in binary and ASCII form.
#include "Comm/CommResults.h"
#include "Comm/RedirProtocol.h"
#include "Comm/RedirResults.h"
#include "Util/ErrText.h"
#include "Util/GlbMem.h"
#include "common/Bytes.h"
#include "common/LogCapture.h"
#include "common/TestPort.h"
#include "platform/sys/GlobalMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace comm;

namespace {

using commtest::B;
using commtest::Bytes;
using commtest::S;

// With no port to ask for its flags the protocol is in binary form. A test that wants ASCII calls
// CreateASCIIConvObject on the result.
CRedirProtocol Binary() { return CRedirProtocol(nullptr); }

// Builds one frame and returns just the bytes written. A refused frame comes back empty, because
// CreateTg sets the length to 0. The header is a copy, so whatever CreateTg writes into it is lost
// to the caller.
Bytes Frame(CRedirProtocol& p, const Bytes& data, uint64_t header, uint32_t* rc = nullptr)
{
    std::vector<unsigned char> out(p.OutputDataSize(static_cast<uint32_t>(data.size())) + 8);
    uint32_t len = 0;
    uint32_t r = p.CreateTg(0, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), out.data(),
                            static_cast<uint32_t>(out.size()), len, &header);
    if (rc)
        *rc = r;
    return Bytes(out.data(), len);
}

// A packet fragment of `payload` bytes: what a two-byte-length frame carries.
Bytes Fragment(uint32_t payload, unsigned char fill = 0x5A)
{
    // Two fixed bytes, then the payload size in four bytes, lowest first. The six bytes count
    // towards the frame's data, so Fragment(250) is 256 bytes long, the first size that needs the
    // two-byte length.
    Bytes f = B({0x11, 0x81});
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<unsigned char>(payload >> (8 * i)));
    return f + Bytes(payload, fill);
}

// What one call of ExtractTelegram did. A step without a frame means that bytes were dropped, with
// rc telling whether this was an error.
struct Step {
    uint32_t rc;
    bool got;
    Bytes data;
    uint64_t header;
};

// Takes frames off `rx` until a call neither takes one nor drops bytes.
std::vector<Step> Drain(CRedirProtocol& p, CGlbMem& rx)
{
    // A frame or a shorter buffer means progress, so the loop goes on even after an error code. It
    // stops at the first call that changes nothing, which leaves an incomplete frame in the buffer
    // for the caller to check.
    std::vector<Step> steps;
    for (;;) {
        const unsigned long before = rx.GetSize();
        bool got = false;
        uint64_t header = 0;
        std::unique_ptr<CGlbMem> data;
        uint32_t rc = p.ExtractTelegram(rx, got, header, data);
        if (!got && rx.GetSize() == before)
            return steps;
        steps.push_back(Step{rc, got, data ? Bytes(data->GetPtr(), data->GetSize()) : Bytes(), header});
    }
}

// A receive buffer holding `bytes`.
struct Rx : CGlbMem {
    explicit Rx(const Bytes& bytes) { AddTail(bytes.data(), bytes.size()); }
};

// The data of the frames taken, in order.
std::vector<Bytes> Frames(const std::vector<Step>& steps)
{
    std::vector<Bytes> frames;
    for (const auto& s : steps)
        if (s.got)
            frames.push_back(s.data);
    return frames;
}

// An empty frame that only acknowledges: STX, format flags, a zero byte, three link control bytes,
// the length twice, the CRC and ETX. The send number -1 shows as 0x00 and the acknowledged number
// 2 as 0x05.
const Bytes kAck2 = B({0x02, 0x78, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0xBD, 0x39, 0x03});
// The same frame in ASCII form. Behind the first three bytes, each group of up to three bytes
// becomes one character with their top two bits, then one with the low six bits of each, all added
// to 0x40. The CRC byte 0xBD gives the 2 in 0x42 and the 0x3D in 0x7D.
const Bytes kAck2Ascii = B({0x02, 0x7F, 0x00, 0x40, 0x40, 0x40, 0x45, 0x42, 0x40, 0x40, 0x7D, 0x40, 0x79, 0x03});
// Eight header bytes, three of data, two of CRC and the ETX, 14 in all. The tests below change
// single bytes by index: 1 is the format flags, 6 and 7 are the length, 11 is the first CRC byte.
const Bytes kAbc = B({0x02, 0x78, 0x00, 0x40, 0x01, 0x00, 0x03, 0x03, 0x61, 0x62, 0x63, 0xCC, 0x9A, 0x03});

// Makes SetPropertyFlags public, so that a test can give the port any mix of flags.
struct FlagPort : commtest::TestPort {
    using CPort::SetPropertyFlags;
};

} // namespace

TEST(RedirFraming, CalcCRC16IsKermit)
{
    // The customary check string of CRC catalogues; 0x2189 is the Kermit variant's value for it.
    EXPECT_EQ(CRedirProtocol::CalcCRC16(S("123456789").data(), 9), 0x2189);
    EXPECT_EQ(CRedirProtocol::CalcCRC16(S("abc").data(), 3), 0x58E9);
    EXPECT_EQ(CRedirProtocol::CalcCRC16(nullptr, 0), 0);
    // The R410 get-address answer carries it as "764E" (least significant nibble first).
    EXPECT_EQ(CRedirProtocol::CalcCRC16(S("iFFREDIRECTOR").data(), 13), 0xE467);
}

// Compares whole frames with fixed bytes, which a round trip cannot replace: a mistake made alike
// in building and reading would cancel out there.
TEST(RedirFraming, CreateTgBuildsTheFramesByteForByte)
{
    CRedirProtocol bin = Binary();
    uint64_t ack2 = redir::MakeLinkHeader(false, -1, 2);
    EXPECT_EQ(Frame(bin, {}, ack2), kAck2);
    EXPECT_EQ(Frame(bin, S("abc"), redir::MakeLinkHeader(true, 0, -1)), kAbc);

    CRedirProtocol ascii = Binary();
    ASSERT_TRUE(ascii.CreateASCIIConvObject());
    EXPECT_EQ(Frame(ascii, {}, ack2), kAck2Ascii);
    EXPECT_EQ(bin.NrOfFramingBytes(), 11);
    EXPECT_EQ(ascii.NrOfFramingBytes(), kAck2Ascii.size());
    // Three data bytes become four characters, on top of the 14 bytes of an empty ASCII frame.
    // Binary adds 11 to the data unchanged.
    EXPECT_EQ(ascii.OutputDataSize(3), 4u + 14u);
    EXPECT_EQ(bin.OutputDataSize(3), kAbc.size());
}

// Calls CreateTg directly, since Frame would hide the header written back. The context must hold
// the first eight bytes of the frame as sent, including the flags and length that MakeLinkHeader
// was not given.
TEST(RedirFraming, CreateTgWritesTheHeaderIntoTheCallersContext)
{
    CRedirProtocol p = Binary();
    uint64_t written = redir::MakeLinkHeader(true, 0, -1);
    unsigned char out[32];
    uint32_t len = 0;
    ASSERT_EQ(p.CreateTg(0, S("abc").data(), 3, out, sizeof out, len, &written), 0u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(CtxByte(written, i), kAbc[static_cast<size_t>(i)]) << "header byte " << i;
}

// Up to 255 bytes the length is one byte sent twice, so 255 gives FF FF with flags 0x78. From 256
// on it is a single two-byte value, low byte first, so 256 gives 00 01 with flags 0x40.
TEST(RedirFraming, LengthFormAndLimits)
{
    CRedirProtocol p = Binary();
    Bytes f255 = Frame(p, Bytes(255, 0x11), 0);
    EXPECT_EQ(f255[1], 0x78);
    EXPECT_EQ(f255[6], 0xFF);
    EXPECT_EQ(f255[7], 0xFF);
    Bytes f256 = Frame(p, Fragment(250), 0);
    EXPECT_EQ(f256[1], 0x40);
    EXPECT_EQ(f256[6], 0x00);
    EXPECT_EQ(f256[7], 0x01);

    uint32_t rc = 1;
    // The largest data a frame takes; one byte more is refused.
    EXPECT_EQ(Frame(p, Bytes(64999, 0x22), 0, &rc).size(), 64999u + 11u);
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(Frame(p, Bytes(65000, 0x22), 0, &rc).empty());
    EXPECT_EQ(rc, kErrParam);

    unsigned char out[32];
    // Starts at 7 to show that a refusal resets the length and does not leave the caller with an
    // old one.
    uint32_t len = 7;
    EXPECT_EQ(p.CreateTg(1, S("abc").data(), 3, out, sizeof out, len, nullptr), kErrParam) << "frame type 1";
    EXPECT_EQ(len, 0u);
    // Three data bytes and 11 of framing need exactly 14, so 13 is refused and 14 is enough. The
    // null header shows that the context is optional.
    EXPECT_EQ(p.CreateTg(0, S("abc").data(), 3, out, 13, len, nullptr), kErrParam) << "one byte short";
    EXPECT_EQ(p.CreateTg(0, S("abc").data(), 3, out, 14, len, nullptr), 0u);
}

TEST(RedirFraming, FramesRoundTripInBothForms)
{
    for (bool ascii : {false, true}) {
        CRedirProtocol p = Binary();
        if (ascii)
            p.CreateASCIIConvObject();
        // The sizes lie on both sides of the change in length form: 255 bytes is the last with the
        // doubled length, Fragment(250) the first with the two-byte one. The longer ones have to
        // be packet fragments, because the receiver checks that length against the packet's own.
        for (const Bytes& data : {Bytes(), S("abc"), Bytes(255, 0xFF), Fragment(250, 0x00), Fragment(1024, 0xC3)}) {
            uint64_t h = redir::MakeLinkHeader(true, 5, 3);
            Rx rx(Frame(p, data, h));
            auto steps = Drain(p, rx);
            ASSERT_EQ(steps.size(), 1u) << ascii << " " << data.size();
            EXPECT_EQ(steps[0].rc, 0u);
            EXPECT_TRUE(steps[0].got);
            EXPECT_EQ(steps[0].data, data);
            // Only these three bytes are the caller's. Flags and length are filled in by CreateTg,
            // and h was passed by value, so it never got them.
            for (int i = 3; i < 6; ++i)
                EXPECT_EQ(CtxByte(steps[0].header, i), CtxByte(h, i)) << "link control byte " << i;
            EXPECT_EQ(CtxByte(steps[0].header, 0), redir::kSTX);
            EXPECT_EQ(redir::SendSeq(steps[0].header), 5);
            EXPECT_EQ(redir::AckSeq(steps[0].header), 3);
            EXPECT_TRUE(redir::IsFirstFragment(steps[0].header));
            EXPECT_EQ(rx.GetSize(), 0u) << "ETX taken with the frame";
        }
    }
}

TEST(RedirFraming, FormatFlagsAreReadByMajority)
{
    // Bits 0 to 2 tell ASCII and bits 3 to 5 the one-byte length, two of three deciding. 0x79 has
    // one ASCII bit and stays binary; 0x70 has two length bits and still means one byte. 0x38 and
    // 0xB8 damage the bits above. The CRC is left as it was, so it cannot cover the flags as
    // received.
    for (int flags : {0x79, 0x70, 0x38, 0xB8}) {
        CRedirProtocol p = Binary();
        Bytes f = kAbc;
        f[1] = static_cast<unsigned char>(flags);
        Rx rx(f);
        auto steps = Drain(p, rx);
        ASSERT_EQ(steps.size(), 1u) << std::hex << flags;
        EXPECT_EQ(steps[0].data, S("abc")) << std::hex << flags;
    }
    CRedirProtocol ascii = Binary();
    ascii.CreateASCIIConvObject();
    Bytes f = kAck2Ascii;
    f[1] = 0x6D; // ASCII bits 101, length bits 101
    Rx rx(f);
    auto steps = Drain(ascii, rx);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].got);
    EXPECT_EQ(redir::AckSeq(steps[0].header), 2);
}

// Each case lists the result of every step that took a frame or dropped bytes, then the frames,
// then the bytes left. Damage must cost only the damaged frame, and an incomplete frame must stay
// put without a step.
TEST(RedirFraming, ExtractTelegramCases)
{
    Bytes garbage = B({0x55, 0x00, 0xFF, 0x03});
    Bytes badCrc = kAbc;
    badCrc[11] ^= 0x01;
    Bytes badShortLen = kAbc;
    badShortLen[7] = 0x04;
    CRedirProtocol p = Binary();
    Bytes longFrame = Frame(p, Fragment(300), redir::MakeLinkHeader(true, 0, -1));
    Bytes badLongLen = longFrame;
    // Byte 10 is the low byte of the fragment's size, behind eight header bytes and the two fixed
    // ones. 300 is 0x12C, so the change makes it 301, and the frame's length of 306 no longer
    // fits.
    badLongLen[10] ^= 0x01; // the packet's own length field
    Bytes abc2 = kAbc;      // the ETX of the second frame has not come

    struct Case {
        const char* name;
        Bytes in;
        std::vector<uint32_t> rcs;
        std::vector<Bytes> frames;
        size_t left;
    } cases[] = {
        {"garbage then a frame", garbage + kAbc, {0}, {S("abc")}, 0},
        {"garbage alone", garbage, {kErrTgNoStart}, {}, 0},
        {"bad CRC, then a frame", badCrc + kAck2, {kErrTgCorrupt, 0}, {Bytes()}, 0},
        {"one-byte lengths disagree", badShortLen + kAbc, {kErrTgCorrupt, 0}, {S("abc")}, 0},
        {"two-byte length disagrees with the packet's", badLongLen + kAbc, {kErrTgCorrupt, 0}, {S("abc")}, 0},
        {"incomplete frame waits", kAbc.substr(0, 10), {}, {}, 10},
        {"leading bytes of an incomplete frame go", garbage + kAbc.substr(0, 10), {0}, {}, 10},
        {"missing ETX", kAbc.substr(0, 13), {0}, {S("abc")}, 0},
        {"stray ETX before the next frame", kAbc.substr(0, 13) + B({0x03}) + kAbc, {0, 0}, {S("abc"), S("abc")}, 0},
        {"wrong end byte is left as garbage", kAbc.substr(0, 13) + B({0x44}), {0, kErrTgNoStart}, {S("abc")}, 0},
    };
    for (const auto& c : cases) {
        Rx rx(c.in);
        auto steps = Drain(p, rx);
        std::vector<uint32_t> rcs;
        for (const auto& s : steps)
            rcs.push_back(s.rc);
        EXPECT_EQ(rcs, c.rcs) << c.name;
        EXPECT_EQ(Frames(steps), c.frames) << c.name;
        EXPECT_EQ(rx.GetSize(), c.left) << c.name;
    }
}

TEST(RedirFraming, FramesFedByteByByteComeOutWhole)
{
    for (bool ascii : {false, true}) {
        CRedirProtocol p = Binary();
        if (ascii)
            p.CreateASCIIConvObject();
        // Data full of 0x02 and 0x03 would break a reader that looks for STX or ETX inside a
        // frame. The end has to come from the length.
        std::vector<Bytes> sent = {S("abc"), Bytes(), Fragment(700, 0x02), Bytes(255, 0x03), S("\x02\x03")};
        Bytes stream = B({0x33, 0x44});
        // The 0x77 behind each frame, like the two bytes in front of the first, is garbage that
        // must not disturb the frame after it.
        for (size_t i = 0; i < sent.size(); ++i)
            stream += Frame(p, sent[i], redir::MakeLinkHeader(i == 0, static_cast<int>(i), -1)) + B({0x77});
        CGlbMem rx;
        std::vector<Bytes> got;
        std::vector<uint32_t> rcs;
        for (unsigned char byte : stream) {
            rx.AddTail(&byte, 1);
            for (const auto& s : Drain(p, rx)) {
                if (s.got)
                    got.push_back(s.data);
                if (s.rc != 0)
                    rcs.push_back(s.rc);
            }
        }
        EXPECT_EQ(got, sent) << "ascii " << ascii;
        // How often garbage is reported depends on how the bytes arrive, so the count is left
        // open. No other error may occur.
        EXPECT_TRUE(rcs.empty() || rcs == std::vector<uint32_t>(rcs.size(), kErrTgNoStart)) << "ascii " << ascii;
    }
}

// A frame too long to decode cannot be checked, so its length is not relied on to skip it. Only
// the bytes up to and including its STX go, and the search for the next STX starts right behind.
TEST(RedirFraming, OverlongAsciiFrameIsDroppedThroughItsStx)
{
    CRedirProtocol p = Binary();
    p.CreateASCIIConvObject();
    // 1606 bytes of data grow by a third in ASCII form; the assertion below makes sure that this
    // still exceeds the work area if its size is changed.
    Bytes big = Frame(p, Fragment(1600), redir::MakeLinkHeader(true, 0, -1));
    ASSERT_GT(big.size(), CRedirProtocol::kWorkAreaSize);
    Bytes small = Frame(p, S("abc"), redir::MakeLinkHeader(true, 1, -1));
    Bytes stream = B({0x41}) + big + small;

    TgOrder order;
    EXPECT_EQ(p.CheckBuffer(stream.data(), static_cast<uint32_t>(stream.size()), order, nullptr), kErrInternal);
    EXPECT_EQ(order.m_Order, TgOrder::Discard);
    EXPECT_EQ(order.m_Len, 2u) << "the leading byte and the STX";

    // Capturing starts after the direct CheckBuffer call, so the one line expected comes from
    // Drain.
    commtest::LogCapture log;
    Rx rx(stream);
    auto steps = Drain(p, rx);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].rc, kErrInternal);
    EXPECT_EQ(log.Lines("exceeds the work area (0x10006)"), 1);
    EXPECT_EQ(Frames(steps), std::vector<Bytes>{S("abc")}) << "the next frame is still found";
    EXPECT_EQ(rx.GetSize(), 0u);
}

TEST(RedirFraming, CheckBufferHandsOutAsciiDataAtTheStx)
{
    CRedirProtocol sender = Binary();
    sender.CreateASCIIConvObject();
    const Bytes frame = Frame(sender, S("hello"), redir::MakeLinkHeader(true, 0, -1));
    // The frame's own flags tell its form, whatever the receiver sends.
    for (bool ascii : {true, false}) {
        CRedirProtocol p = Binary();
        if (ascii)
            p.CreateASCIIConvObject();
        Bytes buf = B({0x10, 0x20}) + frame;
        TgOrder order;
        uint64_t h = 0;
        // The top bit is not part of the length: m_TgLen comes out as the plain buffer size. The
        // buffer itself is changed, the decoded data being written over the frame from its STX on.
        ASSERT_EQ(p.CheckBuffer(buf.data(), static_cast<uint32_t>(buf.size()) | 0x80000000u, order, &h), 0u);
        EXPECT_EQ(order.m_Order, TgOrder::Telegram);
        // The offset of the data, here the two leading bytes. m_TgLen counts those two as well, so
        // it is what has to be removed from the buffer, while m_Len is the data alone.
        EXPECT_EQ(order.m_Code, 2);
        EXPECT_EQ(order.m_Len, 5u);
        EXPECT_EQ(order.m_TgLen, buf.size());
        EXPECT_EQ(buf.substr(2, 5), S("hello")) << "receiver ascii " << ascii;
        EXPECT_EQ(CtxByte(h, 0), 0x02);
    }
}

TEST(RedirFraming, DataThatCannotBeStoredLeavesTheFrame)
{
    CRedirProtocol p = Binary();
    Rx rx(kAbc);
    // Starts as true, so the check below shows that the call clears it.
    bool got = true;
    uint64_t header = 0;
    std::unique_ptr<CGlbMem> data;
    {
        // Every allocation fails inside this block only. The buffer is filled before it, and the
        // second attempt after it finds memory again and gets the frame that was kept.
        sys::ScopedGlobalAllocFailHook noMemory([](std::size_t) { return true; });
        EXPECT_EQ(p.ExtractTelegram(rx, got, header, data), kErrNoMemory);
    }
    EXPECT_FALSE(got);
    EXPECT_EQ(rx.GetSize(), kAbc.size());
    EXPECT_EQ(Frames(Drain(p, rx)), std::vector<Bytes>{S("abc")});
}

// The third byte count is the telling one: the seventh byte of kAbc is a length byte that happens
// to be 0x03, not the ETX. A true result is therefore a hint that a check may pay, not a sign of a
// whole frame.
TEST(RedirFraming, KickCheckBuffer)
{
    CRedirProtocol p = Binary();
    EXPECT_FALSE(p.KickCheckBuffer(kAbc.data(), 0, 0));
    EXPECT_FALSE(p.KickCheckBuffer(kAbc.data(), 1, 0));
    EXPECT_FALSE(p.KickCheckBuffer(kAbc.data(), 6, 0));
    EXPECT_TRUE(p.KickCheckBuffer(kAbc.data(), 7, 0)) << "ends in 0x03";
    EXPECT_TRUE(p.KickCheckBuffer(kAbc.data(), 8, 0)) << "a header's worth";
}

TEST(RedirFraming, PortFlagsChooseTheForm)
{
    FlagPort plain;
    EXPECT_FALSE(CRedirProtocol(&plain).IsASCII());
    FlagPort ascii;
    ascii.SetASCIIConversionNeededFlag();
    EXPECT_TRUE(CRedirProtocol(&ascii).IsASCII());
    FlagPort tcp;
    // Both flags are set, and the TCP flag wins: such a link stays binary.
    tcp.SetPropertyFlags(CPort::kPropTcpLink | CPort::kPropAsciiConversion, 0);
    EXPECT_FALSE(CRedirProtocol(&tcp).IsASCII());
}

// One text in each language would not show a mix-up of neighbouring codes, so several codes are
// compared in full. LANGUAGE_GR is the German text, and its umlauts must match byte for byte.
TEST(RedirFraming, ErrorTextsOfTheRedirectorComponent)
{
    EXPECT_EQ(GetErrText(kErrRedirLinkRunning, LANGUAGE_UK), "The redirector link is already running.");
    EXPECT_EQ(GetErrText(kErrRedirLinkFailure, LANGUAGE_GR),
              "Fehler der Redirector-Verbindung: Daten wurden nicht gesendet oder nicht quittiert.");
    EXPECT_EQ(GetErrText(kErrRedirNoSharedDevice, LANGUAGE_GR),
              "Kein freigegebenes Gerät mit dieser Protokollkennung und diesem Schlüssel.");
    EXPECT_EQ(GetErrText(kErrRedirDevJobsRefused, LANGUAGE_UK), "Device jobs are refused on this link.");
}
