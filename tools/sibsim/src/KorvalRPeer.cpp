/*
 * Simulates the answering station of a segmented request protocol, with replies that can be
 * disturbed on purpose. Received bytes enter OnBytes, KrParser cuts them into PDUs, and OnPdu
 * acknowledges and collects data segments until none is missing. Complete then records the request
 * and has ReplyFor build the reply frames, which leave through SendReplyWindow as ACKs come back.
 * Setters and getters share their state with this path under one mutex, and the reply settings are
 * read when a request completes.
 */
#include "sibsim/KorvalRPeer.h"
#include "sibsim/HubraFrames.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace sibsim {

namespace {

constexpr size_t kHeader = 12;
// In text form three bytes become four characters, so the 12 header bytes take 16.
constexpr size_t kHeaderText = 16;
// Lead-in of segment 0: 4 bytes total size, 4 unread, 2 name length, 2 unread, 24 of block.
constexpr size_t kInfo = 36;

std::string LE(uint32_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

uint32_t GetLE(std::string_view s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Characters for n bytes in text form without padding: 1 gives 2, 2 gives 3, 3 gives 4. The length
// in a header counts raw bytes, so the parser needs this to find the end of a text frame.
size_t TextLen(size_t n) { return (4 * n + 2) / 3; }

} // namespace

std::string KrFrame(const KrPdu& p, bool transparent, bool text)
{
    std::string header = LE(p.channel, 2) + static_cast<char>(p.type) + static_cast<char>(p.flag) + LE(p.tid, 2) +
                         LE(p.acked, 2) + LE(p.segment, 2) + LE(static_cast<uint32_t>(p.data.size()), 2);
    // Header and data are converted separately, so the receiver can decode the 16 header
    // characters before it knows the data length.
    std::string body = text ? ToText(header, false) + ToText(p.data, false) : header + p.data;
    std::string out = std::string("\x02") + (text ? '\x7F' : '\0') + body;
    if (!transparent) {
        // The checksum covers the body as it goes over the line, after any text conversion, but
        // not the two lead bytes. Next() must check it over the same bytes.
        const std::string crc = LE(Kermit(body), 2);
        out += (text ? ToText(crc, false) : crc) + "\x03";
    }
    return out;
}

// Hands out one PDU per call, or nullopt when more bytes are needed; an unfinished frame stays in
// buf_ until then.
std::optional<KrPdu> KrParser::Next()
{
    for (;;) {
        const size_t stx = buf_.find('\x02');
        if (stx == std::string::npos) {
            rejected_ += buf_.size();
            buf_.clear();
            return std::nullopt;
        }
        rejected_ += stx;
        buf_.erase(0, stx);
        if (buf_.size() < 2)
            return std::nullopt;
        // The mode byte is 0x7F for text and 0x00 for binary, so counting bits still tells them
        // apart with up to three bits flipped.
        const bool text = std::popcount(static_cast<unsigned char>(buf_[1])) >= 4;
        const size_t headerLine = text ? kHeaderText : kHeader;
        if (buf_.size() < 2 + headerLine)
            return std::nullopt;
        const std::string header = text ? FromText(buf_.substr(2, kHeaderText), false) : buf_.substr(2, kHeader);
        const uint32_t n = GetLE(header, 10, 2);
        const uint8_t type = static_cast<uint8_t>(header[2]);
        if (type < 1 || type > 4 || (!transparent_ && n > 2101)) {
            // Only the 0x02 is dropped, not the whole supposed frame: it may have been a data
            // byte, and a real frame can begin right after it.
            buf_.erase(0, 1);
            ++rejected_;
            continue;
        }
        const size_t dataLine = text ? TextLen(n) : n;
        const size_t crcLine = transparent_ ? 0 : (text ? 3 : 2);
        const size_t whole = 2 + headerLine + dataLine + crcLine;
        if (buf_.size() < whole)
            return std::nullopt;
        const std::string body = buf_.substr(2, headerLine + dataLine);
        if (!transparent_) {
            const std::string crcLineText = buf_.substr(2 + headerLine + dataLine, crcLine);
            const std::string crc = text ? FromText(crcLineText, false) : crcLineText;
            if (GetLE(crc, 0, 2) != Kermit(body)) {
                buf_.erase(0, 1);
                ++rejected_;
                continue;
            }
        }
        KrPdu p;
        p.channel = static_cast<uint16_t>(GetLE(header, 0, 2));
        p.type = type;
        p.flag = static_cast<uint8_t>(header[3]);
        p.tid = static_cast<uint16_t>(GetLE(header, 4, 2));
        p.acked = static_cast<uint16_t>(GetLE(header, 6, 2));
        p.segment = static_cast<uint16_t>(GetLE(header, 8, 2));
        const std::string data = body.substr(headerLine);
        p.data = text ? FromText(data, false) : data;
        // The closing 0x03 is swallowed if it is already here, but the PDU does not wait for it.
        buf_.erase(0, whole + (buf_.size() > whole && buf_[whole] == '\x03' ? 1 : 0));
        return p;
    }
}

KorvalRPeer::KorvalRPeer(bool transparent, bool text) : transparent_(transparent), text_(text), parser_(transparent)
{
}

// The body runs before the members are destroyed, so the server stops while the mutex, parser and
// queues still exist.
KorvalRPeer::~KorvalRPeer() { server_.Stop(); }

void KorvalRPeer::SetAnswer(uint8_t command, KorvalRAnswer answer)
{
    std::lock_guard lock(mutex_);
    answers_[command] = std::move(answer);
}

// Segment numbers to send, in that order; empty means 0 to count - 1. Numbers may repeat, and one
// at or past the count goes out filled with 'Z'.
void KorvalRPeer::SetReplyOrder(std::vector<uint16_t> order)
{
    std::lock_guard lock(mutex_);
    order_ = std::move(order);
}

// Negative means no abort, so code 0 can be sent too. SetRefuse wins if both are set.
void KorvalRPeer::SetAbort(int code)
{
    std::lock_guard lock(mutex_);
    abort_ = code;
}

void KorvalRPeer::SetRefuse(bool on)
{
    std::lock_guard lock(mutex_);
    refuse_ = on;
}

void KorvalRPeer::SetNoAcks(bool on)
{
    std::lock_guard lock(mutex_);
    noAcks_ = on;
}

// Requests are still collected and recorded; only ACKs, abort answers and replies are left out.
void KorvalRPeer::SetSilent(bool on)
{
    std::lock_guard lock(mutex_);
    silent_ = on;
}

// Negative sends the whole reply, 0 none of it.
void KorvalRPeer::SetReplyCut(int segments)
{
    std::lock_guard lock(mutex_);
    cut_ = segments;
}

void KorvalRPeer::SetStrayBeforeReply(bool on)
{
    std::lock_guard lock(mutex_);
    stray_ = on;
}

void KorvalRPeer::SetHoldReply(bool on)
{
    std::lock_guard lock(mutex_);
    hold_ = on;
}

std::vector<std::string> KorvalRPeer::TakeHeldReply()
{
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
}

std::vector<KorvalRRequest> KorvalRPeer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

uint64_t KorvalRPeer::DataPdus() const
{
    std::lock_guard lock(mutex_);
    return dataPdus_;
}

uint64_t KorvalRPeer::AcksReceived() const
{
    std::lock_guard lock(mutex_);
    return acks_;
}

uint64_t KorvalRPeer::AcksSent() const
{
    std::lock_guard lock(mutex_);
    return acksSent_;
}

uint64_t KorvalRPeer::MaxInFlight() const
{
    std::lock_guard lock(mutex_);
    return maxInFlight_;
}

std::vector<uint16_t> KorvalRPeer::AbortsReceived() const
{
    std::lock_guard lock(mutex_);
    return aborts_;
}

uint64_t KorvalRPeer::Rejected() const
{
    std::lock_guard lock(mutex_);
    return parser_.Rejected();
}

// Drops the half-received request and the unsent reply, so neither leaks into the next connection.
// Counters, recorded requests and a held reply stay.
void KorvalRPeer::OnHangUp()
{
    std::lock_guard lock(mutex_);
    parser_.Reset();
    assembling_ = false;
    segments_.clear();
    pending_.clear();
    replyInFlight_ = 0;
}

void KorvalRPeer::OnBytes(std::string_view bytes, std::string& answer)
{
    // OnPdu, Complete and SendReplyWindow run under this lock, so they use the fields directly
    // instead of the locking setters and getters.
    std::lock_guard lock(mutex_);
    parser_.Feed(bytes);
    while (auto pdu = parser_.Next())
        OnPdu(*pdu, answer);
    // ACKs go out once these bytes are answered.
    acksWritten_ = acksThisRequest_;
}

void KorvalRPeer::OnPdu(const KrPdu& pdu, std::string& answer)
{
    if (pdu.type == 1) {
        ++acks_;
        // A reply segment arrived: the window moves on.
        if (replyInFlight_ > 0)
            --replyInFlight_;
        SendReplyWindow(answer);
        return;
    }
    if (pdu.type == 3) {
        aborts_.push_back(pdu.segment);
        assembling_ = false;
        if (!silent_) {
            KrPdu abort;
            abort.type = 3;
            abort.flag = 1;
            abort.tid = pdu.tid;
            answer += Framed(abort);
        }
        return;
    }
    if (pdu.type != 2)
        return;
    ++dataPdus_;
    // A new tid, or data while nothing is being assembled, starts a fresh request; segments of an
    // unfinished one are dropped.
    if (!assembling_ || pdu.tid != current_.tid) {
        assembling_ = true;
        current_ = KorvalRRequest{};
        current_.tid = pdu.tid;
        current_.channel = pdu.channel;
        current_.firstArrived = std::chrono::steady_clock::now();
        segments_.clear();
        inOrder_ = 0;
        lastSeen_ = false;
        segmentsThisRequest_ = 0;
        acksThisRequest_ = 0;
        acksWritten_ = 0;
    }
    ++segmentsThisRequest_;
    // acksWritten_ moves only at the end of OnBytes, so this counts segments sent before our ACKs
    // could reach the sender. The first three segments of a request in one read give 3, although
    // each has its ACK queued by then.
    maxInFlight_ = std::max(maxInFlight_, segmentsThisRequest_ - acksWritten_);
    std::string data = pdu.data;
    if (pdu.segment == 0 && data.size() >= kInfo) {
        current_.total = GetLE(data, 0, 4);
        const uint32_t nameLength = GetLE(data, 8, 2);
        current_.block = data.substr(12, 24);
        data.erase(0, kInfo);
        // The length includes a closing zero byte: a name of two characters comes with length 3. A
        // length of 0 or beyond the data leaves the bytes in place as data.
        if (nameLength > 0 && nameLength <= data.size()) {
            current_.name = data.substr(0, nameLength - 1);
            data.erase(0, nameLength);
        }
    }
    // A repeated segment is still counted and acknowledged, but the first copy is kept.
    if (!segments_.count(pdu.segment)) {
        segments_[pdu.segment] = data;
        current_.segmentSizes.push_back(static_cast<uint32_t>(pdu.data.size()));
    }
    if (pdu.flag == 1)
        lastSeen_ = true;
    // inOrder_ is the lowest number not yet received. After 0 and 2 it is 1, so the ACK for 2
    // carries acked 2 and segment 1; once 1 arrives it jumps to 3.
    while (segments_.count(inOrder_))
        ++inOrder_;
    if (!transparent_ && !noAcks_ && !silent_) {
        KrPdu ack;
        ack.type = 1;
        ack.tid = pdu.tid;
        ack.acked = pdu.segment;
        ack.segment = inOrder_;
        answer += Framed(ack);
        ++acksThisRequest_;
        ++acksSent_;
    }
    // The flagged last segment may overtake others. With 0 and 2 stored, inOrder_ is 1 but the
    // size is 2, so the request waits; with 1 added both are 3.
    if (lastSeen_ && inOrder_ == segments_.size())
        Complete(answer);
}

void KorvalRPeer::Complete(std::string& answer)
{
    for (const auto& [nr, data] : segments_)
        current_.data += data;
    segments_.clear();
    assembling_ = false;
    pending_.clear();
    replyInFlight_ = 0;
    if (!silent_ && stray_) {
        KrPdu stray;
        stray.type = 2;
        stray.flag = 1;
        // Flipping one bit guarantees a tid other than that of the current request.
        stray.tid = static_cast<uint16_t>(current_.tid ^ 0x4000);
        stray.segment = 1;
        stray.data = "stray";
        answer += Framed(stray);
    }
    if (!silent_ && hold_) {
        // What is owed ahead of the reply (the last ACK) goes out first, so
        // what the test writes follows it.
        if (!answer.empty())
            server_.Write(std::exchange(answer, {}));
        // Held frames bypass pending_, so incoming ACKs do not release them.
        held_ = ReplyFor(current_);
    } else if (!silent_) {
        for (std::string& frame : ReplyFor(current_))
            pending_.push_back(std::move(frame));
        SendReplyWindow(answer);
    }
    current_.replySent = std::chrono::steady_clock::now();
    requests_.push_back(current_);
}

// Called from Complete and again for each ACK: of five segments three go out at once, then one per
// ACK. In transparent mode all go at once.
void KorvalRPeer::SendReplyWindow(std::string& answer)
{
    // On a serial line at most 3 reply segments wait for their ACKs.
    while (!pending_.empty() && (transparent_ || replyInFlight_ < kReplyWindow)) {
        answer += pending_.front();
        pending_.pop_front();
        ++replyInFlight_;
    }
}

std::vector<std::string> KorvalRPeer::ReplyFor(const KorvalRRequest& request)
{
    if (abort_ >= 0 || refuse_) {
        KrPdu p;
        p.type = refuse_ ? 4 : 3;
        p.flag = 1;
        p.tid = request.tid;
        p.segment = static_cast<uint16_t>(refuse_ ? 0 : abort_);
        return {Framed(p)};
    }
    const uint8_t command = request.block.empty() ? 0 : static_cast<uint8_t>(request.block[0]);
    auto it = answers_.find(command);
    const KorvalRAnswer a = it != answers_.end() ? it->second : KorvalRAnswer{};
    std::string block(24, '\0');
    block[0] = static_cast<char>(a.replyCode);
    block[1] = static_cast<char>(a.writer & 0x1F);
    block[2] = static_cast<char>((a.error ? 4 : a.kind) << 1);
    // An error code takes the place of the first two parameter bytes; the min keeps substr in
    // range when there are fewer.
    std::string params = a.error ? LE(a.error, 2) + a.params.substr(std::min<size_t>(2, a.params.size()))
                                 : a.params;
    block.replace(8, std::min<size_t>(16, params.size()), params.substr(0, 16));
    const std::string& data = a.data;
    block.replace(4, 4, LE(static_cast<uint32_t>(data.size()), 4));
    const std::string name = a.fileName.empty() ? std::string() : a.fileName + '\0';
    const size_t seg = SegmentSize();
    const size_t first = std::min(data.size(), seg);
    // Segment 0 takes the first share and the rest is rounded up: 250 bytes at 100 per segment
    // give 1 + (150 + 99) / 100 = 3. Empty data still gives one segment, which carries the block.
    const size_t count = 1 + (data.size() - first + seg - 1) / seg;
    std::vector<uint16_t> order = order_;
    if (order.empty())
        for (size_t k = 0; k < count; ++k)
            order.push_back(static_cast<uint16_t>(k));
    std::vector<std::string> out;
    int sent = 0;
    for (uint16_t k : order) {
        if (cut_ >= 0 && sent++ >= cut_)
            break;
        KrPdu p;
        p.type = 2;
        p.tid = request.tid;
        p.segment = k;
        // The flag follows the segment number, not the place in the order, so a shuffled reply
        // still marks the right segment.
        p.flag = k + 1u == count ? 1 : 0;
        if (k == 0) {
            p.data = LE(static_cast<uint32_t>(data.size()), 4) + LE(0, 4) + LE(static_cast<uint32_t>(name.size()), 2) +
                     LE(static_cast<uint32_t>(first), 2) + block + name + data.substr(0, first);
        } else if (k < count) {
            p.data = data.substr(first + (k - 1u) * seg, seg);
        } else {
            p.data = std::string(seg, 'Z');
        }
        out.push_back(Framed(p));
    }
    return out;
}

} // namespace sibsim
