/*
 * Holds one port of the connection manager and one connection bound to it. HoldPort comes first,
 * then Bind; Release undoes both, connection before port. m_Lock guards the pointers and the held
 * name, so that the cancel methods can run beside a release.
 */
#include "KorQDev/config/PortLink.h"

#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Util/ErrText.h"

#include <utility>

namespace kordev {

CPortLink::~CPortLink() { Release(); }

CPort* CPortLink::GetPort() const
{
    std::lock_guard lock(m_Lock);
    return m_pPort;
}

CKorQDevConnection* CPortLink::GetConnection() const
{
    std::lock_guard lock(m_Lock);
    return m_pConnection;
}

// A port already held counts as success, whatever name is asked for; call Release first to change
// ports.
bool CPortLink::HoldPort(const std::string& name, CKorQDevConnectionmanager::PortTypTp type, bool silent)
{
    if (GetPort())
        return true;
    CPort* port = CKorQDevConnectionmanager::Instance().GetPort(name, type, silent);
    if (!port)
        return false;
    std::lock_guard lock(m_Lock);
    m_pPort = port;
    m_HeldName = name;
    return true;
}

// Needs a port from HoldPort. On success the port's list owns the connection and this class keeps
// a plain pointer; on failure the port is given back too, so HoldPort must be called again before
// a retry.
CKorQDevConnection* CPortLink::Bind(std::unique_ptr<CKorQDevConnection> connection, unsigned long protocolId,
                                    int address, bool silent)
{
    CPort* port = GetPort();
    const uint32_t rc = connection->Init(port, protocolId, address, -1);
    if (rc != 0) {
        if (!silent)
            tamro::MessageBox(GetErrText(rc), tamro::MB_OK);
        connection.reset();
        GiveBackPort();
        return nullptr;
    }
    CKorQDevConnection* bound = connection.release(); // the port's list holds it
    port->AddConn(bound);
    std::lock_guard lock(m_Lock);
    m_pConnection = bound;
    return bound;
}

void CPortLink::Release()
{
    CKorQDevConnection* connection = nullptr;
    {
        std::lock_guard lock(m_Lock);
        // Taken out under the lock, destroyed outside it: from here on SignalConnectionCancel
        // finds null.
        std::swap(connection, m_pConnection);
    }
    if (connection)
        connection->Destroy();
    GiveBackPort();
}

void CPortLink::GiveBackPort()
{
    std::string held;
    {
        std::lock_guard lock(m_Lock);
        if (!m_pPort)
            return;
        m_pPort = nullptr;
        held.swap(m_HeldName);
    }
    CKorQDevConnectionmanager::Instance().ReleasePort(held);
}

void CPortLink::SignalConnectionCancel()
{
    // Held during the signal, so Release cannot take and destroy the connection meanwhile.
    std::lock_guard lock(m_Lock);
    if (m_pConnection)
        m_pConnection->SignalCancel();
}

void CPortLink::CancelPortJob()
{
    std::lock_guard lock(m_Lock);
    if (m_pPort)
        m_pPort->CancelJob({});
}

} // namespace kordev
