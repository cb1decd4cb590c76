/*
 * Turns each write into at most one pending answer: the object behind the header goes through the
 * device as a telegram, and the parsed reply waits for one read.
 */
#include "dpv1/DpV1StandInSlave.h"

#include "devsim/Device.h"
#include "devsim/Telegram.h"

#include <algorithm>
#include <cstring>

namespace dpsim {

void DpV1StandInSlave::Write(const uint8_t* data, uint32_t length)
{
    // Clearing first keeps an older answer from being read for a newer request that gets none.
    answer_.clear();
    if (length < 3)
        return;
    devsim::Telegram request;
    request.address = device_.Address();
    request.object.assign(reinterpret_cast<const char*>(data) + 3, length - 3);
    auto reply = device_.Answer(request);
    if (!reply)
        return;
    // The device gives a whole ASCII telegram; the object goes over the bus.
    devsim::TelegramParser parser;
    parser.Feed(*reply);
    auto telegram = parser.Next();
    if (!telegram)
        return;
    answer_.assign(reinterpret_cast<const char*>(data), 3);
    answer_[1] = 0;
    answer_ += telegram->object;
}

uint32_t DpV1StandInSlave::Read(uint8_t* out, uint32_t room)
{
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(answer_.size(), room));
    std::memcpy(out, answer_.data(), n);
    // One read uses up the answer, even when room cut it short.
    answer_.clear();
    return n;
}

} // namespace dpsim
