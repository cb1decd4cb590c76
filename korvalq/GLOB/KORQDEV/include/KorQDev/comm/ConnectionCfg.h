#pragma once
// The connection configuration of a device: how the program reaches it (no
// connection, serial, fixed serial, modem, PROFIBUS, redirector). The device
// communication layer provides the kinds; the device only calls them.
#include "Varnis/GUID.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CKorQDevConnection;
class CKorQPBAutoMode;
class KorDevice;
class LinePrinter;

namespace tamro {
class PageControls;
}

namespace kordev {
class ConnectionPage;
// The kinds of configuration. The fixed serial kind is not a serial one.
enum class ConnectionKind { None, Serial, FixedSerial, Modem, Profibus, Redirector };
} // namespace kordev

class CConnectionCfg {
public:
    virtual ~CConnectionCfg();
    CConnectionCfg(const CConnectionCfg&) = delete;
    CConnectionCfg& operator=(const CConnectionCfg&) = delete;

    virtual kordev::ConnectionKind GetKind() const = 0;
    // Makes the link usable / ends it; 0 or the failing step's result code.
    // `silent`: no message box.
    virtual uint32_t Open(bool silent) = 0;
    virtual uint32_t Close(bool silent) = 0;
    // The keys of section "KorPCConnection" of a device configuration file.
    virtual void Import(const std::string& path) = 0;
    // "Connection" = the class name, then the keys; 0 at the first failed write.
    virtual int Export(const std::string& path) = 0;
    // The device connection, made with its port on first use; null when
    // none can be had.
    virtual CKorQDevConnection* GetConnection(bool create) = 0;
    virtual std::string GetDescription() = 0;
    // The key of its port in the connection manager.
    virtual std::string GetPortKey() = 0;
    // Releases the connection and its port.
    virtual void RemoveConnection() = 0;
    virtual void GetPrintLines(LinePrinter* printer) = 0;

    // One automatic data transfer on the host's thread: opens, logs on,
    // fetches the measured values when `transfer`, sets the device clock
    // when `sync`, logs off and closes; the steps are recorded in the
    // archive instance `archive` (the archive's C interface). 0 when it ran
    // to its end, else the code of the step that stopped it (0x10018:
    // cancelled). No link and the redirector: 0, nothing done; PROFIBUS:
    // the values its automatic mode collected.
    virtual uint32_t TransferData(void* archive, const GUID& measuringPoint, bool transfer, bool sync);
    // From any thread: a transfer not yet at its fetch skips fetch and
    // clock; once the fetch has begun it ends (0x10018) before its first
    // request or after its current block. Reaches only a connection or port
    // that exists (makes none, shows nothing).
    virtual void CancelDataTransfer();
    virtual void ResetCancelFlag() { m_bCancel = false; }
    // One text message on channel 0x8000, stamped now; nothing without text.
    static void WriteTextMessage(void* archive, const GUID& measuringPoint, const char* text);

    // The connection dialog. The kind's display name.
    virtual std::string GetKindName();
    // The kind's page on the dialog `frame`: made and filled on the first
    // call, the same page afterwards; null for a kind without a page or
    // when its window cannot be made.
    virtual kordev::ConnectionPage* CreateCfgDialog(tamro::PageControls& frame);
    // Takes the values of the page (read from its controls by the caller);
    // nothing without a page.
    virtual void TakeDialogValues() {}
    // Deletes the page, if there is one.
    void DeleteCfgDialog();
    kordev::ConnectionPage* GetCfgDialog() const { return m_pCfgDlg.get(); }

    // The device the configuration serves (not owned).
    void SetDevice(KorDevice* device) { m_pDevice = device; }
    KorDevice* GetDevice() const { return m_pDevice; }
    // The device address (key "Address" of the kinds that keep one).
    int GetAddress() const { return m_nAddress; }
    void SetAddress(int address) { m_nAddress = address; }
    // The PROFIBUS automatic mode the configuration keeps (none until set).
    CKorQPBAutoMode* GetAMO() const { return m_pAMO; }
    void SetAMO(CKorQPBAutoMode* mode) { m_pAMO = mode; }

protected:
    CConnectionCfg();
    // Keeps a new page and makes its window on `frame`; the page, or null
    // (and none kept) when its window cannot be made.
    kordev::ConnectionPage* KeepCfgDialog(std::unique_ptr<kordev::ConnectionPage> page, tamro::PageControls& frame);

    // For CancelDataTransfer, from any thread, under the kind's own lock:
    // signal the existing connection's cancel event / cancel the existing
    // port's job. Nothing when there is none.
    virtual void SignalConnectionCancel() {}
    virtual void CancelPortJob() {}

private:
    uint32_t TransferOverLink(void* archive, const GUID& measuringPoint, bool transfer, bool sync);
    uint32_t FetchValues(void* archive, const GUID& measuringPoint);
    // The fetch on `connection`; 0x10018 at once when cancelled already.
    uint32_t Fetch(CKorQDevConnection& connection);
    uint32_t SetClock(void* archive, const GUID& measuringPoint);
    // Logs off and closes after a failed step; `record`: failures go into
    // the archive.
    void LogoffAndClose(void* archive, const GUID& measuringPoint, bool record);

    std::atomic<bool> m_bTransferRunning{false};
    std::atomic<bool> m_bCancel{false};
    std::unique_ptr<kordev::ConnectionPage> m_pCfgDlg;
    KorDevice* m_pDevice = nullptr;
    CKorQPBAutoMode* m_pAMO = nullptr;
    int m_nAddress = 3;
};

// The kinds; the communication layer derives its configurations from them.
template <kordev::ConnectionKind K>
class CConnectionCfgOfKind : public CConnectionCfg {
public:
    static constexpr kordev::ConnectionKind kKind = K;
    kordev::ConnectionKind GetKind() const final { return K; }
};
// The serial and fixed serial kinds: KorQDev/config/SerialConnectionCfg.h.
class CSerialConnectionCfg;
class CFixedSerialConnectionCfg;
// The modem kind: KorQDev/config/ModemConnectionCfg.h.
class CModemConnectionCfg;
// The PROFIBUS kind: KorQDev/config/PBConnectionCfg.h.
class CPBConnectionCfg;
// The redirector kind: KorQDev/config/ReDirConnectionCfg.h.
class CReDirConnectionCfg;

namespace kordev {
// The class name that "Connection" of the device configuration file holds.
const char* ConnectionClassName(ConnectionKind kind);
inline constexpr uint32_t kNotSupported = 0x4000A;
// No device connection could be had.
inline constexpr uint32_t kErrNoConnection = 0x1000E;
} // namespace kordev

// A configuration without connection: no keys, no transfer; its device
// connection is a plain one bound to no port, on which every device
// operation gives 0x4000A (not supported).
class CNoConnectionCfg final : public CConnectionCfgOfKind<kordev::ConnectionKind::None> {
public:
    CNoConnectionCfg();
    ~CNoConnectionCfg() override;
    uint32_t Open(bool) override { return kordev::kNotSupported; }
    uint32_t Close(bool) override { return kordev::kNotSupported; }
    void Import(const std::string&) override {}
    int Export(const std::string& path) override;
    // The plain connection, made on first use.
    CKorQDevConnection* GetConnection(bool) override;
    std::string GetDescription() override;
    std::string GetPortKey() override { return "NOCON"; }
    void RemoveConnection() override;
    void GetPrintLines(LinePrinter* printer) override;
    std::string GetKindName() override;
    kordev::ConnectionPage* CreateCfgDialog(tamro::PageControls& frame) override;

private:
    struct Destroyer {
        void operator()(CKorQDevConnection* connection) const;
    };
    std::unique_ptr<CKorQDevConnection, Destroyer> m_pConnection;
};
