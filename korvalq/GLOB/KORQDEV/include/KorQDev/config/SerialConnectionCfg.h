#pragma once
// The serial and the fixed serial connection configurations: a device on a
// serial line of the PC, reached with the ASCII protocol (97) over a port
// the connection manager shares. The fixed serial kind serves the full
// parameterisation: 9600 baud and any device address on the line.
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/config/PortLink.h"

#include <memory>
#include <optional>
#include <string>

class CPort;

namespace kordev {

// The port's identity inside 'PortID = "..."': "COM<nr>:" without a name; a
// path keeps its case and blanks and gets no ":"; another name is upper-cased
// without blanks, with ":". None for a name holding '"', ',', '=' or a control
// character (it would add keys to the port configuration string).
std::optional<std::string> SerialPortId(int portNr, const std::string& portName);

// Where a port name stands in the program's list of serial port names: the
// last equal one (case counts); a name not listed is appended.
int SerialPortIndex(const std::string& portName);

// The settings and the link of both kinds.
template <ConnectionKind K>
class CSerialLinkCfg : public CConnectionCfgOfKind<K> {
public:
    static constexpr bool kFixed = K == ConnectionKind::FixedSerial;
    static constexpr int kFixedBaudRate = 9600;
    static constexpr int kAnyAddress = 255;

    CSerialLinkCfg() = default;
    ~CSerialLinkCfg() override;

    uint32_t Open(bool silent) override;
    uint32_t Close(bool silent) override;
    void Import(const std::string& path) override;
    int Export(const std::string& path) override;
    CKorQDevConnection* GetConnection(bool silent) override;
    std::string GetDescription() override;
    std::string GetKindName() override;
    // The serial page (14002), or the fixed serial one (14006).
    ConnectionPage* CreateCfgDialog(tamro::PageControls& frame) override;
    void TakeDialogValues() override;
    std::string GetPortKey() override;
    void RemoveConnection() override;
    void GetPrintLines(LinePrinter* printer) override;

    int GetPortNr() const { return m_nPortNr; }
    void SetPortNr(int nr) { m_nPortNr = nr; }
    const std::string& GetPortName() const { return m_strPortName; }
    void SetPortName(const std::string& name) { m_strPortName = name; }
    int GetBaudRate() const { return m_nBaudRate; }
    void SetBaudRate(int rate) { m_nBaudRate = rate; }
    int GetOutputCopiedToInput() const { return m_bOutputCopiedToInput; }
    void SetOutputCopiedToInput(int echo) { m_bOutputCopiedToInput = echo; }

    // The port configuration string (the port's name at the connection
    // manager); none for a refused port name.
    std::optional<std::string> PortString() const;
    // The port while the configuration holds one (not owned).
    CPort* GetPort() const { return m_Link.GetPort(); }

protected:
    // The device connection GetConnection binds.
    virtual std::unique_ptr<CKorQDevConnection> MakeConnection();
    void SignalConnectionCancel() override { m_Link.SignalConnectionCancel(); }
    void CancelPortJob() override { m_Link.CancelPortJob(); }

private:
    int m_nPortNr = 0;
    std::string m_strPortName = "COM 1";
    int m_nBaudRate = 9600;
    int m_bOutputCopiedToInput = 0;
    CPortLink m_Link;
};

extern template class CSerialLinkCfg<ConnectionKind::Serial>;
extern template class CSerialLinkCfg<ConnectionKind::FixedSerial>;

} // namespace kordev

class CSerialConnectionCfg final : public kordev::CSerialLinkCfg<kordev::ConnectionKind::Serial> {};
class CFixedSerialConnectionCfg final : public kordev::CSerialLinkCfg<kordev::ConnectionKind::FixedSerial> {};
