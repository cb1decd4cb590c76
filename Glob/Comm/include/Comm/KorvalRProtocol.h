#pragma once
// The telegram layer of the KorvalR recorder: STX, a format byte (0x00
// plain, 0x7F 6-bit text), a 12-byte header, data, a CRC-16/KERMIT (2 bytes
// least significant first, or 3 text characters) and ETX. On a transparent
// link (a packet port) the CRC and ETX are left out. Segment 0 of a request
// or reply carries a 36-byte file-info block and an optional file name in
// front of its data.
//
// The KorvalR job builds and parses its PDUs with the functions here; the
// protocol object gives only its settings and the clock telegram.
#include "Comm/Protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KorvalRStuff {

enum PduType : uint8_t {
    Kr_ACK = 1,
    Kr_Data = 2,
    Kr_Abort = 3,
    Kr_Refuse = 4,
};

inline constexpr unsigned char kSTX = 0x02;
inline constexpr unsigned char kETX = 0x03;
inline constexpr unsigned char kFormatPlain = 0x00;
inline constexpr unsigned char kFormatText = 0x7F;
inline constexpr uint32_t kHeaderBytes = 12;
inline constexpr uint32_t kHeaderChars = 16;
inline constexpr uint32_t kFileInfoBytes = 36;
inline constexpr uint32_t kBlockBytes = 24;
// The most data a PDU may declare on a non-transparent link.
inline constexpr uint32_t kMaxLineData = 2101;
inline constexpr uint16_t kSyncChannel = 0x8000;
// The buffer of the clock telegram.
inline constexpr uint32_t kSyncTgMax = 256;

// Parser statuses.
inline constexpr uint32_t kPduIncomplete = 900;
inline constexpr uint32_t kPduBad = 901;
inline constexpr uint32_t kPduNoStx = 902;
inline constexpr uint32_t kPduMemory = 903;
// Look-alike frames answered "incomplete" before they count as bad.
inline constexpr int kLookAlikeMax = 20;

struct PduHeader {
    uint16_t channel = 0;
    uint8_t type = 0;
    uint8_t flag = 0;
    uint16_t transactionId = 0;
    uint16_t ackedSegment = 0;
    // Data: segment number; ACK: in-order count; abort: the code.
    uint16_t segment = 0;
    uint16_t dataLength = 0;
};

struct FileInfo {
    uint32_t totalLength = 0;
    uint32_t reserved = 0;
    // With its terminating zero; 0: no name.
    uint16_t nameLength = 0;
    uint16_t segmentLength = 0;
    unsigned char block[kBlockBytes] = {};
};

struct ParsedPdu {
    uint32_t consumed = 0;
    PduHeader header;
    bool text = false;
    // Segment 0 of a data PDU.
    bool hasFileInfo = false;
    FileInfo info;
    std::string name;
    // The segment's data (behind the file-info block and name).
    std::vector<unsigned char> data;
};

void PackHeader(const PduHeader& header, unsigned char out[kHeaderBytes]);
PduHeader UnpackHeader(const unsigned char in[kHeaderBytes]);
void PackFileInfo(const FileInfo& info, unsigned char out[kFileInfoBytes]);
FileInfo UnpackFileInfo(const unsigned char in[kFileInfoBytes]);

// CRC-16/KERMIT.
uint16_t CalcCRC(const unsigned char* data, uint32_t length);
// The characters `bytes` bytes become in 6-bit text: ceil(4n / 3).
uint32_t TextSize(uint32_t bytes);
// Packs `n` bytes into 6-bit text (common form); the number of characters.
uint32_t PackText(const unsigned char* bin, uint32_t n, unsigned char* out);
// Unpacks `chars` characters into floor(3t / 4) bytes; false for a
// character outside 0x40..0x7F.
bool UnpackText(const unsigned char* text, uint32_t chars, unsigned char* out);

// The bytes a builder needs for `dataBytes` of data (framing, header, CRC).
uint32_t PduBufferSize(uint32_t dataBytes, bool text);

// Builders: the PDU's length, 0 (nothing written) when `size` is too small.
uint32_t BuildACK(bool text, uint16_t channel, uint16_t transactionId, uint16_t ackedSegment, uint16_t inOrder,
                  unsigned char* out, uint32_t size);
uint32_t BuildDataSegment(bool transparent, bool text, uint16_t channel, uint16_t transactionId, bool last,
                          uint16_t segment, const unsigned char* data, uint32_t length, unsigned char* out,
                          uint32_t size);
// Segment 0: the file-info block (total, name, request block), the name
// (none: null or empty) and the segment's data; the last flag is set when
// the segment's data is the whole total.
uint32_t BuildFirstSegment(bool transparent, bool text, uint16_t channel, uint16_t transactionId, uint32_t total,
                           const char* name, const unsigned char block[kBlockBytes], const unsigned char* data,
                           uint32_t length, unsigned char* out, uint32_t size);
uint32_t BuildAbort(bool transparent, bool text, uint16_t channel, uint16_t transactionId, uint16_t code,
                    unsigned char* out, uint32_t size);
uint32_t BuildRefusal(bool transparent, bool text, uint16_t channel, uint16_t transactionId, uint16_t value,
                      unsigned char* out, uint32_t size);

// One PDU from the start of `buffer`: 0 and the PDU, or 900..903. A start
// that looks like another protocol's frame is waited on a while, but is bad
// (901) at once when a whole PDU follows it.
uint32_t ParsePDU(const unsigned char* buffer, uint32_t length, bool transparent, ParsedPdu& pdu);
// Sets the process-wide look-alike counter back to 0.
void ResetLookAlikeGuard();

} // namespace KorvalRStuff

class CKorvalRProtocol : public CProtocol {
public:
    static constexpr uint32_t kSegmentTransparent = 2000;
    static constexpr uint32_t kSegmentLine = 1000;
    static constexpr uint32_t kDeviceClassBit = 64;

    // Takes the mode from the port's property flags.
    explicit CKorvalRProtocol(CPort* port);
    // For tests and tools: the mode as given.
    CKorvalRProtocol(bool transparent, bool text);

    uint16_t NrOfFramingBytes() override;
    uint16_t MaxNrRetries() override { return m_Transparent ? 0 : 2; }
    uint32_t OutputDataSize(uint32_t length) override;
    // Not used with this protocol: logged, end verdict 0x103.
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order, uint64_t* context) override;
    // Not used with this protocol: logged, no telegram.
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength, unsigned char* out,
                      uint32_t outSize, uint32_t& tgLength, uint64_t* context) override;
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context) override;
    bool MatchesDeviceClass(uint32_t mask) override { return (mask & kDeviceClassBit) != 0; }
    // The set-time telegram for the next whole second of local time; none
    // (`more` set) in second 59.
    void GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort* port, bool& more, uint32_t& delayMs, int reserved1,
                   void* reserved2) override;

    bool Transparent() const { return m_Transparent; }
    bool TextForm() const { return m_Text; }
    uint32_t SegmentSize() const { return m_Transparent ? kSegmentTransparent : kSegmentLine; }

private:
    bool m_Transparent = false;
    bool m_Text = false;
};
