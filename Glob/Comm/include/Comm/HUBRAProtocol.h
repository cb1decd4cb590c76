#pragma once
// The telegram layer of the HUBRA data concentrator: STX, a 30-character
// hexadecimal PDU header, the PDU data, in normal mode a CRC-16/KERMIT as 4
// hexadecimal characters (least significant nibble first) and ETX. In
// packet mode (a link that keeps frames whole) the CRC and ETX are left out.
//
// Telegram context (user flags): byte 0 bit 0 device job, bit 1 device
// reply, bit 2 6-bit text; bytes 1-2 the device type; byte 3 low nibble the
// attachment kind of the request, high nibble that of the received PDU.
#include "Comm/Protocol.h"
#include "Util/ASCIIBinConv.h"

#include <cstdint>
#include <memory>

class CGlbMem;

namespace HUBRAStuff {

enum PduType : uint8_t {
    Hb_ACK = 1,
    Hb_Data = 2,
    Hb_DeviceTgReq = 3,
    Hb_Data2 = 4,
    Hb_Cancel = 5,
    Hb_Alive = 6,
};

inline constexpr unsigned char kSTX = 0x02;
inline constexpr unsigned char kETX = 0x03;
inline constexpr uint32_t kHeaderChars = 30;
inline constexpr uint32_t kJobHeaderBytes = 8;
inline constexpr uint32_t kJobHeaderChars = 16;
// Attachment kind: a file travels with the request or the reply.
inline constexpr uint8_t kAttachFile = 3;

// User flags.
inline constexpr uint64_t kFlagDeviceJob = 1;
inline constexpr uint64_t kFlagDeviceReply = 2;
inline constexpr uint64_t kFlagText = 4;

struct PduHeader {
    uint8_t type = 0;
    uint8_t attachment = 0;
    uint16_t transactionId = 0;
    uint16_t ackedSegment = 0;
    uint16_t segment = 0;
    uint32_t totalLength = 0;
    uint32_t dataLength = 0;
};

// The job header in front of every request and reply (little-endian fields).
struct JobHeader {
    uint8_t textFlag = 0;
    uint8_t type = 0;
    uint16_t transactionId = 0;
    uint32_t length = 0;
};

// "0".."F"; a value above 15 is logged and gives "0".
char ConvNibbleToASCII(unsigned value);
// The value of a hexadecimal digit of either case; false (and 0) otherwise.
bool ConvASCIIToNibble(char c, unsigned& value);
// Most significant digit first; `digits` characters (2, 4 or 8).
void ConvToHex(uint32_t value, int digits, char* out);
bool ConvFromHex(const char* text, int digits, uint32_t& value);
// The CRC as 4 characters, least significant nibble first.
void ConvCRCToASCII(uint16_t crc, char out[4]);
bool ConvASCIIToCRC(const char in[4], uint16_t& crc);
// CRC-16/KERMIT.
uint16_t CalcCRC(const unsigned char* data, uint32_t length);

// 30 characters; false (nothing written) for a type or attachment above 15.
bool HeaderToASCII(const PduHeader& header, char out[kHeaderChars]);
bool ASCIIToHeader(const char in[kHeaderChars], PduHeader& header);
// 8 bytes to 16 characters (each byte high nibble first) and back.
void JobHeaderToASCII(const unsigned char in[kJobHeaderBytes], char out[kJobHeaderChars]);
bool ASCIIToJobHeader(const char in[kJobHeaderChars], unsigned char out[kJobHeaderBytes]);
void PackJobHeader(const JobHeader& header, unsigned char out[kJobHeaderBytes]);
JobHeader UnpackJobHeader(const unsigned char in[kJobHeaderBytes]);

// The 6-bit text form of the concentrator: as the common form, but the
// lead character holds the first byte's top bits in bits 1-0 and the
// third byte's in bits 5-4.
class CHb16ASCIIBinConv : public CCommASCIIBinConv {
public:
    int ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen) override;
    int BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen) override;

protected:
    std::unique_ptr<CASCIIBinConv> Copy(CASCIIBinConv* other) override;
};

} // namespace HUBRAStuff

class CHUBRAProtocol : public CProtocol {
public:
    static constexpr uint16_t kSegmentNormal = 1024;
    static constexpr uint16_t kSegmentISDN = 2040;
    static constexpr uint16_t kSegmentPacket = 32000;
    // Looks at the port once: an ISDN modem line or a packet port.
    explicit CHUBRAProtocol(CPort* port);
    // For tests and tools: the mode and segment size as given.
    CHUBRAProtocol(bool packetMode, uint16_t segmentSize);

    uint16_t NrOfFramingBytes() override { return m_PacketMode ? 1 : 6; }
    uint16_t MaxNrRetries() override { return 2; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context) override;

    bool PacketMode() const { return m_PacketMode; }
    uint16_t SegmentSize() const { return m_SegmentSize; }

    // Framed PDUs. 0, or 2 for a header that cannot be written, 0x101 for memory.
    // Segment `segment` (1-based) of `request`; `last` when it ends the request.
    uint32_t CreateDataPDU(uint8_t type, uint16_t transactionId, const CGlbMem& request, uint16_t segment,
                           uint64_t userFlags, CGlbMem& pdu, bool& last);
    uint32_t CreateCancelPDU(uint16_t transactionId, uint64_t userFlags, CGlbMem& pdu);
    uint32_t CreateACKPDU(uint16_t transactionId, uint16_t ackedSegment, uint16_t inOrder, uint64_t userFlags,
                          CGlbMem& pdu);

private:
    uint32_t FramePDU(const HUBRAStuff::PduHeader& header, const unsigned char* data, uint32_t length,
                      CGlbMem& pdu);

    bool m_PacketMode = false;
    uint16_t m_SegmentSize = kSegmentNormal;
};
