/*
 * Plays the concentrator's side of a request. OnBytes feeds the parser and hands each PDU to
 * OnPdu, which acknowledges and collects segments until Complete can join them, take the request
 * apart and log it. ReplyFor then builds the reply frames, which wait in pending_ while
 * SendReplyWindow lets them out as ACKs arrive. Settings, reassembly and reply state share mutex_:
 * the public methods and line callbacks take it, the private helpers expect it to be held.
 */
#include "sibsim/HubraPeer.h"

namespace sibsim {

namespace {

// Needs four bytes from `at`; the caller checks that.
uint32_t LE32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

std::string PutLE(uint32_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

// The 8-byte job header as 16 characters, each byte high nibble first.
std::string JobHeaderText(uint8_t textFlag, uint8_t type, uint16_t tid, uint32_t length)
{
    // The numbers go low byte first: flag 0, type 5, tid 0x0102 and length 10 give
    // "000502010A000000".
    std::string bytes = std::string(1, static_cast<char>(textFlag)) + static_cast<char>(type) + PutLE(tid, 2) +
                        PutLE(length, 4);
    std::string out;
    for (unsigned char b : bytes)
        out += Hex(b, 2);
    return out;
}

// Takes upper-case digits only and leaves `r` untouched on failure. The length field must be valid
// hexadecimal but is not kept.
bool ParseJobHeader(const std::string& text, HubraRequest& r)
{
    if (text.size() < 16)
        return false;
    std::string bytes;
    for (size_t i = 0; i < 16; i += 2) {
        unsigned v = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = text[i + k];
            int n = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (n < 0)
                return false;
            v = v << 4 | static_cast<unsigned>(n);
        }
        bytes += static_cast<char>(v);
    }
    r.textFlag = static_cast<uint8_t>(bytes[0]);
    r.type = static_cast<uint8_t>(bytes[1]);
    r.tid = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2]) | static_cast<unsigned char>(bytes[3]) << 8);
    return true;
}

} // namespace

// ReplyFor divides by the segment size, so 0 is replaced by 1024.
HubraPeer::HubraPeer(bool packet, uint16_t segmentSize)
    : packet_(packet), segmentSize_(segmentSize == 0 ? 1024 : segmentSize), parser_(packet)
{
}

// Stops the server first, while the members its callbacks use still exist.
HubraPeer::~HubraPeer() { server_.Stop(); }

void HubraPeer::SetAnswer(uint8_t type, HubraAnswer answer)
{
    std::lock_guard lock(mutex_);
    answers_[type] = std::move(answer);
}

void HubraPeer::SetReplyOrder(std::vector<uint16_t> order)
{
    std::lock_guard lock(mutex_);
    order_ = std::move(order);
}

void HubraPeer::SetNoAcks(bool on)
{
    std::lock_guard lock(mutex_);
    noAcks_ = on;
}

void HubraPeer::SetSilent(bool on)
{
    std::lock_guard lock(mutex_);
    silent_ = on;
}

void HubraPeer::SetAliveBeforeReply(int count)
{
    std::lock_guard lock(mutex_);
    alive_ = count;
}

void HubraPeer::SetCancelInsteadOfReply(bool on)
{
    std::lock_guard lock(mutex_);
    cancel_ = on;
}

void HubraPeer::SetWrongCrc(bool on)
{
    std::lock_guard lock(mutex_);
    wrongCrc_ = on;
}

void HubraPeer::SetHoldReply(bool on)
{
    std::lock_guard lock(mutex_);
    hold_ = on;
}

// held_ has the alive or cancel PDUs, pending_ the reply segments. hold_ must be cleared before
// SendReplyWindow, which sends nothing while it is set; later replies are therefore not held
// either. False when there was nothing to send or the write failed.
bool HubraPeer::Release()
{
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        bytes.swap(held_);
        hold_ = false;
        SendReplyWindow(bytes);
    }
    return !bytes.empty() && server_.Write(bytes);
}

bool HubraPeer::SendAlive()
{
    Pdu alive;
    {
        std::lock_guard lock(mutex_);
        alive.type = 6;
        // The tid of the last request completed, 0 before the first.
        alive.tid = lastTid_;
    }
    return server_.Write(FramePdu(alive, packet_));
}

std::vector<HubraRequest> HubraPeer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

uint64_t HubraPeer::DataPdus() const
{
    std::lock_guard lock(mutex_);
    return dataPdus_;
}

uint64_t HubraPeer::AcksReceived() const
{
    std::lock_guard lock(mutex_);
    return acks_;
}

uint64_t HubraPeer::CancelsReceived() const
{
    std::lock_guard lock(mutex_);
    return cancels_;
}

uint64_t HubraPeer::Rejected() const
{
    std::lock_guard lock(mutex_);
    return parser_.Rejected();
}

// Drops the half-read request and the unsent reply; settings, counters and logged requests stay.
void HubraPeer::OnHangUp()
{
    std::lock_guard lock(mutex_);
    parser_.Reset();
    segments_.clear();
    sizes_.clear();
    inOrder_ = 0;
    DropReply();
}

void HubraPeer::DropReply()
{
    pending_.clear();
    replyInFlight_ = 0;
}

// Packet lines carry no ACKs here, so everything goes at once. Otherwise, of a reply of six
// segments four go out, and the next two ACKs release one each.
void HubraPeer::SendReplyWindow(std::string& answer)
{
    if (hold_)
        return;
    while (!pending_.empty() && (packet_ || replyInFlight_ < kReplyWindow)) {
        answer += pending_.front();
        pending_.pop_front();
        ++replyInFlight_;
    }
}

void HubraPeer::OnBytes(std::string_view bytes, std::string& answer)
{
    std::lock_guard lock(mutex_);
    parser_.Feed(bytes);
    // One read may bring several PDUs or only part of one.
    while (auto pdu = parser_.Next())
        OnPdu(*pdu, answer);
}

void HubraPeer::OnPdu(const Pdu& pdu, std::string& answer)
{
    switch (pdu.type) {
    case 1:
        // ACKs are not matched to segments: each frees one place, and a surplus one must not take
        // the count below zero.
        ++acks_;
        // A reply segment arrived: the window moves on.
        if (replyInFlight_ > 0)
            --replyInFlight_;
        SendReplyWindow(answer);
        return;
    case 5:
        ++cancels_;
        if (!silent_) {
            Pdu cancel;
            cancel.type = 5;
            cancel.tid = pdu.tid;
            answer += FramePdu(cancel, packet_);
        }
        return;
    case 2:
    case 3:
    case 4:
        break;
    default:
        return;
    }
    ++dataPdus_;
    // A new tid discards whatever was collected for the old one.
    if (pdu.tid != tid_) {
        tid_ = pdu.tid;
        segments_.clear();
        sizes_.clear();
        inOrder_ = 0;
        // The caller gave the last reply up.
        DropReply();
    }
    // A resent segment keeps its first copy but is still counted and acknowledged below.
    if (!segments_.count(pdu.segment)) {
        segments_[pdu.segment] = pdu.data;
        sizes_.push_back(static_cast<uint32_t>(pdu.data.size()));
    }
    // inOrder_ is the last number up to which nothing is missing: after segments 1, 3 and 2 it
    // reads 1, 1 and 3.
    while (segments_.count(static_cast<uint16_t>(inOrder_ + 1)))
        ++inOrder_;
    // The ACK names this segment and the in-order mark, and is appended before any reply that
    // Complete adds.
    if (!packet_ && !noAcks_ && !silent_) {
        Pdu ack;
        ack.type = 1;
        ack.attachment = pdu.attachment;
        ack.tid = pdu.tid;
        ack.acked = pdu.segment;
        ack.segment = inOrder_;
        answer += FramePdu(ack, packet_);
    }
    size_t have = 0;
    for (const auto& [nr, data] : segments_)
        have += data.size();
    // Enough bytes alone won't do: the numbers must also run from 1 without a gap.
    if (have >= pdu.total && inOrder_ == segments_.size())
        Complete(pdu.type, pdu.attachment, answer);
}

void HubraPeer::Complete(uint8_t pduType, uint8_t attachment, std::string& answer)
{
    std::string whole;
    // The map is sorted by segment number, so the order of arrival doesn't matter.
    for (const auto& [nr, data] : segments_)
        whole += data;
    segments_.clear();
    HubraRequest r;
    r.pduType = pduType;
    r.segmentSizes = sizes_;
    sizes_.clear();
    inOrder_ = 0;
    // With a file the layout is file, job header and part, a 4-byte count of the latter two, and a
    // flag byte, so it is peeled from the back. With a 100-byte file and 36 bytes behind it, 141
    // bytes came; the count of 36 splits the remaining 136 into file and request. A count larger
    // than what is left cuts nothing out.
    if (attachment == 3 && !whole.empty()) {
        r.withFile = true;
        r.fileTextFlag = static_cast<uint8_t>(whole.back());
        whole.pop_back();
        if (r.fileTextFlag)
            whole = FromText(whole, false);
        if (whole.size() >= 4) {
            uint32_t count = LE32(whole, whole.size() - 4);
            whole.resize(whole.size() - 4);
            if (count <= whole.size()) {
                r.file = whole.substr(0, whole.size() - count);
                whole = whole.substr(whole.size() - count);
            }
        }
    }
    // Without a readable job header the request is neither logged nor answered, though its
    // segments were acknowledged.
    if (!ParseJobHeader(whole, r))
        return;
    r.part = whole.substr(16);
    if (pduType == 3) {
        // Device requests use the other bit order of the 6-bit text than the rest.
        std::string bytes = r.textFlag ? FromText(r.part, false) : r.part;
        r.descriptor = bytes.substr(0, 20);
        r.data = bytes.size() > 20 ? bytes.substr(20) : std::string();
    } else {
        r.data = r.textFlag ? FromText(r.part, true) : r.part;
    }
    lastTid_ = r.tid;
    requests_.push_back(r);
    // A silent peer still logs the request.
    if (silent_)
        return;
    std::string out;
    for (int i = 0; i < alive_; ++i) {
        Pdu alive;
        alive.type = 6;
        alive.tid = r.tid;
        out += FramePdu(alive, packet_);
    }
    if (cancel_) {
        Pdu cancel;
        cancel.type = 5;
        cancel.tid = r.tid;
        out += FramePdu(cancel, packet_);
    } else {
        // A request sent again under the same tid replaces its old reply instead of queueing a
        // second one.
        DropReply();
        for (std::string& frame : ReplyFor(r))
            pending_.push_back(std::move(frame));
    }
    // The reply segments stay in pending_ until Release.
    if (hold_) {
        held_ += out;
        return;
    }
    answer += out;
    SendReplyWindow(answer);
}

std::vector<std::string> HubraPeer::ReplyFor(const HubraRequest& request)
{
    // A request type without an answer set gets a job header with an empty body.
    const uint8_t key = request.pduType == 3 ? 0 : request.type;
    auto it = answers_.find(key);
    HubraAnswer a = it != answers_.end() ? it->second : HubraAnswer{};
    const uint8_t type = static_cast<uint8_t>(a.replyType >= 0 ? a.replyType : request.type);
    // A set headerLength changes only the job header; the PDU's total stays true.
    auto length = [&](const std::string& body) {
        return static_cast<uint32_t>(a.headerLength >= 0 ? a.headerLength : static_cast<int64_t>(body.size()));
    };
    std::string payload;
    uint8_t attachment = 0;
    if (request.pduType == 3) {
        // The device result and ten zero bytes precede the reply, which goes as bytes even if the
        // request was text.
        std::string body = PutLE(a.deviceResult, 2) + std::string(10, '\0') + a.reply;
        payload = JobHeaderText(0, type, request.tid, length(body)) + body;
        if (a.withFile) {
            attachment = 3;
            // The count is taken before the file is put in front: a 5-byte reply gives 16 + 12 + 5
            // = 33, the layout Complete reads.
            payload = a.file + payload + PutLE(static_cast<uint32_t>(payload.size()), 4) + std::string(1, '\0');
        }
    } else {
        std::string body = request.textFlag ? ToText(a.reply, true) : a.reply;
        payload = JobHeaderText(request.textFlag, type, request.tid, length(body)) + body;
    }
    // Rounds up: 2500 bytes in segments of 1024 make 3, the last of 452.
    const size_t count = payload.empty() ? 1 : (payload.size() + segmentSize_ - 1) / segmentSize_;
    std::vector<uint16_t> order = order_;
    if (order.empty())
        for (size_t k = 1; k <= count; ++k)
            order.push_back(static_cast<uint16_t>(k));
    std::vector<std::string> out;
    for (uint16_t k : order) {
        // Segments count from 1; 0 would make the offset below wrap round.
        if (k < 1)
            continue;
        Pdu pdu;
        pdu.type = 2;
        pdu.attachment = attachment;
        pdu.tid = request.tid;
        pdu.segment = k;
        pdu.total = static_cast<uint32_t>(payload.size());
        // A segment beyond the reply carries filler.
        pdu.data = k <= count ? payload.substr((k - 1u) * segmentSize_, segmentSize_) : std::string(segmentSize_, 'Z');
        // The wrong CRC shows only on lines without packets, as packet frames carry none.
        out.push_back(FramePdu(pdu, packet_, wrongCrc_));
    }
    return out;
}

} // namespace sibsim
