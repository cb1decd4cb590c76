#pragma once
// The modal dialog "Grenzwerte eingeben" (template 10137) for the trigger
// thresholds of one row or harmonic order, as the distortion page uses it:
// the caller fills the values, runs it and, after IDOK, reads the texts and
// unit factors back. The dialog itself is supplied through a factory (the
// device-operation side, or a test's script).
#include <array>
#include <functional>
#include <memory>
#include <string>

class CThresholdsDialog {
public:
    virtual ~CThresholdsDialog() = default;

    // IDOK when the shown thresholds are numbers within the bounds (after
    // their unit factors) and not all 0; IDCANCEL otherwise.
    virtual int DoModal() = 0;

    // Set before DoModal.
    std::string label;      // shown after "Grenzwerte für "
    int recordingIndex = 0;
    double lowerBound = 0;  // in the quantity's base unit
    double upperBound = 0;
    bool fiveThresholds = false; // otherwise two are shown
    bool hysteresisField = false;
    // Set before, read back after IDOK.
    std::array<std::string, 5> thresholdTexts;
    std::string hysteresisText;
    std::array<double, 5> unitFactors{1, 1, 1, 1, 1};
};

namespace kordev {

// Makes the thresholds dialog (no parent window); null: none available.
using ThresholdsDialogFactory = std::function<std::unique_ptr<CThresholdsDialog>()>;
void SetThresholdsDialogFactory(ThresholdsDialogFactory factory);
std::unique_ptr<CThresholdsDialog> MakeThresholdsDialog();

} // namespace kordev
