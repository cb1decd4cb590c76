#pragma once
// A simulated KorvalR recorder: parses its PDUs itself (plain or 6-bit
// text, transparent or with CRC and ETX), acknowledges request segments on
// a serial line, reassembles requests with their files, answers by command
// from a table (on a serial line with at most 3 reply segments waiting for
// their ACKs) and misbehaves on request. Serve it with Server().
#include "lineserve/LineServer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sibsim {

struct KrPdu {
    uint16_t channel = 0;
    uint8_t type = 0;
    uint8_t flag = 0;
    uint16_t tid = 0;
    uint16_t acked = 0;
    uint16_t segment = 0;
    // Data as bytes (text turned back).
    std::string data;
};

// The recorder's side of the frames, written apart from the library's
// (the 6-bit text and the CRC are the concentrator simulator's).
std::string KrFrame(const KrPdu& pdu, bool transparent, bool text);

class KrParser {
public:
    explicit KrParser(bool transparent) : transparent_(transparent) {}
    void Feed(std::string_view bytes) { buf_ += bytes; }
    std::optional<KrPdu> Next();
    uint64_t Rejected() const { return rejected_; }
    void Reset() { buf_.clear(); }

private:
    bool transparent_;
    std::string buf_;
    uint64_t rejected_ = 0;
};

// A request as the recorder understood it.
struct KorvalRRequest {
    uint16_t tid = 0;
    uint16_t channel = 0;
    std::string block;   // 24 bytes
    std::string name;    // the file name that came with it
    std::string data;    // the data behind the block (an appended file included)
    uint32_t total = 0;
    bool text = false;
    std::vector<uint32_t> segmentSizes;
    std::chrono::steady_clock::time_point firstArrived;
    // When the reply was handed to the line.
    std::chrono::steady_clock::time_point replySent;
};

// The recorder's answer to a command.
struct KorvalRAnswer {
    uint8_t replyCode = 0;
    uint8_t writer = 31;
    uint8_t kind = 0;
    std::string params;  // up to 16 bytes
    std::string data;
    // With a name, the data travels as a file of that name.
    std::string fileName;
    // Kind 4 with this error code at parameter offset 0 (0: none).
    uint16_t error = 0;
};

class KorvalRPeer : private lineserve::Peer {
public:
    explicit KorvalRPeer(bool transparent = false, bool text = false);
    ~KorvalRPeer() override;

    lineserve::LineServer& Server() { return server_; }
    uint32_t SegmentSize() const { return transparent_ ? 2000 : 1000; }

    void SetAnswer(uint8_t command, KorvalRAnswer answer);
    // Misbehaviour: reply segments in this order (a number beyond the reply
    // carries filler); an abort with this code instead of the reply (-1:
    // none); a refusal instead of the reply; no ACKs; nothing at all; send
    // only the first `n` reply segments (-1: all).
    void SetReplyOrder(std::vector<uint16_t> order);
    void SetAbort(int code);
    void SetRefuse(bool on);
    void SetNoAcks(bool on);
    void SetSilent(bool on);
    void SetReplyCut(int segments);
    // A data PDU of another transaction ahead of every reply (the job drops
    // it and acknowledges it: its ACK shows the request was taken).
    void SetStrayBeforeReply(bool on);
    // The reply's frames are kept for the test, which writes them itself
    // (in pieces, with bytes of its own in between); nothing goes out.
    void SetHoldReply(bool on);
    std::vector<std::string> TakeHeldReply();

    std::vector<KorvalRRequest> Requests() const;
    uint64_t DataPdus() const;
    uint64_t AcksReceived() const;
    uint64_t AcksSent() const;
    // The most request segments that can have been in flight at once: those
    // received less the ACKs sent before each arrived.
    uint64_t MaxInFlight() const;
    std::vector<uint16_t> AbortsReceived() const;
    uint64_t Rejected() const;

private:
    void OnBytes(std::string_view bytes, std::string& answer) override;
    void OnHangUp() override;
    void OnPdu(const KrPdu& pdu, std::string& answer);
    void Complete(std::string& answer);
    std::vector<std::string> ReplyFor(const KorvalRRequest& request);
    void SendReplyWindow(std::string& answer);
    std::string Framed(const KrPdu& pdu) const { return KrFrame(pdu, transparent_, text_); }

    const bool transparent_;
    const bool text_;
    mutable std::mutex mutex_;
    KrParser parser_;
    std::map<uint8_t, KorvalRAnswer> answers_;
    std::vector<uint16_t> order_;
    int abort_ = -1;
    bool refuse_ = false;
    bool noAcks_ = false;
    bool silent_ = false;
    int cut_ = -1;
    bool stray_ = false;
    bool hold_ = false;
    std::vector<std::string> held_;
    // The request being reassembled.
    bool assembling_ = false;
    KorvalRRequest current_;
    std::map<uint16_t, std::string> segments_;
    uint16_t inOrder_ = 0;
    bool lastSeen_ = false;
    std::vector<KorvalRRequest> requests_;
    uint64_t dataPdus_ = 0;
    uint64_t acks_ = 0;
    uint64_t segmentsThisRequest_ = 0;
    uint64_t acksThisRequest_ = 0;
    uint64_t acksWritten_ = 0;
    uint64_t acksSent_ = 0;
    uint64_t maxInFlight_ = 0;
    std::vector<uint16_t> aborts_;
    // Reply segments not yet sent, and those sent but not acknowledged.
    static constexpr int kReplyWindow = 3;
    std::deque<std::string> pending_;
    int replyInFlight_ = 0;
    lineserve::LineServer server_{*this};
};

} // namespace sibsim
