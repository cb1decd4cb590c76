// The packet assembler on an arbitrary in-order stream of fragments. Every
// packet it completes must hold exactly the size it announces, and cutting
// it again into fragments (of a size the first input byte chooses) and
// putting those together must give it back.
#include "Comm/RPCPacket.h"
#include "Comm/RPCRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint64_t kMaxPacket = 1 << 20;

void Recut(const CRPCPacket& packet, uint32_t fragmentSize)
{
    auto copy = std::make_unique<CRPCPacket>();
    copy->AddTail(packet.GetPtr(), packet.GetSize());
    // A sender writes the type's top bits and a follow-up fragment's bit 7 clear.
    copy->GetPtr()[0] &= 0x3F;
    copy->GetPtr()[1] &= 0x7F;
    CRPCRequest request;
    request.TakePacket(copy, 0);
    // TakePacket renumbered a request or a reply: compare with that.
    const CRPCPacket& sent = *request.GetPacket();
    CRPCPacket assembly;
    bool last = false;
    bool complete = false;
    for (uint32_t k = 0; !last; ++k) {
        std::unique_ptr<CGlbMem> f;
        if (request.MakeFragment(k, fragmentSize, f, last) != 0)
            std::abort();
        if (CRPCPacket::AddPacket(assembly, f->GetPtr(), f->GetSize(), complete, kMaxPacket) != 0)
            std::abort();
        if (complete != last)
            std::abort();
    }
    if (assembly.GetSize() != sent.GetSize())
        std::abort();
    assembly.GetPtr()[1] &= 0x7F;
    if (std::memcmp(assembly.GetPtr(), sent.GetPtr(), sent.GetSize()) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A first fragment must hold the request or reply header (18 bytes
    // behind the common one); the links use 1024 and more.
    const uint32_t fragmentSize = 18 + data[0] * 4u;
    CGlbMem stream;
    stream.AddTail(data + 1, size - 1);
    CRPCPacket assembly;
    for (;;) {
        bool taken = false;
        bool complete = false;
        const unsigned long before = stream.GetSize();
        uint32_t rc = CRPCPacket::TakeFragment(stream, assembly, taken, complete, kMaxPacket);
        if (stream.GetSize() > before || (rc != 0 && assembly.GetSize() != 0))
            std::abort();
        if (assembly.GetSize() > kMaxPacket)
            std::abort();
        if (complete) {
            const auto header = CRPCPacket::GetHeader(assembly);
            if (!header || header->Size() != assembly.GetSize() ||
                CRPCPacket::ExpectedSize(assembly.GetPtr(), assembly.GetSize()) != assembly.GetSize())
                std::abort();
            // Only requests and replies announce a size beyond their first
            // fragment; the other packets are small and go whole.
            const bool cut = header->m_Type == RPC_Request || header->m_Type == RPC_Reply;
            Recut(assembly, cut ? fragmentSize : header->m_Length + 1);
            assembly.Recycle();
        }
        if (!taken)
            break;
    }
    return 0;
}
