/*
 * Dialog page for the time base and the switches per energy kind. DoDataExchange passes the values
 * through m_fields, between the controls and KorCfgWorkRecording.
 */
#include "KorQDev/rec/KorWorkRecordingDlg.h"

#include "KorQDev/KorQDev.h"
#include "rec/TimeList.h"

#include "Tamro32/dlg/DataExchange.h"

using namespace kordev;

KorWorkRecordingDlg::KorWorkRecordingDlg(int modal, KorCfgWorkRecording* owner, XCfgManager* manager)
    : TvCfgDlg(kWorkPageTemplate, modal, owner, manager)
{
    EnsureStarted(); // the template is ours
}

int KorWorkRecordingDlg::StartModeless(XCfgFrameDlg* frame)
{
    // Has to be asked before the base call, which may change the answer; PageStarted is then run
    // just for a start that really took place.
    const bool starting = !IsStarted();
    const int started = TvCfgDlg::StartModeless(frame);
    if (started && starting)
        PageStarted(*this);
    return started;
}

bool KorWorkRecordingDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    if (auto* c = Controls())
        FillTimeList(*c, kWorkTimeList, m_fields.frequency, &TimeBaseEntry::ForWork, m_fields.timebase);
    return true;
}

void KorWorkRecordingDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    auto* data = static_cast<KorCfgWorkRecording*>(GetOwner());
    // Loading fills m_fields before the controls take their values from it; saving stores them
    // after the controls have been read.
    if (!dx.IsSaving())
        data->ExchangeDialogData(false, m_fields);
    ExchangeTimeList(dx, kWorkTimeList, m_fields.timebase);
    for (int k = 0; k < kEnergyKinds; ++k)
        dx.Radio(kWorkOptionGroups[k], m_fields.options[k]);
    if (dx.IsSaving())
        data->ExchangeDialogData(true, m_fields);
}
