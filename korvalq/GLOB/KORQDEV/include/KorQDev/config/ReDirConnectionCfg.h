#pragma once
// The connection configuration of a device reached through the
// communication server: a link to the server (LAN, serial line or modem)
// with a redirector connection on it, and the device's id at the server.
// It hands out no device connection; the redirector command interface runs
// every command as a software-device job on GetRedirConnection.
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/comm/ConnectionManager.h"

#include <cstdint>
#include <mutex>
#include <string>

class CPort;
class CRedirConnection;

class CReDirConnectionCfg : public CConnectionCfgOfKind<kordev::ConnectionKind::Redirector> {
public:
    // The software device at the server that every job addresses.
    static constexpr short kSWDevId = -26;
    enum RedirTypTp { RedirLan = 0, RedirSerial = 1, RedirModem = 2 };

    CReDirConnectionCfg();
    // Releases the redirector connection and the port.
    ~CReDirConnectionCfg() override;

    // Opens the held port with the link kind's open address; 0x4000A for
    // an unknown kind or without a port.
    uint32_t Open(bool silent) override;
    // Closes the held port; 0 without one.
    uint32_t Close(bool silent) override;
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    // Never a device connection.
    CKorQDevConnection* GetConnection(bool) override { return nullptr; }
    std::string GetDescription() override;
    std::string GetKindName() override;
    std::string GetPortKey() override { return "REDIR"; }
    void RemoveConnection() override { ReleaseRedirConnection(); }
    void GetPrintLines(LinePrinter*) override {}
    // The page with the link values, the device id and name.
    kordev::ConnectionPage* CreateCfgDialog(tamro::PageControls& frame) override;
    void TakeDialogValues() override;

    // The redirector connection, made with its port on first use; null when
    // the kind names no port or none can be had.
    CRedirConnection* GetRedirConnection();
    // Stops the transfer, destroys the redirector connection, closes and
    // gives back the port.
    void ReleaseRedirConnection();

    // The shared port's name of the link kind and its type; empty for an
    // unknown kind. The LAN port is keyed by the server address as well.
    std::string PortName() const;
    CKorQDevConnectionmanager::PortTypTp PortType() const;
    // The address Open gives the port.
    std::string OpenAddress() const;
    // The held port (not owned), or null.
    CPort* GetPort() const;

    int GetRedirTyp() const { return m_nRedirTyp; }
    void SetRedirTyp(int kind) { m_nRedirTyp = kind; }
    const std::string& GetIPAddress() const { return m_strIPAddress; }
    void SetIPAddress(const std::string& address) { m_strIPAddress = address; }
    const std::string& GetLine() const { return m_strLine; }
    void SetLine(const std::string& line) { m_strLine = line; }
    const std::string& GetPhoneNr() const { return m_strPhoneNr; }
    void SetPhoneNr(const std::string& number) { m_strPhoneNr = number; }
    int GetPortNr() const { return m_nPortNr; }
    void SetPortNr(int number) { m_nPortNr = number; }
    int GetBaudRate() const { return m_nBaudRate; }
    void SetBaudRate(int rate) { m_nBaudRate = rate; }
    const std::string& GetDeviceName() const { return m_strDeviceName; }
    void SetDeviceName(const std::string& name) { m_strDeviceName = name; }
    int GetDeviceID() const { return m_nDeviceID; }
    void SetDeviceID(int id) { m_nDeviceID = id; }

private:
    // Forgets the port under the lock and gives it back by `name`.
    void GiveBackPort(const std::string& name);

    int m_nRedirTyp = RedirLan;
    std::string m_strIPAddress;
    std::string m_strLine;
    std::string m_strPhoneNr;
    int m_nPortNr = 1;
    int m_nBaudRate = 9600;
    std::string m_strDeviceName;
    int m_nDeviceID = -1;
    CRedirConnection* m_pRedirConnection = nullptr; // the port's list holds it
    // Guards the port pointer and the name it was taken under.
    mutable std::mutex m_Lock;
    CPort* m_pPort = nullptr;
    std::string m_HeldName;
};
