/*
 * Guides the user through a calibration of the device from a dialog with a voltage and a current
 * set point. Opening the dialog reads the frequency, and without an answer the calibrate button is
 * disabled. OnCalibrate takes the set points from the controls, and Run then alternates prompts
 * with requests that have to succeed in sequence. The outcome is 0 or the first error, and a
 * cancelled prompt counts as an error as well.
 */
#include "KorQDev/operate/KalibrateDlg.h"

#include "KorQDev/operate/MeasureDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Util/CNumbers.h"
#include "Varnis/PQUTCTimeStamp.h"

#include <cstdio>

namespace kordev {

namespace {

// Any outcome but 0: the calibration failed.
constexpr uint32_t kCancelled = 0x40010;

std::string Formatted(const char* format, double value)
{
    return cnum::Format(format, value);
}

// The search goes on behind the inserted text, so a replacement that contains the pattern cannot
// loop forever. The pattern must not be empty, as an empty one is found everywhere.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Sends the current in hundredths, rounded and zero-padded to three digits: 5 A gives "C00003500"
// and 0.5 A gives "C00003050".
std::string CurrentObject(double amperes)
{
    return "C00003" + Formatted("%03.0f", amperes * 100.0);
}

// Appends the UTC time as day, month, year, hour and minute to the voltage in whole volts. 230 V
// on 1 February 2024 at 09:30 gives "B00015230010220240930".
std::string VoltageObject(double volts, const CPQUTCTimeStamp& utc)
{
    return "B00015" + Formatted("%03.0f", volts) + utc.Format("%d%m%Y%H%M");
}

// %2 is replaced after %1, so a %2 inside the first insert would be replaced too. The inserts used
// here are formatted numbers.
std::string FormatInserts(const std::string& text, const std::string& first, const std::string& second)
{
    std::string out = text;
    ReplaceAll(out, "%1", first);
    ReplaceAll(out, "%2", second);
    return out;
}

KalibrateDlgModel::KalibrateDlgModel(tamro::PageControls& controls, KorDevice* device)
    : controls_(controls), device_(device)
{
    EnsureStarted();
}

// Serves both directions; the flag given to dx in Save or Load decides whether controls or members
// are written.
void KalibrateDlgModel::DoDataExchange(tamro::DataExchange& dx)
{
    dx.Text(kVoltageSetPoint, voltage_);
    dx.Text(kCurrentSetPoint, current_);
    dx.Text(kCalibrateFrequency, frequency_);
}

bool KalibrateDlgModel::Save()
{
    tamro::DataExchange dx(controls_, true);
    DoDataExchange(dx);
    return !dx.Failed();
}

void KalibrateDlgModel::Load()
{
    tamro::DataExchange dx(controls_, false);
    DoDataExchange(dx);
}

void KalibrateDlgModel::OnInitDialog()
{
    // Reading the frequency also shows that the device answers. Without a connection or a valid
    // answer the field tells so and the button stays disabled.
    CKorQDevConnection* conn = device_ ? device_->GetConnection(false) : nullptr;
    const auto frequency = conn ? ReadFrequency(*conn) : std::nullopt;
    if (frequency) {
        frequency_ = *frequency;
    } else {
        frequency_ = LoadString(kCalibrationImpossible);
        controls_.Enable(kCalibrateButton, false);
    }
    Load();
}

void KalibrateDlgModel::OnKillFocus(int id)
{
    // OnOK clears fieldTests_ so that the focus change while the dialog closes brings up no range
    // message.
    if (!fieldTests_ || (id != kVoltageSetPoint && id != kCurrentSetPoint))
        return;
    const bool voltage = id == kVoltageSetPoint;
    // Has to be taken before Save, which overwrites the member with the text from the control.
    const double kept = voltage ? voltage_ : current_;
    if (!Save())
        return; // not a number: the exchange told the user
    const double value = voltage ? voltage_ : current_;
    // Both limits belong to the allowed range.
    const bool inRange = voltage ? (value >= kMinVoltage && value <= kMaxVoltage)
                                 : (value >= kMinCurrent && value <= kMaxCurrent);
    if (inRange)
        return;
    controls_.MessageBox(LoadString(voltage ? kVoltageRange : kCurrentRange), "",
                         tamro::MB_OK | tamro::MB_ICONINFORMATION);
    (voltage ? voltage_ : current_) = kept;
    // Writes the restored value back over the refused text before the focus returns to the field.
    Load();
    controls_.SetFocus(id);
}

bool KalibrateDlgModel::OnOK()
{
    fieldTests_ = false;
    return Save();
}

bool KalibrateDlgModel::Ask(const std::string& text)
{
    return controls_.MessageBox(text, "", tamro::MB_OKCANCEL | tamro::MB_ICONWARNING) == tamro::IDOK;
}

// The order of the steps matters, and each one starts only after the one before it returned 0.
// Cancelling the first prompt leaves the device untouched, as nothing has been sent by then.
uint32_t KalibrateDlgModel::Run()
{
    CKorQDevConnection* conn = device_ ? device_->GetConnection(false) : nullptr;
    if (!conn)
        return kNotSupported;
    if (!Ask(LoadString(kZeroPrompt)))
        return kCancelled;
    if (const uint32_t result = ExchangeResult(*conn, "D00000", kZeroTimeoutMs))
        return result;
    const std::string prompt =
        FormatInserts(LoadString(kAmplitudePrompt), Formatted("%3.2f", current_), Formatted("%3.0f", voltage_));
    // Left here the amplitude is not calibrated: that is a failure.
    if (!Ask(prompt))
        return kCancelled;
    if (const uint32_t result = ExchangeResult(*conn, CurrentObject(current_), kSetPointTimeoutMs))
        return result;
    // Taken after the prompts and the current object, so the time the user spends on them does not
    // make the stamp old.
    const CPQUTCTimeStamp now = CPQUTCTimeStamp::GetCurrentUTCTime();
    if (const uint32_t result = ExchangeResult(*conn, VoltageObject(voltage_, now), kSetPointTimeoutMs))
        return result;
    return ExchangeResult(*conn, "A00000", kZeroTimeoutMs);
}

uint32_t KalibrateDlgModel::OnCalibrate()
{
    // The exchange has already told the user about the bad number, so this exit shows no message
    // of its own. An outcome of Run, cancelled or not, is reported below.
    if (!Save())
        return kCancelled; // a set point is not a number: nothing starts
    const uint32_t outcome = Run();
    controls_.MessageBox(LoadString(outcome == 0 ? kCalibrated : kCalibrationFailed), "",
                         tamro::MB_OK | tamro::MB_ICONINFORMATION);
    return outcome;
}

void KalibrateDlgModel::OnHelp()
{
    controls_.Help(HelpFileName(), tamro::HELP_CONTEXT, kHelpContextBase + kKalibrateTemplate);
}

bool KalibrateDlgModel::OnHelpInfo(bool forWindow)
{
    if (forWindow)
        OnHelp();
    return true;
}

} // namespace kordev
