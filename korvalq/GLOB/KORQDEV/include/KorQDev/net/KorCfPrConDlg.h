#pragma once
// The network parameters page (template 3022): frequency, network type,
// nominal voltage and the transformers. A field is checked when it loses
// the focus (its last accepted text comes back on a failure) and again on
// saving (a failed group goes back to the defaults of a new storage).
#include "Tamro32/comp/TvCfgDlg.h"

#include <optional>
#include <string>

class KorCfgPrConnection;

namespace kordev {

inline constexpr int kPrConPageTemplate = 3022;
inline constexpr int kFreq50Radio = 11046, kNetTypeList = 11035, kNominalEdit = 11007, kVoltageCheck = 11038,
                     kVoltPrimEdit = 11040, kVoltSecEdit = 11008, kNoCurrentConvRadio = 11041,
                     kCurrentConvRadio = 11043, kCurrPrimEdit = 11045, kCurrSecEdit = 11044, kPrConEmptyText = 11036;

// The page's fields: its last accepted texts and choices.
struct PrConPageFields {
    int frequency = 0;      // 0: 50 Hz, 1: 60 Hz
    int netType = 1;        // the network type chosen
    int netTypeIndex = 0;   // the list's selection
    int voltageCheck = 0;
    int currentOption = 0;  // 0: without transformer, 1: with
    std::string nominal;    // V
    std::string voltPrim, voltSec; // kV
    std::string currPrim, currSec; // A
    std::string empty;      // control 11036
};

// A page text as a number: CNumString's reading, else the leading number
// as atof reads it (0 for none).
double TextToDouble(const std::string& text);

// A failed range check: the range shown to the user and its unit.
struct PrConRange {
    double low = 0, high = 0;
    const char* unit = "";
};

// The check of one field's text against the other field's accepted text
// (which counts as 0 when it is no number): nullopt when it passes, else
// the range to show. The nominal voltage has no range (low = high = 0).
std::optional<PrConRange> CheckPrConField(int id, const std::string& text, const PrConPageFields& f);

} // namespace kordev

class KorCfPrConDlg : public TvCfgDlg {
public:
    KorCfPrConDlg(int modal, KorCfgPrConnection* owner, XCfgManager* manager);

    int StartModeless(XCfgFrameDlg* frame) override;
    int StopModeless() override;

    // Events of the controls.
    void OnNetTypeSelChange();
    void OnVoltageCheck();
    void OnCurrentOption(int option);
    void OnKillFocus(int id);
    bool OnHelpInfo(bool forWindow);

    kordev::PrConPageFields& Fields() { return m_fields; }
    bool IsActive() const { return m_bActive; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void EnableVoltageEdits();
    void EnableCurrentEdits();
    void ResetVoltageGroup();
    void ResetCurrentGroup();
    std::string* AcceptedText(int id);

    bool m_bActive = false;
    kordev::PrConPageFields m_fields;
};
