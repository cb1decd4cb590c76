// The port's side of the redirector: making a redirector connection on the
// port, and telling one when the port's line breaks.
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/RedirConnection.h"
#include "Util/StackCS.h"

#include <memory>

using namespace comm;

uint32_t CPort::CreateRedirConn(CRedirConnection*& connection, short id, uint16_t key, int portParam)
{
    connection = nullptr;
    auto made = std::make_unique<CRedirConnection>();
    uint32_t rc = made->InitRedir(this, id, key, portParam);
    if (rc != 0)
        return rc;
    AddConn(made.get());
    connection = made.release();
    return 0;
}

void CPort::EnableLineClosedNotification(CRedirConnection* connection, uint32_t value)
{
    CStackCS lock(m_CS);
    m_LineClosedConnId = connection ? connection->GetObjId() : 0;
    m_LineClosedValue = value;
}

void CPort::SendLineClosedNotification(uint32_t code)
{
    uint32_t id = 0;
    uint32_t value = 0;
    {
        CStackCS lock(m_CS);
        if (m_LineClosedSent || m_LineClosedConnId == 0)
            return;
        id = m_LineClosedConnId;
        value = m_LineClosedValue;
        m_LineClosedSent = true;
    }
    // Pinned, the connection cannot go while it is told.
    CCommObjRegistry::Pin pin = CCommObjRegistry::Instance().Resolve(id, kObjRedirConnection);
    if (!pin) {
        // Gone: forgotten, unless another one has been named meanwhile.
        CStackCS lock(m_CS);
        if (m_LineClosedConnId == id) {
            m_LineClosedConnId = 0;
            m_LineClosedSent = false;
        }
        return;
    }
    auto* connection = static_cast<CRedirConnection*>(static_cast<CConnection*>(pin.Get()));
    connection->SendNotification(1, value, code);
    TriggerPortEv(0);
}

bool CPort::LineClosedNotificationSent()
{
    CStackCS lock(m_CS);
    return m_LineClosedSent;
}
