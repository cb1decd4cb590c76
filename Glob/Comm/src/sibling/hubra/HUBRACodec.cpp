// Hexadecimal fields, the PDU and job headers and the 6-bit text form of
// the concentrator.
#include "Comm/HUBRAProtocol.h"
#include "Comm/RedirProtocol.h"
#include "Util/Log.h"

#include <algorithm>

namespace HUBRAStuff {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Field offsets of the PDU header: (offset, digits).
struct Field {
    int offset;
    int digits;
};
// The fields follow each other without gaps, 2+4+4+4+8+8 = 30 characters, so changing one width
// moves every later offset. HeaderToASCII and ASCIIToHeader both take their positions from here.
constexpr Field kKind{0, 2}, kTid{2, 4}, kAcked{6, 4}, kSegment{10, 4}, kTotal{14, 8}, kData{22, 8};

// Exchanges bits 1-0 and 5-4 of every lead character of a text.
void SwapLeadBits(unsigned char* text, int length)
{
    // A lead character is the first of each group of four. A null text, or a length of zero or
    // less, changes nothing, so BinToASCII can pass on its result unchecked.
    for (int i = 0; text && i < length; i += 4) {
        const unsigned char c = text[i];
        // 0xCC keeps bits 7, 6, 3 and 2 while the other two pairs trade places: 0x61 gives 0x40 |
        // 0x10 | 0x02 = 0x52. A second pass restores 0x61, so the same function serves both
        // directions.
        text[i] = static_cast<unsigned char>((c & 0xCC) | (c & 0x03) << 4 | (c & 0x30) >> 4);
    }
}

} // namespace

char ConvNibbleToASCII(unsigned value)
{
    // The '0' returned for an illegal value looks like a real zero; only the log line tells them
    // apart.
    if (value > 15) {
        LogMsgLn("ConvNibbleToASCII - Illegal Nibble");
        return '0';
    }
    return kDigits[value];
}

bool ConvASCIIToNibble(char c, unsigned& value)
{
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
        value = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        value = static_cast<unsigned>(c - 'a' + 10);
    else {
        LogMsgLn("ConvASCIIToNibble - Illegal char");
        value = 0;
        return false;
    }
    return true;
}

// Fills from the last digit backwards and writes no terminator. Short values get leading zeros and
// surplus high bits are dropped: 0x1A2 becomes "01A2" in four digits and "A2" in two.
void ConvToHex(uint32_t value, int digits, char* out)
{
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 0xF];
}

// The most significant digit comes first: "1F" gives 1, then 1 * 16 + 15 = 31. One bad character
// fails the whole field and leaves `value` at 0.
bool ConvFromHex(const char* text, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        unsigned nibble = 0;
        if (!ConvASCIIToNibble(text[i], nibble)) {
            value = 0;
            return false;
        }
        value = (value << 4) | nibble;
    }
    return true;
}

// Unlike the header fields, the CRC is written lowest nibble first: 0x1234 becomes "4321".
void ConvCRCToASCII(uint16_t crc, char out[4])
{
    for (int i = 0; i < 4; ++i, crc = static_cast<uint16_t>(crc >> 4))
        out[i] = kDigits[crc & 0xF];
}

bool ConvASCIIToCRC(const char in[4], uint16_t& crc)
{
    crc = 0;
    // Starts at the last character because it holds the highest nibble: "4321" builds 0x1, 0x12,
    // 0x123, 0x1234.
    for (int i = 3; i >= 0; --i) {
        unsigned nibble = 0;
        if (!ConvASCIIToNibble(in[i], nibble))
            return false;
        crc = static_cast<uint16_t>((crc << 4) | nibble);
    }
    return true;
}

uint16_t CalcCRC(const unsigned char* data, uint32_t length) { return CRedirProtocol::CalcCRC16(data, length); }

bool HeaderToASCII(const PduHeader& h, char out[kHeaderChars])
{
    // Type and attachment share one two-digit field, so each must fit a nibble; attachment 2 with
    // type 1 is written as "21". Testing first leaves `out` untouched on failure.
    if (h.type > 15 || h.attachment > 15)
        return false;
    ConvToHex(static_cast<uint32_t>(h.attachment << 4 | h.type), kKind.digits, out + kKind.offset);
    ConvToHex(h.transactionId, kTid.digits, out + kTid.offset);
    ConvToHex(h.ackedSegment, kAcked.digits, out + kAcked.offset);
    ConvToHex(h.segment, kSegment.digits, out + kSegment.offset);
    ConvToHex(h.totalLength, kTotal.digits, out + kTotal.offset);
    ConvToHex(h.dataLength, kData.digits, out + kData.offset);
    return true;
}

bool ASCIIToHeader(const char in[kHeaderChars], PduHeader& h)
{
    // All six fields are decoded into locals first, so a bad digit anywhere leaves `h` as it was.
    uint32_t kind = 0, tid = 0, acked = 0, segment = 0, total = 0, data = 0;
    if (!ConvFromHex(in + kKind.offset, kKind.digits, kind) || !ConvFromHex(in + kTid.offset, kTid.digits, tid) ||
        !ConvFromHex(in + kAcked.offset, kAcked.digits, acked) ||
        !ConvFromHex(in + kSegment.offset, kSegment.digits, segment) ||
        !ConvFromHex(in + kTotal.offset, kTotal.digits, total) ||
        !ConvFromHex(in + kData.offset, kData.digits, data))
        return false;
    h.type = static_cast<uint8_t>(kind & 0xF);
    h.attachment = static_cast<uint8_t>(kind >> 4);
    h.transactionId = static_cast<uint16_t>(tid);
    h.ackedSegment = static_cast<uint16_t>(acked);
    h.segment = static_cast<uint16_t>(segment);
    h.totalLength = total;
    h.dataLength = data;
    return true;
}

void JobHeaderToASCII(const unsigned char in[kJobHeaderBytes], char out[kJobHeaderChars])
{
    for (uint32_t i = 0; i < kJobHeaderBytes; ++i)
        ConvToHex(in[i], 2, out + 2 * i);
}

bool ASCIIToJobHeader(const char in[kJobHeaderChars], unsigned char out[kJobHeaderBytes])
{
    // Decoded aside, so that `out` changes only when every digit pair was valid.
    unsigned char bytes[kJobHeaderBytes];
    for (uint32_t i = 0; i < kJobHeaderBytes; ++i) {
        uint32_t v = 0;
        if (!ConvFromHex(in + 2 * i, 2, v))
            return false;
        bytes[i] = static_cast<unsigned char>(v);
    }
    std::copy(bytes, bytes + kJobHeaderBytes, out);
    return true;
}

void PackJobHeader(const JobHeader& h, unsigned char out[kJobHeaderBytes])
{
    out[0] = h.textFlag;
    out[1] = h.type;
    // The binary header is little-endian: a length of 0x0102 is stored as 02 01 00 00.
    out[2] = static_cast<unsigned char>(h.transactionId);
    out[3] = static_cast<unsigned char>(h.transactionId >> 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<unsigned char>(h.length >> (8 * i));
}

JobHeader UnpackJobHeader(const unsigned char in[kJobHeaderBytes])
{
    JobHeader h;
    h.textFlag = in[0];
    h.type = in[1];
    h.transactionId = static_cast<uint16_t>(in[2] | in[3] << 8);
    // The bytes are widened before the shift; as a plain int, in[7] << 24 could reach the sign
    // bit.
    h.length = static_cast<uint32_t>(in[4]) | static_cast<uint32_t>(in[5]) << 8 |
               static_cast<uint32_t>(in[6]) << 16 | static_cast<uint32_t>(in[7]) << 24;
    return h;
}

// ---- CHb16ASCIIBinConv ----------------------------------------------------

std::unique_ptr<CASCIIBinConv> CHb16ASCIIBinConv::Copy(CASCIIBinConv* other)
{
    if (!dynamic_cast<CHb16ASCIIBinConv*>(other))
        return nullptr;
    return std::make_unique<CHb16ASCIIBinConv>();
}

int CHb16ASCIIBinConv::BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen)
{
    const int n = CCommASCIIBinConv::BinToASCII(src, srcLen, dst, dstLen);
    SwapLeadBits(dst, n);
    return n;
}

int CHb16ASCIIBinConv::ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen)
{
    if (srcLen < 2 || !src)
        return CCommASCIIBinConv::ASCIIToBin(src, srcLen, dst, dstLen);
    // The common form's reader on the text with its lead characters in the
    // common order; a separate output leaves the caller's text as it was.
    SwapLeadBits(src, srcLen);
    const int n = CCommASCIIBinConv::ASCIIToBin(src, srcLen, dst, dstLen);
    // After an in-place conversion `src` holds the binary result, and swapping again would corrupt
    // it. With a separate output the swap is undone instead.
    const bool inPlace = (!dst && dstLen == 0) || dst == src;
    if (n < 0 || !inPlace)
        SwapLeadBits(src, srcLen);
    return n;
}

} // namespace HUBRAStuff
