// The redirector connection's binding to its port.
#include "Comm/RedirConnection.h"

#include "Comm/CommResults.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/Protocol.h"
#include "Comm/RedirProtocol.h"

#include <memory>

using namespace comm;

CRedirConnection::CRedirConnection()
{
    CCommObjRegistry::Instance().AddKinds(GetObjId(), kObjRedirConnection);
}

CRedirConnection::~CRedirConnection()
{
    // Out of the registry while this part still lives: a caller that has
    // resolved the connection (a port's line-closed notification) is
    // waited for here.
    PreDestruct();
    CCommObjRegistry::Instance().Unregister(GetObjId());
}

uint32_t CRedirConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    std::unique_ptr<CProtocol> handedIn(protocol);
    if (!port)
        return kErrState;
    if (address > 0 || address < -32768)
        return kErrParam;
    return InitRedir(port, static_cast<short>(address), 0, portParam);
}

uint32_t CRedirConnection::InitRedir(CPort* port, short id, uint16_t key, int portParam)
{
    if (!port)
        return kErrState;
    bool framed = !(port->GetPropertyFlags() & CPort::kPropTcpLink);
    std::unique_ptr<CRedirProtocol> protocol = framed ? std::make_unique<CRedirProtocol>(port) : nullptr;
    // The base connection owns the protocol from here on.
    uint32_t rc = CConnection::Init(port, protocol.release(), id, portParam);
    if (rc != 0)
        return rc;
    int size = framed ? kFramedBufferSize : kUnframedBufferSize;
    port->SetBufferSizes(size, size);
    m_OwnID = id;
    m_OwnKey = key;
    return 0;
}

uint32_t CRedirConnection::SendNotification(uint16_t, uint32_t, uint64_t) { return kErrState; }
