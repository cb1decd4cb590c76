/*
 * Settings and live link to a device reached through a redirector, over LAN, a serial port or a
 * modem. m_nRedirTyp selects the port name, the port type and the address to open, so these three
 * must agree for each kind. GetRedirConnection fetches the port and creates the connection on it
 * but does not open the port; the caller does that with Open. ReleaseRedirConnection ends the
 * transfer, closes the port and gives it back.
 */
#include "KorQDev/config/ReDirConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/ReDirConnectionDlg.h"
#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Comm/Port.h"
#include "Comm/RedirConnection.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/ini/IniValues.h"
#include "Util/ErrText.h"

namespace {

using namespace kordev;

constexpr unsigned kKindNameId = 18991;
// The communication server's redirector service.
constexpr const char* kRedirService = "ZelRedir";

} // namespace

CReDirConnectionCfg::CReDirConnectionCfg() = default;

CReDirConnectionCfg::~CReDirConnectionCfg()
{
    DeleteCfgDialog();
    ReleaseRedirConnection();
}

// Builds the configuration text by which the manager finds or makes the port. Port 2 at 9600
// gives: PortID = "COM2:", Baudrate = 9600, DeviceType = Redirector. An unknown kind gives an
// empty text, which GetRedirConnection and Open take as "no link possible".
std::string CReDirConnectionCfg::PortName() const
{
    switch (m_nRedirTyp) {
    case RedirLan:
        // Keyed by the server too: devices on two servers need two links.
        return FormatText("Service=%s, Host=%s", kCfgTextLimit, kRedirService, m_strIPAddress.c_str());
    case RedirSerial:
        return FormatText("PortID = \"COM%d:\", Baudrate = %d, DeviceType = Redirector", kCfgTextLimit, m_nPortNr,
                          m_nBaudRate);
    case RedirModem: return m_strLine + ", DeviceType = Redirector";
    default: return {};
    }
}

CKorQDevConnectionmanager::PortTypTp CReDirConnectionCfg::PortType() const
{
    switch (m_nRedirTyp) {
    case RedirLan: return CKorQDevConnectionmanager::PortTcp;
    case RedirSerial: return CKorQDevConnectionmanager::PortSerial;
    case RedirModem: return CKorQDevConnectionmanager::PortModem;
    default: return CKorQDevConnectionmanager::PortNone;
    }
}

// What Open passes to the port: the server for LAN, the number to dial for a modem.
std::string CReDirConnectionCfg::OpenAddress() const
{
    switch (m_nRedirTyp) {
    case RedirLan: return m_strIPAddress;
    case RedirSerial: return "1";
    case RedirModem: return m_strPhoneNr;
    default: return {};
    }
}

CPort* CReDirConnectionCfg::GetPort() const
{
    std::lock_guard lock(m_Lock);
    return m_pPort;
}

// Returns the existing connection or makes one; null means that there is no usable name, no port
// or no connection. There is no silent mode: a failed creation is shown in a box here.
CRedirConnection* CReDirConnectionCfg::GetRedirConnection()
{
    if (m_pRedirConnection)
        return m_pRedirConnection;
    const std::string name = PortName();
    // A port still held is used again without comparing its name, so changed settings take effect
    // only after ReleaseRedirConnection.
    if (!GetPort()) {
        // The server address and the line go into the port's configuration.
        if (name.empty() || RefusedInPortString(m_strIPAddress) || RefusedInPortString(m_strLine))
            return nullptr;
        // Asked outside the lock: the manager may show a box.
        CPort* port = CKorQDevConnectionmanager::Instance().GetPort(name, PortType(), false);
        if (!port)
            return nullptr;
        std::lock_guard lock(m_Lock);
        m_pPort = port;
        m_HeldName = name;
    }
    CRedirConnection* conn = nullptr;
    const uint32_t rc = GetPort()->CreateRedirConn(conn, kSWDevId, 0, -1);
    // Success needs both a zero code and a connection; otherwise the port goes back, and the next
    // call starts afresh.
    if (rc != 0 || !conn) {
        tamro::MessageBox(GetErrText(rc), tamro::MB_OK);
        std::string held;
        {
            std::lock_guard lock(m_Lock);
            // Copied, not passed on directly: GiveBackPort takes a reference and clears m_HeldName
            // before it uses the name, so the member itself would arrive empty at the manager.
            held = m_HeldName;
        }
        GiveBackPort(held);
        return nullptr;
    }
    m_pRedirConnection = conn;
    return conn;
}

// May be called in any state: without a connection that step is skipped, without a port it ends
// early.
void CReDirConnectionCfg::ReleaseRedirConnection()
{
    if (CRedirConnection* conn = m_pRedirConnection) {
        m_pRedirConnection = nullptr;
        // The transfer stops while the connection still exists; the port is closed and given back
        // after that.
        conn->StopDataTransfer();
        conn->Destroy();
    }
    if (!GetPort())
        return;
    // Must precede GiveBackPort, since Close finds the port through m_pPort. Its result is
    // ignored, and the port goes back either way.
    Close(true);
    std::string held;
    {
        std::lock_guard lock(m_Lock);
        held = m_HeldName;
    }
    GiveBackPort(held);
}

// Forgets the port under the lock, then calls the manager outside it. `name` must not refer to
// m_HeldName, which is cleared first.
void CReDirConnectionCfg::GiveBackPort(const std::string& name)
{
    {
        std::lock_guard lock(m_Lock);
        m_pPort = nullptr;
        m_HeldName.clear();
    }
    CKorQDevConnectionmanager::Instance().ReleasePort(name);
}

// Opens a port that GetRedirConnection has fetched and does not fetch one itself; without it the
// result is kNotSupported. The argument is ignored: a failure is reported by the returned code
// alone.
uint32_t CReDirConnectionCfg::Open(bool)
{
    CPort* port = GetPort();
    if (PortName().empty() || !port)
        return kNotSupported;
    return port->Open(OpenAddress().c_str());
}

uint32_t CReDirConnectionCfg::Close(bool)
{
    CPort* port = GetPort();
    // No port means nothing to close, which counts as success.
    return port ? port->Close() : 0;
}

void CReDirConnectionCfg::Import(const std::string& path)
{
    const char* file = path.c_str();
    uint16_t kind = 0;
    tamro::import(file, kPcSection, "RedirTyp", kind, 0);
    m_nRedirTyp = kind;
    // A missing ID becomes -1, the same value the page stores for a device name that was typed and
    // not chosen from its list.
    tamro::import(file, kPcSection, "DeviceID", m_nDeviceID, -1);
    tamro::import(file, kPcSection, "DeviceName", m_strDeviceName, "");
    tamro::import(file, kPcSection, "IPAddress", m_strIPAddress, "");
    tamro::import(file, kPcSection, "PortNr", m_nPortNr, 1);
    tamro::import(file, kPcSection, "BaudRate", m_nBaudRate, 9600);
    tamro::import(file, kPcSection, "Line", m_strLine, "");
    tamro::import(file, kPcSection, "PhoneNr", m_strPhoneNr, "");
    int address = 3;
    tamro::import(file, kPcSection, "Address", address, 3);
    SetAddress(address);
}

int CReDirConnectionCfg::Export(const std::string& path)
{
    const char* file = path.c_str();
    // The chain ends at the first failed write with 0, so the file may then hold just the first
    // part of the settings.
    if (!tamro::ExportValue(file, kPcSection, "Connection", ConnectionClassName(kKind)) ||
        !tamro::ExportValue(file, kPcSection, "DeviceID", m_nDeviceID) ||
        !tamro::ExportValue(file, kPcSection, "DeviceName", m_strDeviceName) ||
        !tamro::ExportValue(file, kPcSection, "RedirTyp", m_nRedirTyp) ||
        !tamro::ExportValue(file, kPcSection, "IPAddress", m_strIPAddress) ||
        !tamro::ExportValue(file, kPcSection, "PortNr", m_nPortNr) ||
        !tamro::ExportValue(file, kPcSection, "BaudRate", m_nBaudRate) ||
        !tamro::ExportValue(file, kPcSection, "Line", m_strLine) ||
        !tamro::ExportValue(file, kPcSection, "PhoneNr", m_strPhoneNr))
        return 0;
    return tamro::ExportValue(file, kPcSection, "Address", GetAddress());
}

// Port 2 with device 5 reads "COM 2 / 5"; an unknown kind gives an empty text.
std::string CReDirConnectionCfg::GetDescription()
{
    switch (m_nRedirTyp) {
    case RedirLan: return FormatText("LAN %s / %d", kCfgTextLimit, m_strIPAddress.c_str(), m_nDeviceID);
    case RedirSerial: return FormatText("COM %d / %d", kCfgTextLimit, m_nPortNr, m_nDeviceID);
    case RedirModem:
        return FormatText("%s / %s / %d", kCfgTextLimit, m_strLine.c_str(), m_strPhoneNr.c_str(), m_nDeviceID);
    default: return {};
    }
}

std::string CReDirConnectionCfg::GetKindName() { return LoadString(kKindNameId); }

ConnectionPage* CReDirConnectionCfg::CreateCfgDialog(tamro::PageControls& frame)
{
    // An open page keeps what has been entered there; the settings are copied just into a new one.
    if (auto* page = GetCfgDialog())
        return page;
    auto page = std::make_unique<CReDirConnectionDlg>();
    page->SetRedirTyp(m_nRedirTyp);
    page->SetDeviceName(m_strDeviceName);
    page->SetDeviceID(m_nDeviceID);
    page->SetPhoneNr(m_strPhoneNr);
    page->SetLineName(m_strLine);
    page->SetPortNr(m_nPortNr);
    page->SetBaudRate(m_nBaudRate);
    page->SetIPAddress(m_strIPAddress);
    return KeepCfgDialog(std::move(page), frame);
}

// Changes the settings alone. A port already held stays as it is until ReleaseRedirConnection.
void CReDirConnectionCfg::TakeDialogValues()
{
    auto* page = dynamic_cast<CReDirConnectionDlg*>(GetCfgDialog());
    if (!page)
        return;
    m_nRedirTyp = page->GetRedirTyp();
    m_nDeviceID = page->GetDeviceID();
    m_strDeviceName = page->GetDeviceName();
    m_strPhoneNr = page->GetPhoneNr();
    m_strLine = page->GetLineName();
    m_nPortNr = page->GetPortNr();
    m_nBaudRate = page->GetBaudRate();
    m_strIPAddress = page->GetIPAddress();
}
