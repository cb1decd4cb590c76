#pragma once
// The device-side connection settings: the password to set in the device,
// its port (RS232 or RS485), the largest telegram, cable or modem with the
// modem's init string, the baud rate, and the RS485 port's own switch to
// PROFIBUS. They are edited in a modal dialog of their own (no page in the
// configuration frame) and travel in the connection-settings file.
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"

#include <cstdint>
#include <string>

namespace kordev {
struct DevConnectionDlgFields;
inline constexpr unsigned kDevConnectionNameId = 18979;

// "^M" and "^J" of an init string as the bytes 0x8D and 0x8A, and back.
std::string InitStringToDevice(std::string text);
std::string InitStringFromDevice(std::string text);

// The device's description for the print-out; the device answers it.
class DeviceDescription {
public:
    virtual ~DeviceDescription() = default;
    virtual std::string GetDescription() = 0;
};
} // namespace kordev

// The values; a new storage takes the default device password.
struct KorDevConnectionValues {
    KorDevConnectionValues();
    std::string Password;
    std::string Interface = "RS232";
    int MaxBlockSize = 512;
    std::string ModemInitString = "HSB6E6J0X1T6=0^A";
    int DirectCableConnection = 1;
    int AutomaticSwitchToProfibus = 1;
    uint32_t Baudrate = 9600;
};

class KorCfgDevConnectionDataStorage : public TvCfgDataStorage, public KorDevConnectionValues {
public:
    void CopyFrom(const TvCfgDataStorage* from) override;
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override;
};

class KorCfgDevConnection : public TvCfgDataMgr {
public:
    explicit KorCfgDevConnection(TvCfgComp* owner);
    uint16_t Id() const override { return 18812; }
    // The dialog (template 14004) with the modal flag given.
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
    // Password, init string, baud rate and the connection kind between the
    // storage and the dialog's values.
    void ExchangeDialogData(bool save, kordev::DevConnectionDlgFields& fields);
    KorCfgDevConnectionDataStorage* Values() const
    {
        return static_cast<KorCfgDevConnectionDataStorage*>(GetStorage());
    }
};

class KorDevConnection : public TvCfgComp {
public:
    // Named "KorDevConnection" until the device names it.
    explicit KorDevConnection(XCfgManager* manager);

    // The section "KorDevConnection" of the device configuration file.
    void Import(const std::string& path) override;
    // 0 at the first write that fails.
    int Export(const std::string& path) override;
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override;
    // Edited in its own dialog, never in the frame.
    int IsConfigurable() override { return 0; }
    void GetPrintLines(LinePrinter* printer) override;

    // The section "Settings" of the connection-settings file: false at the
    // first write that fails.
    bool MakeCommParams(const std::string& path);
    void ReadCommParams(const std::string& path);
    uint32_t GetBaudrate() const { return Values().Baudrate; }
    // Runs the modal dialog; OK takes its values. The dialog's result
    // (IDOK, IDCANCEL; -1 when it could not run).
    int ConfigureDeviceConnection();

    // The stored values (a new storage's without data).
    const KorDevConnectionValues& Values() const;

private:
    KorCfgDevConnectionDataStorage* Storage();
};
