/*
 * Runs the page of a distortion recording, where switching on a row or a harmonic order opens a
 * dialog for its thresholds. DoDataExchange fills m_fields from the data manager, OnInitDialog
 * shows them, the check handlers change them, and the saving exchange hands them back. Apart from
 * the rows of harmonic kinds, a check counts only once its thresholds are confirmed; after a
 * cancel the switch is cleared and the box is set again from m_fields.
 */
#include "KorQDev/rec/KorDistortionRecordingDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/TimeBase.h"
#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "KorQDev/rec/ThresholdsDialog.h"
#include "rec/DistortionKinds.h"
#include "rec/TimeList.h"

#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/value/NumString.h"

#include "Util/CNumbers.h"
#include "Util/Log.h"

#include <cstdlib>

namespace kordev {

// Takes over the twin's row mask and note. An unknown index gives a default layout, and captions
// are copied only if the twin has set them.
DistRowLayout DistortionRowLayout(int index, int networkType)
{
    DistRowLayout layout;
    const DistortionKind* k = FindDistortionKind(index);
    if (!k)
        return layout;
    // The rows are those of the continuous recording of the same quantity.
    const RowLayout twin = ContinuousRowLayout(k->twin, networkType);
    layout.shown = twin.shown;
    layout.note = twin.note;
    if (twin.captionsSet)
        layout.captions = twin.captions;
    return layout;
}

} // namespace kordev

using namespace kordev;

namespace {

// Voltage and current event times go to the device as half periods in 16
// bits: longer rows are not offered for them.
bool Offered(const TimeBaseEntry& row, int index)
{
    const bool first = index == kDistVoltage || index == kDistCurrent;
    // At 50 Hz a half period is 10 ms, so the limit of 65535 is about 655 s.
    if (first)
        return row.ForEventFirst == 1 && row.HalfPeriods <= 0xFFFF;
    return row.ForEventSecond == 1;
}

std::string NumberText(double value)
{
    return tamro::CNumString(value);
}

// The number a user typed; the leading number when it is not all a number.
double TextNumber(const std::string& text)
{
    double value = 0;
    if (tamro::CNumString(text).CvtToDouble(value))
        return value;
    return cnum::Atof(text.c_str());
}

} // namespace

KorDistortionRecordingDlg::KorDistortionRecordingDlg(int modal, KorCfgDistortionRecording* owner,
                                                     XCfgManager* manager)
    : TvCfgDlg(kDistortionPageTemplate, modal, owner, manager)
{
    EnsureStarted(); // the template is ours
}

int KorDistortionRecordingDlg::StartModeless(XCfgFrameDlg* frame)
{
    // Remembered before the base call, which may change it; PageStarted must not run again for a
    // page that is already started.
    const bool starting = !IsStarted();
    const int started = TvCfgDlg::StartModeless(frame);
    if (started && starting)
        PageStarted(*this);
    return started;
}

void KorDistortionRecordingDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    auto* data = static_cast<KorCfgDistortionRecording*>(GetOwner());
    // The list exchange sits between the two manager calls: it needs the loaded time base on the
    // way in and must deliver the chosen one before the fields are stored.
    if (!dx.IsSaving())
        data->ExchangeDialogData(false, m_fields);
    ExchangeTimeList(dx, kDistTimeList, m_fields.timebase);
    if (dx.IsSaving())
        data->ExchangeDialogData(true, m_fields);
}

bool KorDistortionRecordingDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    auto* c = Controls();
    if (!c)
        return true;
    FillTimebaseList();
    SetupRows();
    for (int r = 0; r < kDistRows; ++r)
        c->SetCheck(kDistRowControls[r].check, m_fields.modes[r] != 0 ? 1 : 0);
    return true;
}

void KorDistortionRecordingDlg::FillTimebaseList()
{
    const int index = m_fields.index;
    FillTimeList(*Controls(), kDistTimeList, m_fields.frequency,
                 [index](const TimeBaseEntry& row) { return Offered(row, index); }, m_fields.timebase);
}

void KorDistortionRecordingDlg::SetupRows()
{
    auto* c = Controls();
    const DistRowLayout layout = DistortionRowLayout(m_fields.index, m_fields.networkType);
    c->Show(kDistSymmetryNote, layout.note);
    for (int r = 0; r < kDistRows; ++r) {
        const bool shown = (layout.shown >> r) & 1u;
        c->Show(kDistRowControls[r].group, shown);
        c->Show(kDistRowControls[r].check, shown);
        if (!layout.captions[r].empty())
            c->SetText(kDistRowControls[r].group, layout.captions[r]);
    }
    ShowHarmonics();
    EnableHarmonics();
}

void KorDistortionRecordingDlg::ShowHarmonics()
{
    auto* c = Controls();
    const bool harmonic = IsDistHarmonicRecording(m_fields.index);
    c->Show(kDistHarmonicGroup, harmonic);
    for (int n = 1; n <= kDistOrders; ++n) {
        c->Show(DistOrderCheckId(n), harmonic);
        c->SetCheck(DistOrderCheckId(n), m_fields.harmonics[n - 1] != 0 ? 1 : 0);
    }
}

void KorDistortionRecordingDlg::EnableHarmonics()
{
    auto* c = Controls();
    if (!c || !IsDistHarmonicRecording(m_fields.index))
        return;
    // The orders depend on rows 0 to 2, so they can be changed only while at least one of these is
    // on. Disabling leaves the checks and the stored orders as they are.
    const bool enable = m_fields.modes[0] != 0 || m_fields.modes[1] != 0 || m_fields.modes[2] != 0;
    for (int n = 1; n <= kDistOrders; ++n)
        c->Enable(DistOrderCheckId(n), enable);
}

void KorDistortionRecordingDlg::OnRowCheck(int row)
{
    auto* c = Controls();
    if (!c || row < 0 || row >= kDistRows)
        return;
    // The mode must be set first, because EditThresholds returns at once for a row that is off and
    // sets the mode back to 0 on a cancel. The later SetCheck then clears the box again.
    m_fields.modes[row] = c->GetCheck(kDistRowControls[row].check) == 1 ? 1 : 0;
    // Harmonic kinds have thresholds per order, not per row, so no dialog opens here.
    if (!IsDistHarmonicRecording(m_fields.index))
        EditThresholds(row);
    c->SetCheck(kDistRowControls[row].check, m_fields.modes[row] != 0 ? 1 : 0);
    if (row < 3)
        EnableHarmonics();
}

void KorDistortionRecordingDlg::OnHarmonicCheck(int index)
{
    auto* c = Controls();
    if (!c || index < 0 || index >= kDistOrders)
        return;
    const int id = DistOrderCheckId(index + 1);
    m_fields.harmonics[index] = c->GetCheck(id) == 1 ? 1 : 0;
    // Sets harmonics[index] back to 0 on a cancel, which is why the box is updated from it
    // afterwards.
    EditHarmonicThresholds(index);
    c->SetCheck(id, m_fields.harmonics[index]);
}

namespace {

// Runs the dialog; IDOK, or IDCANCEL when there is none to run.
int RunThresholds(CThresholdsDialog* dlg)
{
    if (!dlg) {
        LogMsgLn("KorDistortionRecordingDlg::EditThresholds - no thresholds dialog, the row stays off");
        return tamro::IDCANCEL;
    }
    return dlg->DoModal();
}

// The dialog's threshold texts back as values in the base unit.
void TakeThresholds(const CThresholdsDialog& dlg, double* values, double* factors, int count)
{
    for (int j = 0; j < count; ++j) {
        // The factor may come back changed, so the dialog's own is stored first and then applied:
        // 1.5 with factor 1000 gives 1500.
        factors[j] = dlg.unitFactors[j];
        values[j] = TextNumber(dlg.thresholdTexts[j]) * factors[j];
    }
}

void GiveThresholds(CThresholdsDialog& dlg, const double* values, const double* factors, int count)
{
    for (int j = 0; j < count; ++j) {
        // Inverse of TakeThresholds: 1500 with factor 1000 is shown as 1.5. The test for 0 avoids
        // a division by zero.
        dlg.thresholdTexts[j] = NumberText(factors[j] != 0 ? values[j] / factors[j] : values[j]);
        dlg.unitFactors[j] = factors[j];
    }
}

} // namespace

void KorDistortionRecordingDlg::EditThresholds(int row)
{
    if (m_fields.modes[row] == 0)
        return; // cleared: the thresholds stay
    auto dlg = MakeThresholdsDialog();
    const int index = m_fields.index;
    // Filled only when there is a dialog. RunThresholds turns a null one into IDCANCEL, so the
    // code after that check can rely on dlg.
    if (dlg) {
        dlg->label = Controls()->GetText(kDistRowControls[row].group);
        dlg->recordingIndex = index;
        dlg->lowerBound = m_fields.rangeMin;
        // Row 3 is the sum of three phases and may reach three times the limit: 1680 per phase
        // allows 5040. A power factor keeps the same limit in the sum.
        dlg->upperBound = row == 3 && index != kDistPowerFactor ? 3 * m_fields.rangeMax : m_fields.rangeMax;
        dlg->fiveThresholds = index == kDistVoltage || index == kDistCurrent || index == kDistSymmetry;
        dlg->hysteresisField = index == kDistVoltage;
        GiveThresholds(*dlg, m_fields.thresholds[row].data(), m_fields.factors[row].data(), kDistThresholds);
        dlg->hysteresisText = NumberText(m_fields.hysteresis[row]);
    }
    // An answer other than OK switches the row off and leaves its thresholds and hysteresis as
    // they were.
    if (RunThresholds(dlg.get()) != tamro::IDOK) {
        m_fields.modes[row] = 0;
        return;
    }
    TakeThresholds(*dlg, m_fields.thresholds[row].data(), m_fields.factors[row].data(), kDistThresholds);
    m_fields.hysteresis[row] = TextNumber(dlg->hysteresisText);
}

void KorDistortionRecordingDlg::EditHarmonicThresholds(int index)
{
    if (m_fields.harmonics[index] == 0)
        return;
    auto dlg = MakeThresholdsDialog();
    if (dlg) {
        // The first order has a text of its own; index 4 gives "5. " and the group's caption.
        dlg->label = index == 0 ? LoadString(18943)
                                : std::to_string(index + 1) + ". " + Controls()->GetText(kDistHarmonicGroup);
        dlg->recordingIndex = m_fields.index;
        dlg->lowerBound = m_fields.rangeMin;
        dlg->upperBound = m_fields.rangeMax;
        dlg->fiveThresholds = false;
        dlg->hysteresisField = false;
        // An order has two thresholds, so the count must stay 2 both here and when the values are
        // taken back below.
        GiveThresholds(*dlg, m_fields.harmonicValues[index].data(), m_fields.harmonicFactors[index].data(), 2);
    }
    if (RunThresholds(dlg.get()) != tamro::IDOK) {
        m_fields.harmonics[index] = 0;
        return;
    }
    TakeThresholds(*dlg, m_fields.harmonicValues[index].data(), m_fields.harmonicFactors[index].data(), 2);
}

bool KorDistortionRecordingDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}
