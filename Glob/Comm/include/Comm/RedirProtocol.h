#pragma once
// The frames of a redirector link on ports other than TCP: STX, format
// flags, frame type, three link control bytes, a length, the data, a
// CRC-16 and ETX; in ASCII form the bytes from the link control bytes
// through the CRC travel in the six-bit form of CCommASCIIBinConv.
//
// Telegram context: the frame's eight header bytes (offsets 0..7), byte i
// being CtxByte(context, i). When sending, the caller sets bytes 3..5
// (MakeLinkHeader) and the protocol writes bytes 0, 1, 2, 6 and 7; when
// receiving, the protocol hands back the accepted frame's decoded header.
//
// One object serves one receive stream on one thread: CheckBuffer keeps the
// frame under test in a work area.
#include "Comm/Protocol.h"

#include <array>
#include <cstdint>
#include <memory>

class CASCIIBinConv;
class CGlbMem;

namespace redir {

inline constexpr unsigned char kSTX = 0x02;
inline constexpr unsigned char kETX = 0x03;
// Header byte 3 (link control A): bit 6, the data is an RPC packet's first fragment.
inline constexpr unsigned char kFirstFragmentBit = 0x40;
// Header byte 4 (link control B) and 5 (link control C): bit 0, a sequence
// number in bits 1..3 is present (a sequenced fragment; an acknowledgement).
inline constexpr unsigned char kSeqPresentBit = 0x01;
inline constexpr int kSeqCount = 6;

// Link control bytes 3..5 of a data frame of kind 0 as a context value;
// -1 for no send sequence (an acknowledgement frame) or no acknowledgement.
uint64_t MakeLinkHeader(bool firstFragment, int sendSeq, int ackSeq);
// What a received header says; -1 where the bit 0 of its byte is clear.
inline int FrameKind(uint64_t header) { return (CtxByte(header, 3) >> 2) & 0x0F; }
inline bool IsFirstFragment(uint64_t header) { return (CtxByte(header, 3) & kFirstFragmentBit) != 0; }
int SendSeq(uint64_t header);
int AckSeq(uint64_t header);

} // namespace redir

class CRedirProtocol : public CProtocol {
public:
    static constexpr uint32_t kMaxData = 64999;
    static constexpr uint32_t kWorkAreaSize = 2048;
    static constexpr uint32_t kBinFramingBytes = 11;

    // ASCII frames on a port that needs ASCII conversion and is not a TCP
    // port; binary frames otherwise (also without a port).
    explicit CRedirProtocol(CPort* port);
    ~CRedirProtocol() override;

    // Makes the converter (the frames are ASCII from then on); false, logged,
    // when it cannot be made.
    bool CreateASCIIConvObject();
    bool IsASCII() const { return m_pConv != nullptr; }

    uint16_t NrOfFramingBytes() override;
    uint16_t MaxNrRetries() override { return 2; }
    uint32_t OutputDataSize(uint32_t length) override;
    // `address` is the frame type (0); 0, or 2 for more than 64999 bytes,
    // another type, too small an `out` or a failed conversion.
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;
    // Looks for one frame at the start of `buffer`. Telegram: m_Code the data
    // offset, m_Len the data length, m_TgLen the bytes to take off the head
    // (leading bytes, frame and its ETX). Discard: m_Len bytes, m_Code 0,
    // 0x10012 (no STX) or 0x10013 (bad frame). An ASCII frame's data is
    // decoded into `buffer` at its STX, so `buffer` must be writable then.
    // Returns 0, or 0x10006 for an ASCII frame longer than the work area,
    // which is to be discarded through its STX (the order says so).
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context) override;

    // Takes at most one frame off the head of `rx`. `got` tells whether a
    // frame was taken; its header goes to `header` and its data, if any, to
    // `data` (null for a frame without data). Returns 0, the discard code of
    // CheckBuffer (0x10012, 0x10013) when bytes were dropped, 0x10006 for an
    // over-long ASCII frame (dropped through its STX), or 0x101 (nothing
    // taken) when the data cannot be stored. Call again while `got` is set
    // or `rx` became shorter.
    uint32_t ExtractTelegram(CGlbMem& rx, bool& got, uint64_t& header, std::unique_ptr<CGlbMem>& data);

    // CRC-16/KERMIT: reflected 0x8408, initial 0, no final inversion.
    static uint16_t CalcCRC16(const unsigned char* data, uint32_t length);

private:
    struct Frame;
    // CheckBuffer without writing to `buffer`: a telegram's decoded data is
    // at `*data` (in `buffer` or, for an ASCII frame, in the work area).
    uint32_t Check(const unsigned char* buffer, uint32_t count, TgOrder& order, uint64_t* context,
                   const unsigned char** data);
    uint32_t ReadFrame(const unsigned char* buffer, uint32_t stx, uint32_t count, TgOrder& order,
                       uint64_t* context, const unsigned char** data);
    bool ReadHeader(const unsigned char* buffer, uint32_t stx, uint32_t count, Frame& frame);
    uint32_t AsciiExtent(uint32_t n) const;

    std::unique_ptr<CASCIIBinConv> m_pConv;
    std::array<unsigned char, kWorkAreaSize> m_Work{};
};
