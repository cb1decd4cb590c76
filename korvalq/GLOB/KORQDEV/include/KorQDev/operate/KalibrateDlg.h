#pragma once
// The calibration dialog (10132) without Qt: a voltage and a current set
// point, tested when their fields lose the focus, and the two-step run on
// "kalibrieren": the zero point ("D00000"), then the amplitude ("C00003"
// with the current, "B00015" with the voltage and the UTC time, "A00000").
// Questions and outcomes go through the controls' message seam; the Qt side
// forwards the events and shows the wait cursor.
#include "Tamro32/cfg/PageControls.h"

#include <cstdint>
#include <string>

class KorDevice;
class CPQUTCTimeStamp;

namespace tamro {
class DataExchange;
}

namespace kordev {

inline constexpr int kKalibrateTemplate = 10132;
inline constexpr int kVoltageSetPoint = 11035, kCurrentSetPoint = 11040, kCalibrateButton = 11120,
                     kCalibrateFrequency = 11061, kKalibrateHelp = 9;
inline constexpr unsigned kZeroPrompt = 18947, kAmplitudePrompt = 18948, kCalibrated = 18845,
                          kCalibrationFailed = 18846, kVoltageRange = 18849, kCurrentRange = 18850,
                          kCalibrationImpossible = 18949;
inline constexpr double kMinVoltage = 50.0, kMaxVoltage = 280.0, kMinCurrent = 1.0, kMaxCurrent = 5.0;
inline constexpr uint32_t kZeroTimeoutMs = 20000, kSetPointTimeoutMs = 40000;

// The objects of the amplitude step: "C00003" + the current in 0.01 A
// ("%03.0f"), "B00015" + the voltage in V ("%03.0f") + `utc` "%d%m%Y%H%M".
std::string CurrentObject(double amperes);
std::string VoltageObject(double volts, const CPQUTCTimeStamp& utc);
// `text` with "%1" and "%2" replaced.
std::string FormatInserts(const std::string& text, const std::string& first, const std::string& second);

class KalibrateDlgModel {
public:
    // `device` (not owned) holds the open, logged-on link.
    KalibrateDlgModel(tamro::PageControls& controls, KorDevice* device);

    // Reads the frequency; without an answer message 18949 stands in its
    // place and "kalibrieren" stays disabled.
    void OnInitDialog();
    // A set-point field lost the focus: out of range, its message, the
    // last value back and the focus to it.
    void OnKillFocus(int id);
    // "Schließen": no more field tests; true when the fields hold numbers
    // (the dialog may end).
    bool OnOK();
    // "kalibrieren": the two steps; the result of the run (0 calibrated).
    uint32_t OnCalibrate();
    void OnHelp();
    bool OnHelpInfo(bool forWindow);

    double Voltage() const { return voltage_; }
    double Current() const { return current_; }

private:
    void DoDataExchange(tamro::DataExchange& dx);
    bool Save();
    void Load();
    // OK on a prompt.
    bool Ask(const std::string& text);
    uint32_t Run();

    tamro::PageControls& controls_;
    KorDevice* device_;
    double voltage_ = 170.0;
    double current_ = 3.6;
    std::string frequency_;
    bool fieldTests_ = true;
};

} // namespace kordev
