/*
 * Configures and runs a device link over a modem line that several devices can share. The port is
 * shared by line name, and the connection marked active on it tells whose call is up. The mark
 * carries a small memory block with the owner's registry id, so another configuration can find the
 * owner and have it hang up. Open dials, takes over a call to the same number or replaces another
 * one; Close takes back its own mark first and hangs up only if no other device is active.
 */
#include "KorQDev/config/ModemConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/config/ModemConnectionDlg.h"
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/TAPIPort.h"
#include "Tamro32/ini/IniValues.h"
#include "platform/sys/Clock.h"

#include <cstring>
#include <new>

namespace {

using namespace kordev;

constexpr unsigned kKindNameId = 18954, kModemId = 18986, kPrintPhoneId = 19007, kPrintLineId = 18988;
constexpr size_t kMarkerSize = sizeof(uint32_t);
// Right after a hang-up the modem's device may still be held a moment
// (TAPI's "resource unavailable"): the new call is tried again.
constexpr uint32_t kErrModemHeld = 0xC006F;
// Counts the first call too: at most nine repeats follow it, with 9 * 50 = 450 ms of pauses in
// all.
constexpr uint32_t kRedialTries = 10, kRedialPauseMs = 50;

comm::CCommObjRegistry& Registry() { return comm::CCommObjRegistry::Instance(); }

} // namespace

CModemConnectionCfg::CModemConnectionCfg()
{
    // Allocated before registering: if this throws, the destructor does not run and no registry
    // entry is left behind.
    if (!m_Marker.AddTail(kMarkerSize, nullptr))
        throw std::bad_alloc();
    m_nId = Registry().Register(this, kRegistryKind);
    std::memcpy(m_Marker.GetPtr(), &m_nId, kMarkerSize);
}

CModemConnectionCfg::~CModemConnectionCfg()
{
    // First out of the registry: a caller that holds it pinned ends first.
    Registry().Unregister(m_nId);
    RemoveConnection();
}

// Gives an empty pin for a missing marker or one of another size. Going through the id instead of
// a pointer lets the registry decide whether the owner still exists.
comm::CCommObjRegistry::Pin CModemConnectionCfg::FromMarker(const CGlbMem* marker)
{
    if (!marker || marker->GetSize() != kMarkerSize)
        return {};
    uint32_t id = 0;
    std::memcpy(&id, marker->GetPtr(), kMarkerSize);
    return Registry().Resolve(id, kRegistryKind);
}

std::unique_ptr<CKorQDevConnection> CModemConnectionCfg::MakeConnection()
{
    return std::make_unique<CKorQDevSerialConnection>();
}

// Reuses a bound connection; otherwise it holds the shared port of the line and binds a new
// connection to it. Null means the line name was refused, or the port or the binding failed.
CKorQDevConnection* CModemConnectionCfg::GetConnection(bool silent)
{
    if (CKorQDevConnection* connection = m_Link.GetConnection())
        return connection;
    // The line name goes into the port's configuration string.
    if (RefusedInPortString(m_strLine) ||
        !m_Link.HoldPort(m_strLine, CKorQDevConnectionmanager::PortModem, silent))
        return nullptr;
    return m_Link.Bind(MakeConnection(), CKorQDevSerialConnection::kProtocolId, GetAddress(), silent);
}

void CModemConnectionCfg::RemoveConnection()
{
    // The active mark is taken back while the connection still exists; Release comes after it.
    if (CKorQDevConnection* connection = m_Link.GetConnection())
        connection->SetActiveInformation(false, nullptr);
    m_Link.Release();
}

void CModemConnectionCfg::MarkActive(bool silent)
{
    if (CKorQDevConnection* connection = GetConnection(silent))
        connection->SetActiveInformation(true, &m_Marker);
}

// `silent` does not hold back the status lines. Without a port it returns kErrNoPort and writes
// none.
uint32_t CModemConnectionCfg::Open(bool silent)
{
    CPort* port = GetPort();
    if (!port)
        return kErrNoPort;
    const uint32_t rc = TakeLine(*port, silent);
    if (rc == 0)
        StatusLine(kOpenedId, GetDescription());
    else
        StatusFailure(kOpenFailedId, GetDescription(), rc);
    return rc;
}

// Settles who has the line. With nobody active it dials and sets the mark; if this link is active
// already, it dials only when the port is not open. Another device's call is taken over or
// replaced, and the mark moves here only after that has worked.
uint32_t CModemConnectionCfg::TakeLine(CPort& port, bool silent)
{
    CConnection* active = port.GetActiveConnection();
    if (!active) {
        if (const uint32_t rc = port.Open(m_strPhoneNr.c_str()))
            return rc;
        MarkActive(silent);
        return 0;
    }
    if (active == m_Link.GetConnection())
        return port.IsOpen() ? 0 : port.Open(m_strPhoneNr.c_str());
    // Another device's call is up: the same number is taken over as it is.
    auto* modem = dynamic_cast<CTAPIPort*>(&port);
    // Two devices behind the same number share one call: if A is connected to "12" and B opens
    // "12", only the mark goes from A to B and nothing is dialled.
    if (modem && port.IsOpen() && modem->GetPhoneNr() == m_strPhoneNr) {
        active->SetActiveInformation(false, nullptr);
        MarkActive(silent);
        return 0;
    }
    if (const uint32_t rc = ReplaceCall(port, *active))
        return rc;
    MarkActive(silent);
    return 0;
}

// Lets the owner of the running call hang up, then dials this number. Every failure is returned as
// kErrOtherCall, including one of the new call itself.
uint32_t CModemConnectionCfg::ReplaceCall(CPort& port, CConnection& active)
{
    CGlbMem* marker = nullptr;
    active.IsActive(&marker);
    // A call whose owner is not found stays as it is: no other number is
    // dialled over it.
    comm::CCommObjRegistry::Pin owner = FromMarker(marker);
    if (!owner)
        return kErrOtherCall;
    const uint32_t closed = comm::PinnedAs<CModemConnectionCfg>(owner)->Close(true);
    // Unregistering waits for pins, so holding this one through the redial would keep the owner's
    // destructor waiting.
    owner.Release();
    // An owner whose port was not open has nothing to hang up, so dialling goes on.
    if (closed != 0 && closed != comm::kErrPortNotOpen)
        return kErrOtherCall;
    return Redial(port) == 0 ? 0 : kErrOtherCall;
}

// Only kErrModemHeld is worth another try; any other result, success or error, ends the loop at
// once.
uint32_t CModemConnectionCfg::Redial(CPort& port)
{
    uint32_t rc = port.Open(m_strPhoneNr.c_str());
    for (uint32_t tries = 1; rc == kErrModemHeld && tries < kRedialTries; ++tries) {
        sys::SleepMs(kRedialPauseMs);
        rc = port.Open(m_strPhoneNr.c_str());
    }
    return rc;
}

uint32_t CModemConnectionCfg::Close(bool)
{
    CPort* port = GetPort();
    if (!port)
        return 0;
    // The own mark must go first, or the check below would find this very connection and the call
    // would never be hung up.
    if (CKorQDevConnection* connection = m_Link.GetConnection())
        connection->SetActiveInformation(false, nullptr);
    if (port->GetActiveConnection())
        return 0; // another device on the line keeps the call
    const uint32_t rc = port->Close();
    if (rc == 0)
        StatusLine(kClosedId, GetDescription());
    else
        StatusFailure(kCloseFailedId, GetDescription(), rc);
    return rc;
}

void CModemConnectionCfg::Import(const std::string& path)
{
    const char* file = path.c_str();
    tamro::import(file, kPcSection, "Line", m_strLine, "");
    tamro::import(file, kPcSection, "PhoneNr", m_strPhoneNr, "");
    // The address is 3 when the file names none; line and phone number are then empty.
    int address = 3;
    tamro::import(file, kPcSection, "Address", address, 3);
    SetAddress(address);
}

// Stops at the first value that cannot be written and returns 0; values written before it stay in
// the file.
int CModemConnectionCfg::Export(const std::string& path)
{
    const char* file = path.c_str();
    if (!tamro::ExportValue(file, kPcSection, "Connection", ConnectionClassName(kKind)) ||
        !tamro::ExportValue(file, kPcSection, "Line", m_strLine) ||
        !tamro::ExportValue(file, kPcSection, "PhoneNr", m_strPhoneNr))
        return 0;
    return tamro::ExportValue(file, kPcSection, "Address", GetAddress());
}

// Line "Modem1", number "12" and address 3 give "Modem1 / 12 / 3".
std::string CModemConnectionCfg::GetDescription()
{
    return FormatText("%s / %s / %d", kCfgTextLimit, m_strLine.c_str(), m_strPhoneNr.c_str(), GetAddress());
}

std::string CModemConnectionCfg::GetKindName() { return LoadString(kKindNameId); }

ConnectionPage* CModemConnectionCfg::CreateCfgDialog(tamro::PageControls& frame)
{
    // An existing page is returned as it is, so entries the user has made survive switching
    // between kinds. Only a new page gets the stored values.
    if (auto* page = GetCfgDialog())
        return page;
    auto page = std::make_unique<CModemConnectionDlg>();
    page->SetPhoneNr(m_strPhoneNr);
    page->SetLineName(m_strLine);
    return KeepCfgDialog(std::move(page), frame);
}

// Reads the page's members, not its controls, so the page's UpdateData(true) has to come first.
// Without a modem page the stored values stay.
void CModemConnectionCfg::TakeDialogValues()
{
    auto* page = dynamic_cast<CModemConnectionDlg*>(GetCfgDialog());
    if (!page)
        return;
    m_strPhoneNr = page->GetPhoneNr();
    m_strLine = page->GetLineName();
}

// Line "Modem1" gives MODEM Modem = "Modem1:", with the colon inside the quotes.
std::string CModemConnectionCfg::GetPortKey() { return "MODEM Modem = \"" + m_strLine + ":\""; }

void CModemConnectionCfg::GetPrintLines(LinePrinter* printer)
{
    PrintHead(printer, kModemId);
    PrintValueLine(printer, kPrintAddressId, std::to_string(GetAddress()));
    PrintValueLine(printer, kPrintPhoneId, m_strPhoneNr);
    PrintValueLine(printer, kPrintLineId, m_strLine);
}
