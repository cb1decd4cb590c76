// The device's ASCII telegrams (ids 96, 97, 112): framing and judging.
#include "Comm/CommResults.h"
#include "Comm/KorQASCIIProtocol.h"
#include "Util/GlbMem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace comm;

namespace {

// Builds one telegram through the protocol's own CreateTg, so a test needs no hand-made framing.
// The buffer holds 512 bytes, which leaves 505 for the payload beside the 7 framing bytes. The
// null context is accepted because these protocols do not use it when building.
std::string Frame(CProtocol& p, int address, const std::string& payload)
{
    unsigned char out[512];
    uint32_t len = 0;
    EXPECT_EQ(p.CreateTg(address, reinterpret_cast<const unsigned char*>(payload.data()),
                         static_cast<uint32_t>(payload.size()), out, sizeof out, len, nullptr),
              0u);
    return std::string(reinterpret_cast<char*>(out), len);
}

// Runs CheckBuffer over the bytes and hands back its verdict. The call itself returns 0 even for
// noise or a corrupt telegram; the judgement is in the TgOrder alone. A test that cares about the
// reply address passes its own ctx, otherwise a local one takes it.
TgOrder Check(CProtocol& p, const std::string& bytes, uint64_t* ctx = nullptr)
{
    TgOrder o;
    uint64_t own = 0;
    EXPECT_EQ(p.CheckBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), o, ctx ? ctx : &own),
              0u);
    return o;
}

// Payload "R10001" with one data byte whose checksum at address 1 is 058.
const std::string kPayload058 = std::string("R10001") + '\x95';

} // namespace

TEST(AsciiProtocol, FramesTheExampleByteForByte)
{
    CKorQASCIIExProtocol p(nullptr);
    // STX, address "01", the payload, three decimal checksum digits, ETX. The checksum is the byte
    // sum from the address to the end of the payload, modulo 256: 48+49 for the address and
    // 76+49+4*48 for "L10000" give 414, and 414-256 = 158.
    const unsigned char want[] = {0x02, 0x30, 0x31, 0x4C, 0x31, 0x30, 0x30, 0x30, 0x30, 0x31, 0x35, 0x38, 0x03};
    EXPECT_EQ(Frame(p, 1, "L10000"), std::string(reinterpret_cast<const char*>(want), sizeof want));
    CKorPASCIIProtocol p112;
    EXPECT_EQ(Frame(p112, 1, "L10000"), Frame(p, 1, "L10000"));
    EXPECT_EQ(Frame(p, 0x1AB, "L10000").substr(1, 2), "AB") << "address modulo 256, upper case";
    EXPECT_EQ(p.NrOfFramingBytes(), 7);
    EXPECT_EQ(p.MaxNrRetries(), 2);
}

TEST(AsciiProtocol, CreateTgRefusesBadArguments)
{
    CKorQASCIIExProtocol p(nullptr);
    unsigned char out[16];
    uint32_t len = 0;
    const unsigned char req[] = "L10000";
    EXPECT_EQ(p.CreateTg(1, nullptr, 6, out, sizeof out, len, nullptr), kErrTgBuild);
    EXPECT_EQ(p.CreateTg(1, req, 0, out, sizeof out, len, nullptr), kErrTgBuild);
    // Six payload bytes need 6+7 = 13 bytes of room, so a buffer of 12 is one too small.
    EXPECT_EQ(p.CreateTg(1, req, 6, out, 12, len, nullptr), kErrTgBuild);
    EXPECT_EQ(p.CreateTg(1, req, 6, nullptr, 64, len, nullptr), kErrTgBuild);
    // Length digits that do not match the data: sent all the same.
    EXPECT_EQ(p.CreateTg(1, req, 5, out, sizeof out, len, nullptr), 0u);
    // Five payload bytes plus seven framing bytes.
    EXPECT_EQ(len, 12u);
}

TEST(AsciiProtocol, ChecksumBlankStandsForZeroOnly)
{
    CKorQASCIIExProtocol p(nullptr);
    // The sum is 97 for "01", 324 for "R10001" and 149 for 0x95, together 570, and 570-512 = 58.
    // The payload is chosen for this leading zero, since only a zero digit may arrive as a blank.
    std::string tg = Frame(p, 1, kPayload058);
    ASSERT_EQ(tg.substr(tg.size() - 4, 3), "058");
    std::string blank = tg;
    // The ETX is the last byte, so size-4 is the first of the three checksum digits. " 58" must
    // read as 58.
    blank[tg.size() - 4] = ' ';
    TgOrder ok = Check(p, blank);
    EXPECT_EQ(ok.m_Order, TgOrder::Telegram);
    // For a Telegram verdict m_Code is the offset of the payload, here behind STX and two address
    // digits, and m_Len is its length. For Retry and Discard m_Code carries an error code instead,
    // hence the casts further down.
    EXPECT_EQ(ok.m_Code, 3);
    EXPECT_EQ(ok.m_Len, kPayload058.size());
    std::string wrong = tg;
    wrong[tg.size() - 4] = '1';
    TgOrder bad = Check(p, wrong);
    EXPECT_EQ(bad.m_Order, TgOrder::Retry);
    EXPECT_EQ(static_cast<uint32_t>(bad.m_Code), kErrTgCorrupt);
    // With Retry, m_TgLen is no telegram length: this telegram has 14 bytes, yet the low byte is
    // 1. Only that byte is compared, the higher bits are left open.
    EXPECT_EQ(bad.m_TgLen & 0xFF, 1u);
    EXPECT_EQ(bad.m_Delay, 0u);
}

TEST(AsciiProtocol, VerdictsOnReceivedBytes)
{
    CKorQASCIIExProtocol p(nullptr);
    std::string tg = Frame(p, 1, "A10003xyz");

    // Noise, then a telegram: payload behind noise and header.
    TgOrder o = Check(p, "abc" + tg);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    // Three noise bytes plus three header bytes. m_TgLen below likewise includes the noise, so it
    // is the number of bytes used up from the start of the buffer: 3+16 = 19.
    EXPECT_EQ(o.m_Code, 6);
    EXPECT_EQ(o.m_Len, 9u);
    EXPECT_EQ(o.m_TgLen, 3 + tg.size());

    // Noise without STX: all dropped.
    o = Check(p, "noise");
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(static_cast<uint32_t>(o.m_Code), kErrTgNoStart);
    EXPECT_EQ(o.m_Len, 5u);

    // Incomplete: the bytes before the STX go, the job waits.
    o = Check(p, "ab" + tg.substr(0, tg.size() - 2));
    // Only the two bytes before the STX are dropped. The 14 telegram bytes must stay in the
    // buffer, or the rest could not complete them.
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 2u);

    // A complete telegram followed by another byte than ETX.
    std::string noEtx = tg.substr(0, tg.size() - 1) + "Q";
    o = Check(p, noEtx);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    // The checksum already completes the telegram, so a wrong byte in the place of the ETX does
    // not spoil it. That byte is not counted: 15 of the 16 bytes are used up, and "Q" is left for
    // the next check.
    EXPECT_EQ(o.m_TgLen, tg.size() - 1);

    // Length field not made of digits.
    std::string badLen = tg;
    // Index 0 is the STX, 1 and 2 the address, 3 and 4 the type and the digit after it, 5 to 8 the
    // length "0003". Index 6 is therefore the second length digit.
    badLen[6] = 'x';
    o = Check(p, "z" + badLen);
    EXPECT_EQ(o.m_Order, TgOrder::Retry);
    EXPECT_EQ(static_cast<uint32_t>(o.m_Code), kErrTgNoStart);
    // The "z" and the STX that began nothing valid.
    EXPECT_EQ(o.m_Len, 2u);

    // Busy.
    o = Check(p, Frame(p, 1, "b10000"));
    // A busy telegram is well formed, yet it is judged Retry rather than handed up, and unlike a
    // checksum error it asks for a delay before the next try.
    EXPECT_EQ(o.m_Order, TgOrder::Retry);
    EXPECT_EQ(static_cast<uint32_t>(o.m_Code), kErrDeviceBusy);
    EXPECT_EQ(o.m_Delay, 100u);
    EXPECT_EQ(o.m_TgLen & 0xFF, 1u);
}

TEST(AsciiProtocol, ReplyAddressGoesToContextByteZero)
{
    CKorQASCIIExProtocol p(nullptr);
    std::string tg = Frame(p, 10, "A10000");
    // Address 10 is framed as "0A"; index 2 is its second hex digit.
    tg[2] = 'a';
    // Lower-case digit: the checksum is computed over the received bytes.
    uint64_t ctx = 0xFFFFFFFFFFFFFFFFull;
    // Build the reply with the lower-case address by hand.
    std::string reply = tg.substr(0, tg.size() - 4);
    unsigned sum = 0;
    // Starts at 1 because the STX is not part of the sum. For "0a" and "A10000" it is 451, modulo
    // 256 gives 195, sent as "195".
    for (size_t i = 1; i < reply.size(); ++i)
        sum += static_cast<unsigned char>(reply[i]);
    sum &= 0xFF;
    reply += static_cast<char>('0' + sum / 100);
    reply += static_cast<char>('0' + sum / 10 % 10);
    reply += static_cast<char>('0' + sum % 10);
    reply += '\x03';
    // The context starts with all bits set, so the 10 expected below proves that the upper seven
    // bytes are cleared and not merely that byte 0 is written.
    TgOrder o = Check(p, reply, &ctx);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    EXPECT_EQ(ctx, 10u) << "context cleared, address in byte 0";
}

TEST(AsciiProtocol, ShortestTelegramsAndKick)
{
    CKorQASCIIProtocol p96(nullptr);
    std::string tg = Frame(p96, 1, "A1000");
    // This protocol has three length digits instead of four, so its shortest payload is 5 bytes
    // and its shortest telegram 5+7 = 12.
    ASSERT_EQ(tg.size(), 12u);
    EXPECT_EQ(Check(p96, tg).m_Order, TgOrder::Telegram);
    TgOrder o = Check(p96, tg.substr(0, 11));
    // Without the last byte the verdict is Discard with length 0, which means drop nothing and
    // wait for more. Compare the telegram followed by "Q" above, which is accepted because a byte
    // has arrived in the place of the ETX.
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 0u);
    EXPECT_FALSE(p96.KickCheckBuffer(nullptr, 0, 0));
    EXPECT_FALSE(p96.KickCheckBuffer(reinterpret_cast<const unsigned char*>("x"), 0, 0));
    // The kick is given from 12 bytes on, the length of the shortest telegram, and not at 11.
    EXPECT_TRUE(p96.KickCheckBuffer(reinterpret_cast<const unsigned char*>(tg.data()), 12, 0));
    EXPECT_FALSE(p96.KickCheckBuffer(reinterpret_cast<const unsigned char*>(tg.data()), 11, 0));
}

TEST(AsciiProtocol, FactoryMakesTheClassesById)
{
    for (int id : {96, 97, 112}) {
        CProtocol* raw = nullptr;
        ASSERT_EQ(CProtocol::ConstructProtocol(id, nullptr, raw), 0u);
        // The object made by ConstructProtocol belongs to the caller, so it is taken over before
        // anything else can fail.
        std::unique_ptr<CProtocol> p(raw);
        int got = 0;
        p->GetInfo(got);
        EXPECT_EQ(got, id);
        EXPECT_EQ(p->GetPDUTerminatingChar(), 3);
        EXPECT_FALSE(p->MatchesDeviceClass(0xFFFFFFFF));
    }
}

// Runs every request and answer pair through all three protocols: the request is built with a
// marked context, then the answer is framed and judged with that same context. CheckBuffer must
// accept an answer whatever the request was.
TEST(AsciiProtocol, AnAnswerOfAnyTypeIsHandedUpAndTheRequestLeavesTheContextAlone)
{
    // Refusals and answers of another type are the caller's to judge.
    struct Case {
        const char* request;
        const char* answer;
    } cases[] = {
        {"G00000", "g000010"}, {"G00000", "a00000"},  {"E00000", "g000010"}, {"L10000", "e00000"},
        {"L10000", "x00000"},  {"XR00010", "g000010"}, {"M40000", "x000010"}, {"K00000", "D10000"},
    };
    for (const Case& c : cases) {
        for (int id : {96, 97, 112}) {
            CKorQASCIIProtocol p96(nullptr);
            CKorQASCIIExProtocol p97(nullptr);
            CKorPASCIIProtocol p112;
            CProtocol& p = id == 96 ? static_cast<CProtocol&>(p96) : id == 97 ? static_cast<CProtocol&>(p97) : p112;
            // The answer in the length form of the protocol.
            std::string answer = id == 96 ? std::string(c.answer).erase(2, 1) : c.answer;
            // A bit outside byte 0, so it shows both that CreateTg keeps the value and that
            // CheckBuffer later replaces it with the address.
            const uint64_t callers = 0x01000000;
            uint64_t ctx = callers;
            unsigned char out[64];
            uint32_t len = 0;
            ASSERT_EQ(p.CreateTg(1, reinterpret_cast<const unsigned char*>(c.request), 6, out, sizeof out, len, &ctx),
                      0u);
            EXPECT_EQ(ctx, callers) << id << " " << c.request << ": the context is not used";
            std::string reply = Frame(p, 1, answer);
            TgOrder o = Check(p, reply, &ctx);
            EXPECT_EQ(o.m_Order, TgOrder::Telegram) << id << " " << c.request << " " << c.answer;
            EXPECT_EQ(reply.substr(static_cast<size_t>(o.m_Code), o.m_Len), answer);
            EXPECT_EQ(ctx, 1u) << "the address alone";
        }
    }
}

TEST(AsciiProtocol, AStrayStxBeforeTheAnswerIsPassedOver)
{
    CKorQASCIIExProtocol p(nullptr);
    std::string tg = Frame(p, 1, "a00000");
    // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
    // so the "0" would become part of it.
    for (const std::string& noise : {std::string("\x02"), std::string("\x02\x15"), std::string("x\x02" "0z")}) {
        std::string bytes = noise + tg;
        TgOrder o = Check(p, bytes);
        ASSERT_EQ(o.m_Order, TgOrder::Discard);
        ASSERT_GT(o.m_Len, 0u);
        bytes.erase(0, o.m_Len);
        // Does what a receiver does: drop m_Len bytes and judge the rest again. The loop ends at
        // another verdict or at a Discard of length 0, which would otherwise repeat for ever. The
        // offsets in o then belong to the bytes as they are now.
        while ((o = Check(p, bytes)).m_Order == TgOrder::Discard && o.m_Len > 0)
            bytes.erase(0, o.m_Len);
        EXPECT_EQ(o.m_Order, TgOrder::Telegram);
        EXPECT_EQ(bytes.substr(static_cast<size_t>(o.m_Code), o.m_Len), "a00000");
    }
    // A bad start with no STX behind it is still a failed try.
    TgOrder o = Check(p, std::string("\x02\x15") + std::string(20, 'z'));
    EXPECT_EQ(o.m_Order, TgOrder::Retry);
    EXPECT_EQ(static_cast<uint32_t>(o.m_Code), kErrTgNoStart);
}

// IsAnswer tells from the verdict whether a device has spoken. The order alone does not settle it:
// busy, a checksum error and a false STX all give Retry, but only the first two count as answers.
TEST(AsciiProtocol, WholeTelegramsAreAnswersAndNoiseIsNot)
{
    CKorQASCIIExProtocol p(nullptr);
    const std::string ack = Frame(p, 1, "a00000");
    std::string corrupt = ack;
    // The last checksum digit. The sum for "a00000" at address 1 is 434, modulo 256 gives 178, so
    // "179" is sure to be wrong.
    corrupt[corrupt.size() - 2] = '9';
    struct Case {
        const char* what;
        std::string bytes;
        bool answer;
    };
    const Case cases[] = {
        {"a telegram", ack, true},
        {"busy", Frame(p, 1, "b00000"), true},
        {"a checksum error", corrupt, true},
        {"an STX that starts nothing", std::string("\x02\x15") + std::string(20, 'z'), false},
        {"bytes without STX", "zzz", false},
        {"half a telegram", ack.substr(0, 7), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.IsAnswer(Check(p, c.bytes)), c.answer) << c.what;
}

TEST(AsciiProtocol, TheDevicesReadOnlyRequestsResynchroniseTheLine)
{
    CKorQASCIIExProtocol p(nullptr);
    // Kinds are numbered from 0, so 0 and 1 are valid and 2 is refused below.
    ASSERT_EQ(p.ResyncKinds(), 2);
    CGlbMem request;
    ASSERT_TRUE(p.ResyncRequest(0, request));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetPtr()), request.GetSize()), "G00000");
    ASSERT_TRUE(p.ResyncRequest(1, request));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetPtr()), request.GetSize()), "E00000");
    EXPECT_FALSE(p.ResyncRequest(2, request));

    auto kindsOf = [&](const std::string& object) {
        return p.AnswerKindsOf(reinterpret_cast<const unsigned char*>(object.data()),
                               static_cast<uint32_t>(object.size()));
    };
    // AnswerKindsOf gives a bit mask, bit k for kind k: "G" is 1u, "E" is 2u, and 0 means that the
    // request cannot bring an answer of either kind. AnswerKind below gives the kind's number
    // itself, with -1 for none, so the two results must not be compared directly.
    EXPECT_EQ(kindsOf("G00000"), 1u);
    EXPECT_EQ(kindsOf("E00000"), 2u);
    EXPECT_EQ(kindsOf("L00008geheim  "), 0u);
    EXPECT_EQ(kindsOf("M20000"), 0u);

    auto kindOf = [&](const std::string& payload) {
        return p.AnswerKind(reinterpret_cast<const unsigned char*>(payload.data()),
                            static_cast<uint32_t>(payload.size()));
    };
    EXPECT_EQ(kindOf("g00003abc"), 0);
    EXPECT_EQ(kindOf("e00030" + std::string(30, '1')), 1);
    EXPECT_EQ(kindOf("g00000"), -1) << "a refusal carries no data";
    EXPECT_EQ(kindOf("e00000"), -1);
    EXPECT_EQ(kindOf("a00000"), -1);
    EXPECT_EQ(kindOf("x00002ab"), -1);

    CKorQASCIIProtocol old(nullptr);
    CKorPASCIIProtocol meter;
    EXPECT_EQ(old.ResyncKinds(), 0) << "the 3-digit telegrams have no such requests";
    EXPECT_EQ(meter.ResyncKinds(), 0);
}
