// The concentrator's telegram layer: CRC, hexadecimal fields, PDU and job
// headers, the 6-bit text forms, framing and CheckBuffer.
#include "Comm/CommResults.h"
#include "Comm/HUBRAProtocol.h"
#include "Util/GlbMem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace comm;
using namespace HUBRAStuff;

namespace {

// Built from pointer and size, because the contents may hold zero bytes.
std::string Str(const CGlbMem& m) { return std::string(reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()); }

// The pointer is good only as long as the string lives. A literal passed here becomes a temporary
// that lasts to the end of the full expression, which is enough for a direct call argument.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A frame as the concentrator sends it: STX, header, data, CRC, ETX.
std::string Frame(const std::string& header, const std::string& data, bool packet = false)
{
    // The CRC covers header and data but not the STX. In packet mode the frame ends with the data,
    // without CRC and ETX.
    std::string body = header + data;
    std::string out = "\x02" + body;
    if (!packet) {
        // ConvCRCToASCII fills exactly 4 characters and adds no terminator, so the length is given
        // when the string is built.
        char crc[4];
        ConvCRCToASCII(CalcCRC(U(body), static_cast<uint32_t>(body.size())), crc);
        out += std::string(crc, 4) + "\x03";
    }
    return out;
}

// Gives the header's 30 characters without a terminator. A header that cannot be written fails the
// test here, not later in a frame comparison.
std::string HeaderText(const PduHeader& h)
{
    char text[kHeaderChars];
    EXPECT_TRUE(HeaderToASCII(h, text));
    return std::string(text, kHeaderChars);
}

// CheckBuffer is expected to return 0 for noise and corrupt frames as well; the cases read the
// outcome from the order. The context may be null.
TgOrder Check(CHUBRAProtocol& p, const std::string& buffer, uint64_t* ctx = nullptr)
{
    TgOrder order;
    EXPECT_EQ(p.CheckBuffer(U(buffer), static_cast<uint32_t>(buffer.size()), order, ctx), 0u);
    return order;
}

} // namespace

// The fixed check value reveals a change of polynomial, start value or bit order, which a round
// trip through the same code would not. In text 0x2189 becomes "9812", the reverse of the digit
// order in the header fields.
TEST(HubraCodec, CrcOfTheCheckString)
{
    const std::string check = "123456789";
    EXPECT_EQ(CalcCRC(U(check), 9), 0x2189);
    char text[4];
    ConvCRCToASCII(0x2189, text);
    EXPECT_EQ(std::string(text, 4), "9812");
    ConvCRCToASCII(0x1234, text);
    EXPECT_EQ(std::string(text, 4), "4321") << "least significant nibble first";
    uint16_t back = 0;
    EXPECT_TRUE(ConvASCIIToCRC("9812", back));
    EXPECT_EQ(back, 0x2189);
    EXPECT_FALSE(ConvASCIIToCRC("98G2", back));
}

// Illegal input has a defined result in both directions: '0' for a nibble above 15, and value 0
// with a false return for a character that is no hexadecimal digit. Both letter cases are read,
// upper case is written.
TEST(HubraCodec, NibblesAndHexFields)
{
    EXPECT_EQ(ConvNibbleToASCII(0), '0');
    EXPECT_EQ(ConvNibbleToASCII(15), 'F');
    EXPECT_EQ(ConvNibbleToASCII(16), '0') << "illegal nibble";
    struct Case {
        char c;
        bool ok;
        unsigned value;
    };
    for (const Case& c : {Case{'0', true, 0}, Case{'9', true, 9}, Case{'A', true, 10}, Case{'f', true, 15},
                          Case{'G', false, 0}, Case{' ', false, 0}, Case{'\0', false, 0}}) {
        // The start value 99 is no possible result, so the check also proves that the output is
        // set to 0 on failure.
        unsigned v = 99;
        EXPECT_EQ(ConvASCIIToNibble(c.c, v), c.ok) << c.c;
        EXPECT_EQ(v, c.value) << c.c;
    }
    char out[8];
    ConvToHex(0x89ABCDEF, 8, out);
    EXPECT_EQ(std::string(out, 8), "89ABCDEF");
    uint32_t v = 0;
    EXPECT_TRUE(ConvFromHex("89abcdef", 8, v));
    EXPECT_EQ(v, 0x89ABCDEFu);
    // The good digits before the 'x' must not leave a partial value behind.
    EXPECT_FALSE(ConvFromHex("89xbcdef", 8, v));
    EXPECT_EQ(v, 0u);
}

// Attachment and type share the first two digits, attachment first, so 3 and 2 give "32". The
// other fields follow with the most significant digit first: three of 4 digits and two of 8, 30
// characters in all.
TEST(HubraCodec, HeaderBothWaysAndRefusedKinds)
{
    PduHeader h{2, 3, 0x7FFF, 0, 5, 0x12345678, 1024};
    const std::string text = HeaderText(h);
    EXPECT_EQ(text, "327FFF0000000512345678" "00000400");
    PduHeader back;
    ASSERT_TRUE(ASCIIToHeader(text.c_str(), back));
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.attachment, 3);
    EXPECT_EQ(back.transactionId, 0x7FFF);
    EXPECT_EQ(back.segment, 5);
    EXPECT_EQ(back.totalLength, 0x12345678u);
    EXPECT_EQ(back.dataLength, 1024u);
    char out[kHeaderChars];
    // Each of the two has a single hexadecimal digit, so 16 would spill into its neighbour and is
    // refused.
    EXPECT_FALSE(HeaderToASCII(PduHeader{16, 0}, out)) << "type above 15";
    EXPECT_FALSE(HeaderToASCII(PduHeader{2, 16}, out)) << "attachment above 15";
}

// The job header is packed little-endian before it becomes text, unlike the PDU header: 0x1234
// appears as "3412" and the length 28 as "1C000000".
TEST(HubraCodec, JobHeaderAsSixteenCharacters)
{
    unsigned char bytes[kJobHeaderBytes];
    PackJobHeader(JobHeader{0, 0, 0x1234, 28}, bytes);
    char text[kJobHeaderChars];
    JobHeaderToASCII(bytes, text);
    EXPECT_EQ(std::string(text, kJobHeaderChars), "000034121C000000");
    unsigned char back[kJobHeaderBytes] = {};
    ASSERT_TRUE(ASCIIToJobHeader("010734121c000000", back));
    JobHeader h = UnpackJobHeader(back);
    EXPECT_EQ(h.textFlag, 1);
    EXPECT_EQ(h.type, 7);
    EXPECT_EQ(h.transactionId, 0x1234);
    EXPECT_EQ(h.length, 28u);
    // The bad character sits in the fourth byte, so a converter that wrote as it went would
    // already have changed the first one.
    unsigned char untouched[kJobHeaderBytes] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(ASCIIToJobHeader("0000341Z1C000000", untouched));
    EXPECT_EQ(untouched[0], 9) << "nothing written for a bad character";
}

// Up to three bytes form a group. Its first character carries their top two bits, and one
// character per byte carries the low six, all with 0x40 added. For C1 42 03 the top bits are 11,
// 01, 00: the common form puts the first byte's pair highest, 110100 = 0x34, giving 0x74; the
// other puts it lowest, 000111, giving 0x47.
TEST(HubraCodec, SixBitTextCommonAndHubraForms)
{
    struct Case {
        std::vector<unsigned char> bin;
        std::vector<unsigned char> common;
        std::vector<unsigned char> hubra;
    };
    // The third and fourth cases end in an incomplete group, which still gets its leading
    // character: 1 byte gives 2 characters and 4 bytes give 6.
    const Case cases[] = {
        {{0xC1, 0x42, 0x03}, {0x74, 0x41, 0x42, 0x43}, {0x47, 0x41, 0x42, 0x43}},
        {{0x80, 0x00, 0x00}, {0x60, 0x40, 0x40, 0x40}, {0x42, 0x40, 0x40, 0x40}},
        {{0xFF}, {0x70, 0x7F}, {0x43, 0x7F}},
        {{0x00, 0x00, 0xC0, 0x40}, {0x43, 0x40, 0x40, 0x40, 0x50, 0x40}, {0x70, 0x40, 0x40, 0x40, 0x41, 0x40}},
    };
    CCommASCIIBinConv common;
    CHb16ASCIIBinConv hubra;
    for (const Case& c : cases) {
        for (auto [conv, want] : {std::pair<CASCIIBinConv*, const std::vector<unsigned char>*>{&common, &c.common},
                                  {&hubra, &c.hubra}}) {
            std::vector<unsigned char> text(want->size());
            ASSERT_EQ(conv->BinToASCII(c.bin.data(), static_cast<int>(c.bin.size()), text.data(),
                                       static_cast<int>(text.size())),
                      static_cast<int>(want->size()));
            EXPECT_EQ(text, *want);
            // The binary size has to follow from the text length alone, so 6 characters must give
            // back 4 bytes and not a full group of 6.
            std::vector<unsigned char> back(c.bin.size());
            ASSERT_EQ(conv->ASCIIToBin(text.data(), static_cast<int>(text.size()), back.data(),
                                       static_cast<int>(back.size())),
                      static_cast<int>(c.bin.size()));
            EXPECT_EQ(back, c.bin);
        }
    }
}

// Encoding makes data grow by a third, so in-place use needs room for the result: 300 bytes become
// 400 characters, exactly the size of the buffer.
TEST(HubraCodec, SixBitTextInPlaceAndRefusals)
{
    CHb16ASCIIBinConv conv;
    std::vector<unsigned char> buf(400);
    // 37 is odd, so the first 256 products run through all byte values before they repeat.
    for (int i = 0; i < 300; ++i)
        buf[i] = static_cast<unsigned char>(i * 37);
    const std::vector<unsigned char> orig(buf.begin(), buf.begin() + 300);
    ASSERT_EQ(conv.BinToASCII(buf.data(), 300, buf.data(), 400), 400);
    // The characters stay within 0x40 to 0x7F, so encoded data cannot contain the STX or ETX of a
    // frame.
    for (unsigned char c : buf)
        EXPECT_EQ(c & 0xC0, 0x40);
    // A null output makes the decoder write over its own input.
    ASSERT_EQ(conv.ASCIIToBin(buf.data(), 400, nullptr, 0), 300);
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 300), orig);

    unsigned char one = 0x41;
    EXPECT_EQ(conv.ASCIIToBin(&one, 1, buf.data(), 10), 0) << "fewer than 2 characters give nothing";
    // Three bytes need four characters.
    unsigned char small[2];
    EXPECT_EQ(conv.BinToASCII(orig.data(), 3, small, 2), -1) << "output too small";
    // Output and input may start at the same address, but here the input starts one byte behind
    // the output and would be overwritten before it is read.
    EXPECT_EQ(conv.BinToASCII(buf.data() + 1, 3, buf.data(), 4), -1) << "overlapping the wrong way";
}

// The framing bytes count what surrounds header and data: STX, four CRC characters and ETX make 6,
// while packet mode has the STX alone.
TEST(HubraProtocol, ModesFramingBytesAndSegmentSizes)
{
    CHUBRAProtocol normal(nullptr);
    EXPECT_FALSE(normal.PacketMode());
    EXPECT_EQ(normal.SegmentSize(), 1024);
    EXPECT_EQ(normal.NrOfFramingBytes(), 6);
    EXPECT_EQ(normal.MaxNrRetries(), 2);
    EXPECT_EQ(normal.OutputDataSize(77), 77u);
    CHUBRAProtocol packet(true, CHUBRAProtocol::kSegmentPacket);
    EXPECT_EQ(packet.NrOfFramingBytes(), 1);

    CProtocol* raw = nullptr;
    // Both ids build the same class, so GetInfo has to report the id asked for. The unique_ptr
    // frees each protocol before the next one is made.
    for (int id : {0, 1}) {
        ASSERT_EQ(CProtocol::ConstructProtocol(id, nullptr, raw), 0u);
        std::unique_ptr<CProtocol> made(raw);
        ASSERT_NE(dynamic_cast<CHUBRAProtocol*>(made.get()), nullptr);
        int got = -1;
        made->GetInfo(got);
        EXPECT_EQ(got, id);
    }
}

// A whole frame is compared, so a change to field order, digit order or CRC shows at once. Its 36
// characters are 30 of header plus 6 of framing; packet mode keeps the first 31.
TEST(HubraProtocol, AckPduAsOnTheLine)
{
    CHUBRAProtocol normal(nullptr);
    CGlbMem pdu;
    ASSERT_EQ(normal.CreateACKPDU(0x0123, 2, 2, 0, pdu), 0u);
    const std::string want = "\x02" "010123000200020000000000000000" "61DD" "\x03";
    EXPECT_EQ(Str(pdu), want);
    EXPECT_EQ(pdu.GetSize(), 36u) << "a frame without data";

    CHUBRAProtocol packet(true, CHUBRAProtocol::kSegmentPacket);
    ASSERT_EQ(packet.CreateACKPDU(0x0123, 2, 2, 0, pdu), 0u);
    EXPECT_EQ(Str(pdu), want.substr(0, 31));

    // The attachment kind comes from the low nibble of user-flag byte 3.
    ASSERT_EQ(normal.CreateCancelPDU(0x0042, uint64_t{0x73} << 24, pdu), 0u);
    // Byte 3 of the flags is 0x73: its low nibble 3 becomes the attachment in front of type 5,
    // hence "35", and the high nibble 7 has no effect.
    EXPECT_EQ(Str(pdu).substr(0, 31), "\x02" "350042000000000000000000000000");
}

// An exact multiple gets no empty segment behind it, so 1024 bytes make one. An empty request
// still makes one segment without data, marked as last. 5000 bytes give 4 * 1024 + 904, or 2 *
// 2040 + 920.
TEST(HubraProtocol, DataPdusCutTheRequestIntoSegments)
{
    struct Case {
        uint16_t segmentSize;
        uint32_t size;
        std::vector<uint32_t> segments;
    };
    for (const Case& c : {Case{1024, 1024, {1024}}, Case{1024, 1025, {1024, 1}},
                          Case{1024, 5000, {1024, 1024, 1024, 1024, 904}}, Case{2040, 5000, {2040, 2040, 920}},
                          Case{1024, 0, {0}}}) {
        // The table's 2040 byte size also switches on packet mode, so the size check below covers
        // both kinds of framing.
        CHUBRAProtocol p(c.segmentSize != 1024, c.segmentSize);
        CGlbMem request;
        ASSERT_TRUE(request.SetSize(c.size));
        for (uint32_t i = 0; i < c.size; ++i)
            request.GetPtr()[i] = static_cast<unsigned char>(i);
        std::string joined;
        // Segments are numbered from 1, hence the k - 1 when the table is read.
        for (uint16_t k = 1; k <= c.segments.size(); ++k) {
            CGlbMem pdu;
            bool last = false;
            ASSERT_EQ(p.CreateDataPDU(Hb_Data, 7, request, k, 0, pdu, last), 0u);
            EXPECT_EQ(last, k == c.segments.size()) << c.size << " segment " << k;
            PduHeader h;
            // The header starts behind the STX.
            ASSERT_TRUE(ASCIIToHeader(reinterpret_cast<const char*>(pdu.GetPtr() + 1), h));
            EXPECT_EQ(h.segment, k);
            EXPECT_EQ(h.totalLength, c.size);
            EXPECT_EQ(h.dataLength, c.segments[k - 1u]) << c.size << " segment " << k;
            EXPECT_EQ(pdu.GetSize(), 30u + h.dataLength + p.NrOfFramingBytes());
            // The data starts at 31, behind STX and header. Joining the pieces proves that no byte
            // is lost, repeated or moved between segments.
            joined += Str(pdu).substr(31, h.dataLength);
        }
        EXPECT_EQ(joined, Str(request));
        CGlbMem pdu;
        bool last = false;
        // One number past the last segment is refused.
        if (c.size > 0) {
            EXPECT_EQ(p.CreateDataPDU(Hb_Data, 7, request, static_cast<uint16_t>(c.segments.size() + 1), 0, pdu, last),
                      kErrParam);
        }
    }
    CHUBRAProtocol p(nullptr);
    CGlbMem request, pdu;
    ASSERT_TRUE(request.SetSize(10));
    bool last = false;
    EXPECT_EQ(p.CreateDataPDU(16, 7, request, 1, 0, pdu, last), kErrParam) << "type above 15";
    EXPECT_EQ(p.CreateDataPDU(65, 7, request, 1, 0, pdu, last), kErrParam);
}

// Nine characters and 6 framing bytes need 15, so 16 is enough and 14 is not. CreateTg frames the
// body as it is, without asking for a valid header.
TEST(HubraProtocol, CreateTgFramesOrRefusesASmallBuffer)
{
    CHUBRAProtocol p(nullptr);
    const std::string body = "123456789";
    unsigned char out[16];
    uint32_t len = 0;
    ASSERT_EQ(p.CreateTg(0, U(body), 9, out, sizeof out, len, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "\x02" "123456789" "9812" "\x03");
    EXPECT_EQ(p.CreateTg(0, U(body), 9, out, 14, len, nullptr), kErrParam);
    EXPECT_EQ(len, 0u);
}

// Each call gives one verdict on the start of the buffer. Noise is dropped first even when a
// complete frame follows, and the frame is then the next call's business.
TEST(HubraProtocol, CheckBufferVerdicts)
{
    CHUBRAProtocol p(nullptr);
    const std::string header = HeaderText(PduHeader{2, 0, 0x11, 0, 1, 5, 5});
    const std::string frame = Frame(header, "hello");
    ASSERT_EQ(frame.size(), 41u);

    TgOrder o = Check(p, "xyz" + frame);
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 3u) << "bytes before STX dropped";
    EXPECT_EQ(o.m_Code, 0) << "silently";

    o = Check(p, "no start here");
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 13u) << "no STX empties the buffer";

    o = Check(p, "");
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 0u);

    // STX and header make 31 characters; with fewer the length of the data is not yet known.
    o = Check(p, frame.substr(0, 30));
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 0u) << "under 31 bytes waits";

    // The header announces 5 data bytes, so 41 characters are due.
    o = Check(p, frame.substr(0, 40));
    EXPECT_EQ(o.m_Len, 0u) << "an incomplete frame waits";

    // Position 5 is inside the header. Only the STX is dropped, so a real frame starting within
    // the damaged bytes can still be found.
    std::string badChar = frame;
    badChar[5] = 'x';
    o = Check(p, badChar);
    EXPECT_EQ(o.m_Order, TgOrder::Discard);
    EXPECT_EQ(o.m_Len, 1u);
    EXPECT_EQ(static_cast<uint32_t>(o.m_Code), kErrTgCorrupt);

    // Position 36 is the first CRC character, behind STX, 30 of header and 5 of data.
    std::string badCrc = frame;
    badCrc[36] ^= 1;
    o = Check(p, badCrc);
    EXPECT_EQ(o.m_Len, 1u);
    EXPECT_EQ(static_cast<uint32_t>(o.m_Code), kErrTgCorrupt);

    // The payload starts at 1, behind the STX, and includes the header: 30 + 5 = 35. The telegram
    // length counts the framing too, so that all 41 bytes leave the buffer.
    o = Check(p, frame);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    EXPECT_EQ(o.m_Code, 1);
    EXPECT_EQ(o.m_Len, 35u);
    EXPECT_EQ(o.m_TgLen, 41u);
}

// Frame computes the CRC over the lower-case text, so the receiver has to check the characters as
// they came and not a converted copy.
TEST(HubraProtocol, CheckBufferTakesLowerCaseAndADamagedEtx)
{
    CHUBRAProtocol p(nullptr);
    std::string header = HeaderText(PduHeader{6, 3, 0xABC, 0, 0, 0, 0});
    for (char& c : header)
        c = static_cast<char>(std::tolower(c));
    std::string frame = Frame(header, "");
    ASSERT_EQ(frame.size(), 36u);
    // The last byte has to be present but its value is not checked, as the CRC already vouches for
    // the contents.
    frame.back() = 'Q';
    // Byte 3 starts as 0x05; attachment 3 goes into its high nibble and the low one is kept, which
    // gives 0x35.
    uint64_t ctx = 0x05000000;
    TgOrder o = Check(p, frame, &ctx);
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    EXPECT_EQ(o.m_Code, 1);
    EXPECT_EQ(o.m_Len, 30u);
    EXPECT_EQ(o.m_TgLen, 36u);
    EXPECT_EQ(ctx, 0x35000000u) << "the attachment kind goes to the high nibble of byte 3";

    CHUBRAProtocol packet(true, CHUBRAProtocol::kSegmentPacket);
    const std::string packed = Frame(HeaderText(PduHeader{2, 0, 1, 0, 1, 3, 3}), "abc", true);
    // Without an ETX the end follows from the header alone: 1 + 30 + 3 = 34. The extra STX belongs
    // to the next frame and must not be counted.
    o = Check(packet, packed + "\x02");
    EXPECT_EQ(o.m_Order, TgOrder::Telegram);
    EXPECT_EQ(o.m_Len, 33u);
    EXPECT_EQ(o.m_TgLen, 34u);
}

// A check is due once the last byte is an ETX, or once 31 bytes have come, enough for STX and
// header, whatever they contain.
TEST(HubraProtocol, KickCheckBuffer)
{
    CHUBRAProtocol p(nullptr);
    EXPECT_FALSE(p.KickCheckBuffer(nullptr, 0, 0));
    EXPECT_FALSE(p.KickCheckBuffer(U("\x02" "12"), 3, 0));
    EXPECT_TRUE(p.KickCheckBuffer(U("\x02" "1\x03"), 3, 0));
    const std::string many(31, 'a');
    EXPECT_TRUE(p.KickCheckBuffer(U(many), 31, 0));
}
