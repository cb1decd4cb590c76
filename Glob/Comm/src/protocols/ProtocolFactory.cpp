#include "Comm/CommResults.h"
#include "Comm/Protocol.h"

#include <memory>

namespace {

// The protocol classes by id. Ids whose class is not part of the library
// (yet) have no entry and are not supported.
std::unique_ptr<CProtocol> MakeProtocol(int id, CPort*)
{
    switch (id) {
    case 15:
    case 80:
        return std::make_unique<CDummyProtocol>();
    default:
        return nullptr;
    }
}

} // namespace

uint32_t CProtocol::ConstructProtocol(int protocolId, CPort* port, CProtocol*& protocol)
{
    protocol = nullptr;
    std::unique_ptr<CProtocol> made = MakeProtocol(protocolId, port);
    if (!made)
        return comm::kErrNotSupported;
    made->SetProtocolID(protocolId);
    protocol = made.release();
    return 0;
}
