#pragma once
// The dialogs of the measured-values (11) and calibration (12) commands.
// Core code without Qt; the user interface installs its dialogs with
// SetMeasureDialogs. Each call runs the dialog modally on the
// user-interface thread over the device's open, logged-on link and must not
// call back into the command layer.
class KorDevice;

namespace kordev {

class MeasureDialogs {
public:
    virtual ~MeasureDialogs() = default;
    // Dialog 10135 "Messwerte anzeigen".
    virtual void ShowMeasuredValues(KorDevice& device) = 0;
    // Dialog 10132 "Kalibrieren".
    virtual void Calibrate(KorDevice& device) = 0;
};

// Installs the dialogs (not owned; null: none). Without dialogs the
// commands open, log on and log off.
void SetMeasureDialogs(MeasureDialogs* dialogs);
MeasureDialogs* GetMeasureDialogs();

} // namespace kordev
