/*
 * Runs the settings page of a continuous recording and works out which rows it shows for a
 * quantity and a network type. DoDataExchange loads m_fields from the owning data manager,
 * OnInitDialog turns them into visible rows, radio buttons and order checks, and the click
 * handlers write changes back into m_fields, which the saving exchange hands to the manager.
 * Harmonic switches exist twice, as check boxes and as m_fields.harmonics, and the order handlers
 * bring both into step. ContinuousRowLayout needs no dialog, and the distortion page uses it too.
 */
#include "KorQDev/rec/KorContinuousRecordingDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/TimeBase.h"
#include "KorQDev/net/KorPrConnection.h"

#include "rec/TimeList.h"
#include "Tamro32/dlg/DataExchange.h"

namespace kordev {

namespace {

bool VoltageLike(int index)
{
    return index == kRecVoltage || IsFlickerRecording(index) || index == kRecHarmonicU || index == kRecThd;
}

// Gives the text ids appended to the quantity name for rows 0 to 2. Voltage-like quantities have a
// separate set for three-wire networks, while the others use one set there and in four-wire
// networks. For a single-phase network only the first id differs from the default set.
std::array<unsigned, 3> Suffixes(int index, int networkType)
{
    if (VoltageLike(index)) {
        if (networkType == kNetSinglePhase)
            return {19009, 18934, 18935};
        if (networkType == kNetThreeWire)
            return {18936, 18937, 18938};
        return {18933, 18934, 18935};
    }
    if (networkType == kNetSinglePhase)
        return {19010, 18940, 18941};
    return {18939, 18940, 18941};
}

unsigned QuantityName(int index)
{
    switch (index) {
    case kRecVoltage:
        return 18824;
    case kRecCurrent:
        return 18825;
    case kRecActivePower:
        return 18827;
    case kRecReactivePower:
        return 18828;
    case kRecApparentPower:
        return 18829;
    case kRecPowerFactor:
        return 18830;
    case kRecFlickerShort:
        return 18832;
    case kRecFlickerLong:
        return 18931;
    case kRecHarmonicU:
        return 18839;
    case kRecHarmonicI:
        return 18840;
    case kRecThd:
        return 18841;
    default:
        return 0;
    }
}

// Bit r stands for row r, so 7 is rows 0 to 2, 8 is row 3 alone and 3 is rows 0 and 1.
constexpr unsigned kRow1 = 1, kRows123 = 7, kRow4 = 8, kRows12 = 3;

} // namespace

RowLayout ContinuousRowLayout(int index, int networkType)
{
    RowLayout layout;
    const bool single = networkType == kNetSinglePhase;
    if (index == kRecFrequency) {
        layout.shown = kRow1;
        layout.captions[0] = LoadString(18826);
        layout.captionsSet = true;
        return layout;
    }
    if (index == kRecSymmetry) {
        // One phase has no symmetry to record, so no row is shown and the note is set instead; the
        // captions are filled all the same.
        layout.shown = single ? 0 : kRows12;
        layout.note = single;
        layout.captions[0] = LoadString(18837);
        layout.captions[1] = LoadString(18838);
        layout.captionsSet = true;
        return layout;
    }
    const unsigned name = QuantityName(index);
    if (!name)
        return layout;
    const std::string quantity = LoadString(name);
    const auto suffixes = Suffixes(index, networkType);
    for (int r = 0; r < 3; ++r)
        layout.captions[r] = quantity + LoadString(suffixes[r]);
    layout.captionsSet = true;
    // The test relies on the indices from active power to power factor forming one run. These
    // kinds have a fourth row for the sum: a single-phase network shows row 0 only, a three-wire
    // one row 3 only, and others all four, 7 | 8 = 15.
    if (index >= kRecActivePower && index <= kRecPowerFactor) {
        layout.captions[3] = quantity + LoadString(18842);
        layout.shown = single ? kRow1 : networkType == kNetThreeWire ? kRow4 : kRows123 | kRow4;
    } else {
        layout.shown = single ? kRow1 : kRows123;
    }
    return layout;
}

} // namespace kordev

using namespace kordev;

KorContinuousRecordingDlg::KorContinuousRecordingDlg(int modal, KorCfgContinuousRecording* owner,
                                                     XCfgManager* manager)
    : TvCfgDlg(kContinuousPageTemplate, modal, owner, manager)
{
    EnsureStarted(); // the template is ours
}

int KorContinuousRecordingDlg::StartModeless(XCfgFrameDlg* frame)
{
    // Read before the base call, which may start the page, so that PageStarted runs only on the
    // call that really started it.
    const bool starting = !IsStarted();
    const int started = TvCfgDlg::StartModeless(frame);
    if (started && starting)
        PageStarted(*this);
    return started;
}

void KorContinuousRecordingDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    auto* data = static_cast<KorCfgContinuousRecording*>(GetOwner());
    // On loading, the fields must be filled before the list exchange uses the time base; on
    // saving, the list must write its selection first, or the manager would get the old time base.
    if (!dx.IsSaving())
        data->ExchangeDialogData(false, m_fields);
    ExchangeTimeList(dx, kTimeList, m_fields.timebase);
    if (dx.IsSaving())
        data->ExchangeDialogData(true, m_fields);
}

bool KorContinuousRecordingDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    auto* c = Controls();
    if (!c)
        return true;
    FillTimeList(*c, kTimeList, m_fields.frequency, &TimeBaseEntry::ForContinuous, m_fields.timebase);
    const bool harmonic = IsHarmonicRecording(m_fields.index);
    c->Show(kHarmonicGroup, harmonic);
    for (int n = 1; n <= kHarmonicOrders; ++n)
        c->Show(OrderCheckId(n), harmonic);
    for (int id : {kOrderNone, kOrderEven, kOrderOdd, kOrderAll})
        c->Show(id, harmonic);
    SetUpRows();
    if (harmonic)
        ChecksFromSwitches();
    for (int r = 0; r < kRecordingRows; ++r) {
        const int mode = m_fields.modes[r];
        // A stored mode outside kModeOff to kModeMinMax passes -1 instead of an index beyond the
        // row's buttons.
        c->SetRadio(kRowControls[r].off, mode >= kModeOff && mode <= kModeMinMax ? mode : -1);
    }
    return true;
}

void KorContinuousRecordingDlg::SetUpRows()
{
    auto* c = Controls();
    const RowLayout layout = ContinuousRowLayout(m_fields.index, m_fields.networkType);
    c->Show(kSymmetryNote, layout.note);
    const bool flicker = IsFlickerRecording(m_fields.index);
    for (int r = 0; r < kRecordingRows; ++r) {
        const RowControls& row = kRowControls[r];
        const bool shown = (layout.shown >> r) & 1u;
        for (int id : {row.group, row.label, row.off, row.on, row.minMax})
            c->Show(id, shown);
        // Has to come after the loop above, which shows all five controls of a visible row;
        // flicker rows offer no min/max choice.
        if (flicker && r < 3)
            c->Show(row.minMax, false);
        if (layout.captionsSet && !layout.captions[r].empty())
            c->SetText(row.group, layout.captions[r]);
    }
    c->Show(kTimeList, !flicker);
    c->Show(kTimeLabel, !flicker);
}

void KorContinuousRecordingDlg::ChecksFromSwitches()
{
    auto* c = Controls();
    if (!c || !IsHarmonicRecording(m_fields.index))
        return;
    for (int n = 1; n <= kHarmonicOrders; ++n)
        c->SetCheck(OrderCheckId(n), m_fields.harmonics[n - 1] != 0 ? 1 : 0);
}

void KorContinuousRecordingDlg::SwitchesFromChecks()
{
    auto* c = Controls();
    for (int n = 1; n <= kHarmonicOrders; ++n)
        m_fields.harmonics[n - 1] = c->GetCheck(OrderCheckId(n)) == 1 ? 1 : 0;
}

void KorContinuousRecordingDlg::OnModeClicked(int row, int mode)
{
    if (row >= 0 && row < kRecordingRows)
        m_fields.modes[row] = mode;
}

// Keeps order 1 on whenever a higher order is on. Switching order 1 off clears every order, and
// switching on a higher one, say 5, also checks order 1. Clearing the last higher order leaves
// order 1 as it stands.
void KorContinuousRecordingDlg::OnOrderClicked(int order)
{
    auto* c = Controls();
    if (!c)
        return;
    if (order == 1) {
        if (c->GetCheck(OrderCheckId(1)) == 0) {
            m_fields.harmonics.fill(0);
            for (int n = 1; n <= kHarmonicOrders; ++n)
                c->SetCheck(OrderCheckId(n), 0);
        }
        SwitchesFromChecks();
        return;
    }
    SwitchesFromChecks();
    bool above = false;
    for (int k = 1; k < kHarmonicOrders; ++k)
        above = above || m_fields.harmonics[k] != 0;
    if (above)
        c->SetCheck(OrderCheckId(1), 1);
    // Reads the boxes again because order 1 may just have been checked, which harmonics[0] does
    // not show yet.
    SwitchesFromChecks();
}

void KorContinuousRecordingDlg::OnOrderButton(int id)
{
    for (int k = 0; k < kHarmonicOrders; ++k) {
        const bool odd = (k + 1) % 2 == 1;
        switch (id) {
        case kOrderAll:
            m_fields.harmonics[k] = 1;
            break;
        case kOrderNone:
            m_fields.harmonics[k] = 0;
            break;
        case kOrderEven:
            m_fields.harmonics[k] = odd ? 0 : 1;
            break;
        case kOrderOdd:
            m_fields.harmonics[k] = odd ? 1 : 0;
            break;
        default:
            return;
        }
    }
    // The even pattern has just set order 1 to 0; it goes on again because higher orders need it,
    // as in OnOrderClicked.
    if (id == kOrderEven)
        m_fields.harmonics[0] = 1;
    ChecksFromSwitches();
}

bool KorContinuousRecordingDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}
