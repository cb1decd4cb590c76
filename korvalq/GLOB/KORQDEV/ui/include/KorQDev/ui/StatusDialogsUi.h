#pragma once
// The identification dialog (10131), the device-state dialog (144) and the
// progress dialog of the library's interface (10136) on Qt widgets. The
// logic sits in KorQDev/operate/; these windows forward the controls'
// events. A variant with another source of the identification text or the
// status file passes its source to the protected constructor.
#include "KorQDev/command/StatusDialogs.h"
#include "KorQDev/operate/DeviceStateDlg.h"
#include "KorQDev/operate/IdentificationDlg.h"

class CReDirCommCmdInterface;

#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/Dialog.h"

#include <memory>

class QProgressBar;

namespace kordev_ui {

class CReadIdentificationDlg : public ui::Dialog {
public:
    // The text comes from "G00000" on the device's connection.
    explicit CReadIdentificationDlg(KorDevice* device, QWidget* parent = nullptr);
    // The identification text without showing the dialog; 0 or the code.
    uint32_t ReadIdentification(std::string& text) { return source_->ReadIdentification(text); }
    const kordev::ReadIdentificationDlgModel& Model() const { return model_; }

protected:
    CReadIdentificationDlg(std::unique_ptr<kordev::IdentificationSource> source, QWidget* parent);
    bool OnInitDialog() override;

private:
    std::unique_ptr<kordev::IdentificationSource> source_;
    tamro_ui::DialogPageControls controls_;
    kordev::ReadIdentificationDlgModel model_;
};

class CDeviceStateDlg : public ui::Dialog {
public:
    // The status file comes as file kind 4 from the device's connection.
    explicit CDeviceStateDlg(KorDevice* device, QWidget* parent = nullptr);
    const kordev::DeviceStateDlgModel& Model() const { return model_; }

protected:
    CDeviceStateDlg(std::unique_ptr<kordev::DeviceStatusSource> source, QWidget* parent);
    bool OnInitDialog() override;

private:
    std::unique_ptr<kordev::DeviceStatusSource> source_;
    tamro_ui::DialogPageControls controls_;
    kordev::DeviceStateDlgModel model_;
};

// The dialogs for a device behind the communication server: the text and
// the status come from the server's jobs 14 and 20.
class CReadIdentificationRedirDlg : public CReadIdentificationDlg {
public:
    CReadIdentificationRedirDlg(CReDirCommCmdInterface* commands, KorDevice* device, QWidget* parent = nullptr);
};

class CDeviceStateRedirDlg : public CDeviceStateDlg {
public:
    CDeviceStateRedirDlg(CReDirCommCmdInterface* commands, KorDevice* device, QWidget* parent = nullptr);
};

// "Datenübertragung": made at once, hidden, centred, the bar at 0. Its
// user works on the bar and the window directly.
class CProgressIndicator : public ui::Dialog {
public:
    explicit CProgressIndicator(QWidget* parent = nullptr);
    QProgressBar* m_Progress = nullptr; // control 11013
};

// Commands 14 and 20 shown by these dialogs (null parent).
class QtStatusDialogs final : public kordev::StatusDialogs {
public:
    void ShowIdentification(KorDevice& device) override;
    void ShowDeviceState(KorDevice& device) override;
    void ShowIdentificationRedir(KorDevice& device, CReDirCommCmdInterface& commands) override;
    void ShowDeviceStateRedir(KorDevice& device, CReDirCommCmdInterface& commands) override;
};

} // namespace kordev_ui
