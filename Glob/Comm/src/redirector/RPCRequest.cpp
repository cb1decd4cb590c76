/*
 * Keeps requests with their packets and the numbers by which replies find them. CRPCNumbers gives
 * each request a number unique within the process table, CRPCRequest builds a packet and cuts it
 * into fragments for sending, and CRPCRefArray owns requests in a locked list. A request enters
 * the number table on construction and leaves it on destruction. Ending a request stores a result
 * in its CommRes record, if it has one, and then destroys it.
 */
#include "Comm/RPCRequest.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Util/Log.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace comm;

const std::shared_ptr<CRPCNumbers>& CRPCNumbers::Process()
{
    // Never destroyed: requests may still go at the process's end.
    static const auto* numbers = new std::shared_ptr<CRPCNumbers>(std::make_shared<CRPCNumbers>());
    return *numbers;
}

// Numbers run from 1 to 65535 and then start again at 1, passing over those still in the map. Zero
// is left out because it stands for no number, as in TakePacket. The loop tries each number once
// before giving up with an exception.
uint16_t CRPCNumbers::Enter(CRPCRequest* request)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        m_Counter = static_cast<uint16_t>(m_Counter + 1);
        if (m_Counter == 0)
            m_Counter = 1;
        if (m_Map.emplace(m_Counter, request).second)
            return m_Counter;
    }
    LogMsgLn("CRPCRequest::CRPCRequest - all request numbers are in use (0x101)");
    throw std::bad_alloc();
}

// A kept number stays in the map with a null request, so Enter cannot hand it out again until
// Release frees it.
void CRPCNumbers::Leave(const CRPCRequest* request, uint16_t number)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Map.find(number);
    if (it == m_Map.end() || it->second != request)
        return;
    if (request->m_KeepNumber)
        it->second = nullptr;
    else
        m_Map.erase(it);
}

void CRPCNumbers::Release(uint16_t number)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Map.find(number);
    if (it == m_Map.end())
        return;
    if (it->second)
        it->second->m_KeepNumber = false; // still live: freed when it goes
    else
        m_Map.erase(it);
}

void CRPCNumbers::Keep(CRPCRequest* request)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Set under the table's lock because Leave and Release use the flag under the same lock.
    request->m_KeepNumber = true;
}

// Null means an unknown number or a kept one whose request is gone. The lock covers only the
// lookup, so the caller has to make sure that the request lives on while the pointer is used.
CRPCRequest* CRPCNumbers::Find(uint16_t number)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Map.find(number);
    return it == m_Map.end() ? nullptr : it->second;
}

namespace {

// A packet of `type` with room for `payload` bytes behind its header.
std::unique_ptr<CRPCPacket> NewPacket(uint8_t type, uint32_t payload)
{
    auto packet = std::make_unique<CRPCPacket>();
    if (!packet->SetSize(rpc::kHeaderSize + static_cast<unsigned long>(payload)))
        return nullptr;
    RPCPacketTp h;
    h.m_Type = type;
    h.m_Length = payload;
    h.Write(packet->GetPtr());
    return packet;
}

uint32_t NoMemory(const char* where)
{
    LogMsgLn("CRPCRequest::%s - no memory for the packet (0x101)", where);
    return kErrNoMemory;
}

} // namespace

CRPCRequest::CRPCRequest() : CRPCRequest(CRPCNumbers::Process()) {}

// m_ReqNr is obtained through m_pNumbers, so m_pNumbers has to be declared before it in the class.
CRPCRequest::CRPCRequest(std::shared_ptr<CRPCNumbers> numbers)
    : m_pNumbers(std::move(numbers)), m_ReqNr(m_pNumbers->Enter(this))
{
}

// Takes part in no table: the number is 0 and the destructor has nothing to give back.
CRPCRequest::CRPCRequest(NoNumberTp) : m_ReqNr(0) {}

CRPCRequest::~CRPCRequest()
{
    if (m_pNumbers)
        m_pNumbers->Leave(this, m_ReqNr);
}

void CRPCRequest::KeepNumber()
{
    if (m_pNumbers)
        m_pNumbers->Keep(this);
}

CRPCRequest* CRPCRequest::FromId(uint16_t number) { return CRPCNumbers::Process()->Find(number); }

// Takes ownership, so the request is destroyed once the result is set, and its number is given
// back then.
void CRPCRequest::Terminate(std::unique_ptr<CRPCRequest> request, uint32_t code)
{
    if (request && request->m_pCommRes)
        request->m_pCommRes->SetEndResult(code);
}

uint32_t CRPCRequest::CreatePacket(uint8_t type, const void* data, uint32_t length)
{
    auto packet = NewPacket(type, length);
    if (!packet)
        return NoMemory("CreatePacket");
    if (length > 0 && data)
        std::memcpy(packet->GetPtr() + rpc::kHeaderSize, data, length);
    // Replaced only on success; if memory runs out, the former packet stays.
    m_pPacket = std::move(packet);
    return 0;
}

uint32_t CRPCRequest::CreateRequest(uint8_t type, const void* data, uint32_t length, CommResTp* record,
                                    uint32_t timeoutMs, const WndMsgTp* msg, int32_t destination, int32_t key,
                                    int32_t portParam)
{
    // The request's own header counts as payload of the general header, so it has to be added to
    // the length without passing 32 bits.
    constexpr uint32_t kOwnHeader = rpc::kRequestHeaderSize - rpc::kHeaderSize;
    if (type != RPC_Request || length > UINT32_MAX - kOwnHeader)
        return kErrParam;
    auto packet = NewPacket(type, kOwnHeader + length);
    if (!packet)
        return NoMemory("CreateRequest");
    unsigned char* p = packet->GetPtr();
    rpc::PutU32(p + rpc::kReqDestination, static_cast<uint32_t>(destination));
    rpc::PutU32(p + rpc::kReqKey, static_cast<uint32_t>(key));
    rpc::PutU32(p + rpc::kReqPortParam, static_cast<uint32_t>(portParam));
    rpc::PutU16(p + rpc::kReqNumber, m_ReqNr);
    rpc::PutU32(p + rpc::kReqDataLen, length);
    if (length > 0 && data)
        std::memcpy(p + rpc::kRequestHeaderSize, data, length);
    m_pPacket = std::move(packet);
    m_pCommRes = record;
    m_Timeout = timeoutMs;
    m_WndMsg = msg ? *msg : WndMsgTp{};
    m_Marshalled = destination >= 0;
    return 0;
}

uint32_t CRPCRequest::CreateReply(uint8_t type, uint32_t result, uint16_t reqNr, std::unique_ptr<CGlbMem> data)
{
    constexpr uint32_t kOwnHeader = rpc::kReplyHeaderSize - rpc::kHeaderSize;
    if (type != RPC_Reply)
        return kErrParam;
    // Measured before the move below, which takes the buffer out of data.
    const uint64_t dataLen = data ? data->GetSize() : 0;
    if (dataLen > UINT32_MAX - kOwnHeader)
        return kErrParam;
    auto packet = std::make_unique<CRPCPacket>();
    if (data)
        packet->Move(*data);
    // Makes room for both headers in front of the data; the fields are filled in below. If this
    // fails, the data has already left the caller's buffer.
    if (!packet->InsertHead(rpc::kReplyHeaderSize, nullptr))
        return NoMemory("CreateReply");
    unsigned char* p = packet->GetPtr();
    RPCPacketTp h;
    h.m_Type = type;
    h.m_Length = static_cast<uint32_t>(kOwnHeader + dataLen);
    h.Write(p);
    rpc::PutU32(p + rpc::kRepResult, result);
    // The number of the request being answered, not the one of this object.
    rpc::PutU16(p + rpc::kRepNumber, reqNr);
    rpc::PutU32(p + rpc::kRepDataLen, static_cast<uint32_t>(dataLen));
    m_pPacket = std::move(packet);
    return 0;
}

// Takes the packet over and writes a number into it, by default the request's own. The place
// depends on the type, and a packet too short for its header or of another type is kept unchanged.
void CRPCRequest::TakePacket(std::unique_ptr<CRPCPacket>& packet, uint16_t number)
{
    m_pPacket = std::move(packet);
    if (!m_pPacket)
        return;
    const uint16_t nr = number ? number : m_ReqNr;
    unsigned char* p = m_pPacket->GetPtr();
    const unsigned long size = m_pPacket->GetSize();
    const uint8_t type = size >= rpc::kHeaderSize ? p[0] & 0x3F : 0;
    if (type == RPC_Request && size >= rpc::kRequestHeaderSize)
        rpc::PutU16(p + rpc::kReqNumber, nr);
    else if (type == RPC_Reply && size >= rpc::kReplyHeaderSize)
        rpc::PutU16(p + rpc::kRepNumber, nr);
}

// Cuts the payload into pieces that AddPacket can join again. A payload of 2500 with a fragment
// size of 1000 gives 1000, 1000 and 500, the third being the last. For requests and replies the
// size must be large enough that fragment 0 holds their whole second header, because the receiver
// reads the total length from it.
uint32_t CRPCRequest::MakeFragment(uint32_t index, uint32_t fragmentSize, std::unique_ptr<CGlbMem>& fragment,
                                   bool& last) const
{
    fragment.reset();
    last = false;
    const auto header = m_pPacket ? CRPCPacket::GetHeader(*m_pPacket) : std::nullopt;
    if (!header || fragmentSize == 0)
        return kErrState;
    const uint64_t offset = uint64_t{index} * fragmentSize;
    // An offset equal to the length is let through, so that an empty payload still gives one
    // fragment, number 0, which is also the last.
    if (header->m_Length < offset)
        return kErrParam;
    last = offset + fragmentSize >= header->m_Length;
    const auto length = static_cast<uint32_t>(last ? header->m_Length - offset : fragmentSize);
    auto out = std::make_unique<CGlbMem>();
    if (!out->SetSize(rpc::kHeaderSize + static_cast<unsigned long>(length))) {
        last = false;
        return NoMemory("MakeFragment");
    }
    // The copy keeps the type and packet number, which tie the fragments together; only the flag
    // and length are set per fragment.
    RPCPacketTp h = *header;
    h.m_First = index == 0;
    h.m_Length = length;
    h.Write(out->GetPtr());
    std::memcpy(out->GetPtr() + rpc::kHeaderSize, m_pPacket->GetPtr() + rpc::kHeaderSize + offset, length);
    fragment = std::move(out);
    return 0;
}

// Hands out the data behind the request header and gives up the packet, so a second call returns
// null.
std::unique_ptr<CGlbMem> CRPCRequest::TakeRequestData()
{
    if (!m_pPacket || m_pPacket->GetSize() < rpc::kRequestHeaderSize)
        return nullptr;
    auto data = std::make_unique<CGlbMem>();
    data->Move(*m_pPacket);
    data->DeleteHead(rpc::kRequestHeaderSize);
    m_pPacket.reset();
    return data;
}

void CRPCRequest::PostProgress(uint32_t sendingPermille, uint32_t receivingPermille, uint16_t high) const
{
    if (!m_pCommRes || !m_WndMsg.IsSet())
        return;
    // Two values share each parameter: high and the receiving share in wParam, the record's serial
    // and the sending share in the other. The limit of 1000 keeps the shares within the low 16
    // bits.
    const uintptr_t wParam = uintptr_t{high} << 16 | std::min<uint32_t>(receivingPermille, 1000);
    const auto serial = static_cast<intptr_t>(m_pCommRes->GetHandle().Serial());
    m_WndMsg.m_pTarget->post(m_WndMsg.m_Msg, wParam, serial << 16 | std::min<uint32_t>(sendingPermille, 1000));
}

// ---- CRPCRefArray ----------------------------------------------------------

CRPCRefArray::~CRPCRefArray() { EndAll(kErrCancelled); }

void CRPCRefArray::Add(std::unique_ptr<CRPCRequest> request)
{
    if (!request)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_List.push_back(std::move(request));
}

// The caller must hold m_Lock; it is not taken here because a std::mutex cannot be locked twice by
// one thread. With remove false, peek points to a request the list still owns and the return value
// is null.
std::unique_ptr<CRPCRequest> CRPCRefArray::Take(size_t index, bool remove, CRPCRequest** peek)
{
    if (peek)
        *peek = index < m_List.size() ? m_List[index].get() : nullptr;
    if (!remove || index >= m_List.size())
        return nullptr;
    auto request = std::move(m_List[index]);
    m_List.erase(m_List.begin() + static_cast<std::ptrdiff_t>(index));
    return request;
}

std::unique_ptr<CRPCRequest> CRPCRefArray::GetAt(size_t index, bool remove, CRPCRequest** peek)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return Take(index, remove, peek);
}

std::unique_ptr<CRPCRequest> CRPCRefArray::Find(uint16_t number, bool remove, CRPCRequest** peek)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = std::find_if(m_List.begin(), m_List.end(),
                           [number](const auto& r) { return r->GetReqNr() == number; });
    // If nothing matches, the index equals the list size, and Take answers with null for both
    // results.
    return Take(static_cast<size_t>(it - m_List.begin()), remove, peek);
}

// The list is emptied under the lock, but the requests are ended outside it, so setting a result
// does not hold up other users of the list and could even lead back into it without a deadlock.
void CRPCRefArray::EndAll(uint32_t code)
{
    std::deque<std::unique_ptr<CRPCRequest>> ended;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ended.swap(m_List);
    }
    for (auto& request : ended)
        CRPCRequest::Terminate(std::move(request), code);
}

size_t CRPCRefArray::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_List.size();
}
