#pragma once
// The measured-values dialog (10135) without Qt: once a second it reads the
// network frequency ("G00000") and the momentary voltages and currents
// ("E00000") over the device's open, logged-on link and shows them with the
// PC's time of the last reading. A failed read leaves what is shown; a
// failed frequency read skips the values of that tick. The Qt side forwards
// the timer and the buttons and sets the edits' font.
#include "KorQDev/operate/PollTimer.h"

#include "Tamro32/cfg/PageControls.h"

#include <array>
#include <optional>
#include <string>

class CKorQDevConnection;
class KorDevice;

namespace kordev {

inline constexpr int kMeasureTemplate = 10135;
inline constexpr int kMeasureTimeEdit = 11008, kFrequencyText = 11060, kMeasureHelp = 9;
// The edits of UL1, UL2, UL3, IL1, IL2, IL3, in the order of the answer's fields.
inline constexpr std::array<int, 6> kMomentaryEdits{11009, 11040, 11042, 11038, 11041, 11043};
inline constexpr unsigned kMeasureTimer = 18844, kMeasureTickMs = 1000;
inline constexpr uint32_t kOperateReadTimeoutMs = 2000;
inline constexpr const char* kNoFrequency = "xx Hz";

// Sends the object `request` with `timeoutMs`: the result code, the answer's
// text into `answer` when given.
uint32_t ExchangeResult(CKorQDevConnection& conn, const std::string& request, uint32_t timeoutMs,
                        std::string* answer = nullptr);
// The answer; none when the exchange failed or the answer is empty.
std::optional<std::string> Exchange(CKorQDevConnection& conn, const std::string& request, uint32_t timeoutMs);
// "nn Hz" from an identification answer ("g00062" or "g00076", the
// characters 66 and 67; a shorter answer gives what is there); none for
// another head.
std::optional<std::string> FrequencyText(const std::string& answer);
// The six display texts of an "e00030" answer (volts "%5.2f", amperes
// "%5.4f"; a field cut short or missing converts what is there); none for
// another head.
std::optional<std::array<std::string, 6>> MomentaryTexts(const std::string& answer);
// The frequency read of the dialogs: "G00000", 2000 ms.
std::optional<std::string> ReadFrequency(CKorQDevConnection& conn);

// One poll of the dialog on its controls: the frequency, then (only when
// that was read) the six values and the time. Whether the values were read.
bool PollMeasuredValues(CKorQDevConnection& conn, tamro::PageControls& controls);

class MeasureDlgModel {
public:
    // `device` (not owned) holds the open link.
    MeasureDlgModel(tamro::PageControls& controls, PollTimer& timer, KorDevice* device);

    // The connection, "xx Hz", the first shot armed.
    void OnInitDialog();
    // Timer 18844: one poll, then the timer is armed again; any other id
    // is not ours.
    void OnTimer(unsigned id);
    // "Schließen": the timer stops.
    void OnOK();
    void OnHelp();
    // A help request: for a window the dialog's help; handled either way.
    bool OnHelpInfo(bool forWindow);

private:
    tamro::PageControls& controls_;
    PollTimer& timer_;
    KorDevice* device_;
    CKorQDevConnection* conn_ = nullptr;
    bool closed_ = false;
};

} // namespace kordev
