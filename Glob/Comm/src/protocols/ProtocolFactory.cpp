/*
 * Maps a numeric protocol id to a new protocol object on the given port. MakeProtocol picks the
 * class, and ConstructProtocol stamps the id on the object and hands it to the caller as a raw
 * pointer. An id without a class gives kErrNotSupported and a null pointer.
 */
#include "Comm/CommResults.h"
#include "Comm/HUBRAProtocol.h"
#include "Comm/KorQASCIIProtocol.h"
#include "Comm/KorQPBProtocol.h"
#include "Comm/KorvalRProtocol.h"
#include "Comm/Protocol.h"
#include "Comm/TelquistProtocol.h"
#include "Comm/VdEWProtocol.h"

#include <memory>

namespace {

// The protocol classes by id. Ids whose class is not part of the library
// (yet) have no entry and are not supported.
std::unique_ptr<CProtocol> MakeProtocol(int id, CPort* port)
{
    switch (id) {
    case 0:
    case 1:
        return std::make_unique<CHUBRAProtocol>(port);
    case 16:
    case 17:
    case 18:
        return std::make_unique<TelquistInternas::CTelquistProtocol>(port, id);
    case 15:
    case 80:
        return std::make_unique<CDummyProtocol>();
    case 48:
    case 49:
        return std::make_unique<CVdEWProtocol>(port, id);
    case 64:
        return std::make_unique<CKorvalRProtocol>(port);
    case 96:
        return std::make_unique<CKorQASCIIProtocol>(port);
    case 97:
        return std::make_unique<CKorQASCIIExProtocol>(port);
    case 98:
        return std::make_unique<CKorQPBProtocol>(port);
    case 112:
        return std::make_unique<CKorPASCIIProtocol>(port);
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
    // Several ids share a class, and not every constructor is told the id: 0 and 1 both build a
    // CHUBRAProtocol from the port alone, so the id has to be set here.
    made->SetProtocolID(protocolId);
    // From here the caller owns the object and has to delete it.
    protocol = made.release();
    return 0;
}
