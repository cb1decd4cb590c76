#pragma once
// The telegram layer of the Telquist fault recorders: the R410 (ids 16 and
// 17) and the R4x0 family (id 18). A telegram is STX, the payload, a check
// field and ETX: id 16 carries a CRC-16/KERMIT as four hexadecimal digits
// (least significant nibble first), ids 17 and 18 one sum character.
//
// The option word is the low 32 bits of the job's user value: bit 0 append
// the check field, bit 1 lenient receive, bit 2 length-prefixed data frames,
// bit 3 one try only (read by the connections' job, not by the protocol),
// bit 4 counted data frames; bits 16-19 take the receive status of the last
// check, bit 20 says that the check dropped a frame since the last reply.
// Bits 2 and 4 act only together with bit 1.
#include "Comm/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TelquistInternas {

inline constexpr unsigned char kSTX = 0x02;
inline constexpr unsigned char kETX = 0x03;
inline constexpr unsigned char kACK = 0x06;
inline constexpr unsigned char kNAK = 0x15;

inline constexpr uint64_t kOptCheckField = 1;
inline constexpr uint64_t kOptLenient = 2;
inline constexpr uint64_t kOptPrefixed = 4;
inline constexpr uint64_t kOptSingleTry = 8;
// A frame that opens with 'a' ends where the four-digit data count at 8
// from its STX puts the end, not at an earlier ETX whose check fits.
inline constexpr uint64_t kOptCounted = 16;
inline constexpr int kStatusShift = 16;
inline constexpr uint64_t kStatusMask = uint64_t{0xF} << kStatusShift;
// Set by the check when it drops a bad frame, cleared by the next reply (and
// by CreateTg). Meanwhile the dropped frame's rest may still come: a start
// whose head cannot be a reply's is passed over.
inline constexpr uint64_t kFrameDropped = uint64_t{1} << 20;

// Receive status of CheckBuffer (bits 16-19 of the option word).
enum RcvStatus : uint8_t {
    Rs_NAK = 1,
    Rs_ACK = 2,
    Rs_Busy = 3,
    Rs_F = 4,
    Rs_N = 5,
    Rs_X = 6,
    Rs_Telegram = 7,
    Rs_Error = 8,
    Rs_NoSTX = 9,
    Rs_Incomplete = 10,
};

inline uint8_t StatusOf(uint64_t option) { return static_cast<uint8_t>((option & kStatusMask) >> kStatusShift); }

// The delay before a request is repeated to a busy device.
inline constexpr uint32_t kBusyDelayMs = 15000;

// The check field of `payload` for protocol id `id`: 4 characters for id
// 16, 1 for ids 17 and 18; false for another id.
bool MakeCheckField(int id, const unsigned char* payload, uint32_t length, unsigned char* out, uint32_t& outLength);
// The sum character of ids 17 and 18.
unsigned char SumChar(const unsigned char* payload, uint32_t length);

// The 8-digit command code of the R410 (a machine setting); nullopt when it
// is not set or not 8 decimal digits.
std::optional<std::string> CommandCode();
inline constexpr const char* kSettingsKey = "SOFTWARE\\Valdrin\\Zel\\Comm\\Telquist";
inline constexpr const char* kCommandCodeValue = "CommandCode";

class CTelquistProtocol : public CProtocol {
public:
    CTelquistProtocol(CPort* port, int protocolId);

    uint16_t NrOfFramingBytes() override;
    uint16_t MaxNrRetries() override { return 4; }
    uint32_t OutputDataSize(uint32_t length) override { return length; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order, uint64_t* option) override;
    // A counted data frame that has not ended when the line falls idle is
    // a format error (0x110004, retried), dropped with all behind it.
    void CheckIdleBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order, uint64_t* option) override;
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength, unsigned char* out,
                      uint32_t outSize, uint32_t& tgLength, uint64_t* option) override;
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t option) override;
    // The next STX after the first byte whose head may be a reply's.
    uint32_t NextFrameStart(const unsigned char* buffer, uint32_t length) override;
    bool MatchesDeviceClass(uint32_t mask) override { return (mask & 0x10) != 0; }
    void GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort* port, bool& more, uint32_t& delayMs, int reserved1,
                   void* reserved2) override;

    int Id() const { return m_Id; }

private:
    // The length of the check field on the line.
    uint32_t CheckLength() const { return m_Id == 16 ? 4 : 1; }
    bool CheckFieldRight(const unsigned char* payload, uint32_t length, const unsigned char* field) const;
    // Looks at a frame of STX, one byte, ETX; true when it ends the check.
    bool ShortReply(unsigned char byte, TgOrder& order, uint8_t& status) const;
    // The frame at STX `i` by the data count of `digits` hexadecimal digits
    // at 8 from the STX; `payload` takes its payload length. NoHead: the
    // head's characters so far are not those of a data reply.
    enum class Counted { None, NoHead, Incomplete, Telegram, BadCheck, NoETX };
    Counted CountedFrame(const unsigned char* b, uint32_t n, uint32_t i, uint32_t digits, uint32_t& payload) const;
    // Whether the bytes from the STX `i` may begin a reply, as far as they
    // came: a short reply, or a letter and the address; a data reply ('a')
    // also its telegram number and `countDigits` count digits. `dataOnly`:
    // a data or a short reply only. Any STX may begin an R4x0 telegram.
    bool HeadFits(const unsigned char* b, uint32_t n, uint32_t i, uint32_t countDigits, bool dataOnly) const;
    // CheckBuffer; `idle`: the line fell idle, so a counted frame that has
    // not ended yet will not.
    uint32_t Check(const unsigned char* b, uint32_t n, TgOrder& order, uint64_t* option, bool idle);

    int m_Id;
};

} // namespace TelquistInternas
