#pragma once
// The continuous recording page (template 3026): the averaging time, the
// mode of each row and, for the harmonic recordings, the orders 1 to 40.
// One template serves every recording; the rows are shown and captioned by
// the recording index and the network type.
#include "KorQDev/rec/KorContinuousRecording.h"

#include "Tamro32/comp/TvCfgDlg.h"

#include <array>
#include <cstdint>

namespace kordev {

inline constexpr int kContinuousPageTemplate = 3026;
inline constexpr int kTimeLabel = 11022, kTimeList = 11034, kSymmetryNote = 11056, kHarmonicGroup = 11168;
inline constexpr int kOrderNone = 11166, kOrderEven = 11167, kOrderOdd = 11140, kOrderAll = 11165;
// Per row: group box, label and the buttons "Nein", "Ja", "Ja, mit MIN/MAX".
struct RowControls {
    int group, label, off, on, minMax;
};
inline constexpr RowControls kRowControls[4] = {{11079, 11023, 11036, 11038, 11041},
                                                {11080, 11024, 11037, 11039, 11042},
                                                {11086, 11025, 11040, 11043, 11044},
                                                {11081, 11026, 11045, 11046, 11047}};
// The check box of order n (1..40).
constexpr int OrderCheckId(int n)
{
    return n <= 16 ? 11123 + n : 11124 + n;
}

// The page's fields.
struct ContinuousPageFields {
    uint32_t timebase = 0;
    std::array<int, kRecordingRows> modes{};
    std::array<int, kHarmonicOrders> harmonics{};
    int index = 0;
    int frequency = 1;
    int networkType = 0;
};

// The rows a page shows (bit r for row r + 1) and their captions.
struct RowLayout {
    unsigned shown = 0;
    std::array<std::string, kRecordingRows> captions;
    bool captionsSet = false;
    bool note = false;
};
RowLayout ContinuousRowLayout(int index, int networkType);

} // namespace kordev

class KorContinuousRecordingDlg : public TvCfgDlg {
public:
    KorContinuousRecordingDlg(int modal, KorCfgContinuousRecording* owner, XCfgManager* manager);

    int StartModeless(XCfgFrameDlg* frame) override;

    // Events of the controls.
    void OnModeClicked(int row, int mode);
    void OnOrderClicked(int order);
    void OnOrderButton(int id);
    bool OnHelpInfo(bool forWindow);

    kordev::ContinuousPageFields& Fields() { return m_fields; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void SetUpRows();
    void ChecksFromSwitches();
    void SwitchesFromChecks();

    kordev::ContinuousPageFields m_fields;
};
