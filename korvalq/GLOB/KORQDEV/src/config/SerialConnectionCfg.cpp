/*
 * Holds the settings of a serial link and turns them into a port and a connection on it. The
 * settings come from an ini file or the dialog page; PortString makes them into the text that
 * GetConnection uses to hold the port, and SerialPortId supplies the port part of that text. Open
 * and Close act on the port and on the connection's active mark together, since the port may carry
 * other active connections. The same template serves two kinds, and the fixed one ignores the
 * stored baud rate and binds to any address.
 */
#include "KorQDev/config/SerialConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/config/SerialConnectionDlg.h"
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Comm/Port.h"
#include "Tamro32/ini/IniValues.h"
#include "Tamro32/single/TvSerialPortNames.h"

#include <cctype>

namespace kordev {

namespace {

constexpr unsigned kKindNameId = 18953, kFixedKindNameId = 18992;
constexpr unsigned kDirectId = 18987, kPrintBaudId = 18984, kPrintPortId = 18983, kPrintEchoId = 19004,
                   kYesId = 18862, kNoId = 18863;

} // namespace

// Gives the id by which a port is addressed. Number 3 without a name gives "COM3:", the name "com
// 4" gives "COM4:", and a name that starts with '/' is a path and stays as it is, because case and
// blanks matter there. A refused name gives nullopt, which callers must check before they build a
// string.
std::optional<std::string> SerialPortId(int portNr, const std::string& portName)
{
    if (portName.empty())
        return "COM" + std::to_string(portNr) + ":";
    // Comes before the path case, so paths are checked too; the id ends up between double quotes
    // in PortString and GetPortKey.
    if (RefusedInPortString(portName))
        return std::nullopt;
    if (portName.front() == '/')
        return portName;
    std::string id;
    for (char c : portName)
        if (c != ' ')
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id + ":";
}

// Finds the position of a name in the shared port list; of equal names the last one counts. An
// unknown name is added first and then taken to be the last entry, so a lookup can change the
// list.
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

// Gives, for example, PortID = "COM1:", Baudrate = 9600, OutputCopiedToInput = 0. A refused port
// name gives nullopt, and GetConnection then returns null.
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

// Returns the connection the link already has, else holds the port and binds a new connection to
// it. Later changes to the settings therefore have no effect on an existing connection until
// RemoveConnection has released it.
template <ConnectionKind K>
CKorQDevConnection* CSerialLinkCfg<K>::GetConnection(bool silent)
{
    if (CKorQDevConnection* connection = m_Link.GetConnection())
        return connection;
    const std::optional<std::string> portString = PortString();
    if (!portString || !m_Link.HoldPort(*portString, CKorQDevConnectionmanager::PortSerial, silent))
        return nullptr;
    const int address = kFixed ? kAnyAddress : this->GetAddress();
    return m_Link.Bind(MakeConnection(), CKorQDevSerialConnection::kProtocolId, address, silent);
}

template <ConnectionKind K>
std::unique_ptr<CKorQDevConnection> CSerialLinkCfg<K>::MakeConnection()
{
    return std::make_unique<CKorQDevSerialConnection>();
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::RemoveConnection()
{
    m_Link.Release();
}

template <ConnectionKind K>
uint32_t CSerialLinkCfg<K>::Open(bool silent)
{
    CPort* port = GetPort();
    if (!port)
        return kErrNoPort;
    if (kFixed)
        return port->Open("");
    // The port is opened just for the first active connection. This test has to come before
    // SetActiveInformation(true), which would make the port look in use already.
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
    // The own connection is marked inactive first, so that the test below sees just the others.
    // With two active connections on one port, the first Close leaves the port open and the second
    // closes it.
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

// Reads the settings, with a default for a missing key: address 3, port 1, 9600 baud, no echo.
template <ConnectionKind K>
void CSerialLinkCfg<K>::Import(const std::string& path)
{
    int address = 3;
    tamro::import(path.c_str(), kPcSection, "Address", address, 3);
    this->SetAddress(address);
    tamro::import(path.c_str(), kPcSection, "PortNr", m_nPortNr, 1);
    tamro::import(path.c_str(), kPcSection, "PortName", m_strPortName, "");
    tamro::import(path.c_str(), kPcSection, "BaudRate", m_nBaudRate, 9600);
    tamro::import(path.c_str(), kPcSection, "OutputCopiedToInput", m_bOutputCopiedToInput, 0);
    // A stored name wins over the stored number, because the number is a position in the port
    // list, and that list can differ between machines.
    if (!m_strPortName.empty())
        m_nPortNr = SerialPortIndex(m_strPortName);
}

// Stops at the first value that cannot be written and returns 0; the values before it stay in the
// file.
template <ConnectionKind K>
int CSerialLinkCfg<K>::Export(const std::string& path)
{
    const char* file = path.c_str();
    if (!tamro::ExportValue(file, kPcSection, "Connection", ConnectionClassName(K)) ||
        !tamro::ExportValue(file, kPcSection, "Address", this->GetAddress()) ||
        !tamro::ExportValue(file, kPcSection, "PortNr", m_nPortNr) ||
        !tamro::ExportValue(file, kPcSection, "PortName", m_strPortName) ||
        !tamro::ExportValue(file, kPcSection, "BaudRate", m_nBaudRate))
        return 0;
    return tamro::ExportValue(file, kPcSection, "OutputCopiedToInput", m_bOutputCopiedToInput);
}

template <ConnectionKind K>
std::string CSerialLinkCfg<K>::GetDescription()
{
    if (m_strPortName.empty())
        return FormatText("COM %d / %d", kCfgTextLimit, m_nPortNr, this->GetAddress());
    return FormatText("%s / %d", kCfgTextLimit, m_strPortName.c_str(), this->GetAddress());
}

template <ConnectionKind K>
std::string CSerialLinkCfg<K>::GetKindName()
{
    return LoadString(kFixed ? kFixedKindNameId : kKindNameId);
}

// Returns the page that is already there, or fills a new one and hands its ownership to
// KeepCfgDialog. The setters have to run before that, while the page is still held here.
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
    // The page of the fixed kind has no baud rate box, so the stored rate is left as it was.
    if constexpr (!kFixed)
        m_nBaudRate = page->GetBaudRate();
    m_bOutputCopiedToInput = page->GetOutputCopiedToInput();
}

// Names the port without rate or echo, so two links that differ just in these get the same key. A
// refused name gives an empty key.
template <ConnectionKind K>
std::string CSerialLinkCfg<K>::GetPortKey()
{
    const std::optional<std::string> id = SerialPortId(m_nPortNr, m_strPortName);
    return id ? "SERIAL PortID = \"" + *id + "\"" : std::string();
}

template <ConnectionKind K>
void CSerialLinkCfg<K>::GetPrintLines(LinePrinter* printer)
{
    PrintHead(printer, kDirectId);
    PrintValueLine(printer, kPrintAddressId, std::to_string(this->GetAddress()));
    if (!kFixed)
        PrintLine(printer, FormatText(LoadString(kPrintBaudId), kCfgTextLimit, m_nBaudRate));
    PrintValueLine(printer, kPrintPortId, m_strPortName);
    PrintValueLine(printer, kPrintEchoId, LoadString(m_bOutputCopiedToInput ? kYesId : kNoId));
}

// The member templates are defined in this source file, so other sources can link just the kinds
// instantiated here. A further kind needs its own line.
template class CSerialLinkCfg<ConnectionKind::Serial>;
template class CSerialLinkCfg<ConnectionKind::FixedSerial>;

} // namespace kordev
