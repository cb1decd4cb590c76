/*
 * Passes bytes through without framing: whatever the buffer holds is reported as one telegram, and
 * a request goes out unchanged.
 */
#include "Comm/CommResults.h"
#include "Comm/Protocol.h"

#include <cstring>

CDummyProtocol::CDummyProtocol() : CProtocol(nullptr) { SetProtocolID(15); }

uint32_t CDummyProtocol::CheckBuffer(const unsigned char*, uint32_t length, TgOrder& order, uint64_t*)
{
    order = TgOrder{};
    order.m_Order = TgOrder::Telegram;
    order.m_Code = 0;
    order.m_Len = length;
    order.m_TgLen = length;
    return 0;
}

uint32_t CDummyProtocol::CreateTg(int, const unsigned char* request, uint32_t requestLength,
                                  unsigned char* out, uint32_t outSize, uint32_t& tgLength, uint64_t*)
{
    // An empty request is refused too. On an error neither out nor tgLength is written.
    if (!request || !out || requestLength == 0 || outSize < requestLength)
        return comm::kErrParam;
    std::memcpy(out, request, requestLength);
    tgLength = requestLength;
    return 0;
}
