/*
 * Frames requests to a Profibus DP slave with a three-byte header and recognises the matching
 * reply. The header is kept in bytes 0 to 2 of the caller's context: CreateTg puts a new sequence
 * number in byte 0 and sends all three, and CheckBuffer compares a reply with them. Both calls
 * therefore need the same context.
 */
#include "Comm/KorQPBProtocol.h"

#include "Comm/CommResults.h"
#include "Comm/ProfiBusDPPort.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kHeaderLen = 3;
constexpr uint32_t kOutDataSize = 256;
constexpr uint8_t kMaxReplyStatus = 16;

} // namespace

// The cast gives null for any other kind of port; GetSlaveOutData then fails and CreateTg takes
// its sequence number from the clock.
CKorQPBProtocol::CKorQPBProtocol(CPort* port)
    : CProtocol(port), m_pPBPort(dynamic_cast<CProfiBusDPPort*>(port))
{
    SetProtocolID(98);
}

bool CKorQPBProtocol::GetSlaveOutData(int slave, unsigned char* buffer, uint32_t size, uint32_t& got)
{
    got = 0;
    if (!m_pPBPort || slave < 0 || slave > 0xFF)
        return false;
    // Clamped, not just cast: a size of 65536 would otherwise turn into 0.
    uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF));
    if (m_pPBPort->GetOutData(static_cast<uint8_t>(slave), buffer, length) != 0)
        return false;
    got = length;
    return true;
}

uint32_t CKorQPBProtocol::CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                                   unsigned char* out, uint32_t outSize, uint32_t& tgLength, uint64_t* context)
{
    tgLength = 0;
    if (!out || outSize < requestLength + kHeaderLen)
        return 1;
    if (!request && requestLength > 0)
        return comm::kErrParam;
    uint64_t own = 0;
    uint64_t& ctx = context ? *context : own;
    uint32_t tick = sys::TickCount();
    SetCtxByte(ctx, 0, static_cast<uint8_t>((tick & 0xFF) ^ ((tick >> 8) & 0xFF)));
    unsigned char current[kOutDataSize];
    uint32_t got = 0;
    // The slave's current output, if readable, replaces the clock seed, so the incremented number
    // differs from the one now standing there.
    if (GetSlaveOutData(address, current, sizeof current, got) && got >= kHeaderLen)
        SetCtxByte(ctx, 0, current[0]);
    uint8_t seq = CtxByte(ctx, 0);
    // Zero is skipped, so 255 is followed by 1.
    do {
        ++seq;
    } while (seq == 0);
    SetCtxByte(ctx, 0, seq);
    for (uint32_t i = 0; i < kHeaderLen; ++i)
        out[i] = CtxByte(ctx, static_cast<int>(i));
    if (requestLength > 0)
        std::memcpy(out + kHeaderLen, request, requestLength);
    tgLength = requestLength + kHeaderLen;
    return 0;
}

uint32_t CKorQPBProtocol::CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                      uint64_t* context)
{
    order = TgOrder{};
    order.m_Order = TgOrder::Discard;
    if (!buffer || length < kHeaderLen)
        return 0;
    uint64_t own = 0;
    uint64_t& ctx = context ? *context : own;
    if (buffer[0] == CtxByte(ctx, 0) && buffer[2] == CtxByte(ctx, 2) && buffer[1] < kMaxReplyStatus) {
        // The reply's status, 0 to 15, goes out again as header byte 1 of the next telegram built
        // with this context.
        SetCtxByte(ctx, 1, buffer[1]);
        SetCtxByte(ctx, 2, buffer[2]);
        order.m_Order = TgOrder::Telegram;
        order.m_Code = static_cast<int32_t>(kHeaderLen);
        order.m_Len = length - kHeaderLen;
        order.m_TgLen = length;
        return 0;
    }
    order.m_Len = length;
    return 0;
}
