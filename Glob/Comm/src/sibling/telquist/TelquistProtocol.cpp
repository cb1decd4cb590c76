/*
 * Puts requests between STX and ETX, finds and judges replies in the receive buffer, and builds
 * the telegram that sets a device clock. The protocol id picks the check field: four CRC digits
 * for 16, one sum character for 17 and 18. CheckBuffer and CheckIdleBuffer both rest on Check,
 * which answers with an order to deliver, retry or discard. Options come in and the status goes
 * back in the same 64-bit word, so the caller must pass that word on from call to call. In it
 * kFrameDropped makes the search for a new start stricter after a bad frame, until a good reply or
 * the next CreateTg clears it.
 */
#include "Comm/TelquistProtocol.h"

#include "Comm/CommResults.h"
#include "Comm/RedirProtocol.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"
#include "platform/sys/SystemTime.h"
#include "sibling/telquist/TelquistFields.h"

#include <cctype>
#include <cstring>

namespace TelquistInternas {

namespace {

// Per-id constants of the receive check.
struct IdConsts {
    // Bytes around a checked payload: STX, check field and ETX, so 1 + 4 + 1 = 6 or 1 + 1 + 1 = 3.
    uint32_t framing;
    // STX, one byte and ETX, without a check field.
    uint32_t shortFrame;
    // The framing and one payload byte.
    uint32_t shortestChecked;
};

IdConsts ConstsOf(int id)
{
    if (id == 16)
        return {6, 3, 7};
    return {3, 3, 4};
}

const char kHex[] = "0123456789ABCDEF";

// The clock telegram leaves this many milliseconds into the second.
constexpr int kSyncSendMs = 995;

// An error marks the frame as dropped. Rs_Incomplete and Rs_NoSTX leave the mark as it is, because
// the rest of the dropped frame may still be coming in; other states clear it.
void SetStatus(uint64_t& option, uint8_t status)
{
    option = (option & ~kStatusMask) | (uint64_t{status} << kStatusShift);
    if (status == Rs_Error)
        option |= kFrameDropped;
    else if (status != Rs_Incomplete && status != Rs_NoSTX)
        option &= ~kFrameDropped;
}

void Discard(TgOrder& order, uint32_t drop, uint32_t code)
{
    order.m_Order = TgOrder::Discard;
    order.m_Code = static_cast<int32_t>(code);
    order.m_Len = drop;
}

void Error(TgOrder& order, uint32_t drop, uint32_t code, uint32_t delayMs)
{
    order.m_Order = TgOrder::Retry;
    order.m_Code = static_cast<int32_t>(code);
    order.m_Len = drop;
    order.m_TgLen = 1;
    order.m_Delay = delayMs;
}

// Here m_Code carries the offset of the payload, not an error code as in Discard and Error.
// m_TgLen ends with the payload and leaves out the check field and ETX.
void Telegram(TgOrder& order, uint32_t offset, uint32_t length)
{
    order.m_Order = TgOrder::Telegram;
    order.m_Code = static_cast<int32_t>(offset);
    order.m_Len = length;
    order.m_TgLen = offset + length;
}

bool HexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool Letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

const unsigned char* Find(const unsigned char* b, uint32_t from, uint32_t n, unsigned char c)
{
    // Without this test n - from would wrap round and memchr would run past the buffer.
    if (from >= n)
        return nullptr;
    return static_cast<const unsigned char*>(std::memchr(b + from, c, n - from));
}

// The check value of a payload that grows from one STX, so that trying
// every ETX after it costs one pass over the bytes.
class RunningCheck {
public:
    RunningCheck(int id, const unsigned char* payload) : id_(id), crc_(id == 16), p_(payload) {}
    // The payload is now `length` bytes long (never shorter than before).
    void Extend(uint32_t length)
    {
        // Takes in only the bytes added since the last call. A smaller length would change nothing
        // and leave the values of the longer payload, hence the rule above.
        for (; n_ < length; ++n_) {
            sum_ += p_[n_];
            crc_value_ ^= p_[n_];
            for (int k = 0; k < 8; ++k)
                crc_value_ = static_cast<uint16_t>(crc_value_ & 1 ? (crc_value_ >> 1) ^ 0x8408 : crc_value_ >> 1);
        }
    }
    // The check field behind the payload.
    bool Matches(const unsigned char* field) const
    {
        // For other ids no frame is ever accepted.
        if (id_ < 16 || id_ > 18)
            return false;
        if (!crc_) {
            unsigned sum = sum_ & 0x7F;
            return field[0] == (sum < 32 ? sum + 32 : sum);
        }
        // The digits stand lowest nibble first, so a CRC of 0x1234 is sent as "4321"; lower case
        // is accepted too.
        for (int k = 0; k < 4; ++k)
            if (std::toupper(field[k]) != kHex[(crc_value_ >> (4 * k)) & 0xF])
                return false;
        return true;
    }

private:
    int id_;
    bool crc_;
    const unsigned char* p_;
    uint32_t n_ = 0;
    unsigned sum_ = 0;
    uint16_t crc_value_ = 0;
};

} // namespace

// Seven bits of the byte sum, lifted out of the control characters so that the field cannot look
// like STX or ETX. "AB" gives 65 + 66 = 131, masked to 3, then 3 + 32 = 35, which is '#'.
// RunningCheck::Matches repeats this rule and must change with it.
unsigned char SumChar(const unsigned char* payload, uint32_t length)
{
    unsigned sum = 0;
    for (uint32_t k = 0; k < length; ++k)
        sum += payload[k];
    sum &= 0x7F;
    return static_cast<unsigned char>(sum < 32 ? sum + 32 : sum);
}

// out needs room for four bytes. An id without a check field gives false and a length of 0. The
// digit order must stay the one that RunningCheck::Matches reads.
bool MakeCheckField(int id, const unsigned char* payload, uint32_t length, unsigned char* out, uint32_t& outLength)
{
    outLength = 0;
    if (id == 16) {
        uint16_t crc = CRedirProtocol::CalcCRC16(payload, length);
        for (int k = 0; k < 4; ++k)
            out[k] = static_cast<unsigned char>(kHex[(crc >> (4 * k)) & 0xF]);
        outLength = 4;
        return true;
    }
    if (id == 17 || id == 18) {
        out[0] = SumChar(payload, length);
        outLength = 1;
        return true;
    }
    return false;
}

// A setting that is absent gives no code without a log entry; one that is present but malformed is
// logged as well.
std::optional<std::string> CommandCode()
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey);
    if (!key)
        return std::nullopt;
    std::optional<std::string> code = key->GetString(kCommandCodeValue);
    if (!code)
        return std::nullopt;
    bool digits = code->size() == 8;
    for (char c : *code)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) {
        LogMsgLn("CTelquistProtocol - the command code setting is not 8 decimal digits; ignored.");
        return std::nullopt;
    }
    return code;
}

CTelquistProtocol::CTelquistProtocol(CPort* port, int protocolId) : CProtocol(port), m_Id(protocolId) {}

// The check field is counted whether or not a request asks for one, so buffers sized with this
// number fit both cases.
uint16_t CTelquistProtocol::NrOfFramingBytes()
{
    if (m_Id == 16)
        return 6;
    if (m_Id == 17 || m_Id == 18)
        return 3;
    return 0;
}

// A cheap hint that a look at the buffer may pay off. An ETX can also be part of the data, so the
// verdict is left to Check.
bool CTelquistProtocol::KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t)
{
    return buffer && length != 0 && buffer[length - 1] == kETX;
}

uint32_t CTelquistProtocol::CreateTg(int, const unsigned char* request, uint32_t requestLength, unsigned char* out,
                                     uint32_t outSize, uint32_t& tgLength, uint64_t* option)
{
    tgLength = 0;
    if ((!request && requestLength) || !out || outSize == 0)
        return comm::kErrParam;
    if (m_Id < 16 || m_Id > 18)
        return comm::kErrState;
    // Added in 64 bits, since a request length near the 32-bit limit would otherwise wrap and
    // pass.
    if (uint64_t{outSize} < uint64_t{requestLength} + NrOfFramingBytes())
        return comm::kErrParam;
    // A new request starts afresh: its reply is not judged as the rest of an earlier dropped
    // frame.
    if (option)
        *option &= ~kFrameDropped;
    out[0] = kSTX;
    if (requestLength)
        std::memmove(out + 1, request, requestLength);
    uint32_t end = 1 + requestLength;
    if (option && (*option & kOptCheckField)) {
        uint32_t n = 0;
        // The check covers the request bytes only, not the STX in front of them.
        MakeCheckField(m_Id, out + 1, requestLength, out + end, n);
        end += n;
    }
    out[end++] = kETX;
    tgLength = end;
    return 0;
}

bool CTelquistProtocol::CheckFieldRight(const unsigned char* payload, uint32_t length,
                                        const unsigned char* field) const
{
    unsigned char want[4];
    uint32_t n = 0;
    if (!MakeCheckField(m_Id, payload, length, want, n))
        return false;
    if (m_Id == 16) {
        // The computed digits are upper case, so the received ones are raised before comparing.
        for (uint32_t k = 0; k < n; ++k)
            if (std::toupper(field[k]) != want[k])
                return false;
        return true;
    }
    return field[0] == want[0];
}

// True when the byte is a valid one-byte reply for this id; status may be written even when the
// result is false. Refusing replies also fill in a retry order, while for the others the caller
// still has to order the telegram.
bool CTelquistProtocol::ShortReply(unsigned char byte, TgOrder& order, uint8_t& status) const
{
    const bool r4x0 = m_Id == 18;
    switch (byte) {
    case kACK:
        status = Rs_ACK;
        return true;
    case kNAK:
        status = Rs_NAK;
        Error(order, 0, kErrTqNAK, 0);
        return true;
    case 'l':
        status = Rs_Busy;
        Error(order, 0, kErrTqBusy, kBusyDelayMs);
        return true;
    case 'F':
        status = Rs_F;
        return r4x0;
    case 'N':
        status = Rs_N;
        return r4x0;
    case 'X':
        status = Rs_X;
        if (r4x0)
            Error(order, 0, kErrTqRefused, 0);
        return r4x0;
    default:
        return false;
    }
}

// Finds the end of the frame from its own count instead of looking for ETX, so data may contain
// any byte. With two count digits reading "0A" the payload is 9 + 10 = 19 bytes, and ETX must
// stand at i + 20 + CheckLength().
CTelquistProtocol::Counted CTelquistProtocol::CountedFrame(const unsigned char* b, uint32_t n, uint32_t i,
                                                           uint32_t digits, uint32_t& payload) const
{
    // STX, the letter, the address (H2), the telegram number (H4), the
    // count, the data, the check field, ETX. The head is judged as far as
    // it came.
    const uint32_t head = 7 + digits;
    // Judging the digits that have arrived lets noise be refused at once instead of being waited
    // on.
    for (uint64_t k = uint64_t{i} + 2; k <= uint64_t{i} + head && k < n; ++k)
        if (!HexDigit(b[k]))
            return Counted::NoHead;
    uint32_t d = 0;
    // The length test comes first and keeps the read of the count at i + 8 inside the buffer.
    if (uint64_t{n} <= uint64_t{i} + head || !(digits == 2 ? ReadH2(b + i + 8, d) : ReadH4(b + i + 8, d)))
        return Counted::Incomplete;
    payload = head + d;
    const uint64_t etx = uint64_t{i} + 1 + payload + CheckLength();
    if (n <= etx)
        return Counted::Incomplete;
    // With the wrong byte at the end the check field is not looked at.
    if (b[etx] != kETX)
        return Counted::NoETX;
    return CheckFieldRight(b + i + 1, payload, b + i + 1 + payload) ? Counted::Telegram : Counted::BadCheck;
}

// Tells whether a STX at i can begin a frame, as far as the bytes have arrived; what has not come
// yet counts in its favour. For id 18 it accepts any STX.
bool CTelquistProtocol::HeadFits(const unsigned char* b, uint32_t n, uint32_t i, uint32_t countDigits,
                                 bool dataOnly) const
{
    if (m_Id == 18 || uint64_t{i} + 1 >= n)
        return true;
    const unsigned char letter = b[i + 1];
    // A one-byte reply must be closed by ETX directly, which tells it from the same byte inside
    // data.
    if (letter == kACK || letter == kNAK || letter == 'l')
        return uint64_t{i} + 2 >= n || b[i + 2] == kETX;
    const bool data = letter == 'a';
    // With dataOnly the letter must be 'a', otherwise any letter will do.
    if (dataOnly ? !data : !Letter(letter))
        return false;
    // The address, then a data reply's telegram number and count.
    const uint64_t end = uint64_t{i} + 4 + (data ? 4 + countDigits : 0);
    for (uint64_t k = uint64_t{i} + 2; k < end && k < n; ++k)
        if (!HexDigit(b[k]))
            return false;
    return true;
}

// The search begins at 1, so the frame at the front is passed over. Gives n when no further start
// is found or b is null.
uint32_t CTelquistProtocol::NextFrameStart(const unsigned char* b, uint32_t n)
{
    for (uint32_t i = 1; b && i < n; ++i) {
        const unsigned char* stx = Find(b, i, n, kSTX);
        if (!stx)
            break;
        i = static_cast<uint32_t>(stx - b);
        // Both kinds count their data in at least two digits.
        if (HeadFits(b, n, i, 2, false))
            return i;
    }
    return n;
}

uint32_t CTelquistProtocol::CheckBuffer(const unsigned char* b, uint32_t n, TgOrder& order, uint64_t* option)
{
    return Check(b, n, order, option, false);
}

// Meant for a line that has gone quiet. The first check works on a copy of the option word; order
// and option change only if the second check, told that nothing more is coming, decides on a
// retry.
void CTelquistProtocol::CheckIdleBuffer(const unsigned char* b, uint32_t n, TgOrder& order, uint64_t* option)
{
    order = TgOrder{};
    TgOrder found;
    uint64_t judged = option ? *option : 0;
    // Only where the check waits for more bytes.
    if (!option || Check(b, n, found, &judged, false) != 0 || StatusOf(judged) != Rs_Incomplete)
        return;
    if (Check(b, n, found, &judged, true) == 0 && found.m_Order == TgOrder::Retry) {
        order = found;
        *option = judged;
    }
}

// Tries each STX in turn as the start of a frame and returns at the first verdict. Depending on
// the options a frame is closed by its count or by an ETX with a fitting check field.
uint32_t CTelquistProtocol::Check(const unsigned char* b, uint32_t n, TgOrder& order, uint64_t* option, bool idle)
{
    order = TgOrder{};
    if (!b || n == 0 || !option)
        return comm::kErrParam;
    const IdConsts c = ConstsOf(m_Id);
    const bool lenient = (*option & kOptLenient) != 0;
    // Prefixed wins over counted, and both need the lenient option.
    const bool prefixed = lenient && (*option & kOptPrefixed) != 0;
    const bool counted = lenient && !prefixed && (*option & kOptCounted) != 0;
    const bool passing = (*option & kFrameDropped) != 0;
    bool seen = false;
    // The first STX that may be a start. While waiting, only the bytes in front of it are
    // discarded, even if later ones have been tried.
    uint32_t first = 0;
    auto incomplete = [&] {
        SetStatus(*option, Rs_Incomplete);
        Discard(order, first, 0);
        return 0u;
    };
    for (uint32_t i = 0;; ++i) {
        const unsigned char* stx = Find(b, i, n, kSTX);
        if (!stx) {
            // No possible start at all, so the whole buffer can go.
            if (!seen) {
                SetStatus(*option, Rs_NoSTX);
                Discard(order, n, kErrTqFormat);
                return 0;
            }
            return incomplete();
        }
        i = static_cast<uint32_t>(stx - b);
        // Behind a dropped frame: a STX in its rest is no start.
        if (passing && !HeadFits(b, n, i, counted ? 4 : 2, prefixed || counted))
            continue;
        if (!seen) {
            seen = true;
            first = i;
        }
        // Nothing has come behind this STX yet.
        if (i == n - 1)
            return incomplete();
        if (prefixed || counted) {
            // The 8-bit kind counts its data in two digits, the 12-bit kind in
            // four, and only the latter's data replies ('a') are counted.
            const bool reply = b[i + 1] == 'a';
            uint32_t payload = 0;
            const Counted frame =
                prefixed || reply ? CountedFrame(b, n, i, prefixed ? 2 : 4, payload) : Counted::None;
            if (frame == Counted::Telegram) {
                SetStatus(*option, Rs_Telegram);
                Telegram(order, i + 1, payload);
                return 0;
            }
            // The head was sound but the frame did not hold, so the whole buffer is dropped and
            // the request tried again. A missing ETX counts as an error only for the letter 'a'.
            if (frame == Counted::BadCheck || (frame == Counted::NoETX && reply)) {
                SetStatus(*option, Rs_Error);
                Error(order, n, kErrTqFormat, 0);
                return 0;
            }
            if (frame == Counted::Incomplete && idle) {
                // The line fell silent inside the frame: it cannot end
                // where its count says any more.
                SetStatus(*option, Rs_Error);
                Error(order, n, kErrTqFormat, 0);
                return 0;
            }
            // The counted kind waits here. The prefixed kind goes on to the next STX first, as a
            // false start could hold it up, and waits only when none gives a frame.
            if (frame == Counted::Incomplete && counted)
                return incomplete();
            // A look-alike start (noise, or a STX in front of a real one)
            // is passed over at once instead of waiting for its count.
            if (frame == Counted::NoHead && counted)
                continue;
        }
        // Reached by strict checks, by lenient ones without a count, and by counted ones whose
        // letter is not 'a'.
        if (!prefixed) {
            RunningCheck check(m_Id, b + i + 1);
            for (uint32_t j = i + 2; j < n; ++j) {
                const unsigned char* etx = Find(b, j, n, kETX);
                if (!etx)
                    return incomplete();
                j = static_cast<uint32_t>(etx - b);
                const uint32_t frame = j - i + 1;
                if (frame == c.shortFrame && (b[1] != 'a' || j == n - 1)) {
                    uint8_t status = 0;
                    if (ShortReply(b[i + 1], order, status)) {
                        SetStatus(*option, status);
                        // ShortReply knows no buffer length, so the amount to drop is filled in
                        // here.
                        if (order.m_Order == TgOrder::Retry)
                            order.m_Len = n;
                        else
                            Telegram(order, i + 1, 1);
                        return 0;
                    }
                    order = TgOrder{};
                    // A strict check ends at an unknown one-byte frame; a lenient one takes this
                    // ETX as data and looks for the next.
                    if (!lenient) {
                        SetStatus(*option, Rs_Error);
                        Error(order, n, kErrTqFormat, 0);
                        return 0;
                    }
                } else if (frame >= c.shortestChecked) {
                    // For id 16 an ETX that makes 12 bytes leaves 12 - 6 = 6 bytes of payload,
                    // with the check field right behind them.
                    const uint32_t payload = frame - c.framing;
                    check.Extend(payload);
                    if (check.Matches(b + i + 1 + payload)) {
                        SetStatus(*option, Rs_Telegram);
                        Telegram(order, i + 1, payload);
                        return 0;
                    }
                    // A strict check takes the first ETX as the end, so a wrong check field means
                    // a damaged frame. A lenient one allows ETX in the data and tries the next.
                    if (!lenient) {
                        SetStatus(*option, Rs_Error);
                        Error(order, n, comm::kErrTgCorrupt, 0);
                        return 0;
                    }
                }
            }
        }
    }
}

// Builds a telegram that names the coming second and a delay that makes it leave just before that
// second begins. Empty buffers mean that there is nothing to send.
void CTelquistProtocol::GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort*, bool& more, uint32_t& delayMs, int,
                                  void*)
{
    send.SetSize(0);
    expected.SetSize(0);
    more = false;
    delayMs = 0;
    if (m_Id != 16 && m_Id != 17)
        return;
    const unsigned char answer[3] = {kSTX, kACK, kETX};
    sys::CalendarTime t = sys::ToLocalCalendar(sys::GetClock().Now());
    // Past the send point the telegram leaves at once.
    delayMs = t.millisecond < kSyncSendMs ? static_cast<uint32_t>(kSyncSendMs - t.millisecond) : 0;
    // Adding one second would give 60 without a carry into the minute. So no telegram is built,
    // and at 59.400 the delay of 595 + 500 ms leads to 0.495 of the next minute.
    if (t.second == 59) {
        more = true;
        delayMs += 500;
        return;
    }
    t.second += 1;
    t.millisecond = 0;
    std::string payload = "0000Z";
    if (m_Id == 16) {
        std::optional<std::string> code = CommandCode();
        if (!code) {
            LogMsgLn("CTelquistProtocol::GetSyncTg - no command code set; no clock telegram for the R410.");
            return;
        }
        payload += *code;
    }
    payload += WriteDT12(t.year, t.month, t.day, t.hour, t.minute, t.second);
    // Room for the largest frame: for id 16 the payload is 5 + 8 + 12 = 25 bytes, with framing 31;
    // for id 17 it is 17 and 20. If either buffer fails, both are emptied so that no answer is
    // awaited for a telegram that is not sent.
    if (!send.SetSize(static_cast<unsigned long>(payload.size() + NrOfFramingBytes())) ||
        !expected.AddTail(answer, sizeof answer)) {
        send.SetSize(0);
        expected.SetSize(0);
        return;
    }
    uint64_t option = kOptCheckField;
    uint32_t length = 0;
    if (CreateTg(0, reinterpret_cast<const unsigned char*>(payload.data()), static_cast<uint32_t>(payload.size()),
                 send.GetPtr(), send.GetSize(), length, &option) != 0) {
        send.SetSize(0);
        expected.SetSize(0);
        return;
    }
    // Cuts the buffer to what CreateTg wrote.
    send.SetSize(length);
}

} // namespace TelquistInternas
