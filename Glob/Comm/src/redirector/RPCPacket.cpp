/*
 * Reads and writes packet headers in little-endian order and joins fragments to whole packets.
 * TakeFragment cuts one fragment off a received byte stream and passes it to AddPacket, which
 * starts an assembly or appends to it until the size expected from the first fragment is reached.
 * An error in either of them recycles the assembly, so the packet has to be sent again from its
 * first fragment.
 */
#include "Comm/RPCPacket.h"

#include "Comm/CommResults.h"
#include "Util/Log.h"

#include <algorithm>

using namespace comm;

namespace rpc {

uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const unsigned char* p)
{
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void PutU16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void AppendU16(std::string& out, uint16_t v)
{
    unsigned char b[2];
    PutU16(b, v);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
}

void AppendU32(std::string& out, uint32_t v)
{
    unsigned char b[4];
    PutU32(b, v);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
}

} // namespace rpc

RPCPacketTp RPCPacketTp::Read(const unsigned char* p)
{
    RPCPacketTp h;
    // Only the low six bits carry the type; the upper two are ignored here and written as 0.
    h.m_Type = p[0] & 0x3F;
    h.m_First = (p[1] & 0x80) != 0;
    // The number shares its byte with the first-fragment flag and so runs from 0 to 127: 0x85 is
    // the first fragment of packet 5.
    h.m_PacketNr = p[1] & 0x7F;
    h.m_Length = rpc::GetU32(p + 2);
    return h;
}

void RPCPacketTp::Write(unsigned char* p) const
{
    p[0] = m_Type & 0x3F;
    p[1] = static_cast<unsigned char>((m_First ? 0x80 : 0) | (m_PacketNr & 0x7F));
    rpc::PutU32(p + 2, m_Length);
}

RPCTp_CancelRequest RPCTp_CancelRequest::Read(const unsigned char* p)
{
    return RPCTp_CancelRequest{rpc::GetU16(p), p[2] != 0};
}

void RPCTp_CancelRequest::Write(unsigned char* p) const
{
    rpc::PutU16(p, m_ReqNr);
    p[2] = m_ReplyWanted ? 1 : 0;
}

// Zero means that the header has not fully arrived yet.
uint64_t CRPCPacket::AnnouncedSize(const CGlbMem& buffer)
{
    if (buffer.GetSize() < rpc::kHeaderSize)
        return 0;
    return RPCPacketTp::Read(buffer.GetPtr()).Size();
}

std::optional<RPCPacketTp> CRPCPacket::GetHeader(const CGlbMem& buffer)
{
    const uint64_t size = AnnouncedSize(buffer);
    if (size == 0 || buffer.GetSize() < size)
        return std::nullopt;
    return RPCPacketTp::Read(buffer.GetPtr());
}

// The size of the whole packet, not of this fragment. Requests and replies carry their data length
// in a second header, so the fragment must reach past it; otherwise the result is 0. Other types
// are complete in one fragment.
uint64_t CRPCPacket::ExpectedSize(const unsigned char* first, uint64_t length)
{
    if (length < rpc::kHeaderSize)
        return 0;
    const RPCPacketTp h = RPCPacketTp::Read(first);
    switch (h.m_Type) {
    case RPC_Request:
        return length < rpc::kRequestHeaderSize ? 0 : rpc::kRequestHeaderSize + uint64_t{rpc::GetU32(first + rpc::kReqDataLen)};
    case RPC_Reply:
        return length < rpc::kReplyHeaderSize ? 0 : rpc::kReplyHeaderSize + uint64_t{rpc::GetU32(first + rpc::kRepDataLen)};
    default:
        return h.Size();
    }
}

namespace {

uint32_t Drop(CRPCPacket& assembly, uint32_t code, const char* line)
{
    LogMsgLn("%s", line);
    assembly.Recycle();
    return code;
}

// Starts an assembly with the first fragment of a packet.
uint32_t Start(CRPCPacket& assembly, const unsigned char* fragment, uint64_t fragLen, bool& complete,
               uint64_t maxPacketSize)
{
    const uint64_t expected = CRPCPacket::ExpectedSize(fragment, fragLen);
    if (expected == 0 || fragLen > expected)
        return Drop(assembly, kErrParam, "CRPCPacket::AddPacket - Invalid Packet to Add!");
    // The payload length must fit the header's 32-bit field as the packet grows.
    if (expected > maxPacketSize || expected - rpc::kHeaderSize > UINT32_MAX)
        return Drop(assembly, kErrParam, "CRPCPacket::AddPacket - packet larger than the maximum packet size (2)");
    if (!assembly.Append(fragment, static_cast<unsigned long>(fragLen), expected))
        return Drop(assembly, kErrNoMemory, "CRPCPacket::AddPacket - MemAlloc failed");
    complete = fragLen == expected;
    return 0;
}

} // namespace

// Grows by half at a time, so that many small fragments do not each cause a reallocation, but not
// beyond the expected size. With a capacity of 1000, a need of 1100 and 5000 expected, it makes
// room for 1500. The callers have checked that the need stays within the expected size.
bool CRPCPacket::Append(const unsigned char* p, unsigned long n, uint64_t expected)
{
    const uint64_t cap = GetMaxSize();
    const uint64_t need = uint64_t{GetSize()} + n;
    if (need > cap) {
        const uint64_t room = std::min(expected, std::max(need, cap + cap / 2));
        if (!SetMaxSize(static_cast<unsigned long>(room)))
            return false;
    }
    return AddTail(p, n);
}

uint32_t CRPCPacket::AddPacket(CRPCPacket& assembly, const unsigned char* fragment, uint64_t length, bool& complete,
                               uint64_t maxPacketSize)
{
    complete = false;
    if (!fragment || length < rpc::kHeaderSize)
        return Drop(assembly, kErrParam, "CRPCPacket::AddPacket - Invalid Packet to Add!");
    const RPCPacketTp frag = RPCPacketTp::Read(fragment);
    // A fragment has to be passed in exactly, with no bytes missing and none of the next one
    // behind it.
    if (frag.Size() != length)
        return Drop(assembly, kErrParam, "CRPCPacket::AddPacket - Invalid Packet to Add!");
    // Another packet number means that the sender has moved on, so the unfinished packet is given
    // up and this fragment starts a new one.
    if (assembly.GetSize() > 0 && RPCPacketTp::Read(assembly.GetPtr()).m_PacketNr != frag.m_PacketNr)
        assembly.Recycle();
    if (assembly.GetSize() == 0)
        return Start(assembly, fragment, length, complete, maxPacketSize);

    const uint64_t expected = ExpectedSize(assembly.GetPtr(), assembly.GetSize());
    // This also refuses more data for a packet that is already complete; the caller has to take it
    // out before the next one with the same number.
    if (uint64_t{assembly.GetSize()} + frag.m_Length > expected)
        return Drop(assembly, kErrParam, "CRPCPacket::AddPacket - Invalid Packet to Add!");
    if (!assembly.Append(fragment + rpc::kHeaderSize, frag.m_Length, expected))
        return Drop(assembly, kErrNoMemory, "CRPCPacket::AddPacket - MemAlloc failed");
    unsigned char* head = assembly.GetPtr();
    // The header in front of the assembly must describe everything gathered so far: 1000 bytes of
    // payload plus a fragment of 500 make it 1500. GetHeader relies on this.
    rpc::PutU32(head + 2, rpc::GetU32(head + 2) + frag.m_Length);
    complete = assembly.GetSize() == expected;
    return 0;
}

// Call it again while taken comes back true, as the stream may hold several fragments. A return of
// 0 with taken false means that more bytes are needed.
uint32_t CRPCPacket::TakeFragment(CGlbMem& stream, CRPCPacket& assembly, bool& taken, bool& complete,
                                  uint64_t maxPacketSize)
{
    taken = false;
    complete = false;
    const uint64_t size = AnnouncedSize(stream);
    // Judged by the header alone, without waiting for the body. The stream is emptied as well,
    // since the start of the next fragment is not at hand.
    if (size > maxPacketSize) {
        LogMsgLn("CRPCPacket::TakeFragment - fragment of %llu bytes exceeds the maximum packet size (2)",
                 static_cast<unsigned long long>(size));
        stream.Recycle();
        assembly.Recycle();
        return kErrParam;
    }
    if (size == 0 || stream.GetSize() < size)
        return 0;
    taken = true;
    uint32_t rc = AddPacket(assembly, stream.GetPtr(), size, complete, maxPacketSize);
    // The fragment is removed even if AddPacket refused it, so the stream begins at the next
    // header.
    stream.DeleteHead(static_cast<unsigned long>(size));
    return rc;
}
