#pragma once
// The thresholds dialog "Grenzwerte eingeben" (template 10137) without Qt:
// up to five threshold rows, each with its unit scale, and a hysteresis in
// percent. Every entry is tested against the caller's range when its field
// loses the focus and again on OK; a refused entry gets message 18946 and
// the field its last accepted text back. The Qt side wires the controls'
// events to the handlers below.
#include "KorQDev/rec/ThresholdsDialog.h"

#include "Tamro32/cfg/XCfgDlg.h"

#include <string>

namespace kordev {

inline constexpr int kThresholdsTemplate = 10137;
inline constexpr int kThresholdRows = 5;
inline constexpr int kThresholdEdits[kThresholdRows] = {11029, 11032, 11034, 11036, 11038};
inline constexpr int kThresholdUnitLists[kThresholdRows] = {11044, 11045, 11046, 11047, 11048};
inline constexpr int kThresholdLabels[kThresholdRows] = {11030, 11031, 11033, 11035, 11037};
inline constexpr int kHysteresisEdit = 11075, kHysteresisUnit = 11076, kHysteresisLabel = 11074;
inline constexpr int kThresholdsPlace = 11028, kThresholdsHelp = 9;
inline constexpr unsigned kWrongEntryId = 18946;
inline constexpr double kMaxHysteresis = 5.0;

// The base unit of a recording kind (16..26) and how many scales (unit,
// kilo, mega) its unit lists offer; an unknown kind has neither.
struct ThresholdUnit {
    std::string unit;
    int scales = 0;
};
ThresholdUnit ThresholdUnitOf(int kind);
// The unit shown for a factor: the base unit for 1, "k"/"M" before it for
// 1000/1000000, nothing for any other factor.
std::string ScaledUnit(const std::string& unit, double factor);

class ThresholdsDlg : public XCfgDlg {
public:
    // `data` holds the caller's values and takes the accepted texts.
    explicit ThresholdsDlg(CThresholdsDialog& data);

    // Events of the controls.
    void OnValueKillFocus(int row);
    void OnHysteresisKillFocus();
    void OnUnitChange(int row);
    void OnHelp();
    bool OnHelpInfo(bool forWindow);
    // Tests every shown row, the hysteresis and every pair of rows; ends
    // as cancelled when every tested threshold is 0, else with IDOK.
    void OnOK() override;

    // The rows OK tests: the shown ones.
    int TestedRows() const { return m_data.fiveThresholds ? kThresholdRows : 2; }
    const std::string& Unit() const { return m_unit.unit; }
    // Set while a refused entry is answered (no tests from focus changes).
    bool IsBusy() const { return m_bBusy; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    // The row's value in the base unit when it passes.
    bool TestRow(int row, double& value);
    bool TestHysteresis();
    bool TestPair(int i, int j);
    // Message 18946, the kept text back into the field, focus to it.
    void Refuse(int id, const std::string& kept, double low, double high, const std::string& unit);
    void FillUnitLists();

    CThresholdsDialog& m_data;
    ThresholdUnit m_unit;
    bool m_bBusy = false;
};

// The thresholds dialog that runs ThresholdsDlg on the process's modal
// host; what the Qt side installs with SetThresholdsDialogFactory.
class ThresholdsDialog : public CThresholdsDialog {
public:
    int DoModal() override;
};

} // namespace kordev
