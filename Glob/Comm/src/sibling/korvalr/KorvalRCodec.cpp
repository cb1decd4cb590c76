// The recorder's PDUs: header, file-info block, 6-bit text, builders and
// the parser.
#include "Comm/KorvalRProtocol.h"
#include "Comm/RedirProtocol.h"
#include "Util/ASCIIBinConv.h"
#include "Util/Log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

namespace KorvalRStuff {

namespace {

// Stores the low 16 bits, low byte first, and drops the rest; Put32 relies on that when it passes
// the full value for its first half.
void Put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const unsigned char* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// The three sizes below are what header, data and CRC take up on the line. In text form each part
// is packed on its own, so each starts on a fresh character and the sizes simply add up.
uint32_t HeaderLine(bool text) { return text ? kHeaderChars : kHeaderBytes; }
uint32_t DataLine(uint32_t n, bool text) { return text ? TextSize(n) : n; }
uint32_t CrcLine(bool text) { return text ? 3 : 2; }

// Writes header and data in the line's form behind STX and format byte,
// then CRC and ETX unless `transparent`.
uint32_t Frame(const PduHeader& header, const unsigned char* data, uint32_t length, bool transparent, bool text,
               unsigned char* out, uint32_t size)
{
    // A return of 0 means nothing was built. The size test asks for room for CRC and ETX even when
    // a transparent frame leaves them out, so the writes below need no further checks.
    if (!out || (length && !data) || length > 0xFFFF || size < PduBufferSize(length, text))
        return 0;
    out[0] = kSTX;
    out[1] = text ? kFormatText : kFormatPlain;
    unsigned char raw[kHeaderBytes];
    PackHeader(header, raw);
    uint32_t at = 2;
    if (text) {
        at += PackText(raw, kHeaderBytes, out + at);
        at += PackText(data, length, out + at);
    } else {
        std::memcpy(out + at, raw, kHeaderBytes);
        at += kHeaderBytes;
        if (length)
            std::memcpy(out + at, data, length);
        at += length;
    }
    if (transparent)
        return at;
    unsigned char crc[2];
    // The CRC covers the bytes as they go over the line, so in text form it runs over the
    // characters, not the binary values. STX and format byte stay outside, and ParseFrame must use
    // the same span.
    Put16(crc, CalcCRC(out + 2, at - 2));
    if (text)
        at += PackText(crc, 2, out + at);
    else {
        std::memcpy(out + at, crc, 2);
        at += 2;
    }
    out[at++] = kETX;
    return at;
}

// Counts how many look-alike starts in a row have been held back. It is one counter for the
// process, shared by all callers of ParsePDU.
std::atomic<int> g_LookAlikes{0};

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// STX, four bytes like hex digits and a letter: another protocol's frame
// start.
bool LooksLikeOtherFrame(const unsigned char* b, uint32_t length)
{
    return length > 5 && InRange(b[1], 0x30, 0x66) && InRange(b[2], 0x30, 0x66) && InRange(b[3], 0x30, 0x66) &&
           InRange(b[4], 0x30, 0x66) && InRange(b[5], 0x41, 0x7A);
}

// Frames that look like another protocol's start are waited on a while.
bool HoldLookAlike(bool looks)
{
    int seen = g_LookAlikes.load();
    // Each held look-alike takes one count; a failed exchange reloads `seen` and tests the limit
    // again. Once kLookAlikeMax is reached, the counter returns to 0 and the frame is parsed after
    // all, so a genuine PDU with such a start is delayed but not held for good. Any ordinary start
    // also clears the count.
    while (looks && seen < kLookAlikeMax) {
        if (g_LookAlikes.compare_exchange_weak(seen, seen + 1))
            return true;
    }
    g_LookAlikes.store(0);
    return false;
}

// Splits the data of segment 0 into block, name and segment data; false
// when they do not fit what came.
bool SplitFirstSegment(std::vector<unsigned char>& data, ParsedPdu& pdu)
{
    if (data.size() < kFileInfoBytes)
        return false;
    pdu.hasFileInfo = true;
    pdu.info = UnpackFileInfo(data.data());
    const size_t rest = data.size() - kFileInfoBytes;
    size_t begin = kFileInfoBytes;
    size_t count = rest;
    // Without a name, everything behind the info block is segment data and segmentLength is not
    // consulted. With a name, name and segment must both fit into what came, and surplus bytes are
    // cut off by the resize below.
    if (pdu.info.nameLength != 0) {
        if (pdu.info.nameLength > rest || uint64_t{pdu.info.nameLength} + pdu.info.segmentLength > rest)
            return false;
        const char* name = reinterpret_cast<const char*>(data.data() + begin);
        // The name length counts the terminator, so the copy stops at the first zero byte. It must
        // be taken before the erase below moves the bytes it points to.
        pdu.name.assign(name, strnlen(name, pdu.info.nameLength));
        begin += pdu.info.nameLength;
        count = pdu.info.segmentLength;
    }
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(begin));
    data.resize(count);
    return true;
}

} // namespace

void PackHeader(const PduHeader& h, unsigned char out[kHeaderBytes])
{
    Put16(out, h.channel);
    // Only the low four bits carry the type; UnpackHeader masks them the same way.
    out[2] = static_cast<unsigned char>(h.type & 0x0F);
    out[3] = h.flag;
    Put16(out + 4, h.transactionId);
    Put16(out + 6, h.ackedSegment);
    Put16(out + 8, h.segment);
    Put16(out + 10, h.dataLength);
}

PduHeader UnpackHeader(const unsigned char in[kHeaderBytes])
{
    PduHeader h;
    h.channel = Get16(in);
    h.type = static_cast<uint8_t>(in[2] & 0x0F);
    h.flag = in[3];
    h.transactionId = Get16(in + 4);
    h.ackedSegment = Get16(in + 6);
    h.segment = Get16(in + 8);
    h.dataLength = Get16(in + 10);
    return h;
}

void PackFileInfo(const FileInfo& info, unsigned char out[kFileInfoBytes])
{
    Put32(out, info.totalLength);
    Put32(out + 4, info.reserved);
    Put16(out + 8, info.nameLength);
    Put16(out + 10, info.segmentLength);
    std::memcpy(out + 12, info.block, kBlockBytes);
}

FileInfo UnpackFileInfo(const unsigned char in[kFileInfoBytes])
{
    FileInfo info;
    info.totalLength = Get32(in);
    info.reserved = Get32(in + 4);
    info.nameLength = Get16(in + 8);
    info.segmentLength = Get16(in + 10);
    std::memcpy(info.block, in + 12, kBlockBytes);
    return info;
}

uint16_t CalcCRC(const unsigned char* data, uint32_t length) { return CRedirProtocol::CalcCRC16(data, length); }

// Four characters for every three bytes, rounded up: 1 byte takes 2 characters, 2 take 3, 3 take 4
// and 10 take 14. The 64-bit product keeps large counts from overflowing.
uint32_t TextSize(uint32_t bytes) { return static_cast<uint32_t>((uint64_t{bytes} * 4 + 2) / 3); }

uint32_t PackText(const unsigned char* bin, uint32_t n, unsigned char* out)
{
    if (n == 0)
        return 0;
    CCommASCIIBinConv conv;
    const int got = conv.BinToASCII(bin, static_cast<int>(n), out, static_cast<int>(TextSize(n)));
    return got < 0 ? 0 : static_cast<uint32_t>(got);
}

bool UnpackText(const unsigned char* text, uint32_t chars, unsigned char* out)
{
    // Each character must lie in 0x40..0x7F; one outside that range rejects the whole text before
    // anything is written to `out`.
    for (uint32_t i = 0; i < chars; ++i)
        if (!InRange(text[i], 0x40, 0x7F))
            return false;
    // One character holds only 6 bits, less than a byte, so nothing is written and the text counts
    // as valid. `out` may therefore be null when there is no data.
    if (chars < 2)
        return true;
    // The reader works in place: a copy keeps the caller's text.
    std::vector<unsigned char> copy(text, text + chars);
    CCommASCIIBinConv conv;
    const int n = conv.ASCIIToBin(copy.data(), static_cast<int>(chars), nullptr, 0);
    if (n < 0)
        return false;
    std::memcpy(out, copy.data(), static_cast<size_t>(n));
    return true;
}

uint32_t PduBufferSize(uint32_t dataBytes, bool text)
{
    // The 3 stands for STX, format byte and ETX. Frame insists on this size, so callers should
    // allocate by it.
    return 3 + HeaderLine(text) + DataLine(dataBytes, text) + CrcLine(text);
}

uint32_t BuildACK(bool text, uint16_t channel, uint16_t transactionId, uint16_t ackedSegment, uint16_t inOrder,
                  unsigned char* out, uint32_t size)
{
    PduHeader h;
    h.channel = channel;
    h.type = Kr_ACK;
    h.transactionId = transactionId;
    h.ackedSegment = ackedSegment;
    h.segment = inOrder;
    // Passes false for `transparent`, so an acknowledgement is built with CRC and ETX whatever the
    // line mode.
    return Frame(h, nullptr, 0, false, text, out, size);
}

uint32_t BuildDataSegment(bool transparent, bool text, uint16_t channel, uint16_t transactionId, bool last,
                          uint16_t segment, const unsigned char* data, uint32_t length, unsigned char* out,
                          uint32_t size)
{
    PduHeader h;
    h.channel = channel;
    h.type = Kr_Data;
    h.flag = last ? 1 : 0;
    h.transactionId = transactionId;
    h.segment = segment;
    // A longer length would be cut here, but Frame gets the full value and refuses anything above
    // 0xFFFF, so a cut length does not go out.
    h.dataLength = static_cast<uint16_t>(length);
    return Frame(h, data, length, transparent, text, out, size);
}

uint32_t BuildFirstSegment(bool transparent, bool text, uint16_t channel, uint16_t transactionId, uint32_t total,
                           const char* name, const unsigned char block[kBlockBytes], const unsigned char* data,
                           uint32_t length, unsigned char* out, uint32_t size)
{
    // The terminator is counted and sent: "A.DAT" gives 6. A null or empty name gives 0, which the
    // parser reads as no name.
    const uint32_t nameLength = name && *name ? static_cast<uint32_t>(std::strlen(name)) + 1 : 0;
    const uint64_t all = uint64_t{kFileInfoBytes} + nameLength + length;
    // Info block, name and data share one 16-bit length field, so a long name leaves less room for
    // data in segment 0.
    if (all > 0xFFFF || (length && !data) || !block)
        return 0;
    FileInfo info;
    info.totalLength = total;
    info.nameLength = static_cast<uint16_t>(nameLength);
    info.segmentLength = static_cast<uint16_t>(length);
    std::memcpy(info.block, block, kBlockBytes);
    std::vector<unsigned char> body(static_cast<size_t>(all));
    PackFileInfo(info, body.data());
    if (nameLength)
        std::memcpy(body.data() + kFileInfoBytes, name, nameLength);
    if (length)
        std::memcpy(body.data() + kFileInfoBytes + nameLength, data, length);
    // The first segment is also the last when it already holds the whole total, as it does for an
    // empty transfer with total 0.
    return BuildDataSegment(transparent, text, channel, transactionId, length == total, 0, body.data(),
                            static_cast<uint32_t>(all), out, size);
}

uint32_t BuildAbort(bool transparent, bool text, uint16_t channel, uint16_t transactionId, uint16_t code,
                    unsigned char* out, uint32_t size)
{
    PduHeader h;
    h.channel = channel;
    h.type = Kr_Abort;
    h.flag = 1;
    h.transactionId = transactionId;
    // The code travels in the segment field, as the value does in BuildRefusal; neither PDU has
    // data.
    h.segment = code;
    return Frame(h, nullptr, 0, transparent, text, out, size);
}

uint32_t BuildRefusal(bool transparent, bool text, uint16_t channel, uint16_t transactionId, uint16_t value,
                      unsigned char* out, uint32_t size)
{
    PduHeader h;
    h.channel = channel;
    h.type = Kr_Refuse;
    h.flag = 1;
    h.transactionId = transactionId;
    h.segment = value;
    return Frame(h, nullptr, 0, transparent, text, out, size);
}

void ResetLookAlikeGuard() { g_LookAlikes.store(0); }

namespace {

// One PDU from the start of `b`, without the look-alike guard.
uint32_t ParseFrame(const unsigned char* b, uint32_t length, bool transparent, ParsedPdu& pdu)
{
    pdu = ParsedPdu{};
    if (length < 2)
        return kPduIncomplete;
    // The form is told by the number of set bits in the format byte: four or more mean text. It is
    // not compared with the two format values.
    const bool text = std::popcount(static_cast<unsigned>(b[1])) >= 4;
    const uint32_t headerLine = HeaderLine(text);
    if (length < 2 + headerLine)
        return kPduIncomplete;
    unsigned char raw[kHeaderBytes];
    if (text) {
        if (!UnpackText(b + 2, kHeaderChars, raw))
            return kPduBad;
    } else {
        std::memcpy(raw, b + 2, kHeaderBytes);
    }
    const PduHeader h = UnpackHeader(raw);
    // In framed mode the length is limited before the CRC can be checked. Otherwise a damaged
    // length could keep the parser waiting for up to 65535 bytes that never come.
    if (h.type < Kr_ACK || h.type > Kr_Refuse || (!transparent && h.dataLength > kMaxLineData))
        return kPduBad;
    const uint32_t dataLine = DataLine(h.dataLength, text);
    const uint32_t crcLine = transparent ? 0 : CrcLine(text);
    const uint64_t need = uint64_t{2} + headerLine + dataLine + crcLine;
    if (length < need)
        return kPduIncomplete;
    const uint32_t covered = headerLine + dataLine;
    if (!transparent) {
        unsigned char crc[2];
        const unsigned char* at = b + 2 + covered;
        if (text) {
            if (!UnpackText(at, 3, crc))
                return kPduBad;
        } else {
            std::memcpy(crc, at, 2);
        }
        if (Get16(crc) != CalcCRC(b + 2, covered))
            return kPduBad;
    }
    try {
        std::vector<unsigned char> data(h.dataLength);
        if (text) {
            if (!UnpackText(b + 2 + headerLine, dataLine, data.data()))
                return kPduBad;
        } else if (h.dataLength) {
            std::memcpy(data.data(), b + 2 + headerLine, h.dataLength);
        }
        pdu.header = h;
        pdu.text = text;
        pdu.consumed = static_cast<uint32_t>(need);
        // ETX is not required for a whole PDU, since it may arrive later; it is only counted as
        // consumed when already there. One that comes afterwards is met by the next ParsePDU call
        // as a byte that is no STX.
        if (need < length && b[need] == kETX)
            ++pdu.consumed;
        // Only data PDUs hand their bytes on; for other types the data is read and counted in
        // `consumed`, then dropped. Segment 0 is the one that starts with the file-info block.
        if (h.type == Kr_Data) {
            if (h.segment == 0 && !SplitFirstSegment(data, pdu)) {
                pdu = ParsedPdu{};
                return kPduBad;
            }
            pdu.data = std::move(data);
        }
    } catch (const std::bad_alloc&) {
        LogMsgLn("CKorvalProtocol::ParsePDU %s", "Memory Allocation Error");
        pdu = ParsedPdu{};
        return kPduMemory;
    }
    return 0;
}

// True when a later STX begins a whole PDU.
bool WholePduFollows(const unsigned char* b, uint32_t length, bool transparent)
{
    const unsigned char* end = b + length;
    // Uses ParseFrame rather than ParsePDU, so the search neither touches the look-alike counter
    // nor calls itself again.
    for (const unsigned char* p = std::find(b + 1, end, kSTX); p != end; p = std::find(p + 1, end, kSTX)) {
        ParsedPdu pdu;
        if (ParseFrame(p, static_cast<uint32_t>(end - p), transparent, pdu) == 0)
            return true;
    }
    return false;
}

} // namespace

uint32_t ParsePDU(const unsigned char* b, uint32_t length, bool transparent, ParsedPdu& pdu)
{
    pdu = ParsedPdu{};
    if (!b || length == 0)
        return kPduIncomplete;
    if (b[0] != kSTX)
        return kPduNoStx;
    // The guard comes before the parse because the first bytes of another protocol's frame could
    // be read as a format byte and header here. The search for a later PDU has to precede the
    // hold, or a good PDU behind the false start would wait as well.
    const bool looks = LooksLikeOtherFrame(b, length);
    // Such a start in front of a whole PDU is none itself: it is passed over.
    if (looks && WholePduFollows(b, length, transparent)) {
        g_LookAlikes.store(0);
        return kPduBad;
    }
    if (HoldLookAlike(looks))
        return kPduIncomplete;
    return ParseFrame(b, length, transparent, pdu);
}

} // namespace KorvalRStuff
