#include "KorQDev/config/PortLink.h"

#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Util/ErrText.h"

namespace kordev {

CPortLink::~CPortLink() { Release(); }

CPort* CPortLink::GetPort() const
{
    std::lock_guard lock(m_Lock);
    return m_pPort;
}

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
    m_pConnection = connection.release(); // the port's list holds it
    port->AddConn(m_pConnection);
    return m_pConnection;
}

void CPortLink::Release()
{
    if (m_pConnection) {
        m_pConnection->Destroy();
        m_pConnection = nullptr;
    }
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

void CPortLink::Cancel()
{
    m_bCancel = true;
    std::lock_guard lock(m_Lock);
    if (m_pPort)
        m_pPort->CancelJob({});
}

} // namespace kordev
