/*
 * Builds and checks link frames in two forms: a fixed five-byte frame without user data and a
 * variable one with a length byte. CreateTg takes the control byte from byte 0 of the context, and
 * CheckBuffer later reads the same byte to know which service was asked. CheckBuffer finds a frame
 * start, lets ReadFrame judge the frame and turns the result into an order to deliver, retry, end
 * or discard. For id 48, GetSyncTg also builds a broadcast time telegram through CreateTg.
 */
#include "Comm/VdEWProtocol.h"

#include "Comm/CommResults.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <chrono>
#include <cstring>

using namespace comm;

namespace {

constexpr unsigned kFuncMask = 0x0F;
constexpr unsigned char kPrimaryBit = 0x40;
constexpr unsigned char kDFCBit = 0x10;
constexpr unsigned kFuncSendNoReply = 4;
constexpr unsigned kFuncNack = 1;
constexpr unsigned kFuncLinkNotFunctioning = 14;
constexpr unsigned kFuncLinkNotImplemented = 15;
constexpr uint32_t kNackRetryDelayMs = 50;
// Primary bit 0x40 plus function 4, send without reply, which makes CreateTg address the frame to
// everyone.
constexpr unsigned char kTimeSyncControl = 0x44;
constexpr unsigned char kBroadcast = 0xFF;

// The sum is cut to its low eight bits, so 0xF0 + 0x20 gives 0x10.
unsigned char Sum(const unsigned char* p, uint32_t n)
{
    unsigned sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += p[i];
    return static_cast<unsigned char>(sum);
}

// Function codes of the SEND/CONFIRM and REQUEST/RESPOND services, which a
// single 0xE5 may answer.
bool AckAnswers(unsigned func)
{
    return func == 0 || func == 3 || func == 7 || func == 9 || func == 10 || func == 11;
}

// Here m_Len is the number of received bytes to drop before the retry, not a payload length.
void SetRetry(TgOrder& order, uint32_t code, uint32_t drop, uint32_t delayMs)
{
    order.m_Order = TgOrder::Retry;
    order.m_Code = static_cast<int32_t>(code);
    order.m_Len = drop;
    order.m_TgLen = 1;
    order.m_Delay = delayMs;
}

void SetEnd(TgOrder& order, uint32_t code, uint32_t drop)
{
    order.m_Order = TgOrder::End;
    order.m_Code = static_cast<int32_t>(code);
    order.m_Len = drop;
}

CVdEWProtocol::Frame ReadFixed(const unsigned char* p, uint32_t length)
{
    CVdEWProtocol::Frame f;
    if (length < 5) {
        f.state = CVdEWProtocol::Frame::TooShort;
        return f;
    }
    if (p[4] != CVdEWProtocol::kStop)
        return f;
    // The checksum covers only the control and address bytes. The length of 5 is set even on a
    // mismatch, because CheckBuffer uses it to drop the whole frame.
    if (p[3] != Sum(p + 1, 2)) {
        f.state = CVdEWProtocol::Frame::ChecksumError;
        f.length = 5;
        return f;
    }
    f.state = CVdEWProtocol::Frame::Complete;
    f.headerLen = 3;
    f.length = 5;
    f.control = p[1];
    f.address = p[2];
    return f;
}

// The layout is start, length, length, start, then l bytes from the control byte on, then checksum
// and stop: l + 6 bytes in all. With l = 12 the frame has 18 bytes, of which l - 2 = 10 are user
// data. The shortest frame, l = 2, has 8 bytes, hence the first test.
CVdEWProtocol::Frame ReadVariable(const unsigned char* p, uint32_t length)
{
    CVdEWProtocol::Frame f;
    if (length < 8) {
        f.state = CVdEWProtocol::Frame::TooShort;
        return f;
    }
    uint32_t l = p[1];
    // The length counts C and A: anything under 2 is no frame.
    if (p[1] != p[2] || p[3] != CVdEWProtocol::kVarStart || l < 2)
        return f;
    // The length is known by now, so the checksum and stop byte may only be read once all l + 6
    // bytes have arrived.
    if (length < l + 6) {
        f.state = CVdEWProtocol::Frame::Incomplete;
        return f;
    }
    if (p[4 + l] != Sum(p + 4, l)) {
        f.state = CVdEWProtocol::Frame::ChecksumError;
        f.length = l + 6;
        return f;
    }
    if (p[5 + l] != CVdEWProtocol::kStop)
        return f;
    f.state = CVdEWProtocol::Frame::Complete;
    // Four start and length bytes plus control and address; the user data begins behind them.
    f.headerLen = 6;
    f.payloadLen = l - 2;
    f.length = l + 6;
    f.control = p[4];
    f.address = p[5];
    return f;
}

} // namespace

// Only the fixed start byte is tested here; anything else is read as a variable frame, whose first
// byte is not checked again. The caller has to point p at one of the two start bytes.
CVdEWProtocol::Frame CVdEWProtocol::ReadFrame(const unsigned char* p, uint32_t length)
{
    if (!p || length == 0)
        return Frame{Frame::TooShort};
    return p[0] == kFixedStart ? ReadFixed(p, length) : ReadVariable(p, length);
}

CVdEWProtocol::CVdEWProtocol(CPort* port, int id) : CProtocol(port), m_Id(id)
{
    // On a serial port every received character should wake the port
    // thread; the serial port classes do that for this protocol when they
    // are part of the library.
    SetProtocolID(id);
}

// A cheap hint by the last byte alone. User data may contain the same value, in which case
// CheckBuffer finds the frame incomplete and waits for more.
bool CVdEWProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    return buffer && length > 0 && (buffer[length - 1] == kStop || buffer[length - 1] == kAck);
}

// The output needs room for requestLength + 8 bytes, even for an empty request, whose frame takes
// only 5. Without a context the control byte is 0.
uint32_t CVdEWProtocol::CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                                 unsigned char* out, uint32_t outSize, uint32_t& tgLength, uint64_t* context)
{
    tgLength = 0;
    // More user data than the length byte can count would give a corrupt
    // frame.
    if ((!request && requestLength > 0) || !out || outSize < requestLength + 8 ||
        requestLength > kMaxUserData)
        return kErrParam;
    unsigned char c = context ? CtxByte(*context, 0) : 0;
    // Nobody answers a send without reply, so it goes to the broadcast address whatever address
    // was passed.
    unsigned char a = (c & kFuncMask) == kFuncSendNoReply ? kBroadcast : static_cast<unsigned char>(address);
    if (requestLength == 0) {
        out[0] = kFixedStart;
        out[1] = c;
        out[2] = a;
        out[3] = static_cast<unsigned char>(c + a);
        out[4] = kStop;
        tgLength = 5;
        return 0;
    }
    // The length byte counts control and address too: 10 bytes of user data give 12 and a frame of
    // 18 bytes.
    auto l = static_cast<unsigned char>(requestLength + 2);
    out[0] = kVarStart;
    out[1] = l;
    out[2] = l;
    out[3] = kVarStart;
    out[4] = c;
    out[5] = a;
    std::memcpy(out + 6, request, requestLength);
    out[6 + requestLength] = Sum(out + 4, l);
    out[7 + requestLength] = kStop;
    tgLength = l + 6u;
    return 0;
}

// Leaves its findings in the context: byte 1 holds the control byte of the reply, byte 3 its
// address, and byte 2 flags with 0x80 for anything received, 1 for a single acknowledge and 2 for
// a complete frame. Byte 0, the control byte of the request, is only read.
uint32_t CVdEWProtocol::CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                    uint64_t* context)
{
    order = TgOrder{};
    uint64_t own = 0;
    uint64_t& ctx = context ? *context : own;
    if (length != 0) {
        SetCtxByte(ctx, 2, 0x80);
        // Keeps the four bytes used here and clears the upper half of the context.
        ctx &= 0xFFFFFFFFu;
    }
    if (!buffer)
        length = 0;
    unsigned requestFunc = CtxByte(ctx, 0) & kFuncMask;
    // Only a lone byte counts as an acknowledge; with anything around it the search for a start
    // byte below decides.
    if (AckAnswers(requestFunc) && length == 1 && buffer[0] == kAck) {
        order.m_Order = TgOrder::Telegram;
        order.m_Code = 1;
        order.m_Len = 0;
        order.m_TgLen = 1;
        SetCtxByte(ctx, 2, CtxByte(ctx, 2) | 1);
        return 0;
    }
    // Skips noise in front of the frame; s is added to the offsets and drop counts reported below.
    uint32_t s = 0;
    while (s < length && buffer[s] != kFixedStart && buffer[s] != kVarStart)
        ++s;
    if (s == length) {
        order.m_Order = TgOrder::Discard;
        order.m_Code = static_cast<int32_t>(kErrVdEWNoStart);
        order.m_Len = length;
        return 0;
    }
    Frame f = ReadFrame(buffer + s, length - s);
    switch (f.state) {
    case Frame::TooShort:
    case Frame::Incomplete:
        order.m_Order = TgOrder::Discard;
        // Drops only the noise before the start byte. The begun frame has to stay in the buffer so
        // that later bytes can complete it.
        order.m_Len = s;
        return 0;
    case Frame::ChecksumError:
        SetRetry(order, kErrVdEWChecksum, s + f.length, 0);
        return 0;
    case Frame::Bad:
        // Drops just the false start byte, as a real frame may begin right behind it.
        SetRetry(order, kErrVdEWBadFrame, s + 1, 0);
        return 0;
    case Frame::Complete:
        break;
    }
    SetCtxByte(ctx, 1, f.control);
    SetCtxByte(ctx, 2, CtxByte(ctx, 2) | 2);
    SetCtxByte(ctx, 3, f.address);
    // Only logged; the frame is still evaluated.
    if (f.control & kPrimaryBit)
        LogMsgLn("CVdEWProtocol::CheckTgBuffer - Primary Bit set by Secondary");
    unsigned func = f.control & kFuncMask;
    bool dfc = (f.control & kDFCBit) != 0;
    // With the DFC bit clear, functions 1 and 14 are worth another try, a refusal or a link not
    // working for the moment. With the bit set, the branches below end the request and drop the
    // whole buffer. Function 15 ends it in either case.
    if ((func == kFuncNack || func == kFuncLinkNotFunctioning) && !dfc) {
        SetRetry(order, kErrVdEWNotAccepted, s + f.length, kNackRetryDelayMs);
    } else if (func == kFuncNack) {
        SetEnd(order, kErrVdEWNotAccepted, length);
    } else if (func == kFuncLinkNotFunctioning) {
        SetEnd(order, kErrVdEWLinkNotFunctioning, length);
    } else if (func == kFuncLinkNotImplemented) {
        SetEnd(order, kErrVdEWLinkNotImplemented, length);
    } else {
        order.m_Order = TgOrder::Telegram;
        // For a telegram, m_Code is the offset of the user data. Two noise bytes before an 18-byte
        // frame give m_Code 8, m_Len 10 and m_TgLen 20.
        order.m_Code = static_cast<int32_t>(s + f.headerLen);
        order.m_Len = f.payloadLen;
        order.m_TgLen = s + f.length;
    }
    return 0;
}

void CVdEWProtocol::BuildTimeSyncData(const std::tm& local, uint16_t ms, unsigned char out[kTimeSyncDataLen])
{
    // At most 59999, so it fits the two bytes below, low byte first: 12 s and 345 ms give 12345,
    // sent as 0x39 0x30. The remainder turns a leap second of 60 into 0.
    unsigned msInMinute = static_cast<unsigned>(local.tm_sec % 60) * 1000u + (ms % 1000u);
    out[0] = 6;    // type identification: time synchronisation
    out[1] = 0x81; // variable structure qualifier
    out[2] = 8;    // cause of transmission
    out[3] = 0xFF; // common address of the ASDU
    out[4] = 255;  // function type
    out[5] = 0;    // information number
    out[6] = static_cast<unsigned char>(msInMinute & 0xFF);
    out[7] = static_cast<unsigned char>(msInMinute >> 8);
    out[8] = static_cast<unsigned char>(local.tm_min & 0x3F);
    // Bit 7 marks daylight saving time; an unknown state, where tm_isdst is negative, counts as
    // off.
    out[9] = static_cast<unsigned char>((local.tm_hour & 0x1F) | (local.tm_isdst > 0 ? 0x80 : 0));
    // The weekday sits above the five bits of the day: Wednesday the 15th gives 15 + (3 << 5) =
    // 0x6F.
    out[10] = static_cast<unsigned char>((local.tm_mday & 0x1F) | ((local.tm_wday & 0x07) << 5));
    out[11] = static_cast<unsigned char>((local.tm_mon + 1) & 0x0F);
    // tm_year counts from 1900, so 124 for the year 2024 becomes 24.
    out[12] = static_cast<unsigned char>((local.tm_year % 100) & 0x7F);
}

void CVdEWProtocol::GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort* port, bool& more, uint32_t& delayMs,
                              int reserved1, void* reserved2)
{
    // Empties both telegrams first, so each early return below means there is nothing to send. The
    // expected telegram stays empty in any case, since a broadcast gets no answer.
    CProtocol::GetSyncTg(send, expected, port, more, delayMs, reserved1, reserved2);
    if (m_Id != 48)
        return;
    auto now = sys::GetClock().Now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // The remainder is negative for a clock before 1970.
    if (ms < 0)
        ms += 1000;
    std::tm local{};
    if (!localtime_r(&secs, &local))
        return;
    unsigned char data[kTimeSyncDataLen];
    BuildTimeSyncData(local, static_cast<uint16_t>(ms), data);
    uint64_t ctx = kTimeSyncControl;
    // Eight bytes of frame around the data are exactly what CreateTg asks for.
    unsigned char tg[kTimeSyncDataLen + 8];
    uint32_t length = 0;
    if (CreateTg(kBroadcast, data, sizeof data, tg, sizeof tg, length, &ctx) != 0)
        return;
    send.AddTail(tg, length);
}
