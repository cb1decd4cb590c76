#pragma once
// The telegram layer of a connection: frames a job's request and judges the
// received bytes. Protocols run on the port's worker thread and keep no
// shared state.
#include <cstdint>

class CGlbMem;
class CPort;

// The verdict of CheckBuffer.
struct TgOrder {
    enum : int32_t { Telegram = 1, Discard = 2, Retry = 3, End = 4 };
    int32_t m_Order = 0;   // 1..4
    int32_t m_Code = 0;    // payload offset / reason / result code
    uint32_t m_Len = 0;    // payload length / bytes to drop
    uint32_t m_TgLen = 0;  // bytes of the whole telegram / failed-try flag
    uint32_t m_Delay = 0;  // delay before a retry, ms
};

// The telegram context is a 64-bit value whose bytes are numbered from the
// least significant one (byte 0) up; they are read and written by shifting,
// so the numbering does not depend on how the value lies in memory.
inline uint8_t CtxByte(uint64_t context, int index)
{
    return static_cast<uint8_t>(context >> (8 * index));
}
inline void SetCtxByte(uint64_t& context, int index, uint8_t value)
{
    context = (context & ~(uint64_t{0xFF} << (8 * index))) | (uint64_t{value} << (8 * index));
}

class CProtocol {
public:
    virtual ~CProtocol() = default;
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    virtual uint16_t NrOfFramingBytes() = 0;
    virtual uint16_t MaxNrRetries() = 0;
    virtual uint32_t OutputDataSize(uint32_t length) { return length; }
    virtual uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                                 uint64_t* context) = 0;
    virtual uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                              unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                              uint64_t* context) = 0;
    virtual bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context);
    // The try is given up because the line fell idle with `buffer` still
    // unjudged: a verdict as CheckBuffer's on a frame there that cannot
    // complete any more, or none (0), which leaves the bytes as they are.
    virtual void CheckIdleBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order, uint64_t* context);
    // The character that ends a telegram; negative for none.
    virtual int GetPDUTerminatingChar() { return 3; }
    virtual bool MatchesDeviceClass(uint32_t mask);
    // Whether an answer names the request it belongs to; where it does not,
    // the job takes answers owed on the line in order.
    virtual bool AnswersNameTheirRequest() { return false; }
    // Whether answers come framed, so that each can be told from the next;
    // where they do not, the job takes whatever arrives.
    virtual bool FramesAnswers() { return true; }
    // Whether a verdict of CheckBuffer stands for a whole answer of the peer
    // (busy and refused ones too), not for bytes that answer nothing.
    virtual bool IsAnswer(const TgOrder& order);
    // Resynchronising requests: read-only requests whose answers tell a line
    // that lost answers where it is (COwedAnswers). Their number (0: none),
    // the request of each `kind` as a job's request, the kinds an answer to
    // a job's `request` may have (a bit per kind), and the kind of an answer
    // (its payload as CheckBuffer delimits it; -1: none).
    virtual int ResyncKinds() { return 0; }
    virtual bool ResyncRequest(int kind, CGlbMem& request);
    virtual uint32_t AnswerKindsOf(const unsigned char* request, uint32_t length);
    virtual int AnswerKind(const unsigned char* payload, uint32_t length);
    // The address of the device that sent the answer CheckBuffer gave
    // `order` for, with `context` as it left it (-1: the answer names none).
    virtual int AnswerAddress(const TgOrder& order, uint64_t context);
    // Where in `buffer`, after its first byte, the next frame may begin
    // (`length`: nowhere); a frame whose check failed is dropped up to there.
    virtual uint32_t NextFrameStart(const unsigned char* buffer, uint32_t length);
    virtual void GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort* port, bool& more,
                           uint32_t& delayMs, int reserved1, void* reserved2);

    void GetInfo(int& protocolId) const { protocolId = m_ProtocolID; }

    // Makes the protocol of `protocolId` (its id set to the one asked for):
    // 0, or 0x103 and no object for an id without a class.
    static uint32_t ConstructProtocol(int protocolId, CPort* port, CProtocol*& protocol);

protected:
    explicit CProtocol(CPort* port);
    void SetProtocolID(int id) { m_ProtocolID = id; }

private:
    int m_ProtocolID = -1;
};

// The transparent protocol: the request goes out as it is, and whatever
// arrives is the reply.
class CDummyProtocol : public CProtocol {
public:
    CDummyProtocol();
    uint16_t NrOfFramingBytes() override { return 0; }
    uint16_t MaxNrRetries() override { return 0; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    bool FramesAnswers() override { return false; }
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;
    bool KickCheckBuffer(const unsigned char*, uint32_t, uint64_t) override { return true; }
};
