#pragma once
// The firmware dialog (10133) and the device-address dialog (10128) on Qt
// widgets. Their logic sits in KorQDev/operate/FirmwareAddressDialogs.h;
// these windows forward the controls' events, show the open-file dialog and
// the progress window, and the wait cursor while a send runs.
#include "KorQDev/operate/FirmwareAddressDialogs.h"

#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/Dialog.h"

#include <functional>
#include <optional>
#include <string>

class KorDevice;

namespace kordev_ui {

class CSendFirmwareDlg : public ui::Dialog {
public:
    // The open-file dialog: a full path, none when it was cancelled.
    using FileChooser = std::function<std::optional<std::string>()>;

    explicit CSendFirmwareDlg(KorDevice* device, QWidget* parent = nullptr);
    // Replaces the window system's open-file dialog (tests).
    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // DoModal ends with IDCANCEL ("Schließen", Escape, close box).

protected:
    bool OnInitDialog() override;

private:
    void OnChoose();
    void OnSend();

    tamro_ui::DialogPageControls controls_;
    kordev::SendFirmwareDlgModel model_;
    FileChooser chooser_;
};

class CProfiBusAdrDlg : public ui::Dialog {
public:
    explicit CProfiBusAdrDlg(KorDevice* device, QWidget* parent = nullptr);
    int GetAddress() const { return model_.Address(); }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    tamro_ui::DialogPageControls controls_;
    kordev::ProfiBusAdrDlgModel model_;
};

// The open-file dialog of the firmware dialog: the filters of string 18994.
std::optional<std::string> ChooseFirmwareFile();

// Installs (removes) both dialogs as the device's firmware dialog and the
// address dialog of command 13.
void InstallFirmwareAddressDialogs();
void RemoveFirmwareAddressDialogs();

} // namespace kordev_ui
