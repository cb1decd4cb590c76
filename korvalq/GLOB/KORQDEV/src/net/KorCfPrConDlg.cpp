/*
 * Runs the settings page for network type, nominal voltage and converter ratios. m_fields holds
 * the page's state as text and indexes: DoDataExchange fills it from the owner's storage and shows
 * it, and on saving reads the controls, checks the fields and hands them back. CheckPrConField
 * holds the limits for both checking moments: on loss of focus a refused text is put back to the
 * last accepted one, while on saving the whole voltage or current group falls back to fixed
 * values.
 */
#include "KorQDev/net/KorCfPrConDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorPrConnection.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/value/NumString.h"
#include "Util/CNumbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kordev {

namespace {

constexpr unsigned kRangeMessageId = 18946, kResetMessageId = 19015;

bool ToFloat(const std::string& text, float& value)
{
    return tamro::CNumString(text).CvtToFloat(&value) != 0;
}

float OtherValue(const std::string& text)
{
    float value = 0;
    ToFloat(text, value);
    return value;
}

// "%lf" of a value, the form of the resets.
std::string Fixed(double value)
{
    return cnum::Format("%lf", value);
}

// Formats twice: the first pass measures, the second fills a buffer with one extra byte for the
// terminator, which is then cut off. The loaded string must take the low limit, the high limit and
// the unit in this order. If measuring fails, the bare format is returned.
std::string RangeMessage(const PrConRange& r)
{
    const std::string format = LoadString(kRangeMessageId);
    cnum::CLocaleScope c;
    const int n = std::snprintf(nullptr, 0, format.c_str(), r.low, r.high, r.unit);
    if (n < 0)
        return format;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), r.low, r.high, r.unit);
    text.resize(static_cast<size_t>(n));
    return text;
}

} // namespace

// Text that CNumString refuses goes through cnum::Atof instead of being reported, so callers that
// need an error must check the field first.
double TextToDouble(const std::string& text)
{
    double value = 0;
    if (tamro::CNumString(text).CvtToDouble(value))
        return value;
    return cnum::Atof(text.c_str());
}

// An empty result means the text is accepted, and ids without a rule are accepted too. A range
// means refusal, also when the text is no number. Limits of one converter side depend on the other
// side's text in f, so f must hold current values.
std::optional<PrConRange> CheckPrConField(int id, const std::string& text, const PrConPageFields& f)
{
    // In single precision, as the fields are read.
    float v = 0;
    const bool number = ToFloat(text, v);
    PrConRange range;
    bool ok = false;
    switch (id) {
    case kNominalEdit:
        // A nominal voltage of 0 or less would make every relative threshold
        // meaningless.
        ok = v > 0;
        break;
    // Both sides are in kV. With a secondary of 0.1, a primary of 0.05 is refused and the range
    // reads 0.1 to 1000.
    case kVoltPrimEdit: {
        const float s = OtherValue(f.voltSec);
        ok = v > 0 && v >= s && v <= 1000;
        range = {s, 1000.0, "kV"};
        break;
    }
    // Compared in volts and reported in kV. A secondary of 0.28 becomes exactly 280 in single
    // precision and passes; with a primary of 0.2 the upper limit is 0.2 instead.
    case kVoltSecEdit: {
        const float s = v * 1000.0f, p = OtherValue(f.voltPrim) * 1000.0f;
        ok = s > 0 && p >= s && s <= 280;
        range = {0.0, std::min(p, 280.0f) / 1000.0, "kV"};
        break;
    }
    // Both sides are in amperes; the primary may equal the secondary but not fall below it.
    case kCurrPrimEdit: {
        const float s = OtherValue(f.currSec);
        ok = v > 0 && v >= s && v <= 100000;
        range = {s, 100000.0, "A"};
        break;
    }
    case kCurrSecEdit: {
        const float p = OtherValue(f.currPrim);
        ok = v > 0 && 1000.0f * p > v && v <= 6;
        range = {0.0, std::min(1000.0f * p, 6.0f), "A"};
        break;
    }
    default:
        return std::nullopt;
    }
    if (number && ok)
        return std::nullopt;
    return range;
}

} // namespace kordev

using namespace kordev;

KorCfPrConDlg::KorCfPrConDlg(int modal, KorCfgPrConnection* owner, XCfgManager* manager)
    : TvCfgDlg(kPrConPageTemplate, modal, owner, manager)
{
    EnsureStarted(); // the template is ours
}

int KorCfPrConDlg::StartModeless(XCfgFrameDlg* frame)
{
    // Asked before the base call, which may change the answer, so PageStarted runs for a real
    // start and not for a repeated call.
    const bool starting = !IsStarted();
    m_bActive = true;
    const int started = TvCfgDlg::StartModeless(frame);
    if (started && starting)
        PageStarted(*this);
    return started;
}

int KorCfPrConDlg::StopModeless()
{
    // Cleared before the base class stops the page, so that a focus loss during the stop is not
    // checked by OnKillFocus.
    m_bActive = false;
    return TvCfgDlg::StopModeless();
}

bool KorCfPrConDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    auto* c = Controls();
    if (!c)
        return true;
    c->ResetContent(kNetTypeList);
    const std::pair<unsigned, int> entries[] = {
        {18816, kNetSinglePhase}, {18817, kNetThreeWire}, {18818, kNetFourWire}};
    int selected = -1;
    for (const auto& [name, type] : entries) {
        // The type is stored as item data, so OnNetTypeSelChange can read it back without relying
        // on the order of the list.
        const int index = c->AddItem(kNetTypeList, LoadString(name), static_cast<uintptr_t>(type));
        if (type == m_fields.netType)
            selected = index;
    }
    // A stored type that matches no entry leaves -1, which shows no selection.
    c->SetCurSel(kNetTypeList, selected);
    m_fields.netTypeIndex = selected;
    EnableVoltageEdits();
    EnableCurrentEdits();
    return true;
}

void KorCfPrConDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    auto* data = static_cast<KorCfgPrConnection*>(GetOwner());
    // On loading, the fields must be filled before the exchange calls below, which copy them into
    // the controls.
    if (!dx.IsSaving())
        data->ExchangeDialogData(false, m_fields);
    dx.Radio(kFreq50Radio, m_fields.frequency);
    dx.Text(kNominalEdit, m_fields.nominal);
    dx.Text(kPrConEmptyText, m_fields.empty);
    dx.Text(kCurrPrimEdit, m_fields.currPrim);
    dx.Text(kVoltPrimEdit, m_fields.voltPrim);
    dx.Text(kCurrSecEdit, m_fields.currSec);
    dx.Text(kVoltSecEdit, m_fields.voltSec);
    dx.Radio(kNoCurrentConvRadio, m_fields.currentOption);
    dx.Check(kVoltageCheck, m_fields.voltageCheck);
    dx.CBIndex(kNetTypeList, m_fields.netTypeIndex);
    if (!dx.IsSaving())
        return;
    // Returns true for a refused field, after telling the user; the caller then resets the group.
    auto failed = [&](int id, const std::string& text) {
        if (!CheckPrConField(id, text, m_fields))
            return false;
        if (auto* c = Controls())
            c->MessageBox(LoadString(kResetMessageId), {}, tamro::MB_OK);
        return true;
    };
    // The nominal voltage is checked even without voltage conversion. Its reset also switches
    // conversion on, so the two checks below then run on the reset values, 10 and 0.28 kV, and
    // pass.
    if (failed(kNominalEdit, m_fields.nominal))
        ResetVoltageGroup();
    if (m_fields.voltageCheck) {
        if (failed(kVoltPrimEdit, m_fields.voltPrim))
            ResetVoltageGroup();
        if (failed(kVoltSecEdit, m_fields.voltSec))
            ResetVoltageGroup();
    }
    // Without current conversion the two current texts are not checked, yet they are still handed
    // to the storage below.
    if (m_fields.currentOption == 1) {
        if (failed(kCurrPrimEdit, m_fields.currPrim))
            ResetCurrentGroup();
        if (failed(kCurrSecEdit, m_fields.currSec))
            ResetCurrentGroup();
    }
    // Comes last, so that the storage receives the reset values and not the refused ones.
    data->ExchangeDialogData(true, m_fields);
}

void KorCfPrConDlg::OnNetTypeSelChange()
{
    auto* c = Controls();
    if (!c)
        return;
    const int index = c->GetCurSel(kNetTypeList);
    // With no selection the earlier type stays. This matters because saving stores netType, while
    // the exchange only updates netTypeIndex.
    if (index >= 0)
        m_fields.netType = static_cast<int>(c->GetItemData(kNetTypeList, index));
}

void KorCfPrConDlg::OnVoltageCheck()
{
    if (auto* c = Controls())
        m_fields.voltageCheck = c->GetCheck(kVoltageCheck);
    EnableVoltageEdits();
}

// Option 1 is the one with current conversion; it enables the two edits.
void KorCfPrConDlg::OnCurrentOption(int option)
{
    m_fields.currentOption = option;
    EnableCurrentEdits();
}

// Maps an edit to the field holding its last accepted text; null marks controls that OnKillFocus
// must leave alone.
std::string* KorCfPrConDlg::AcceptedText(int id)
{
    switch (id) {
    case kNominalEdit:
        return &m_fields.nominal;
    case kVoltPrimEdit:
        return &m_fields.voltPrim;
    case kVoltSecEdit:
        return &m_fields.voltSec;
    case kCurrPrimEdit:
        return &m_fields.currPrim;
    case kCurrSecEdit:
        return &m_fields.currSec;
    default:
        return nullptr;
    }
}

void KorCfPrConDlg::OnKillFocus(int id)
{
    auto* c = Controls();
    std::string* accepted = AcceptedText(id);
    if (!m_bActive || !c || !accepted)
        return;
    const std::string text = c->GetText(id);
    // A refused text is replaced by the accepted one and the focus goes back to the edit, so
    // m_fields keeps passing values for the checks of the other side.
    if (auto range = CheckPrConField(id, text, m_fields)) {
        // The nominal voltage has no range to show, so it is put back without a message.
        if (id != kNominalEdit)
            c->MessageBox(RangeMessage(*range), {}, tamro::MB_OK | tamro::MB_ICONINFORMATION);
        c->SetText(id, *accepted);
        c->SetFocus(id);
        return;
    }
    // Stores the number as CNumString writes it, not the typed text; the edit itself is left
    // unchanged.
    float value = 0;
    ToFloat(text, value);
    *accepted = tamro::CNumString(value);
}

bool KorCfPrConDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}

void KorCfPrConDlg::EnableVoltageEdits()
{
    if (auto* c = Controls())
        for (int id : {kVoltPrimEdit, kVoltSecEdit})
            c->Enable(id, m_fields.voltageCheck != 0);
}

void KorCfPrConDlg::EnableCurrentEdits()
{
    if (auto* c = Controls())
        for (int id : {kCurrPrimEdit, kCurrSecEdit})
            c->Enable(id, m_fields.currentOption == 1);
}

// The nominal voltage is in V and the converter sides are in kV, so 10000 and 10.0 are the same
// voltage. Fields and controls are set together, because a save in progress has already read the
// controls.
void KorCfPrConDlg::ResetVoltageGroup()
{
    m_fields.nominal = Fixed(10000.0);
    m_fields.voltageCheck = 1;
    m_fields.voltPrim = Fixed(10.0);
    m_fields.voltSec = Fixed(0.28);
    if (auto* c = Controls()) {
        c->SetText(kNominalEdit, m_fields.nominal);
        c->SetCheck(kVoltageCheck, 1);
        c->SetText(kVoltPrimEdit, m_fields.voltPrim);
        c->SetText(kVoltSecEdit, m_fields.voltSec);
    }
    EnableVoltageEdits();
}

// Unlike the voltage reset, this one switches conversion off, which disables both edits while they
// show 1000 and 1 A.
void KorCfPrConDlg::ResetCurrentGroup()
{
    m_fields.currentOption = 0;
    m_fields.currPrim = Fixed(1000.0);
    m_fields.currSec = Fixed(1.0);
    if (auto* c = Controls()) {
        c->SetRadio(kNoCurrentConvRadio, 0);
        c->SetText(kCurrPrimEdit, m_fields.currPrim);
        c->SetText(kCurrSecEdit, m_fields.currSec);
    }
    EnableCurrentEdits();
}
