#pragma once
// The measured-values (10135) and calibration (10132) dialogs on Qt widgets.
// Their logic sits in KorQDev/operate/; these windows forward the controls'
// events, run the poll on a one-shot window timer and show the wait cursor
// while the device is asked.
#include "KorQDev/command/MeasureDialogs.h"
#include "KorQDev/operate/KalibrateDlg.h"
#include "KorQDev/operate/MeasureDlg.h"

#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/Dialog.h"

namespace kordev_ui {

class CMeasureDlg : public ui::Dialog, private kordev::PollTimer {
public:
    // `device` (not owned) holds the open, logged-on link.
    explicit CMeasureDlg(KorDevice* device, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Arm(unsigned id, unsigned ms) override { SetTimer(id, ms); }
    void Disarm(unsigned id) override { KillTimer(id); }
    void Tick(unsigned id);

    tamro_ui::DialogPageControls controls_;
    kordev::MeasureDlgModel model_;
};

class CKalibrateDlg : public ui::Dialog {
public:
    explicit CKalibrateDlg(KorDevice* device, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    tamro_ui::DialogPageControls controls_;
    kordev::KalibrateDlgModel model_;
};

// Commands 11 and 12 run these dialogs (null parent).
class QtMeasureDialogs final : public kordev::MeasureDialogs {
public:
    void ShowMeasuredValues(KorDevice& device) override;
    void Calibrate(KorDevice& device) override;
};

} // namespace kordev_ui
