#pragma once
// The page of a binary output (template 3031): the mode list and one value
// field whose meaning, unit and check follow the mode. The value is checked
// when it loses the focus and on saving; a refused text goes back to the
// last accepted one.
#include "Tamro32/comp/TvCfgDlg.h"

#include <string>

class KorCfgBinaryOutput;

namespace kordev {

inline constexpr int kBinOutPageTemplate = 3031;
inline constexpr int kBinOutGroup = 11004, kBinOutModeList = 11022, kBinOutValueEdit = 11037,
                     kBinOutUnitLabel = 11055;

// The page's fields: the output number, the mode and the last accepted
// texts of the three values.
struct BinOutPageFields {
    int number = 0;
    int mode = 0;
    std::string cosphi, energy, dip;
};

// The value check of a text for a mode: accepted, or refused with the
// message to show (empty: refused without a message). Modes without a
// value accept anything.
struct BinOutCheck {
    bool accepted = true;
    std::string message;
};
BinOutCheck CheckBinOutValue(int mode, const std::string& text);

} // namespace kordev

class KorBinOutDlg : public TvCfgDlg {
public:
    KorBinOutDlg(int modal, KorCfgBinaryOutput* owner, XCfgManager* manager);

    int StartModeless(XCfgFrameDlg* frame) override;

    // Events of the controls.
    void OnModeSelChange();
    void OnValueKillFocus();
    bool OnHelpInfo(bool forWindow);

    kordev::BinOutPageFields& Fields() { return m_fields; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(tamro::DataExchange& dx) override;

private:
    void SetUpValueField(int mode);
    void CheckValue();
    std::string* AcceptedText(int mode);
    // The item data of the list's selection (low 16 bits); -1 for none.
    int ListMode() const;

    kordev::BinOutPageFields m_fields;
};
