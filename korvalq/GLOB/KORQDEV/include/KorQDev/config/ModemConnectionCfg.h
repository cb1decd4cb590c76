#pragma once
// The modem connection configuration: a device dialled over a modem line
// (its line name and phone number), reached with the ASCII protocol (97)
// over the modem port the connection manager shares by line name. Several
// devices may share a line; only one call is up on it, so opening a device
// with another number first closes the other device's call.
//
// The call's owner: the connection of the device whose call is up is the
// port's active one and carries a marker of 4 bytes, the id of its
// configuration in the registry of live objects (never an address); a
// configuration whose id finds nothing is gone.
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/config/PortLink.h"

#include "Comm/ObjRegistry.h"
#include "Util/GlbMem.h"

#include <cstdint>
#include <memory>
#include <string>

class CConnection;
class CPort;

class CModemConnectionCfg : public CConnectionCfgOfKind<kordev::ConnectionKind::Modem> {
public:
    // The registry kind of modem configurations (a bit the communication
    // library's own kinds leave free).
    static constexpr uint32_t kRegistryKind = 0x80000000u;
    // Open's result when another device's call cannot be closed, or the
    // line cannot be opened after it.
    static constexpr uint32_t kErrOtherCall = 0x40011;

    CModemConnectionCfg();
    ~CModemConnectionCfg() override;

    uint32_t Open(bool silent) override;
    uint32_t Close(bool silent) override;
    // "Line", "PhoneNr", "Address" (defaults empty, empty, 3).
    void Import(const std::string& path) override;
    // "Connection", "Line", "PhoneNr", "Address".
    int Export(const std::string& path) override;
    CKorQDevConnection* GetConnection(bool silent) override;
    // "<line> / <phone number> / <address>".
    std::string GetDescription() override;
    std::string GetKindName() override;
    // The page (made and filled once) and its line and phone number back.
    kordev::ConnectionPage* CreateCfgDialog(tamro::PageControls& frame) override;
    void TakeDialogValues() override;
    // 'MODEM Modem = "<line>:"'.
    std::string GetPortKey() override;
    void RemoveConnection() override;
    void GetPrintLines(LinePrinter* printer) override;

    const std::string& GetLine() const { return m_strLine; }
    void SetLine(const std::string& line) { m_strLine = line; }
    const std::string& GetPhoneNr() const { return m_strPhoneNr; }
    void SetPhoneNr(const std::string& number) { m_strPhoneNr = number; }

    // The port while the configuration holds one (not owned).
    CPort* GetPort() const { return m_Link.GetPort(); }
    // Its id in the registry, and its marker (4 bytes: the id).
    uint32_t GetId() const { return m_nId; }
    const CGlbMem& GetMarker() const { return m_Marker; }
    // The live configuration a marker names, pinned while the pin is held
    // (its destruction waits); an empty pin for none, a marker of another
    // size, or an id no live configuration has.
    static comm::CCommObjRegistry::Pin FromMarker(const CGlbMem* marker);

protected:
    // The device connection GetConnection binds.
    virtual std::unique_ptr<CKorQDevConnection> MakeConnection();
    void SignalConnectionCancel() override { m_Link.SignalConnectionCancel(); }
    void CancelPortJob() override { m_Link.CancelPortJob(); }

private:
    // Open's steps without the status lines.
    uint32_t TakeLine(CPort& port, bool silent);
    // Hangs up the call of `active`'s configuration, then dials; 0 or
    // kErrOtherCall.
    uint32_t ReplaceCall(CPort& port, CConnection& active);
    // Dials after a hang-up: a modem still held is tried again a few times.
    uint32_t Redial(CPort& port);
    // This configuration's connection becomes the port's active one.
    void MarkActive(bool silent);

    std::string m_strLine;
    std::string m_strPhoneNr;
    uint32_t m_nId = 0;
    CGlbMem m_Marker;
    kordev::CPortLink m_Link;
};
