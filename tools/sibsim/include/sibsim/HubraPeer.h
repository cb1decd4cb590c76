#pragma once
// A simulated HUBRA data concentrator: reassembles the segments of a
// request and acknowledges them, answers from a table (reply, device
// result, reply file) and misbehaves on request. Serve it with Server().
#include "lineserve/LineServer.h"
#include "sibsim/HubraFrames.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sibsim {

// A request as the concentrator understood it.
struct HubraRequest {
    uint8_t pduType = 0;
    uint16_t tid = 0;
    uint8_t textFlag = 0;
    uint8_t type = 0;
    // The part behind the job header as it came (text stays text).
    std::string part;
    // Device requests: the 20-byte descriptor and the device data behind it
    // (text turned back into bytes).
    std::string descriptor;
    std::string data;
    // A file that travelled with the request.
    bool withFile = false;
    std::string file;
    uint8_t fileTextFlag = 0;
    // The data length of each segment, in the order they came.
    std::vector<uint32_t> segmentSizes;
};

// The concentrator's answer to a request type (device requests: type 0).
struct HubraAnswer {
    std::string reply;
    uint16_t deviceResult = 0;
    bool withFile = false;
    std::string file;
    // The type byte of the reply header (-1: the request's).
    int replyType = -1;
    // The length in the reply's job header (-1: the length behind it).
    int64_t headerLength = -1;
};

class HubraPeer : private lineserve::Peer {
public:
    // `segmentSize` bounds the reply segments.
    explicit HubraPeer(bool packet = false, uint16_t segmentSize = 1024);
    ~HubraPeer() override;

    lineserve::LineServer& Server() { return server_; }
    // The peer for another line (a modem's, behind CONNECT); Release and
    // SendAlive write to Server()'s line only.
    lineserve::Peer& LinePeer() { return *this; }

    void SetAnswer(uint8_t type, HubraAnswer answer);
    // Misbehaviour: the reply segments in this order (numbers may repeat;
    // one beyond the reply carries filler);
    // no ACKs; nothing at all; alive PDUs before the reply; a cancel PDU
    // instead of the reply; a wrong CRC on the reply; the reply held back
    // until Release.
    void SetReplyOrder(std::vector<uint16_t> order);
    void SetNoAcks(bool on);
    void SetSilent(bool on);
    void SetAliveBeforeReply(int count);
    void SetCancelInsteadOfReply(bool on);
    void SetWrongCrc(bool on);
    void SetHoldReply(bool on);
    // Sends the held reply, or an alive PDU, for the last request now.
    bool Release();
    bool SendAlive();

    std::vector<HubraRequest> Requests() const;
    // Data PDUs of requests (resends included), ACKs and cancel PDUs received.
    uint64_t DataPdus() const;
    uint64_t AcksReceived() const;
    uint64_t CancelsReceived() const;
    uint64_t Rejected() const;

private:
    void OnBytes(std::string_view bytes, std::string& answer) override;
    void OnHangUp() override;
    void OnPdu(const Pdu& pdu, std::string& answer);
    void Complete(uint8_t pduType, uint8_t attachment, std::string& answer);
    std::vector<std::string> ReplyFor(const HubraRequest& request);
    void SendReplyWindow(std::string& answer);
    void DropReply();

    // On a line with ACKs at most this many reply segments wait for theirs,
    // as the concentrator's window: a line's input buffer is not unbounded.
    static constexpr int kReplyWindow = 4;

    const bool packet_;
    const uint16_t segmentSize_;
    mutable std::mutex mutex_;
    PduParser parser_;
    std::map<uint8_t, HubraAnswer> answers_;
    std::vector<uint16_t> order_;
    bool noAcks_ = false;
    bool silent_ = false;
    int alive_ = 0;
    bool cancel_ = false;
    bool wrongCrc_ = false;
    bool hold_ = false;
    std::string held_;
    std::deque<std::string> pending_;
    int replyInFlight_ = 0;
    uint16_t lastTid_ = 0;
    // The request being reassembled.
    uint16_t tid_ = 0;
    std::map<uint16_t, std::string> segments_;
    std::vector<uint32_t> sizes_;
    uint16_t inOrder_ = 0;
    std::vector<HubraRequest> requests_;
    uint64_t dataPdus_ = 0;
    uint64_t acks_ = 0;
    uint64_t cancels_ = 0;
    lineserve::LineServer server_{*this};
};

} // namespace sibsim
