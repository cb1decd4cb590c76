/*
 * Builds and recognises the framed PDUs of a concentrator link. The builders fill a PduHeader and
 * hand it to FramePDU, which lays header characters and data behind an STX and lets CreateTg
 * finish the frame in the same buffer. In the other direction CheckBuffer looks at the front of
 * the receive buffer and answers with an order either to drop bytes or to take one telegram.
 * Packet mode, fixed at construction together with the segment size, decides in both directions
 * whether a CRC and ETX are used.
 */
#include "Comm/HUBRAProtocol.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/TAPIPort.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"

#include <algorithm>
#include <cstring>

using namespace comm;
using namespace HUBRAStuff;

namespace {

// The attachment kind of a request, from the user flags.
uint8_t AttachmentOf(uint64_t userFlags) { return static_cast<uint8_t>(CtxByte(userFlags, 3) & 0xF); }

} // namespace

CHUBRAProtocol::CHUBRAProtocol(CPort* port) : CProtocol(port)
{
    // The cast gives null for a null port as well as for one that is no modem, so both fall
    // through to the defaults. An ISDN connection is tested first and wins over the TCP property.
    auto* modem = dynamic_cast<CTAPIPort*>(port);
    if (modem && modem->ConnectedToISDN()) {
        m_PacketMode = true;
        m_SegmentSize = kSegmentISDN;
    } else if (port && (port->GetPropertyFlags() & CPort::kPropTcpLink)) {
        m_PacketMode = true;
        m_SegmentSize = kSegmentPacket;
    }
}

CHUBRAProtocol::CHUBRAProtocol(bool packetMode, uint16_t segmentSize)
    : CProtocol(nullptr), m_PacketMode(packetMode), m_SegmentSize(segmentSize == 0 ? kSegmentNormal : segmentSize)
{
}

bool CHUBRAProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    if (!buffer || length == 0)
        return false;
    // Only a cheap hint that a full check may pay off: data bytes may equal ETX, and a buffer long
    // enough for a header may still lack its data.
    return buffer[length - 1] == kETX || length >= 1 + kHeaderChars;
}

uint32_t CHUBRAProtocol::CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                     uint64_t* context)
{
    order = TgOrder{};
    // Discard is preset, so each early return below drops m_Len bytes, and only a frame that
    // passes every test turns the order into a telegram.
    order.m_Order = TgOrder::Discard;
    const unsigned char* stx = length > 0 ? static_cast<const unsigned char*>(std::memchr(buffer, kSTX, length))
                                          : nullptr;
    if (!stx || stx != buffer) {
        order.m_Len = stx ? static_cast<uint32_t>(stx - buffer) : length;
        return 0;
    }
    if (length < 1 + kHeaderChars)
        return 0;
    PduHeader header;
    if (!ASCIIToHeader(reinterpret_cast<const char*>(buffer + 1), header)) {
        // Dropping just the STX, not the whole frame, lets the next call search for another STX
        // inside the bytes that followed it.
        order.m_Len = 1;
        order.m_Code = static_cast<int32_t>(kErrTgCorrupt);
        return 0;
    }
    // The received attachment kind goes into the high half of context byte 3 while the low half
    // stays: 0x02 with attachment 3 becomes 0x32. This happens before the frame is complete, so it
    // may be repeated for the same header.
    if (context)
        SetCtxByte(*context, 3, static_cast<uint8_t>((CtxByte(*context, 3) & 0x0F) | header.attachment << 4));
    const uint64_t frame = uint64_t{kHeaderChars} + header.dataLength + NrOfFramingBytes();
    if (length < frame)
        return 0;
    if (!m_PacketMode) {
        // The CRC runs over header and data without the STX. The 6 bytes taken off are STX, four
        // CRC characters and ETX.
        const uint32_t covered = static_cast<uint32_t>(frame - 6);
        uint16_t sent = 0;
        if (!ConvASCIIToCRC(reinterpret_cast<const char*>(buffer + 1 + covered), sent) ||
            sent != CalcCRC(buffer + 1, covered)) {
            order.m_Len = 1;
            order.m_Code = static_cast<int32_t>(kErrTgCorrupt);
            return 0;
        }
    }
    order.m_Order = TgOrder::Telegram;
    order.m_Code = 1;
    order.m_Len = static_cast<uint32_t>(frame - NrOfFramingBytes());
    order.m_TgLen = static_cast<uint32_t>(frame);
    return 0;
}

uint32_t CHUBRAProtocol::CreateTg(int, const unsigned char* request, uint32_t requestLength, unsigned char* out,
                                  uint32_t outSize, uint32_t& tgLength, uint64_t*)
{
    tgLength = 0;
    if (!out || uint64_t{outSize} < uint64_t{requestLength} + NrOfFramingBytes() || (!request && requestLength)) {
        LogMsgLn("CHUBRAProtocol::CreateTg - Not enough memory");
        return kErrParam;
    }
    out[0] = kSTX;
    // Source and target may overlap, as FramePDU passes a request that already lies at out + 1;
    // hence memmove.
    if (requestLength)
        std::memmove(out + 1, request, requestLength);
    uint32_t end = 1 + requestLength;
    if (!m_PacketMode) {
        ConvCRCToASCII(CalcCRC(out + 1, requestLength), reinterpret_cast<char*>(out + end));
        out[end + 4] = kETX;
        end += 5;
    }
    tgLength = end;
    return 0;
}

uint32_t CHUBRAProtocol::FramePDU(const PduHeader& header, const unsigned char* data, uint32_t length, CGlbMem& pdu)
{
    const uint32_t body = kHeaderChars + length;
    if (!pdu.SetSize(body + NrOfFramingBytes()))
        return kErrNoMemory;
    unsigned char* p = pdu.GetPtr();
    if (!HeaderToASCII(header, reinterpret_cast<char*>(p + 1)))
        return kErrParam;
    if (length)
        std::memcpy(p + 1 + kHeaderChars, data, length);
    // The header and data already lie behind the STX: framing in place.
    uint32_t tgLength = 0;
    uint32_t rc = CreateTg(0, p + 1, body, p, pdu.GetSize(), tgLength, nullptr);
    if (rc == 0)
        pdu.SetSize(tgLength);
    return rc;
}

uint32_t CHUBRAProtocol::CreateDataPDU(uint8_t type, uint16_t transactionId, const CGlbMem& request,
                                       uint16_t segment, uint64_t userFlags, CGlbMem& pdu, bool& last)
{
    last = false;
    const uint64_t begin = uint64_t{segment > 0 ? segment - 1u : 0u} * m_SegmentSize;
    const uint64_t size = request.GetSize();
    // Segments count from 1. With a segment size of 1000, a request of 2500 bytes has segment 3 at
    // 2000 with 500 bytes, marked last, and segment 4 is refused. An empty request still yields
    // segment 1 with no data, also marked last.
    if (segment == 0 || begin > size || (begin == size && size != 0))
        return kErrParam;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(m_SegmentSize, size - begin));
    last = begin + count >= size;
    PduHeader header;
    header.type = type;
    header.attachment = AttachmentOf(userFlags);
    header.transactionId = transactionId;
    header.segment = segment;
    header.totalLength = static_cast<uint32_t>(size);
    header.dataLength = count;
    return FramePDU(header, request.GetPtr() + begin, count, pdu);
}

uint32_t CHUBRAProtocol::CreateCancelPDU(uint16_t transactionId, uint64_t userFlags, CGlbMem& pdu)
{
    PduHeader header;
    header.type = Hb_Cancel;
    header.attachment = AttachmentOf(userFlags);
    header.transactionId = transactionId;
    return FramePDU(header, nullptr, 0, pdu);
}

uint32_t CHUBRAProtocol::CreateACKPDU(uint16_t transactionId, uint16_t ackedSegment, uint16_t inOrder,
                                      uint64_t userFlags, CGlbMem& pdu)
{
    PduHeader header;
    header.type = Hb_ACK;
    header.attachment = AttachmentOf(userFlags);
    header.transactionId = transactionId;
    header.ackedSegment = ackedSegment;
    // An acknowledgement reuses the segment field for the in-order value, next to the one segment
    // it acknowledges.
    header.segment = inOrder;
    return FramePDU(header, nullptr, 0, pdu);
}
