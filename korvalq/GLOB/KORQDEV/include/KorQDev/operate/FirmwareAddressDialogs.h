#pragma once
// The logic of the firmware dialog "Firmware senden" (10133) and of the
// device-address dialog "Geräteadresse einstellen" (10128) without Qt. Both
// run on tamro::PageControls (messages and help through its seam); the Qt
// side forwards the controls' events, chooses the file and makes the
// progress window.
#include "KorQDev/connection/TransferProgress.h"

#include "Tamro32/cfg/PageControls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KorDevice;

namespace kordev {

inline constexpr int kFirmwareTemplate = 10133, kAddressTemplate = 10128;
inline constexpr int kFirmwareNameEdit = 11044, kChooseFirmwareButton = 11119, kSendFirmwareButton = 11120;
inline constexpr int kAddressEdit = 11043, kAddressSpin = 11010, kSendAddressButton = 11119;
inline constexpr int kOperateHelpButton = 9;
inline constexpr unsigned kAddressFailedText = 18851, kAddressSentText = 18852, kFirmwareSentText = 18853,
                          kFirmwareFailedText = 18854;
inline constexpr unsigned kFirmwareProgressTitle = 18975, kFirmwareProgressText = 18976, kFirmwareFilters = 18994;
inline constexpr uint32_t kAddressTimeoutMs = 2000;

// The firmware file as the device takes it (STX, ETX, CR, LF and blanks
// gone); nullopt when it is no regular readable file, leaves nothing, or
// more than the transfer can announce (9,999,999 bytes).
std::optional<std::string> ReadFirmwareFile(const std::string& path);

// "P00003" and the address as three digits.
std::string AddressObject(int address);
// Sends the address as the dialog does: commands 1 and 18 must be supported
// and answer 0, then the address object, then command 19 whatever it gave.
// The object's result, or the first failure before it.
uint32_t SendDeviceAddress(KorDevice& device, int address);

// The progress window of one firmware send; none: no window.
using FirmwareProgressFactory = std::function<std::unique_ptr<TransferProgress>()>;

class SendFirmwareDlgModel {
public:
    // `device` (not owned) may be null: every send fails.
    SendFirmwareDlgModel(tamro::PageControls& controls, KorDevice* device);

    void SetProgressFactory(FirmwareProgressFactory factory) { m_Progress = std::move(factory); }

    // "Firmware senden" disabled.
    void OnInitDialog();
    // The file chooser ended with OK: its full path becomes the name.
    void OnFileChosen(const std::string& path);
    // The name edit lost the focus.
    void OnKillFocusName();
    // Checks the file and sends it; message 18853 on success, 18854 on any
    // failure. None when the name is empty (nothing happens).
    std::optional<uint32_t> OnSendFirmware();
    void OnHelp();

    const std::string& FileName() const { return m_FileName; }

private:
    void EnableSend();

    tamro::PageControls& m_Controls;
    KorDevice* m_pDevice;
    std::string m_FileName;
    FirmwareProgressFactory m_Progress;
};

class ProfiBusAdrDlgModel {
public:
    // `device` (not owned) may be null: every send fails.
    ProfiBusAdrDlgModel(tamro::PageControls& controls, KorDevice* device);

    // The address of the device's connection configuration into the edit.
    void OnInitDialog();
    // The entry is taken (a refused one is reported, nothing sent), then
    // sent: 18852 and the configuration takes the address, or 18851. The
    // send's result; none when the entry was refused.
    std::optional<uint32_t> OnSendAddress();
    // "Schließen": false when the entry is refused (the dialog stays).
    bool OnOK();
    void OnHelp();

    int Address() const { return m_nAddress; }

private:
    // The edit's whole number in 1..254 into the address; else the user is
    // told and the edit gets the focus.
    bool TakeAddress();

    tamro::PageControls& m_Controls;
    KorDevice* m_pDevice;
    int m_nAddress = 3;
};

// The modal address dialog of command 13 (no parent window); none: nothing.
using AddressDialogHook = std::function<void(KorDevice&)>;
void SetAddressDialogHook(AddressDialogHook hook);
void RunAddressDialog(KorDevice& device);

} // namespace kordev
