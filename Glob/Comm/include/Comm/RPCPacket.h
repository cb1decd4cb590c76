#pragma once
// RPC packets of a redirector link and their fragments. All numbers are
// little-endian. A packet is a 6-byte common header (type; first-fragment
// bit and packet number; payload length) and its payload; requests and
// replies start their payload with a header of their own.
#include "Util/GlbMem.h"

#include <cstdint>
#include <string>
#include <optional>

enum RPCPacketType : uint8_t {
    RPC_Request = 1,
    RPC_RegisterSharedDevice = 2,
    RPC_UnregisterSharedDevice = 3,
    RPC_CancelRequest = 4,
    RPC_StopSending = 5,
    RPC_Reply = 17,
    RPC_RequestCancelled = 18,
    RPC_Notification = 33,
};

namespace rpc {

inline constexpr uint32_t kHeaderSize = 6;
inline constexpr uint32_t kRequestHeaderSize = 24;
inline constexpr uint32_t kReplyHeaderSize = 16;
// Request header fields (offsets in the packet).
inline constexpr uint32_t kReqDestination = 6;
inline constexpr uint32_t kReqKey = 10;
inline constexpr uint32_t kReqPortParam = 14;
inline constexpr uint32_t kReqNumber = 18;
inline constexpr uint32_t kReqDataLen = 20;
// Reply header fields.
inline constexpr uint32_t kRepResult = 6;
inline constexpr uint32_t kRepNumber = 10;
inline constexpr uint32_t kRepDataLen = 12;

// Largest packet a peer may announce unless a caller gives another limit.
inline constexpr uint64_t kDefaultMaxPacketSize = 64ull << 20;

// The packet number a sending link job gives after `last`: 1..127, wrapping.
inline uint8_t NextPacketNr(uint8_t last)
{
    const auto next = static_cast<uint8_t>((last + 1) & 0x7F);
    return next == 0 ? 1 : next;
}

uint16_t GetU16(const unsigned char* p);
uint32_t GetU32(const unsigned char* p);
void PutU16(unsigned char* p, uint16_t v);
void PutU32(unsigned char* p, uint32_t v);
// The value appended little-endian.
void AppendU16(std::string& out, uint16_t v);
void AppendU32(std::string& out, uint32_t v);

} // namespace rpc

// The common packet header.
struct RPCPacketTp {
    uint8_t m_Type = 0;     // bits 0..5 of byte 0
    bool m_First = false;   // bit 7 of byte 1
    uint8_t m_PacketNr = 0; // bits 0..6 of byte 1; 0 until the link job numbers it
    uint32_t m_Length = 0;  // payload bytes behind the header

    static RPCPacketTp Read(const unsigned char* p);
    void Write(unsigned char* p) const;
    // Header and payload.
    uint64_t Size() const { return rpc::kHeaderSize + uint64_t{m_Length}; }
};

// Payload of a cancel (type 4).
struct RPCTp_CancelRequest {
    static constexpr uint32_t kSize = 3;
    uint16_t m_ReqNr = 0;
    bool m_ReplyWanted = false;

    static RPCTp_CancelRequest Read(const unsigned char* p);
    void Write(unsigned char* p) const;
};

// A packet, or the assembly of one, in a growable buffer.
class CRPCPacket : public CGlbMem {
public:
    CRPCPacket() = default;

    // The header of the packet (or fragment) at the head of `buffer` when the
    // buffer holds all of it, else none.
    static std::optional<RPCPacketTp> GetHeader(const CGlbMem& buffer);
    // The size that the head of `buffer` announces (header and payload), 0
    // before its header has arrived.
    static uint64_t AnnouncedSize(const CGlbMem& buffer);

    // Appends one received fragment (header and payload, `length` bytes) to
    // `assembly`. A fragment with another packet number than the assembly's
    // drops the assembly silently and starts a new one. `complete` tells
    // whether the assembly now holds the whole packet. 0; 2 for a fragment
    // that does not fit the packet or a packet announced larger than
    // `maxPacketSize`; 0x101 when the assembly cannot grow. On an error the
    // assembly is emptied.
    static uint32_t AddPacket(CRPCPacket& assembly, const unsigned char* fragment, uint64_t length, bool& complete,
                              uint64_t maxPacketSize = rpc::kDefaultMaxPacketSize);
    // Takes the complete fragment at the head of the in-order `stream` into
    // `assembly` (AddPacket); the fragment leaves the stream whatever the
    // result. A head that announces more than `maxPacketSize` cannot be
    // waited for: the stream and the assembly are emptied and 2 is returned.
    // `taken` tells whether a fragment was at the head. A stop packet (type
    // 5) is the link job's own and is taken off the stream before this.
    static uint32_t TakeFragment(CGlbMem& stream, CRPCPacket& assembly, bool& taken, bool& complete,
                                 uint64_t maxPacketSize = rpc::kDefaultMaxPacketSize);

    // The packet's whole size once complete: 24 + data length for a
    // request, 16 + data length for a reply, 6 + payload length otherwise;
    // 0 when `first` (a first fragment of `length` bytes) is too short to say.
    static uint64_t ExpectedSize(const unsigned char* first, uint64_t length);

    // Appends `n` bytes at `p` to an assembly of `expected` bytes in all. Its
    // room grows by half at least, up to the whole packet: the bytes held so
    // far are copied a few times, not once a fragment. False without memory.
    bool Append(const unsigned char* p, unsigned long n, uint64_t expected);
    // The memory the packet holds: its bytes and the room grown for more.
    unsigned long Room() const { return GetMaxSize(); }
};
