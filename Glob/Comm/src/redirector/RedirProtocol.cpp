/*
 * Wraps link fragments in frames of start byte, flags, link control, length, data, CRC and end
 * byte, and finds such frames in received bytes. CreateTg sends ASCII when a converter exists,
 * while the receiving side goes by each frame's own flags. CheckBuffer and ExtractTelegram both
 * use Check, which looks for the start byte, and ReadFrame, which verifies length and CRC. The
 * outcome is a telegram or a count of bytes to discard, where code 0 means that more input is
 * awaited. ASCII frames are decoded in the shared m_Work, so their data lasts only until the next
 * read.
 */
#include "Comm/RedirProtocol.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/RPCPacket.h"
#include "Util/ASCIIBinConv.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"

#include <array>
#include <cstring>
#include <new>

using namespace comm;

namespace {

// Each format flag is stored as three equal bits and read by majority, so one flipped bit does no
// harm: 101 counts as set, 010 as clear.
constexpr unsigned char kAsciiBits = 0x07;
constexpr unsigned char kShortLenBits = 0x38;
constexpr unsigned char kFlagsFixed = 0x40;
constexpr uint32_t kHeaderLen = 8;
constexpr uint32_t kShortSpan = 5; // link control bytes and the length
constexpr uint32_t kLongSpan = 11; // and the packet header's first six bytes
constexpr uint32_t kBinBody = 7;   // link control, length and CRC bytes

// At least two of the three bits set.
bool Majority(unsigned bits) { return ((bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1)) >= 2; }

// The register after eight bit steps (reflected 0x8408) from each byte value.
constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = v;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0x8408 : r >> 1;
        // For v = 1 the steps give 0x8408, 0x4204, 0x2102, 0x1081, 0x8C48, 0x4624, 0x2312 and
        // finally 0x1189.
        t[v] = static_cast<uint16_t>(r);
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// Four characters carry three bytes, rounded up: 7 bytes need (28 + 2) / 3 = 10 characters.
uint32_t AsciiSize(uint32_t bin) { return (4 * bin + 2) / 3; }

void Discard(TgOrder& order, uint32_t bytes, uint32_t code)
{
    order.m_Order = TgOrder::Discard;
    order.m_Code = static_cast<int32_t>(code);
    order.m_Len = bytes;
}

// Bits 1 to 3 hold a sequence of 0 to 7; without the present bit there is none, given as -1.
int Seq(unsigned char b) { return (b & redir::kSeqPresentBit) ? (b >> 1) & 0x07 : -1; }

unsigned char SeqByte(int seq) { return seq < 0 ? 0 : static_cast<unsigned char>(redir::kSeqPresentBit | (seq & 0x07) << 1); }

} // namespace

namespace redir {

uint64_t MakeLinkHeader(bool firstFragment, int sendSeq, int ackSeq)
{
    // Bytes 0 to 2, 6 and 7 stay 0 here; CreateTg fills them in.
    uint64_t h = 0;
    SetCtxByte(h, 3, firstFragment ? kFirstFragmentBit : 0);
    SetCtxByte(h, 4, SeqByte(sendSeq));
    SetCtxByte(h, 5, SeqByte(ackSeq));
    return h;
}

int SendSeq(uint64_t header) { return Seq(CtxByte(header, 4)); }
int AckSeq(uint64_t header) { return Seq(CtxByte(header, 5)); }

} // namespace redir

struct CRedirProtocol::Frame {
    bool ascii = false;
    bool shortLen = true;
    bool lengthOk = false;
    uint32_t n = 0;
};

CRedirProtocol::CRedirProtocol(CPort* port) : CProtocol(port)
{
    if (!port)
        return;
    uint32_t flags = port->GetPropertyFlags();
    // If the converter cannot be made, m_pConv stays null and frames go out in binary, with flags
    // to match.
    if ((flags & CPort::kPropTcpLink) == 0 && (flags & CPort::kPropAsciiConversion) != 0)
        CreateASCIIConvObject();
}

CRedirProtocol::~CRedirProtocol() = default;

bool CRedirProtocol::CreateASCIIConvObject()
{
    try {
        m_pConv = std::make_unique<CCommASCIIBinConv>();
    } catch (const std::bad_alloc&) {
        LogMsgLn("CRedirProtocol::CreateASCIIConvObject - Failed to create ASCII conversion object!");
        return false;
    }
    return true;
}

uint16_t CRedirProtocol::NrOfFramingBytes()
{
    return static_cast<uint16_t>(m_pConv ? 4 + AsciiSize(kBinBody) : kBinFramingBytes);
}

uint32_t CRedirProtocol::OutputDataSize(uint32_t length)
{
    // The 64-bit sum keeps a length near the 32-bit limit from wrapping to a small size; the
    // result is capped instead. In ASCII, 10 data bytes need 4 + (4 * 17 + 2) / 3 = 27.
    uint64_t size = m_pConv ? 4 + (4 * (uint64_t{length} + kBinBody) + 2) / 3 : uint64_t{length} + kBinFramingBytes;
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint16_t CRedirProtocol::CalcCRC16(const unsigned char* data, uint32_t length)
{
    uint16_t r = 0;
    for (uint32_t i = 0; data && i < length; ++i)
        r = static_cast<uint16_t>((r >> 8) ^ kCrcTable[(r ^ data[i]) & 0xFF]);
    return r;
}

uint32_t CRedirProtocol::CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                                  unsigned char* out, uint32_t outSize, uint32_t& tgLength, uint64_t* context)
{
    tgLength = 0;
    const uint32_t n = requestLength;
    if (n > kMaxData || address != 0 || (!request && n > 0))
        return kErrParam;
    uint64_t own = 0;
    uint64_t& h = context ? *context : own;
    const bool shortLen = n <= 0xFF;
    SetCtxByte(h, 0, redir::kSTX);
    // A short binary frame gets 0x78, a short ASCII one 0x7F, a long binary one 0x40 and a long
    // ASCII one 0x47.
    SetCtxByte(h, 1, static_cast<unsigned char>(kFlagsFixed | (m_pConv ? kAsciiBits : 0) | (shortLen ? kShortLenBits : 0)));
    SetCtxByte(h, 2, 0);
    SetCtxByte(h, 6, static_cast<unsigned char>(n));
    // Up to 255 the length is written twice, and the receiver compares the copies. Above that it
    // is stored low byte first: 300 gives 0x2C, 0x01.
    SetCtxByte(h, 7, static_cast<unsigned char>(shortLen ? n : n >> 8));
    if (!out || outSize < OutputDataSize(n))
        return kErrParam;
    for (uint32_t i = 0; i < kHeaderLen; ++i)
        out[i] = CtxByte(h, static_cast<int>(i));
    if (n > 0)
        std::memcpy(out + kHeaderLen, request, n);
    // The CRC leaves out the first three bytes and is taken before the ASCII conversion, so a
    // receiver has to decode first. With 4 data bytes in binary it stands at 12 and 13 and the end
    // byte at 14, 15 bytes in all.
    uint16_t crc = CalcCRC16(out + 3, n + kShortSpan);
    out[kHeaderLen + n] = static_cast<unsigned char>(crc);
    out[kHeaderLen + n + 1] = static_cast<unsigned char>(crc >> 8);
    uint32_t end = n + 10;
    if (m_pConv) {
        // Start, flags and the zero byte stay binary, so that the receiver can read the format
        // before it decodes anything.
        int written = m_pConv->BinToASCII(out + 3, static_cast<int>(n + kBinBody), out + 3, static_cast<int>(outSize - 4));
        if (written <= 0)
            return kErrParam;
        end = 3 + static_cast<uint32_t>(written);
    }
    out[end] = redir::kETX;
    tgLength = end + 1;
    return 0;
}

bool CRedirProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    // A cheap hint that a full check is worth making, not proof of a frame: an end byte may also
    // occur within the data.
    return buffer && length > 0 && (buffer[length - 1] == redir::kETX || length >= kHeaderLen);
}

uint32_t CRedirProtocol::AsciiExtent(uint32_t n) const { return 3 + AsciiSize(n + kBinBody); }

// Reads the format flags and the length of the frame at `stx` into the work
// area; false while its header span has not all arrived.
bool CRedirProtocol::ReadHeader(const unsigned char* buffer, uint32_t stx, uint32_t count, Frame& frame)
{
    const unsigned char flags = buffer[stx + 1];
    frame.ascii = Majority(flags & kAsciiBits);
    frame.shortLen = Majority((flags & kShortLenBits) >> 3);
    const uint32_t span = frame.shortLen ? kShortSpan : kLongSpan;
    const uint32_t raw = frame.ascii ? AsciiSize(span) : span;
    // This asks for 8 bytes in short binary, 10 in short ASCII, 14 in long binary and 18 in long
    // ASCII.
    if (count - stx < 3 + raw)
        return false;
    std::memcpy(m_Work.data(), buffer + stx, 3 + raw);
    if (frame.ascii)
        CCommASCIIBinConv().ASCIIToBin(m_Work.data() + 3, static_cast<int>(raw), nullptr, 0);
    const unsigned char* w = m_Work.data();
    if (frame.shortLen) {
        frame.n = w[6];
        frame.lengthOk = w[7] == w[6];
    } else {
        // The frame carries one packet fragment: its 6-byte header's length
        // field counts the rest.
        frame.n = rpc::GetU16(w + 6);
        // The 64-bit sum cannot wrap: a packet length of 294 matches n = 300, while a huge one
        // from a damaged header matches nothing.
        frame.lengthOk = uint64_t{frame.n} == 6 + uint64_t{rpc::GetU32(w + 10)};
    }
    return true;
}

uint32_t CRedirProtocol::ReadFrame(const unsigned char* buffer, uint32_t stx, uint32_t count, TgOrder& order,
                                   uint64_t* context, const unsigned char** data)
{
    Frame f;
    // Returning 0 here leaves the order set by Check: drop what precedes the start byte and wait
    // for the rest.
    if (count - stx < kHeaderLen || !ReadHeader(buffer, stx, count, f))
        return 0;
    if (!f.lengthOk) {
        // Just the start byte and what precedes it go, since the true frame may begin right behind
        // it. With stx = 3, 4 bytes are dropped.
        Discard(order, stx + 1, kErrTgCorrupt);
        return 0;
    }
    // The extent ends with the CRC, so a frame is accepted before its end byte has arrived.
    const uint32_t extent = f.ascii ? AsciiExtent(f.n) : f.n + 10;
    if (count - stx < extent)
        return 0;
    const unsigned char* bin = buffer + stx;
    if (f.ascii) {
        if (extent > kWorkAreaSize) {
            LogMsgLn("CRedirProtocol::CheckBuffer - ASCII frame of %u bytes exceeds the work area (0x10006)", extent);
            Discard(order, stx + 1, kErrInternal);
            return kErrInternal;
        }
        std::memcpy(m_Work.data(), buffer + stx, extent);
        CCommASCIIBinConv().ASCIIToBin(m_Work.data() + 3, static_cast<int>(extent - 3), nullptr, 0);
        bin = m_Work.data();
    }
    const uint16_t crc = rpc::GetU16(bin + kHeaderLen + f.n);
    if (CalcCRC16(bin + 3, f.n + kShortSpan) != crc) {
        Discard(order, stx + 1, kErrTgCorrupt);
        return 0;
    }
    if (context)
        for (uint32_t i = 0; i < kHeaderLen; ++i)
            SetCtxByte(*context, static_cast<int>(i), bin[i]);
    uint32_t end = stx + extent;
    // An end byte already there is taken along; one that comes later is passed over by the next
    // search for a start byte.
    if (end < count && buffer[end] == redir::kETX)
        ++end;
    order.m_Order = TgOrder::Telegram;
    // Where CheckBuffer's caller finds the data: behind the 8 header bytes in a binary frame, at
    // the start byte in an ASCII one, whose decoded data is copied there.
    order.m_Code = static_cast<int32_t>(f.ascii ? stx : stx + kHeaderLen);
    order.m_Len = f.n;
    order.m_TgLen = end;
    *data = bin + kHeaderLen;
    return 0;
}

uint32_t CRedirProtocol::Check(const unsigned char* buffer, uint32_t count, TgOrder& order, uint64_t* context,
                               const unsigned char** data)
{
    order = TgOrder{};
    *data = nullptr;
    if (context)
        *context = 0;
    count &= 0x7FFFFFFFu;
    const void* p = buffer ? std::memchr(buffer, redir::kSTX, count) : nullptr;
    if (!p) {
        Discard(order, count, kErrTgNoStart);
        return 0;
    }
    const auto stx = static_cast<uint32_t>(static_cast<const unsigned char*>(p) - buffer);
    Discard(order, stx, 0);
    return ReadFrame(buffer, stx, count, order, context, data);
}

uint32_t CRedirProtocol::CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                     uint64_t* context)
{
    const unsigned char* data = nullptr;
    uint32_t rc = Check(buffer, length, order, context, &data);
    // An ASCII frame's data was decoded in the work area; the job takes it
    // from its receive buffer at the frame's start.
    if (order.m_Order == TgOrder::Telegram && order.m_Len > 0) {
        unsigned char* at = const_cast<unsigned char*>(buffer) + order.m_Code;
        if (data != at)
            std::memcpy(at, data, order.m_Len);
    }
    return rc;
}

uint32_t CRedirProtocol::ExtractTelegram(CGlbMem& rx, bool& got, uint64_t& header, std::unique_ptr<CGlbMem>& data)
{
    got = false;
    data.reset();
    header = 0;
    if (rx.GetSize() == 0)
        return 0;
    TgOrder order;
    const unsigned char* bytes = nullptr;
    const uint32_t count = rx.GetSize() > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(rx.GetSize());
    uint32_t rc = Check(rx.GetPtr(), count, order, &header, &bytes);
    if (order.m_Order == TgOrder::Discard) {
        // After an error the caller can call again, as the remaining bytes may hold a good frame.
        // Each error drops at least one byte unless the work area was too small for nothing but
        // the frame's start.
        rx.DeleteHead(order.m_Len);
        return rc ? rc : static_cast<uint32_t>(order.m_Code);
    }
    if (order.m_Order != TgOrder::Telegram)
        return rc;
    if (order.m_Len > 0) {
        auto d = std::make_unique<CGlbMem>();
        // The bytes lie in rx or m_Work, so they are copied before the head is deleted. If memory
        // runs out, rx still holds the frame.
        if (!d->AddTail(bytes, order.m_Len)) {
            LogMsgLn("CRedirProtocol::ExtractTelegram - no memory for %u data bytes (0x101)", order.m_Len);
            header = 0;
            return kErrNoMemory;
        }
        data = std::move(d);
    }
    got = true;
    rx.DeleteHead(order.m_TgLen);
    return 0;
}
