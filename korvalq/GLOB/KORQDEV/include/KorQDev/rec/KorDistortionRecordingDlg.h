#pragma once
// The distortion recording page (template 3030): the time base of the event
// values, the rows that trigger and, for the harmonic recordings, the orders
// that trigger. Switching a row or order on opens the thresholds dialog;
// cancelling it switches the row or order off again.
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include "Tamro32/comp/TvCfgDlg.h"

#include <array>
#include <cstdint>
#include <string>

namespace kordev {

inline constexpr int kDistortionPageTemplate = 3030;
inline constexpr int kDistTimeList = 11022, kDistSymmetryNote = 11056, kDistHarmonicGroup = 11168;
// Per row: the group box with its caption and the check box.
struct DistRowControls {
    int group, check;
};
inline constexpr DistRowControls kDistRowControls[kDistRows] = {
    {11079, 11057}, {11080, 11058}, {11086, 11059}, {11081, 11060}};
// The check box of order n (1..40); 11140 is not used.
constexpr int DistOrderCheckId(int n)
{
    return n <= 16 ? 11123 + n : 11124 + n;
}

// The page's copy of the recording's values.
struct DistortionPageFields {
    double rangeMin = 0, rangeMax = 0;
    int index = 0;
    int networkType = 0;
    int frequency = 1;
    uint32_t timebase = 0;
    std::array<int, kDistRows> modes{};
    RowThresholds thresholds{};
    RowThresholds factors{};
    std::array<double, kDistRows> hysteresis{};
    std::array<int, kDistOrders> harmonics{};
    OrderPairs harmonicValues{};
    OrderPairs harmonicFactors{};
};

// The rows a page shows (bit r for row r) and their captions ("" keeps the
// template's text).
struct DistRowLayout {
    unsigned shown = 0;
    std::array<std::string, kDistRows> captions;
    bool note = false;
};
DistRowLayout DistortionRowLayout(int index, int networkType);

} // namespace kordev

class KorDistortionRecordingDlg : public TvCfgDlg {
public:
    KorDistortionRecordingDlg(int modal, KorCfgDistortionRecording* owner, XCfgManager* manager);

    int StartModeless(XCfgFrameDlg* frame) override;

    // Events of the controls.
    void OnRowCheck(int row);
    void OnHarmonicCheck(int index);
    bool OnHelpInfo(bool forWindow);

    kordev::DistortionPageFields& Fields() { return m_fields; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void FillTimebaseList();
    void SetupRows();
    void ShowHarmonics();
    void EnableHarmonics();
    void EditThresholds(int row);
    void EditHarmonicThresholds(int index);

    kordev::DistortionPageFields m_fields;
};
