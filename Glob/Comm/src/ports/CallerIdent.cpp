// Identification of a peer that has called the port.
#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace comm;

namespace {

constexpr unsigned char kSTX = 0x02;
constexpr unsigned char kETX = 0x03;
constexpr uint32_t kFirstCallPauseMs = 500;
constexpr uint32_t kGiveUpAfterMs = 20000;
// STX, "0000i", eight blanks, "681A", ETX.
constexpr char kGetAddrReq[] = "\x02"
                               "0000i        681A"
                               "\x03";

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The kind an identification text names; later hits override earlier ones.
uint32_t KindOfText(const std::string& text)
{
    std::string u = Upper(text);
    uint32_t kind = CK_Unknown;
    if (u.find("M800") != std::string::npos || u.find("KORVAL") != std::string::npos)
        kind = CK_KorvalR;
    if (u.find("HUBRA") != std::string::npos)
        kind = CK_HUBRA;
    if (u.find("REDIR") != std::string::npos)
        kind = CK_Redirector;
    if (u.find("R410") != std::string::npos)
        kind = CK_R410;
    return kind;
}

} // namespace

// StartOpenJob calls this for each accepted open, so a kind found for the previous peer is not
// reused. With m_CallerStarted false, the next AnalyzeCallerIdentity pauses again and starts a new
// give-up period.
void CPort::ResetCallerIdentification()
{
    m_CallerStarted = false;
    m_CallerFirstTick = 0;
    std::memset(m_CallerBuf, 0, sizeof m_CallerBuf);
    m_CallerCnt = 0;
    m_CallerKind = CK_Unknown;
}

// The minus 1 keeps the string literal's terminating zero off the line.
void CPort::SendGetAddrReqR410() { SendRaw(kGetAddrReq, sizeof kGetAddrReq - 1, -1, kRawSendTimeoutMs); }

std::string CPort::AnalyzeGetAddrReplyR410(const unsigned char* bytes, uint32_t count, uint32_t& consumed,
                                           uint32_t& kind)
{
    // Without an STX, or with a frame that is too short, all bytes count as consumed and the kind
    // stays unknown.
    kind = CK_Unknown;
    consumed = count;
    uint32_t lead = 0;
    while (lead < count && bytes[lead] == 0)
        ++lead;
    std::string answer(reinterpret_cast<const char*>(bytes) + lead, count - lead);
    const unsigned char* end = bytes + count;
    const unsigned char* stx = std::find(bytes, end, kSTX);
    if (stx == end)
        return answer;
    const unsigned char* etx = std::find(stx, end, kETX);
    if (etx == end) {
        // An unfinished frame must survive for the next read, so only the bytes before its STX are
        // given up. With the STX at index 3 of 10 bytes, consumed is 3 and 7 bytes stay.
        consumed = static_cast<uint32_t>(stx - bytes);
        return answer;
    }
    // The text runs from stx + 4 to etx - 4, so a smaller distance would reverse the range. A
    // distance of 8 gives an empty text, 12 gives four characters.
    if (etx - stx < 8)
        return answer;
    char addr1 = static_cast<char>(stx[2]);
    char addr2 = static_cast<char>(stx[3]);
    if (addr1 != 'F' && addr2 != 'F') {
        kind = CK_R410;
        return std::string{addr1, addr2};
    }
    std::string text(reinterpret_cast<const char*>(stx + 4), reinterpret_cast<const char*>(etx - 4));
    if (text.empty())
        return answer;
    kind = KindOfText(text);
    if (kind != CK_Unknown)
        return text;
    if (addr1 == 'F' && addr2 == 'F') {
        kind = CK_KorvalR;
        return text;
    }
    // Reached when just one address character is 'F' and the text names no known kind.
    kind = CK_R410;
    return std::string{addr1, addr2};
}

// Made to be called repeatedly: each call does one read or sends one request. The result is always
// 0; the outcome is in kind and giveUp.
uint32_t CPort::AnalyzeCallerIdentity(uint32_t& kind, bool& giveUp)
{
    giveUp = false;
    if (m_CallerKind != CK_Unknown) {
        kind = m_CallerKind;
        return 0;
    }
    uint32_t known = KnownCallerKind();
    if (known != CK_Unknown) {
        m_CallerKind = known;
        kind = known;
        return 0;
    }
    kind = CK_Unknown;
    if (!m_CallerStarted) {
        sys::SleepMs(kFirstCallPauseMs);
        m_CallerStarted = true;
        m_CallerFirstTick = sys::TickCount();
        std::memset(m_CallerBuf, 0, sizeof m_CallerBuf);
        m_CallerCnt = 0;
    }
    // The unsigned difference stays right when the tick count wraps. The first pause is not
    // counted, as the start tick is taken after it.
    if (sys::TickCount() - m_CallerFirstTick >= kGiveUpAfterMs) {
        giveUp = true;
        return 0;
    }
    uint32_t got = 0;
    RcvRaw(m_CallerBuf + m_CallerCnt, sizeof m_CallerBuf - m_CallerCnt, got, -1);
    if (got > 0) {
        m_CallerCnt += got;
        uint32_t consumed = 0;
        uint32_t found = CK_Unknown;
        std::string answer = AnalyzeGetAddrReplyR410(m_CallerBuf, m_CallerCnt, consumed, found);
        consumed = std::min(consumed, m_CallerCnt);
        std::memmove(m_CallerBuf, m_CallerBuf + consumed, m_CallerCnt - consumed);
        m_CallerCnt -= consumed;
        if (found == CK_Unknown && answer.find("REDIRECTOR") != std::string::npos)
            found = CK_Redirector;
        if (found != CK_Unknown) {
            m_CallerKind = found;
            kind = found;
            return 0;
        }
        // A full buffer without a recognised answer leaves no room for another byte.
        if (m_CallerCnt >= sizeof m_CallerBuf)
            giveUp = true;
        return 0;
    }
    // The request goes out only in a round that received nothing, so an answer still arriving is
    // not interrupted by another request.
    SendGetAddrReqR410();
    uint32_t broken = 0;
    giveUp = LineBroken(broken);
    return 0;
}
