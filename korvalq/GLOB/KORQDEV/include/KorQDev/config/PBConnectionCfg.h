#pragma once
// The PROFIBUS connection configuration: the device is a DP slave (the
// device address) behind a master board of the PC ("BoardNr"), reached with
// protocol 98 through a port per board that every device on it shares.
// The configuration owns the device's PROFIBUS automatic mode once handed
// over.
#include "KorQDev/comm/ConnectionCfg.h"

#include <memory>
#include <mutex>
#include <string>

class CPort;

namespace kordev {

class CPBLinkCfg : public CConnectionCfgOfKind<ConnectionKind::Profibus> {
public:
    CPBLinkCfg() = default;
    ~CPBLinkCfg() override;

    // Opens the board unless a device on it is active; marks the connection
    // active. 0x10001 without a port.
    uint32_t Open(bool silent) override;
    // Clears the active mark; closes the board when no device on it is
    // active. 0x10001 without a port.
    uint32_t Close(bool silent) override;
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    // Gets the board's port and opens it at once; null when no port or the
    // connection cannot be bound (a box unless `silent`).
    CKorQDevConnection* GetConnection(bool silent) override;
    // The device address.
    std::string GetDescription() override;
    std::string GetKindName() override;
    // The page (made and filled once) and its board number back.
    ConnectionPage* CreateCfgDialog(tamro::PageControls& frame) override;
    void TakeDialogValues() override;
    std::string GetPortKey() override;
    // Destroys the automatic mode and the connection, gives the port back.
    void RemoveConnection() override;
    void GetPrintLines(LinePrinter* printer) override;

    int GetBoardNr() const { return m_nBoardNr; }
    void SetBoardNr(int board) { m_nBoardNr = board; }
    // The port's name at the connection manager: "Board<nr>".
    std::string PortName() const;
    // The port while the configuration holds one (not owned).
    CPort* GetPort() const;

protected:
    // The device connection GetConnection binds.
    virtual std::unique_ptr<CKorQDevConnection> MakeConnection();
    // Cancels the held board port's running job (the transfer's read).
    void CancelPortJob() override;

private:
    // Stops and destroys the automatic mode, if one is held.
    void DestroyAutoMode();
    // Forgets the port under the lock and gives it back.
    void ReleaseHeldPort();

    int m_nBoardNr = 1;
    // The port name the port was got with (given back under it).
    std::string m_HeldPortName;
    mutable std::mutex m_Lock; // guards m_pPort
    CPort* m_pPort = nullptr;
    // Owned by its port once attached; destroyed through the port's list.
    CKorQDevConnection* m_pConnection = nullptr;
};

} // namespace kordev

class CPBConnectionCfg final : public kordev::CPBLinkCfg {};
