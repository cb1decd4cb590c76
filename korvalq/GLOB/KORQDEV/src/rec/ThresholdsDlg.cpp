/*
 * Edits thresholds, their unit factors and a hysteresis directly in the caller's data object.
 * Opening fills the unit lists from the recording index; leaving a field tests it and either
 * stores its text or puts the last accepted one back. Changing a unit rescales the shown number,
 * so the quantity stays the same. OK tests the rows again, then the hysteresis against the
 * distance of every pair of them.
 */
#include "KorQDev/rec/ThresholdsDlg.h"

#include "KorQDev/KorQDev.h"

#include "common/KorPrint.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/value/NumString.h"

#include <cmath>

namespace kordev {

namespace {

constexpr size_t kMessageLimit = 512;
constexpr uintptr_t kScaleFactors[] = {1, 1000, 1000000};

// Every use of a field reads it with the framework's number text, which
// takes "." and "," alike: a check and the value it checks never differ.

// The number of a field's text as the row and hysteresis tests read it.
bool FloatOf(const std::string& text, double& value)
{
    // The number passes through float, so the range tests see single precision. On failure `value`
    // is left untouched.
    float f = 0;
    if (!tamro::CNumString(text).CvtToFloat(&f))
        return false;
    value = f;
    return true;
}

// The same in full precision, for scaling and the hysteresis of a pair.
bool NumberOf(const std::string& text, double& value)
{
    return tamro::CNumString(text).CvtToDouble(value) != 0;
}

} // namespace

ThresholdUnit ThresholdUnitOf(int kind)
{
    // The second member is how many of kScaleFactors the unit offers: "A" with 2 gives A and kA,
    // "W" with 3 gives W, kW and MW.
    switch (kind) {
    case 16: case 23: case 24: case 26:
        return {"%", 1};
    case 17: case 25:
        return {"A", 2};
    case 18:
        return {"Hz", 1};
    case 19:
        return {"W", 3};
    case 20:
        return {"var", 3};
    case 21:
        return {"VA", 3};
    case 22:
        return {"", 1};
    default:
        return {};
    }
}

std::string ScaledUnit(const std::string& unit, double factor)
{
    if (factor == 1)
        return unit;
    if (factor == 1000)
        return "k" + unit;
    if (factor == 1000000)
        return "M" + unit;
    // An unknown factor loses the unit too, not just its prefix.
    return {};
}

ThresholdsDlg::ThresholdsDlg(CThresholdsDialog& data) : XCfgDlg(kThresholdsTemplate, 1), m_data(data)
{
    EnsureStarted(); // the template is ours
}

bool ThresholdsDlg::OnInitDialog()
{
    XCfgDlg::OnInitDialog();
    auto* c = Controls();
    if (!c)
        return true;
    // The first two rows stay as the template has them; the later ones depend on the flag.
    for (int r = 2; r < kThresholdRows; ++r)
        for (int id : {kThresholdEdits[r], kThresholdUnitLists[r], kThresholdLabels[r]})
            c->Show(id, m_data.fiveThresholds);
    for (int id : {kHysteresisLabel, kHysteresisEdit, kHysteresisUnit})
        c->Show(id, m_data.hysteresisField);
    // Must be set before FillUnitLists, which builds the entries from it.
    m_unit = ThresholdUnitOf(m_data.recordingIndex);
    FillUnitLists();
    PageStarted(*this);
    return true;
}

void ThresholdsDlg::FillUnitLists()
{
    auto* c = Controls();
    for (int r = 0; r < kThresholdRows; ++r) {
        const int list = kThresholdUnitLists[r];
        c->ResetContent(list);
        for (int s = 0; s < m_unit.scales; ++s)
            c->AddItem(list, ScaledUnit(m_unit.unit, static_cast<double>(kScaleFactors[s])), kScaleFactors[s]);
        // A factor that matches no entry leaves the list without a selection; the stored factor is
        // not changed.
        int selected = -1;
        for (int s = 0; s < m_unit.scales; ++s)
            if (static_cast<double>(c->GetItemData(list, s)) == m_data.unitFactors[r])
                selected = s;
        c->SetCurSel(list, selected);
    }
}

void ThresholdsDlg::DoDataExchange(tamro::DataExchange& dx)
{
    for (int r = 0; r < kThresholdRows; ++r)
        dx.Text(kThresholdEdits[r], m_data.thresholdTexts[r]);
    dx.Text(kHysteresisEdit, m_data.hysteresisText);
    // The label is written to the dialog but never read back.
    if (!dx.IsSaving())
        dx.Text(kThresholdsPlace, m_data.label);
}

void ThresholdsDlg::Refuse(int id, const std::string& kept, double low, double high, const std::string& unit)
{
    auto* c = Controls();
    // The box and SetFocus move the focus, which can call the kill-focus handlers; the flag stops
    // them from testing again and opening another box.
    m_bBusy = true;
    c->MessageBox(FormatText(LoadString(kWrongEntryId), kMessageLimit, low, high, unit.c_str()), "",
                  tamro::MB_OK | tamro::MB_ICONINFORMATION);
    c->SetText(id, kept);
    c->SetFocus(id);
    m_bBusy = false;
}

bool ThresholdsDlg::TestRow(int row, double& value)
{
    auto* c = Controls();
    const int edit = kThresholdEdits[row];
    const std::string text = c->GetText(edit);
    const double factor = m_data.unitFactors[row];
    double number = 0;
    if (FloatOf(text, number)) {
        // Bounds are in the base unit: "5" with factor 1000 is tested as 5000. The text is stored
        // as typed, so it is valid only together with the row's factor.
        value = number * factor;
        if (m_data.lowerBound <= value && value <= m_data.upperBound) {
            m_data.thresholdTexts[row] = text;
            return true;
        }
    }
    // The message shows the bounds in the chosen unit: 5000 with factor 1000 reads as 5.
    Refuse(edit, m_data.thresholdTexts[row], m_data.lowerBound / factor, m_data.upperBound / factor,
           ScaledUnit(m_unit.unit, factor));
    return false;
}

bool ThresholdsDlg::TestHysteresis()
{
    if (!m_data.hysteresisField)
        return true;
    const std::string text = Controls()->GetText(kHysteresisEdit);
    double h = 0;
    if (FloatOf(text, h) && 0.0 <= h && h <= kMaxHysteresis) {
        m_data.hysteresisText = text;
        return true;
    }
    Refuse(kHysteresisEdit, m_data.hysteresisText, 0.0, kMaxHysteresis, "%");
    return false;
}

bool ThresholdsDlg::TestPair(int i, int j)
{
    double a = 0, b = 0;
    // Testing the rows again supplies their values in the base unit, so different factors compare
    // correctly.
    if (!TestRow(i, a) || !TestRow(j, b))
        return false;
    const double distance = std::fabs(a - b);
    double h = 0;
    // Thresholds 100 and 110 have the distance 10: a hysteresis of 2 passes, 12 is refused with
    // the range 0 to 10. Equal thresholds leave only 0.
    if (NumberOf(m_data.hysteresisText, h) && h <= distance)
        return true;
    Refuse(kHysteresisEdit, m_data.hysteresisText, 0.0, distance, "%");
    return false;
}

void ThresholdsDlg::OnValueKillFocus(int row)
{
    double value = 0;
    if (!m_bBusy && Controls() && row >= 0 && row < kThresholdRows)
        TestRow(row, value);
}

void ThresholdsDlg::OnHysteresisKillFocus()
{
    if (!m_bBusy && Controls())
        TestHysteresis();
}

void ThresholdsDlg::OnUnitChange(int row)
{
    auto* c = Controls();
    if (!c || row < 0 || row >= kThresholdRows)
        return;
    const int selected = c->GetCurSel(kThresholdUnitLists[row]);
    if (selected < 0)
        return;
    // Read before the new factor overwrites it, as the rescaling needs both.
    const double old = m_data.unitFactors[row];
    const double factor = static_cast<double>(c->GetItemData(kThresholdUnitLists[row], selected));
    m_data.unitFactors[row] = factor;
    const std::string text = c->GetText(kThresholdEdits[row]);
    double number = 0;
    if (!NumberOf(text, number) || number == 0)
        return; // no number: the row's test tells the user
    // 5000 at factor 1 becomes 5 at factor 1000.
    const std::string scaled = tamro::CNumString(number * old / factor);
    c->SetText(kThresholdEdits[row], scaled);
    m_data.thresholdTexts[row] = scaled;
}

void ThresholdsDlg::OnOK()
{
    if (!Controls())
        return;
    bool allZero = true;
    const int rows = TestedRows();
    for (int r = 0; r < rows; ++r) {
        double value = 0;
        if (!TestRow(r, value))
            return;
        allZero = allZero && value == 0.0;
    }
    if (m_data.hysteresisField) {
        if (!TestHysteresis())
            return;
        // With j starting after i, no pair is tested twice.
        for (int i = 0; i < rows; ++i)
            for (int j = i + 1; j < rows; ++j)
                if (!TestPair(i, j))
                    return;
    }
    // With nothing but zero thresholds, OK ends the dialog as a cancel.
    if (allZero)
        OnCancel();
    else
        XCfgDlg::OnOK();
}

void ThresholdsDlg::OnHelp()
{
    PageHelpRequest(*this, true);
}

bool ThresholdsDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}

int ThresholdsDialog::DoModal()
{
    ThresholdsDlg dlg(*this);
    const int result = dlg.DoModal();
    // Any result other than IDOK reaches the caller as IDCANCEL.
    return result == tamro::IDOK ? tamro::IDOK : tamro::IDCANCEL;
}

} // namespace kordev
