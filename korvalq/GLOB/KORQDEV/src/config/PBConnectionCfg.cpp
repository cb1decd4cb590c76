/*
 * Settings and live link of a PROFIBUS board connection. GetConnection fetches the board's port
 * from the connection manager, opens it and binds a connection to it; Open and GetConnection call
 * each other, and the held port is what ends that recursion. RemoveConnection takes things down in
 * the opposite order: automatic mode, connection, port. The port pointer and the name it was
 * fetched under change together under m_Lock, and calls into the manager are made without that
 * lock.
 */
#include "KorQDev/config/PBConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/config/PBConnectionDlg.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/connection/KorQAutoMode.h"
#include "KorQDev/connection/KorQDevPBConnection.h"
#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/ini/IniValues.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "platform/sys/Event.h"

namespace kordev {

namespace {

constexpr const char* kSection = kPcSection;
constexpr unsigned kKindNameId = 18952, kProfibusId = 19005, kPrintBoardId = 19008;
// How long a running cycle of the automatic mode may take to end.
constexpr uint32_t kModeStopMs = 10000;

} // namespace

CPBLinkCfg::~CPBLinkCfg()
{
    RemoveConnection();
    // RemoveConnection destroys the mode only where a connection exists, so a mode without one is
    // caught here; after a normal teardown this finds nothing.
    DestroyAutoMode();
}

// Board 1 gives "Board1", the name under which the manager is asked for the port.
std::string CPBLinkCfg::PortName() const { return "Board" + std::to_string(m_nBoardNr); }

CPort* CPBLinkCfg::GetPort() const
{
    std::lock_guard lock(m_Lock);
    return m_pPort;
}

// Returns the bound connection, making it on first use, or null if no port can be had or the
// binding fails. `silent` suppresses the boxes, not the attempt.
CKorQDevConnection* CPBLinkCfg::GetConnection(bool silent)
{
    if (m_pConnection)
        return m_pConnection;
    CKorQDevConnectionmanager& manager = CKorQDevConnectionmanager::Instance();
    if (!GetPort()) {
        const std::string name = PortName();
        // Asked outside the lock: the manager may show a box.
        CPort* port = manager.GetPort(name, CKorQDevConnectionmanager::PortProfibus, silent);
        if (!port)
            return nullptr;
        {
            std::lock_guard lock(m_Lock);
            m_pPort = port;
            // The name is kept because m_nBoardNr may change while the port is held; the port must
            // go back under the name it was fetched with.
            m_HeldPortName = name;
        }
        // The board opens at once; the open binds the connection (and
        // shows a failed binding unless the caller is silent).
        Open(silent);
        // Open has called this method again with the port now held, so normally the connection
        // exists here. If that inner binding failed, the port has gone back and null is returned.
        // If just the port's opening failed, the port is still held and the binding is tried
        // below.
        if (m_pConnection || !GetPort())
            return m_pConnection;
    }
    std::unique_ptr<CKorQDevConnection> connection = MakeConnection();
    const uint32_t rc = connection->Init(m_pPort, CKorQDevPBConnection::kProtocolId, GetAddress(), -1);
    if (rc != 0) {
        if (!silent)
            tamro::MessageBox(GetErrText(rc), tamro::MB_OK);
        // The connection was initialised on this port, so it goes before the port is given back.
        connection.reset();
        ReleaseHeldPort();
        return nullptr;
    }
    m_pConnection = connection.release(); // the port's list holds it
    m_pPort->AddConn(m_pConnection);
    return m_pConnection;
}

std::unique_ptr<CKorQDevConnection> CPBLinkCfg::MakeConnection() { return std::make_unique<CKorQDevPBConnection>(); }

// Does nothing without a port, so repeated calls are harmless. Pointer and name are cleared under
// the lock first, so GetPort no longer hands out the port while the manager takes it back.
void CPBLinkCfg::ReleaseHeldPort()
{
    std::string held;
    {
        std::lock_guard lock(m_Lock);
        if (!m_pPort)
            return;
        m_pPort = nullptr;
        held.swap(m_HeldPortName);
    }
    CKorQDevConnectionmanager::Instance().ReleasePort(held);
}

void CPBLinkCfg::DestroyAutoMode()
{
    CKorQPBAutoMode* mode = GetAMO();
    if (!mode)
        return;
    // Detached before the wait below, so that GetAMO no longer offers a mode that is going away.
    SetAMO(nullptr);
    // A mode whose transfer runs cannot go: its cycle ends first.
    if (mode->GetFlags() & CAutoMode::kTransferEnabled) {
        sys::Event stopped{true, false};
        // Waits just when the cycle is still running, at most kModeStopMs (10000 ms, 10 s). A
        // timeout is logged and Destroy is tried all the same.
        if (mode->DisableTransfer(&stopped) == comm::kStatusRunning && !stopped.Wait(kModeStopMs))
            LogMsgLn("CPBConnectionCfg - automatic mode did not stop");
    }
    if (const uint32_t rc = mode->Destroy())
        LogMsgLn("CPBConnectionCfg - automatic mode not destroyed (0x%X)", static_cast<unsigned>(rc));
}

void CPBLinkCfg::RemoveConnection()
{
    if (m_pConnection) {
        // The mode goes before the connection, then the port.
        DestroyAutoMode();
        m_pConnection->Destroy();
        m_pConnection = nullptr;
    }
    ReleaseHeldPort();
}

uint32_t CPBLinkCfg::Open(bool silent)
{
    CPort* port = GetPort();
    if (!port)
        return kErrNoPort;
    // An active connection means the port is already open, possibly for another device on the same
    // board, so it is not opened again.
    if (!port->GetActiveConnection()) {
        if (const uint32_t rc = port->Open(nullptr)) {
            StatusFailure(kOpenFailedId, GetDescription(), rc);
            return rc;
        }
    }
    CKorQDevConnection* connection = GetConnection(silent);
    if (!connection)
        return kErrNoPort; // the port went back with the failed binding
    connection->SetActiveInformation(true, nullptr);
    StatusLine(kOpenedId, GetDescription());
    return 0;
}

uint32_t CPBLinkCfg::Close(bool silent)
{
    CPort* port = GetPort();
    if (!port)
        return kErrNoPort;
    if (CKorQDevConnection* connection = GetConnection(silent))
        connection->SetActiveInformation(false, nullptr);
    // Checked after this link has been set inactive: the port closes only when no other connection
    // on it is still active.
    if (!port->GetActiveConnection()) {
        if (const uint32_t rc = port->Close()) {
            StatusFailure(kCloseFailedId, GetDescription(), rc);
            return rc;
        }
    }
    StatusLine(kClosedId, GetDescription());
    return 0;
}

void CPBLinkCfg::Import(const std::string& path)
{
    tamro::import(path.c_str(), kSection, "BoardNr", m_nBoardNr, 1);
    int address = 3;
    tamro::import(path.c_str(), kSection, "Address", address, 3);
    SetAddress(address);
}

int CPBLinkCfg::Export(const std::string& path)
{
    const char* file = path.c_str();
    // Stops at the first value that cannot be written and returns 0; values written before it stay
    // in the file.
    if (!tamro::ExportValue(file, kSection, "Connection", ConnectionClassName(kKind)) ||
        !tamro::ExportValue(file, kSection, "BoardNr", m_nBoardNr))
        return 0;
    return tamro::ExportValue(file, kSection, "Address", GetAddress());
}

std::string CPBLinkCfg::GetDescription() { return std::to_string(GetAddress()); }

std::string CPBLinkCfg::GetKindName() { return LoadString(kKindNameId); }

ConnectionPage* CPBLinkCfg::CreateCfgDialog(tamro::PageControls& frame)
{
    // A page that already exists is returned with the values it holds; the board number is handed
    // over just to a new one.
    if (auto* page = GetCfgDialog())
        return page;
    auto page = std::make_unique<CPBConnectionDlg>();
    page->SetBoardNr(m_nBoardNr);
    return KeepCfgDialog(std::move(page), frame);
}

void CPBLinkCfg::TakeDialogValues()
{
    if (auto* page = dynamic_cast<CPBConnectionDlg*>(GetCfgDialog()))
        m_nBoardNr = page->GetBoardNr();
}

std::string CPBLinkCfg::GetPortKey() { return "PROFI Board = \"" + std::to_string(m_nBoardNr) + "\""; }

void CPBLinkCfg::GetPrintLines(LinePrinter* printer)
{
    PrintHead(printer, kProfibusId);
    PrintValueLine(printer, kPrintAddressId, std::to_string(GetAddress()));
    PrintLine(printer, FormatText(LoadString(kPrintBoardId), kCfgTextLimit, m_nBoardNr));
}

void CPBLinkCfg::CancelPortJob()
{
    // The lock stays held during the call: ReleaseHeldPort needs it to clear the pointer, so the
    // port cannot be given back in the middle of the cancel.
    std::lock_guard lock(m_Lock);
    if (m_pPort)
        m_pPort->CancelJob({});
}

} // namespace kordev
