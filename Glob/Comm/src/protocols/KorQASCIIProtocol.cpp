/*
 * Frames and parses ASCII telegrams made of STX, two hex address digits, the payload, three
 * decimal checksum digits and ETX. The payload starts with a type, a sub-type and a fixed number
 * of length digits, and that number is what the shared functions in comm::ascii take as n.
 * CheckBuffer finds a frame, has ChkTgIntern parse it and turns the outcome into a TgOrder;
 * CreateTg builds a frame and runs it through the same parser. The address travels from
 * CheckBuffer to AnswerAddress in the context, so both must see the same one. The protocol classes
 * add their settings and forward to these functions.
 */
#include "Comm/KorQASCIIProtocol.h"

#include "Comm/CommResults.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"

#include <algorithm>
#include <cstring>

namespace comm::ascii {

namespace {

constexpr unsigned char kSTX = 0x02;
constexpr unsigned char kETX = 0x03;
constexpr unsigned char kBusy = 'b';
// STX, two address digits, three checksum digits and ETX.
constexpr uint32_t kFramingBytes = 7;

// Sum of the bytes modulo 256.
unsigned Checksum(const unsigned char* p, uint32_t n)
{
    unsigned sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += p[i];
    return sum & 0xFF;
}

// Writes `value` into `count` digits of `base` from the right.
void WriteDigits(unsigned char* out, int count, int value, int base)
{
    // Pads with leading zeros and drops digits that do not fit: 7 in three decimal digits becomes
    // "007", 1234 becomes "234".
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(base == 16 ? HexDigitToChar(value % base) : DigitToChar(value % base));
        value /= base;
    }
}

} // namespace

// Out of range gives the character with code 0, not the digit '0'.
char DigitToChar(int value) { return value >= 0 && value <= 9 ? static_cast<char>('0' + value) : 0; }

char HexDigitToChar(int value)
{
    if (value >= 0 && value <= 9)
        return static_cast<char>('0' + value);
    if (value >= 10 && value <= 15)
        return static_cast<char>('A' + value - 10);
    LogMsgLn("CASCIIProt::HexDigitToChar - Illegal Digit");
    return 0;
}

int CharToDigit(unsigned char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int CharToHexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Expects tg to point at the STX. The early returns that set no state leave p with its initial
// one, which CheckBuffer must be able to tell from Complete.
ParsedTg ChkTgIntern(const unsigned char* tg, uint32_t length, uint16_t n)
{
    ParsedTg p;
    // The shortest frame has no data: STX, two address digits, type, sub-type, n length digits,
    // three checksum digits and ETX, which makes n + 9 bytes.
    if (!tg || length < n + 9u) {
        p.state = TooShort;
        return p;
    }
    if (tg[0] != kSTX)
        return p;
    int hi = CharToHexDigit(tg[1]);
    int lo = CharToHexDigit(tg[2]);
    if (hi < 0 || lo < 0)
        return p;
    p.address = static_cast<uint8_t>(hi * 16 + lo);
    p.type = tg[3];
    p.headerLen = 3;
    uint32_t dataLen = 0;
    for (uint16_t i = 0; i < n; ++i) {
        int d = CharToDigit(tg[5 + i]);
        if (d < 0)
            return p;
        dataLen = dataLen * 10 + static_cast<uint32_t>(d);
    }
    // Offset of the checksum. With n = 4 and length digits "0010" it is 5 + 4 + 10 = 19.
    uint32_t c = 5u + n + dataLen;
    if (length < c + 3) {
        p.state = Incomplete;
        return p;
    }
    // The lengths are set before the checksum is compared, because CheckBuffer also asks a corrupt
    // frame for its Length() to step over it.
    p.payloadLen = n + dataLen + 2;
    p.trailerLen = 3;
    unsigned char digits[3];
    // The sum runs from the address to the last data byte, without the STX. For address 0 and
    // payload "G00000" it is 7 * 48 + 71 = 407, modulo 256 is 151, so the digits are "151".
    WriteDigits(digits, 3, static_cast<int>(Checksum(tg + 1, c - 1)), 10);
    for (int i = 0; i < 3; ++i) {
        unsigned char got = tg[c + i];
        // A blank is accepted in place of a zero, so a sum of 7 may arrive as "007" or as two
        // blanks and a 7.
        if (got == digits[i] || (got == ' ' && digits[i] == '0'))
            continue;
        p.checksumError = true;
        return p;
    }
    // The byte after the checksum must have arrived before the frame counts as complete. If it is
    // not ETX the frame is still accepted, but that byte is left out of its length.
    if (length < c + 4) {
        p.state = Incomplete;
        return p;
    }
    if (tg[c + 3] == kETX)
        p.trailerLen = 4;
    p.state = Complete;
    return p;
}

namespace {

uint32_t CreateTg(uint16_t n, int address, const unsigned char* request, uint32_t requestLength,
                  unsigned char* out, uint32_t outSize, uint32_t& tgLength)
{
    if (!request || !out || requestLength == 0 || outSize < requestLength + kFramingBytes)
        return kErrTgBuild;
    out[0] = kSTX;
    // Two hex digits hold 0 to 255, hence the modulo; address 26 is sent as "1A".
    WriteDigits(out + 1, 2, address % 256, 16);
    std::memcpy(out + 3, request, requestLength);
    uint32_t c = 3 + requestLength;
    WriteDigits(out + c, 3, static_cast<int>(Checksum(out + 1, c - 1)), 10);
    out[c + 3] = kETX;
    tgLength = requestLength + kFramingBytes;
    // Finds a request whose own length digits do not match its size. The result is only traced;
    // the telegram is still handed back with 0.
    if (ChkTgIntern(out, tgLength, n).state != Complete)
        TrcMsgLn("ASCIIProt::CreateTg - Illegal PDU created");
    return 0;
}

void CheckBuffer(uint16_t n, uint32_t busyDelayMs, const unsigned char* buffer, uint32_t length,
                 TgOrder& order, uint64_t* context)
{
    order = TgOrder{};
    // Cleared first, so that no address of an earlier telegram remains when this buffer yields
    // none.
    if (context)
        *context = 0;
    const unsigned char* end = buffer ? buffer + length : nullptr;
    const unsigned char* stx = buffer ? std::find(buffer, end, kSTX) : nullptr;
    // Without an STX nothing in the buffer can belong to a frame, so all of it is discarded.
    if (!buffer || stx == end) {
        order.m_Order = TgOrder::Discard;
        order.m_Code = static_cast<int32_t>(kErrTgNoStart);
        order.m_Len = length;
        return;
    }
    uint32_t s = static_cast<uint32_t>(stx - buffer);
    ParsedTg tg = ChkTgIntern(stx, length - s, n);
    switch (tg.state) {
    case TooShort:
    case Incomplete:
        // The frame may still be growing: only the bytes before the STX are dropped. With the STX
        // at the front that is 0 bytes, and the buffer stays as it is.
        order.m_Order = TgOrder::Discard;
        order.m_Len = s;
        return;
    case Bad:
        // A stray STX before the answer: look again from the next one.
        if (!tg.checksumError && std::find(stx + 1, end, kSTX) != end) {
            order.m_Order = TgOrder::Discard;
            order.m_Len = s + 1;
            return;
        }
        order.m_Order = TgOrder::Retry;
        order.m_TgLen = 1;
        if (tg.checksumError) {
            order.m_Code = static_cast<int32_t>(kErrTgCorrupt);
            order.m_Len = s + tg.Length();
        } else {
            order.m_Code = static_cast<int32_t>(kErrTgNoStart);
            order.m_Len = s + 1;
        }
        return;
    case Complete:
        break;
    }
    if (context)
        SetCtxByte(*context, 0, tg.address);
    // The device answered but is busy: the frame is consumed and the request is to be repeated
    // after the delay.
    if (tg.type == kBusy) {
        order.m_Order = TgOrder::Retry;
        order.m_Code = static_cast<int32_t>(kErrDeviceBusy);
        order.m_Len = s + tg.Length();
        order.m_TgLen = 1;
        order.m_Delay = busyDelayMs;
        return;
    }
    order.m_Order = TgOrder::Telegram;
    // For a telegram m_Code is no error but the offset of the payload, and m_Len is the payload's
    // length. If two stray bytes precede a frame with n = 4 and no data, m_Code is 2 + 3 = 5,
    // m_Len is 6 and m_TgLen is 15 with the ETX.
    order.m_Code = static_cast<int32_t>(s + tg.headerLen);
    order.m_Len = tg.payloadLen;
    order.m_TgLen = s + tg.Length();
}

bool Kick(const unsigned char* buffer, uint32_t length)
{
    // A cheap test of the last byte only; whether the frame is valid is left to CheckBuffer.
    return buffer && length > 0 && buffer[length - 1] == kETX;
}

} // namespace

bool IsWholeTelegram(const TgOrder& order)
{
    if (order.m_Order == TgOrder::Telegram)
        return true;
    // Busy and corrupt answers are whole frames as well. A retry for kErrTgNoStart is not, as no
    // frame was recognised there.
    return order.m_Order == TgOrder::Retry && (static_cast<uint32_t>(order.m_Code) == kErrDeviceBusy ||
                                               static_cast<uint32_t>(order.m_Code) == kErrTgCorrupt);
}

int AnswerAddress(const TgOrder& order, uint64_t context)
{
    // A corrupt frame is left out: CheckBuffer returns before it stores the address, so the
    // context holds 0, which would look like address 0.
    const bool named = order.m_Order == TgOrder::Telegram ||
                       (order.m_Order == TgOrder::Retry && static_cast<uint32_t>(order.m_Code) == kErrDeviceBusy);
    return named ? static_cast<int>(context & 0xFF) : -1;
}

uint32_t NextFrameStart(const unsigned char* buffer, uint32_t length)
{
    if (!buffer || length < 2)
        return length;
    // Starts behind the first byte, so an STX at the front is not found again. Without a further
    // one the result is length.
    const unsigned char* next = std::find(buffer + 1, buffer + length, kSTX);
    return static_cast<uint32_t>(next - buffer);
}

} // namespace comm::ascii

using namespace comm;

CKorQASCIIProtocol::CKorQASCIIProtocol(CPort* port) : CProtocol(port) { SetProtocolID(96); }

CKorQASCIIProtocol::CKorQASCIIProtocol(uint16_t maxRetries, uint32_t busyDelayMs)
    : CProtocol(nullptr), m_MaxRetries(maxRetries), m_BusyDelayMs(busyDelayMs)
{
    SetProtocolID(96);
}

uint32_t CKorQASCIIProtocol::CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                         uint64_t* context)
{
    ascii::CheckBuffer(m_NrLenDigits, m_BusyDelayMs, buffer, length, order, context);
    return 0;
}

uint32_t CKorQASCIIProtocol::CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                                      unsigned char* out, uint32_t outSize, uint32_t& tgLength, uint64_t*)
{
    return ascii::CreateTg(m_NrLenDigits, address, request, requestLength, out, outSize, tgLength);
}

bool CKorQASCIIProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    return ascii::Kick(buffer, length);
}

CKorQASCIIExProtocol::CKorQASCIIExProtocol(CPort* port) : CKorQASCIIProtocol(port)
{
    // The inherited CheckBuffer and CreateTg read this member, so setting it here is enough to
    // change the format. The ID replaces the 96 set by the base constructor.
    m_NrLenDigits = 4;
    SetProtocolID(97);
}

CKorQASCIIExProtocol::CKorQASCIIExProtocol(uint16_t maxRetries, uint32_t busyDelayMs)
    : CKorQASCIIProtocol(maxRetries, busyDelayMs)
{
    m_NrLenDigits = 4;
    SetProtocolID(97);
}

namespace {

// The resynchronising requests of the device and the answer type of each.
struct ResyncTp {
    const char* request;
    unsigned char answerType;
};
// The index in this table is the kind used by the functions below, and also the bit number in
// AnswerKindsOf.
constexpr ResyncTp kResyncs[] = {{"G00000", 'g'}, {"E00000", 'e'}};
constexpr int kNrResyncs = static_cast<int>(sizeof kResyncs / sizeof kResyncs[0]);
// Type, sub-type and four length digits.
constexpr uint32_t kObjectHead = 6;

} // namespace

bool CKorQASCIIProtocol::IsAnswer(const TgOrder& order) { return ascii::IsWholeTelegram(order); }

int CKorQASCIIProtocol::AnswerAddress(const TgOrder& order, uint64_t context)
{
    return ascii::AnswerAddress(order, context);
}

uint32_t CKorQASCIIProtocol::NextFrameStart(const unsigned char* buffer, uint32_t length)
{
    return ascii::NextFrameStart(buffer, length);
}

int CKorQASCIIExProtocol::ResyncKinds() { return kNrResyncs; }

bool CKorQASCIIExProtocol::ResyncRequest(int kind, CGlbMem& request)
{
    // Emptied first, so an invalid kind leaves an empty request and not an old one.
    request.SetSize(0);
    if (kind < 0 || kind >= kNrResyncs)
        return false;
    return request.AddTail(kResyncs[kind].request, static_cast<uint32_t>(std::strlen(kResyncs[kind].request)));
}

// Returns a bit mask of the answers to expect, judged by the first byte alone: 'G' gives 1, 'E'
// gives 2, and a null, empty or other request gives 0.
uint32_t CKorQASCIIExProtocol::AnswerKindsOf(const unsigned char* request, uint32_t length)
{
    uint32_t kinds = 0;
    for (int kind = 0; request && length > 0 && kind < kNrResyncs; ++kind) {
        // The device answers a request with its type in lower case.
        if (request[0] == static_cast<unsigned char>(kResyncs[kind].request[0]))
            kinds |= 1u << kind;
    }
    return kinds;
}

// Returns the table index or -1. The payload must be longer than its six-byte head, so at least
// one data byte is needed for a match.
int CKorQASCIIExProtocol::AnswerKind(const unsigned char* payload, uint32_t length)
{
    // A refusal carries no data ("g00000"): it is no such answer.
    if (!payload || length <= kObjectHead)
        return -1;
    for (int kind = 0; kind < kNrResyncs; ++kind) {
        if (payload[0] == kResyncs[kind].answerType)
            return kind;
    }
    return -1;
}

// Not derived from CKorQASCIIProtocol, but it uses the same comm::ascii functions and takes its
// default retries and delay from there.
CKorPASCIIProtocol::CKorPASCIIProtocol(CPort* port)
    : CProtocol(port), m_MaxRetries(CKorQASCIIProtocol::kDefaultRetries),
      m_BusyDelayMs(CKorQASCIIProtocol::kDefaultBusyDelayMs)
{
    SetProtocolID(112);
}

CKorPASCIIProtocol::CKorPASCIIProtocol(uint16_t maxRetries, uint32_t busyDelayMs)
    : CProtocol(nullptr), m_MaxRetries(maxRetries), m_BusyDelayMs(busyDelayMs)
{
    SetProtocolID(112);
}

uint32_t CKorPASCIIProtocol::CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                         uint64_t* context)
{
    ascii::CheckBuffer(m_NrLenDigits, m_BusyDelayMs, buffer, length, order, context);
    return 0;
}

uint32_t CKorPASCIIProtocol::CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                                      unsigned char* out, uint32_t outSize, uint32_t& tgLength, uint64_t*)
{
    return ascii::CreateTg(m_NrLenDigits, address, request, requestLength, out, outSize, tgLength);
}

bool CKorPASCIIProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    return ascii::Kick(buffer, length);
}

bool CKorPASCIIProtocol::IsAnswer(const TgOrder& order) { return ascii::IsWholeTelegram(order); }

int CKorPASCIIProtocol::AnswerAddress(const TgOrder& order, uint64_t context)
{
    return ascii::AnswerAddress(order, context);
}

uint32_t CKorPASCIIProtocol::NextFrameStart(const unsigned char* buffer, uint32_t length)
{
    return ascii::NextFrameStart(buffer, length);
}
