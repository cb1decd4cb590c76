#include "KorQDev/config/SerialConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/config/SerialConnectionDlg.h"
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "common/KorPrint.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/ini/IniValues.h"
#include "Tamro32/single/TvSerialPortNames.h"
#include "Tamro32/status/StatusWnd.h"
#include "Util/ErrText.h"

#include <algorithm>
#include <cctype>

namespace kordev {

namespace {

constexpr const char* kSection = "KorPCConnection";
constexpr unsigned kKindNameId = 18953, kFixedKindNameId = 18992;
constexpr unsigned kOpenedId = 18997, kOpenFailedId = 18998, kClosedId = 18999, kCloseFailedId = 19000;
constexpr unsigned kPrintTitleId = 18980, kPrintKindId = 18985, kDirectId = 18987, kPrintAddressId = 18990,
                   kPrintBaudId = 18984, kPrintPortId = 18983, kPrintEchoId = 19004, kYesId = 18862, kNoId = 18863;
constexpr size_t kLineLimit = 512;

bool RefusedInPortId(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return c == '"' || c == ',' || c == '=' || c < 0x20 || c == 0x7F;
}

void StatusLine(unsigned id, const std::string& description)
{
    StatusWnd::Instance()->Append(FormatText(LoadString(id), kLineLimit, description.c_str()));
}

void StatusFailure(unsigned id, const std::string& description, uint32_t code)
{
    StatusLine(id, description);
    StatusWnd::Instance()->Append(GetErrText(code));
}

} // namespace

std::optional<std::string> SerialPortId(int portNr, const std::string& portName)
{
    if (portName.empty())
        return "COM" + std::to_string(portNr) + ":";
    if (std::any_of(portName.begin(), portName.end(), RefusedInPortId))
        return std::nullopt;
    if (portName.front() == '/')
        return portName;
    std::string id;
    for (char c : portName)
        if (c != ' ')
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id + ":";
}

int SerialPortIndex(const std::string& portName)
{
    TvSerialPortNames* names = TvSerialPortNames::Instance();
    int found = -1;
    std::string name;
    for (int i = 0; i < names->GetPortListCount(); ++i)
        if (names->GetPortName(i, name) && name == portName)
            found = i;
    if (found >= 0)
        return found;
    names->AddPortNames(portName);
    return names->GetPortListCount() - 1;
}

template <ConnectionKind K>
CSerialLinkCfg<K>::~CSerialLinkCfg()
{
    RemoveConnection();
}

template <ConnectionKind K>
std::optional<std::string> CSerialLinkCfg<K>::PortString() const
{
    const std::optional<std::string> id = SerialPortId(m_nPortNr, m_strPortName);
    if (!id)
        return std::nullopt;
    const int rate = kFixed ? kFixedBaudRate : m_nBaudRate;
    return "PortID = \"" + *id + "\", Baudrate = " + std::to_string(rate) +
           ", OutputCopiedToInput = " + std::to_string(m_bOutputCopiedToInput);
}

template <ConnectionKind K>
CPort* CSerialLinkCfg<K>::GetPort() const
{
    std::lock_guard lock(m_Lock);
    return m_pPort;
}

template <ConnectionKind K>
CKorQDevConnection* CSerialLinkCfg<K>::GetConnection(bool silent)
{
    if (m_pConnection)
        return m_pConnection;
    CKorQDevConnectionmanager& manager = CKorQDevConnectionmanager::Instance();
    if (!GetPort()) {
        const std::optional<std::string> portString = PortString();
        if (!portString)
            return nullptr;
        // Asked outside the lock: the manager may show a box.
        CPort* port = manager.GetPort(*portString, CKorQDevConnectionmanager::PortSerial, silent);
        if (!port)
            return nullptr;
        std::lock_guard lock(m_Lock);
        m_pPort = port;
        m_HeldPortString = *portString;
    }
    std::unique_ptr<CKorQDevConnection> connection = MakeConnection();
    const int address = kFixed ? kAnyAddress : this->GetAddress();
    const uint32_t rc = connection->Init(m_pPort, CKorQDevSerialConnection::kProtocolId, address, -1);
    if (rc != 0) {
        if (!silent)
            tamro::MessageBox(GetErrText(rc), tamro::MB_OK);
        connection.reset();
        std::string held;
        {
            std::lock_guard lock(m_Lock);
            m_pPort = nullptr;
            held.swap(m_HeldPortString);
        }
        manager.ReleasePort(held);
        return nullptr;
    }
    m_pConnection = connection.release(); // the port's list holds it
    m_pPort->AddConn(m_pConnection);
    return m_pConnection;
}

template <ConnectionKind K>
std::unique_ptr<CKorQDevConnection> CSerialLinkCfg<K>::MakeConnection()
{
    return std::make_unique<CKorQDevSerialConnection>();
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::RemoveConnection()
{
    if (m_pConnection) {
        m_pConnection->Destroy();
        m_pConnection = nullptr;
    }
    std::string held;
    {
        std::lock_guard lock(m_Lock);
        if (!m_pPort)
            return;
        m_pPort = nullptr;
        held.swap(m_HeldPortString);
    }
    CKorQDevConnectionmanager::Instance().ReleasePort(held);
}

template <ConnectionKind K>
uint32_t CSerialLinkCfg<K>::Open(bool silent)
{
    CPort* port = GetPort();
    if (!port)
        return kErrNoPort;
    if (kFixed)
        return port->Open("");
    if (!port->GetActiveConnection()) {
        if (const uint32_t rc = port->Open("")) {
            StatusFailure(kOpenFailedId, GetDescription(), rc);
            return rc;
        }
    }
    if (CKorQDevConnection* connection = GetConnection(silent))
        connection->SetActiveInformation(true, nullptr);
    StatusLine(kOpenedId, GetDescription());
    return 0;
}

template <ConnectionKind K>
uint32_t CSerialLinkCfg<K>::Close(bool silent)
{
    CPort* port = GetPort();
    if (!port)
        return kErrNoPort;
    if (kFixed)
        return port->Close();
    if (CKorQDevConnection* connection = GetConnection(silent))
        connection->SetActiveInformation(false, nullptr);
    if (!port->GetActiveConnection()) {
        if (const uint32_t rc = port->Close()) {
            StatusFailure(kCloseFailedId, GetDescription(), rc);
            return rc;
        }
    }
    StatusLine(kClosedId, GetDescription());
    return 0;
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::Import(const std::string& path)
{
    int address = 3;
    tamro::import(path.c_str(), kSection, "Address", address, 3);
    this->SetAddress(address);
    tamro::import(path.c_str(), kSection, "PortNr", m_nPortNr, 1);
    tamro::import(path.c_str(), kSection, "PortName", m_strPortName, "");
    tamro::import(path.c_str(), kSection, "BaudRate", m_nBaudRate, 9600);
    tamro::import(path.c_str(), kSection, "OutputCopiedToInput", m_bOutputCopiedToInput, 0);
    if (!m_strPortName.empty())
        m_nPortNr = SerialPortIndex(m_strPortName);
}

template <ConnectionKind K>
int CSerialLinkCfg<K>::Export(const std::string& path)
{
    const char* file = path.c_str();
    if (!tamro::ExportValue(file, kSection, "Connection", ConnectionClassName(K)) ||
        !tamro::ExportValue(file, kSection, "Address", this->GetAddress()) ||
        !tamro::ExportValue(file, kSection, "PortNr", m_nPortNr) ||
        !tamro::ExportValue(file, kSection, "PortName", m_strPortName) ||
        !tamro::ExportValue(file, kSection, "BaudRate", m_nBaudRate))
        return 0;
    return tamro::ExportValue(file, kSection, "OutputCopiedToInput", m_bOutputCopiedToInput);
}

template <ConnectionKind K>
std::string CSerialLinkCfg<K>::GetDescription()
{
    if (m_strPortName.empty())
        return FormatText("COM %d / %d", kLineLimit, m_nPortNr, this->GetAddress());
    return FormatText("%s / %d", kLineLimit, m_strPortName.c_str(), this->GetAddress());
}

template <ConnectionKind K>
std::string CSerialLinkCfg<K>::GetKindName()
{
    return LoadString(kFixed ? kFixedKindNameId : kKindNameId);
}

template <ConnectionKind K>
ConnectionPage* CSerialLinkCfg<K>::CreateCfgDialog(tamro::PageControls& frame)
{
    if (auto* page = this->GetCfgDialog())
        return page;
    auto page = std::make_unique<CSerialConnectionDlg>(!kFixed);
    page->SetPortNr(m_nPortNr);
    page->SetPortName(m_strPortName);
    page->SetBaudRate(m_nBaudRate);
    page->SetOutputCopiedToInput(m_bOutputCopiedToInput);
    return this->KeepCfgDialog(std::move(page), frame);
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::TakeDialogValues()
{
    auto* page = dynamic_cast<CSerialConnectionDlg*>(this->GetCfgDialog());
    if (!page)
        return;
    m_nPortNr = page->GetPortNr();
    m_strPortName = page->GetPortName();
    if constexpr (!kFixed)
        m_nBaudRate = page->GetBaudRate();
    m_bOutputCopiedToInput = page->GetOutputCopiedToInput();
}

template <ConnectionKind K>
std::string CSerialLinkCfg<K>::GetPortKey()
{
    const std::optional<std::string> id = SerialPortId(m_nPortNr, m_strPortName);
    return id ? "SERIAL PortID = \"" + *id + "\"" : std::string();
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::GetPrintLines(LinePrinter* printer)
{
    auto line = [printer](unsigned id, const std::string& value) {
        PrintLine(printer, FormatText(LoadString(id), kLineLimit, value.c_str()));
    };
    PrintLine(printer, LoadString(kPrintTitleId));
    line(kPrintKindId, LoadString(kDirectId));
    line(kPrintAddressId, std::to_string(this->GetAddress()));
    if (!kFixed)
        PrintLine(printer, FormatText(LoadString(kPrintBaudId), kLineLimit, m_nBaudRate));
    line(kPrintPortId, m_strPortName);
    line(kPrintEchoId, LoadString(m_bOutputCopiedToInput ? kYesId : kNoId));
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::CancelDataTransfer()
{
    m_bCancel = true;
    std::lock_guard lock(m_Lock);
    if (m_pPort)
        m_pPort->CancelJob({});
}

template class CSerialLinkCfg<ConnectionKind::Serial>;
template class CSerialLinkCfg<ConnectionKind::FixedSerial>;

} // namespace kordev
