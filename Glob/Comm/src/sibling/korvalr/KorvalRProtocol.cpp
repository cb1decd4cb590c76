/*
 * Answers size questions about recorder PDUs and builds the telegram that sets a recorder's clock.
 * Two flags, read from the port or passed in, choose the transparent and text forms for both. The
 * general check and create calls only log and report failure, because jobs parse and build their
 * PDUs themselves. GetSyncTg returns a telegram with the delay to keep before sending it, or asks
 * for another call.
 */
#include "Comm/KorvalRProtocol.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemTime.h"

#include <chrono>
#include <cstring>

using namespace KorvalRStuff;

namespace {

constexpr uint8_t kCmdSetTime = 100;
constexpr uint8_t kNoWriter = 31;
// Parameter kind 1 (numbers) in bits 1-3, bit 0 set.
constexpr uint8_t kKindNumbersBack = 0x03;
constexpr uint32_t kSyncLead = 995;
constexpr uint32_t kSecond59Pause = 500;

// Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

CKorvalRProtocol::CKorvalRProtocol(CPort* port) : CProtocol(port)
{
    if (port) {
        const uint32_t flags = port->GetPropertyFlags();
        m_Transparent = flags & CPort::kPropTcpLink;
        m_Text = flags & CPort::kPropAsciiConversion;
    }
}

CKorvalRProtocol::CKorvalRProtocol(bool transparent, bool text)
    : CProtocol(nullptr), m_Transparent(transparent), m_Text(text)
{
}

uint16_t CKorvalRProtocol::NrOfFramingBytes()
{
    if (m_Transparent)
        return 2;
    return m_Text ? 5 : 4;
}

uint32_t CKorvalRProtocol::OutputDataSize(uint32_t length)
{
    // In text form the data grows and the header characters are added; otherwise the length is
    // passed on unchanged.
    return m_Text ? kHeaderChars + TextSize(length) : length;
}

uint32_t CKorvalRProtocol::CheckBuffer(const unsigned char*, uint32_t, TgOrder& order, uint64_t*)
{
    LogMsgLn("CKorvalRProtocol::CheckBuffer - Illegal Call");
    order = TgOrder{};
    // Ends the exchange with an error, so a caller that gets here does not wait for more bytes.
    order.m_Order = TgOrder::End;
    order.m_Code = static_cast<int32_t>(comm::kErrNotSupported);
    return 0;
}

uint32_t CKorvalRProtocol::CreateTg(int, const unsigned char*, uint32_t, unsigned char*, uint32_t,
                                    uint32_t& tgLength, uint64_t*)
{
    LogMsgLn("CKorvalRProtocol::CreateTg - Illegal Call");
    tgLength = 0;
    return 0;
}

bool CKorvalRProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    // A cheap hint, not a parse: 14 bytes pass whatever they end in, 9 only with a closing ETX.
    // The length test must precede the access to the last byte.
    return buffer && length > 0 && (buffer[length - 1] == kETX || length > 13);
}

void CKorvalRProtocol::GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort*, bool& more, uint32_t& delayMs, int,
                                 void*)
{
    using namespace std::chrono;
    send.SetSize(0);
    expected.SetSize(0);
    const system_clock::time_point now = sys::GetClock().Now();
    const sys::CalendarTime local = sys::ToLocalCalendar(now);
    // Past the 995th millisecond the next second is only moments away.
    const int lead = static_cast<int>(kSyncLead) - local.millisecond;
    // No telegram in second 59, only a delay into the next minute: at 59.200 it is 795 + 500 =
    // 1295 ms. Even at 59.999 it is still 496, so the cast cannot wrap.
    if (local.second == 59) {
        more = true;
        delayMs = static_cast<uint32_t>(lead + static_cast<int>(kSecond59Pause));
        return;
    }
    more = false;
    // At 10.200 the delay is 795 ms, so sending falls at 10.995 with a telegram that says 11. At
    // 10.998 the lead is negative and the delay 0.
    delayMs = lead > 0 ? static_cast<uint32_t>(lead) : 0;
    const system_clock::time_point next = time_point_cast<seconds>(now) + seconds(1);
    sys::CalendarTime fields = sys::ToLocalCalendar(next);
    const bool daylight = fields.daylight;
    fields.millisecond = 0;
    // The local wall-clock fields counted as if they were UTC.
    const auto asUtc = duration_cast<seconds>(sys::FromUtcCalendar(fields).time_since_epoch()).count();
    unsigned char block[kBlockBytes] = {};
    block[0] = kCmdSetTime;
    block[1] = kNoWriter;
    block[2] = kKindNumbersBack;
    // A local time of 14:00 is sent as the count for 14:00 UTC; daylight saving travels separately
    // at offset 12.
    Put32(block + 8, static_cast<uint32_t>(asUtc));
    Put32(block + 12, daylight ? 1 : 0);
    const uint32_t t = sys::TickCount();
    // Folds both halves of the tick count into 16 bits: 0x00012345 gives 0x2344.
    const uint16_t tid = static_cast<uint16_t>(t ^ (t >> 16));
    unsigned char tg[kSyncTgMax];
    const uint32_t n = BuildFirstSegment(m_Transparent, m_Text, kSyncChannel, tid, 0, nullptr, block, nullptr, 0, tg,
                                         sizeof tg);
    // If building fails, send stays empty.
    if (n > 0)
        send.AddTail(tg, n);
}
