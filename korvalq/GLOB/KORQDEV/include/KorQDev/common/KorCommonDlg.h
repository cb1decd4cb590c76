#pragma once
// The common settings page (template 14000): flicker and power options,
// the recording start (at once, from, period) with the start and end
// pickers in local time, the two base-time lists and the memory mode. A
// period whose start is not before its end is corrected, never refused.
#include "KorQDev/common/DateTimePickers.h"
#include "KorQDev/common/TimeBase.h"

#include "Tamro32/comp/TvCfgDlg.h"

#include <cstdint>
#include <memory>

class KorCfgCommon;

namespace kordev {

inline constexpr int kCommonPageTemplate = 14000;
inline constexpr int kFlickerRadio = 11036, kPowerRadio = 11041, kRecordingRadio = 11044, kOverwriteRadio = 11054,
                     kStartPicker = 11072, kEndPicker = 11073, kBaseTimeUIList = 11034,
                     kBaseTimeOtherList = 11053;
inline constexpr unsigned kPickerFormatId = 19011, kStartCorrectedId = 19013, kEndCorrectedId = 19014;

// The page's fields.
struct CommonPageFields {
    int flicker = 0, power = 0, recording = 0;
    int overwrite = 0; // 0: "ja", 1: "nein"
    COleDateTime start, end; // local
    int frequency = 1; // the network's frequency code
    uint32_t codeUI = 0, codeOther = 0;
};

// A local date-time as strftime's "%c" shows it in the process's locale
// and zone.
std::string FormatLocale(const COleDateTime& time);

} // namespace kordev

class KorCommonDlg : public TvCfgDlg {
public:
    KorCommonDlg(int modal, KorCfgCommon* owner, XCfgManager* manager);

    int StartModeless(XCfgFrameDlg* frame) override;
    // Corrects an end that is not after the start (reporting it), then
    // stores the page.
    int StopModeless() override;

    // Events of the controls: a recording option clicked (0 "sofort", 1
    // "ab ..", 2 "von... bis"), a picker left.
    void OnRecordingOption(int option);
    void OnPickerKillFocus(int id);
    bool OnHelpInfo(bool forWindow);

    // The Qt side hands over the dialog's pickers; they take the values and
    // formats shown so far.
    void SetPickers(std::unique_ptr<kordev::DateTimePickers> pickers);
    kordev::DateTimePickers& Pickers() { return *m_pickers; }

    kordev::CommonPageFields& Fields() { return m_fields; }
    bool IsActive() const { return m_bActive; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void FillList(int id, uint32_t TimeBaseEntry::*flag, uint32_t code);
    void EnablePickers();
    bool PeriodReversed() const;
    void CorrectEnd();
    void CorrectStart();

    bool m_bActive = false;
    kordev::CommonPageFields m_fields;
    std::unique_ptr<kordev::DateTimePickers> m_pickers;
};
