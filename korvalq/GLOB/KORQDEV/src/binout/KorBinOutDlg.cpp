/*
 * Runs the settings page of a binary output: a mode list and one value field whose unit, text and
 * check depend on the chosen mode. Loading copies the owner's data into m_fields, which keeps the
 * last accepted text for each kind of value, while the edit control shows one of them at a time.
 * Typed text gets into m_fields through CheckValue, when the field loses focus and again before
 * saving, so what is stored has passed the check or came from the data.
 */
#include "KorQDev/binout/KorBinOutDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinaryOutput.h"

#include "common/KorPrint.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/value/NumString.h"

#include <vector>

namespace kordev {

namespace {

constexpr size_t kMessageLimit = 1024;
constexpr unsigned kRangeMessageId = 18946, kNotValueMessageId = 19012;

struct ValueFieldSetUp {
    bool enabled;
    const char* unit;
};

// The value field of a mode.
const ValueFieldSetUp& SetUpOf(int mode)
{
    static const ValueFieldSetUp none{false, ""}, kwh{true, "kWh"}, kvarh{true, "kvarh"}, kvah{true, "kVAh"},
        cosphi{true, ""}, percent{true, "%"};
    switch (mode) {
    case kBinActive:
    case kBinDirection:
        return none;
    case kBinActiveImport:
    case kBinActiveExport:
        return kwh;
    case kBinReactiveImport:
    case kBinReactiveExport:
        return kvarh;
    case kBinApparent:
        return kvah;
    case kBinCosPhi:
        return cosphi;
    case kBinVoltageDip:
        return percent;
    default:
        return none; // off, or a value outside the table
    }
}

// The modes the list offers, 1 to 9, and where it sorts the one the output
// holds when it is another (0, "Aus", from the device; any number from a file).
std::vector<int> ListedModes(int held)
{
    // Held mode 0 gives 0 and then 1 to 9; 12 gives 1 to 9 and then 12; 4 is already among the
    // nine and is not added twice.
    std::vector<int> modes;
    for (int mode = kBinActive; mode <= kBinVoltageDip; ++mode)
        modes.push_back(mode);
    if (held < kBinActive)
        modes.insert(modes.begin(), held);
    else if (held > kBinVoltageDip)
        modes.push_back(held);
    return modes;
}

} // namespace

// The CosPhi and VoltageDip rules bring a message; Energy text that is no number is refused with
// an empty one, and CheckValue then shows no box. For CosPhi, -1 and 1 still pass and 1.5 does
// not; for VoltageDip, 90 passes and 100 is refused.
BinOutCheck CheckBinOutValue(int mode, const std::string& text)
{
    float v = 0;
    const bool number = tamro::CNumString(text).CvtToFloat(&v) != 0;
    switch (BinaryModeValue(mode)) {
    case BinValue::Energy:
        return {number, {}};
    case BinValue::CosPhi:
        if (number && v >= -1.0f && v <= 1.0f)
            return {};
        return {false, FormatText(LoadString(kRangeMessageId), kMessageLimit, -1.0, 1.0, "")};
    case BinValue::VoltageDip:
        if (number && v != 100.0f)
            return {};
        return {false, FormatText(LoadString(kNotValueMessageId), kMessageLimit, 100.0, "%")};
    default:
        return {};
    }
}

} // namespace kordev

using namespace kordev;

KorBinOutDlg::KorBinOutDlg(int modal, KorCfgBinaryOutput* owner, XCfgManager* manager)
    : TvCfgDlg(kBinOutPageTemplate, modal, owner, manager)
{
    EnsureStarted(); // the template is ours
}

int KorBinOutDlg::StartModeless(XCfgFrameDlg* frame)
{
    // Read before the base call, which may start the page; PageStarted is left out when the page
    // was already started.
    const bool starting = !IsStarted();
    const int started = TvCfgDlg::StartModeless(frame);
    if (started && starting)
        PageStarted(*this);
    return started;
}

bool KorBinOutDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    auto* c = Controls();
    if (!c)
        return true;
    // The control's own text is the format pattern, so this works once per created control;
    // afterwards the placeholder is gone.
    c->SetText(kBinOutGroup, FormatText(c->GetText(kBinOutGroup), 1024, m_fields.number));
    c->ResetContent(kBinOutModeList);
    int selected = -1;
    for (int mode : ListedModes(m_fields.mode)) {
        const int index = c->AddItem(kBinOutModeList, BinaryModeLabel(mode), static_cast<uintptr_t>(mode));
        if (mode == m_fields.mode) // the item data is the mode
            selected = index;
    }
    c->SetCurSel(kBinOutModeList, selected);
    SetUpValueField(m_fields.mode);
    return true;
}

void KorBinOutDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    auto* data = static_cast<KorCfgBinaryOutput*>(GetOwner());
    if (!dx.IsSaving()) {
        data->ExchangeDialogData(false, m_fields);
        return;
    }
    // Saving can come while the edit still has the focus, so its text is checked first. A refused
    // text does not stop the save: the last accepted one is stored.
    CheckValue();
    data->ExchangeDialogData(true, m_fields);
}

// The energy modes share one text, so switching between them keeps the number, while CosPhi and
// VoltageDip have their own.
std::string* KorBinOutDlg::AcceptedText(int mode)
{
    switch (BinaryModeValue(mode)) {
    case BinValue::Energy:
        return &m_fields.energy;
    case BinValue::CosPhi:
        return &m_fields.cosphi;
    case BinValue::VoltageDip:
        return &m_fields.dip;
    default:
        return nullptr;
    }
}

int KorBinOutDlg::ListMode() const
{
    auto* c = Controls();
    const int index = c ? c->GetCurSel(kBinOutModeList) : -1;
    // The mask leaves 0 to 65535, so a listed mode cannot be mistaken for -1, which means no
    // selection.
    return index < 0 ? -1 : static_cast<int>(c->GetItemData(kBinOutModeList, index) & 0xFFFF);
}

void KorBinOutDlg::SetUpValueField(int mode)
{
    auto* c = Controls();
    const ValueFieldSetUp& setUp = SetUpOf(mode);
    if (!c)
        return;
    const std::string* accepted = AcceptedText(mode);
    c->Enable(kBinOutValueEdit, setUp.enabled);
    c->SetText(kBinOutValueEdit, accepted ? *accepted : std::string());
    c->SetText(kBinOutUnitLabel, setUp.unit);
}

void KorBinOutDlg::OnModeSelChange()
{
    const int mode = ListMode();
    if (mode < 0)
        return;
    m_fields.mode = mode;
    // Replaces what the edit shows with the new mode's accepted text; anything typed but not yet
    // through CheckValue is lost here.
    SetUpValueField(mode);
}

void KorBinOutDlg::OnValueKillFocus()
{
    CheckValue();
}

void KorBinOutDlg::CheckValue()
{
    auto* c = Controls();
    const int mode = ListMode();
    std::string* accepted = AcceptedText(mode); // none without a mode chosen
    if (!c || !accepted)
        return;
    const std::string text = c->GetText(kBinOutValueEdit);
    const BinOutCheck check = CheckBinOutValue(mode, text);
    if (check.accepted) {
        *accepted = text;
        return;
    }
    if (!check.message.empty())
        c->MessageBox(check.message, {}, tamro::MB_OK | tamro::MB_ICONINFORMATION);
    c->SetText(kBinOutValueEdit, *accepted);
    c->SetFocus(kBinOutValueEdit);
}

bool KorBinOutDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}
