#pragma once
// A packet that a redirector connection queues, with what belongs to its
// answer, and the lists in which a connection keeps them.
//
// Ownership: a request is owned by one holder through a unique_ptr: the
// operation that made it, then the list it is queued in, then the link job
// that sends it. Destroying it takes it out of the process-wide registry of
// request numbers and destroys its packet.
#include "Comm/MsgTarget.h"
#include "Comm/RPCPacket.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

class CommResTp;
class CRPCRequest;

// A registry of request numbers: 1..65535, wrapping, a number never given to
// two live requests. Each redirector link has one of its own (a link's
// numbers only name requests on that link); the process has one for the
// rest. Shared by its owner and the requests that hold its numbers.
class CRPCNumbers {
public:
    // The process-wide registry.
    static const std::shared_ptr<CRPCNumbers>& Process();

    // A number for no request: it stays taken until Release. Throws
    // std::bad_alloc when all numbers are taken.
    uint16_t Reserve() { return Enter(nullptr); }
    void Release(uint16_t number);
    CRPCRequest* Find(uint16_t number);

private:
    friend class CRPCRequest;
    // The next number after the last one given that is not taken.
    uint16_t Enter(CRPCRequest* request);
    // A request that keeps its number leaves it reserved.
    void Leave(const CRPCRequest* request, uint16_t number);
    void Keep(CRPCRequest* request);

    std::mutex m_Lock;
    std::unordered_map<uint16_t, CRPCRequest*> m_Map;
    uint16_t m_Counter = 0;
};

class CRPCRequest {
public:
    // Takes the next free request number of the process's registry and
    // enters the request there. Throws std::bad_alloc when all are taken.
    CRPCRequest();
    // The same with the registry of a link.
    explicit CRPCRequest(std::shared_ptr<CRPCNumbers> numbers);
    // A packet that needs no number of its own (a reply, a cancel, a stop,
    // a notification, a registration): number 0, in no registry.
    struct NoNumberTp {};
    static constexpr NoNumberTp kNoNumber{};
    explicit CRPCRequest(NoNumberTp);
    ~CRPCRequest();
    CRPCRequest(const CRPCRequest&) = delete;
    CRPCRequest& operator=(const CRPCRequest&) = delete;

    // A packet of `type` with `data` as its payload (packet number 0,
    // first-fragment bit clear); 0 or 0x101.
    uint32_t CreatePacket(uint8_t type, const void* data, uint32_t length);
    // A request (type 1): the 24-byte header with this request's number,
    // then the data. Keeps the record (not owned), the time-out and a copy
    // of the message; destination 0 or above marks it marshalled. 0; 2 for
    // another type; 0x101.
    uint32_t CreateRequest(uint8_t type, const void* data, uint32_t length, CommResTp* record, uint32_t timeoutMs,
                           const WndMsgTp* msg, int32_t destination, int32_t key, int32_t portParam);
    // A reply (type 17) to request `reqNr` with `result`; `data` (may be
    // null) is taken over and becomes the packet. 0; 2 for another type; 0x101.
    uint32_t CreateReply(uint8_t type, uint32_t result, uint16_t reqNr, std::unique_ptr<CGlbMem> data);
    // Takes over a received packet and writes `number` (0: this request's
    // own) into its request-number field when it is a request or a reply.
    void TakePacket(std::unique_ptr<CRPCPacket>& packet, uint16_t number);
    // Fragment `index` of at most `fragmentSize` payload bytes; `last` is set
    // for the one that ends the packet. 0; 3 without a complete packet; 2
    // when the fragment starts beyond the payload; 0x101.
    uint32_t MakeFragment(uint32_t index, uint32_t fragmentSize, std::unique_ptr<CGlbMem>& fragment, bool& last) const;
    // The request's data (the packet without its 24-byte header); the packet
    // leaves the request. Null without a request packet.
    std::unique_ptr<CGlbMem> TakeRequestData();
    // Posts the caller's message: wParam = high << 16 | receiving, lParam =
    // the record's job serial << 16 | sending (both at most 1000).
    void PostProgress(uint32_t sendingPermille, uint32_t receivingPermille, uint16_t high) const;

    // The live request of `number` in the process's registry, or null. The
    // pointer stays valid only as long as its holder keeps the request.
    static CRPCRequest* FromId(uint16_t number);
    // Sets the record's end result (if there is a record) and destroys the request.
    static void Terminate(std::unique_ptr<CRPCRequest> request, uint32_t code);
    // The number stays taken after this request is destroyed, until its
    // registry's Release (the link maps still name it).
    void KeepNumber();

    uint16_t GetReqNr() const { return m_ReqNr; }
    CRPCPacket* GetPacket() const { return m_pPacket.get(); }
    std::unique_ptr<CRPCPacket> ReleasePacket() { return std::move(m_pPacket); }
    CommResTp* GetCommRes() const { return m_pCommRes; }
    const WndMsgTp& GetWndMsg() const { return m_WndMsg; }
    uint32_t GetTimeout() const { return m_Timeout; }
    bool IsMarshalled() const { return m_Marshalled; }
    bool m_CancelSent = false;
    uint32_t m_TCLastFragSent = 0; // tick count when the last fragment left
    uint32_t m_TCQueued = 0;       // tick count when it was queued to be sent

private:
    friend class CRPCNumbers;
    const std::shared_ptr<CRPCNumbers> m_pNumbers; // none without a number
    const uint16_t m_ReqNr;
    bool m_KeepNumber = false; // under the registry's lock
    std::unique_ptr<CRPCPacket> m_pPacket;
    bool m_Marshalled = false;
    uint32_t m_Timeout = 0;
    CommResTp* m_pCommRes = nullptr;
    WndMsgTp m_WndMsg;
};

// An ordered list of requests with its own lock; it owns what it lists.
// Destroying it ends every listed request with 0x10018.
class CRPCRefArray {
public:
    CRPCRefArray() = default;
    ~CRPCRefArray();
    CRPCRefArray(const CRPCRefArray&) = delete;
    CRPCRefArray& operator=(const CRPCRefArray&) = delete;

    // Appends the request (numbers are unique among live requests, so a
    // number is never listed twice).
    void Add(std::unique_ptr<CRPCRequest> request);
    // With `remove`, the request leaves the list and is returned; without,
    // the list keeps it and `*peek` points to it (valid while it is listed).
    std::unique_ptr<CRPCRequest> GetAt(size_t index, bool remove, CRPCRequest** peek = nullptr);
    std::unique_ptr<CRPCRequest> Find(uint16_t number, bool remove, CRPCRequest** peek = nullptr);
    // Calls `visit(request)` for each listed request under the list's lock
    // (the request may be ended by another thread once the lock is left).
    template <class Visit> void ForEach(Visit visit) const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& request : m_List)
            visit(*request);
    }
    // Calls `visit(request)` for the request numbered `number`, under the
    // list's lock; false when none is listed.
    template <class Visit> bool WithRequest(uint16_t number, Visit visit)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& request : m_List) {
            if (request->GetReqNr() == number) {
                visit(*request);
                return true;
            }
        }
        return false;
    }
    // Ends every listed request with `code` and empties the list.
    void EndAll(uint32_t code);
    size_t GetSize() const;
    bool IsEmpty() const { return GetSize() == 0; }

private:
    std::unique_ptr<CRPCRequest> Take(size_t index, bool remove, CRPCRequest** peek);

    mutable std::mutex m_Lock;
    std::deque<std::unique_ptr<CRPCRequest>> m_List;
};
