#pragma once
// The device's ASCII telegrams: STX, two hexadecimal address digits, the
// payload (type byte, second byte, n length digits, data), three decimal
// checksum digits and ETX. Ids 96 (n = 3), 97 and 112 (n = 4).
#include "Comm/Protocol.h"

#include <cstdint>

namespace comm::ascii {

// The parser's verdict on the bytes from an STX on.
enum TgState : int { TooShort = 1, Incomplete = 2, Bad = 3, Complete = 4 };

struct ParsedTg {
    TgState state = Bad;
    bool checksumError = false;
    uint8_t address = 0;
    uint32_t headerLen = 0;
    uint32_t payloadLen = 0;
    uint32_t trailerLen = 0;
    uint8_t type = 0;
    uint32_t Length() const { return headerLen + payloadLen + trailerLen; }
};

// Parses the `length` bytes at `tg` (from an STX on) with `nDigits` length
// digits.
ParsedTg ChkTgIntern(const unsigned char* tg, uint32_t length, uint16_t nDigits);

// Digit conversions; the "to value" forms give -1 for a character that is
// not a digit of their base.
char DigitToChar(int value);
char HexDigitToChar(int value);
int CharToDigit(unsigned char c);
int CharToHexDigit(unsigned char c);

// Whether `order` (of CheckBuffer) stands for a whole telegram of the peer.
bool IsWholeTelegram(const TgOrder& order);
// The answering device's address of a whole or busy telegram (-1: none).
int AnswerAddress(const TgOrder& order, uint64_t context);
// The next STX after the first byte (`length`: none).
uint32_t NextFrameStart(const unsigned char* buffer, uint32_t length);

} // namespace comm::ascii

// Id 96: three length digits.
class CKorQASCIIProtocol : public CProtocol {
public:
    static constexpr uint16_t kDefaultRetries = 2;
    static constexpr uint32_t kDefaultBusyDelayMs = 100;

    explicit CKorQASCIIProtocol(CPort* port);
    CKorQASCIIProtocol(uint16_t maxRetries, uint32_t busyDelayMs);

    uint16_t NrOfFramingBytes() override { return 7; }
    uint16_t MaxNrRetries() override { return m_MaxRetries; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context) override;
    // Noise with an STX answers nothing; busy and corrupt telegrams do.
    bool IsAnswer(const TgOrder& order) override;
    // A whole answer's or a busy answer's address; a corrupt one names none.
    int AnswerAddress(const TgOrder& order, uint64_t context) override;
    // The next STX.
    uint32_t NextFrameStart(const unsigned char* buffer, uint32_t length) override;

protected:
    uint16_t m_MaxRetries = kDefaultRetries;
    uint32_t m_BusyDelayMs = kDefaultBusyDelayMs;
    uint16_t m_NrLenDigits = 3;
};

// Id 97: four length digits. The device answers its identification request
// "G00000" with "g" and data, and its momentary values request "E00000" with
// "e" and data: these resynchronise the line (kinds 0 and 1).
class CKorQASCIIExProtocol : public CKorQASCIIProtocol {
public:
    explicit CKorQASCIIExProtocol(CPort* port);
    CKorQASCIIExProtocol(uint16_t maxRetries, uint32_t busyDelayMs);

    int ResyncKinds() override;
    bool ResyncRequest(int kind, CGlbMem& request) override;
    uint32_t AnswerKindsOf(const unsigned char* request, uint32_t length) override;
    int AnswerKind(const unsigned char* payload, uint32_t length) override;
};

// Id 112: the telegram of id 97, for the sibling meter.
class CKorPASCIIProtocol : public CProtocol {
public:
    explicit CKorPASCIIProtocol(CPort* port);
    explicit CKorPASCIIProtocol(uint16_t maxRetries = CKorQASCIIProtocol::kDefaultRetries,
                                uint32_t busyDelayMs = CKorQASCIIProtocol::kDefaultBusyDelayMs);

    uint16_t NrOfFramingBytes() override { return 7; }
    uint16_t MaxNrRetries() override { return m_MaxRetries; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context) override;
    bool IsAnswer(const TgOrder& order) override;
    int AnswerAddress(const TgOrder& order, uint64_t context) override;
    uint32_t NextFrameStart(const unsigned char* buffer, uint32_t length) override;

private:
    uint16_t m_MaxRetries;
    uint32_t m_BusyDelayMs;
    uint16_t m_NrLenDigits = 4;
};
