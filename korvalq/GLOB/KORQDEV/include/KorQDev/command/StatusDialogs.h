#pragma once
// How the identification command (14) and the device-status command (20)
// show their dialogs to the user. Core code without Qt; the user interface
// installs its dialogs with SetStatusDialogs, tests a fake. Each call runs
// modally on the user-interface thread on the open, logged-on link.
class CReDirCommCmdInterface;
class KorDevice;

namespace kordev {

class StatusDialogs {
public:
    virtual ~StatusDialogs() = default;
    // Dialog 10131 "Identifikation empfangen" for the device.
    virtual void ShowIdentification(KorDevice& device) = 0;
    // Dialog 144 "Gerätestatus anzeigen" for the device.
    virtual void ShowDeviceState(KorDevice& device) = 0;
    // The same dialogs for a device behind the communication server, whose
    // text and status come from the server's jobs 14 and 20.
    virtual void ShowIdentificationRedir(KorDevice& device, CReDirCommCmdInterface& commands) = 0;
    virtual void ShowDeviceStateRedir(KorDevice& device, CReDirCommCmdInterface& commands) = 0;
};

// Installs the dialogs (not owned; null: none). Without dialogs the
// commands show nothing.
void SetStatusDialogs(StatusDialogs* dialogs);
StatusDialogs* GetStatusDialogs();

} // namespace kordev
