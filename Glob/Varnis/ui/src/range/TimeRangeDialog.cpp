/*
 * Lets the user choose a start and an end in local time, while the bounds of the data are kept in
 * UTC. OnInitDialog turns the bounds that are set into the initial values and writes them to the
 * pickers. Each picker change goes to OnChange, which works on copies, corrects the changed end
 * and decides whether OK is enabled. While a calendar is open the check is put off until
 * OnCloseUp.
 */
#include "VarnisUi/TimeRangeDialog.h"

#include "common/UiText.h"
#include "range/PickerValues.h"

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQMessageBox.h"

#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/UiService.h"

#include <utility>

CPQUTCTimeStamp LocalToUTC(const COleDateTime& local)
{
    return CPQLocalTimeStamp(local, CPQTimeZoneInformation()).ToUTCTime();
}

COleDateTime UTCToLocal(const CPQUTCTimeStamp& utc)
{
    return utc.ToLocalTime().ToOleDateTime();
}

// Both ends start from a single clock reading and are therefore equal at first.
CTimeRangeDialog::CTimeRangeDialog(QWidget* parent)
    : ui::Dialog(IDD, parent), m_From(varnisui::CurrentLocal()), m_To(m_From)
{
    OnNotify(kFrom, ui::DTN_DATETIMECHANGE, [this] { OnChange(true); });
    OnNotify(kTo, ui::DTN_DATETIMECHANGE, [this] { OnChange(false); });
    for (int id : {kFrom, kTo}) {
        OnNotify(id, ui::DTN_DROPDOWN, [this] { OnDropDown(); });
        OnNotify(id, ui::DTN_CLOSEUP, [this] { OnCloseUp(); });
    }
}

ui::DateTimeCtrl* CTimeRangeDialog::Picker(int id) const
{
    return Item<ui::DateTimeCtrl>(id);
}

bool CTimeRangeDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    // A data time the caller did not set leaves the current time.
    if (!m_EarliestTime.IsInvalidTS())
        m_From = UTCToLocal(m_EarliestTime);
    if (!m_LatestTime.IsInvalidTS())
        m_To = UTCToLocal(m_LatestTime);
    const std::string format = varnisui::Text(varnisui::kTextPickerFormat);
    for (int id : {kFrom, kTo})
        if (ui::DateTimeCtrl* p = Picker(id))
            p->SetFormat(format);
    Write();
    return true;
}

void CTimeRangeDialog::DoDataExchange(ui::DataExchange& dx)
{
    if (dx.IsSaving())
        Read();
    else
        Write();
}

void CTimeRangeDialog::Read()
{
    varnisui::ReadPicker(Picker(kFrom), m_From);
    varnisui::ReadPicker(Picker(kTo), m_To);
}

void CTimeRangeDialog::Write()
{
    varnisui::WritePicker(Picker(kFrom), m_From);
    varnisui::WritePicker(Picker(kTo), m_To);
}

// Checks the end that was just changed: the start against the earliest data time, the end against
// the latest. The other picker is read as well, because OK depends on both.
void CTimeRangeDialog::OnChange(bool from)
{
    if (m_bDropDown) {
        // The calendar is open: the change is checked when it closes.
        m_nPendingCheck = from ? 1 : 2;
        return;
    }
    // The members change only with OK; the check works on the pickers.
    COleDateTime start = m_From, end = m_To;
    varnisui::ReadPicker(Picker(kFrom), start);
    varnisui::ReadPicker(Picker(kTo), end);
    const CPQUTCTimeStamp& limit = from ? m_EarliestTime : m_LatestTime;
    const CPQUTCTimeStamp chosen = LocalToUTC(from ? start : end);
    const bool outside = from ? chosen < limit : limit < chosen;
    // An invalid limit means no bound was set, so the comparison above does not count then. With
    // an earliest time of 08:00, choosing 07:30 shows the message and puts the picker back to
    // 08:00.
    if (!limit.IsInvalidTS() && outside) {
        const std::string when = limit.ToLocalTime().Format(varnisui::kTextDateTime);
        CPQMessageBox::Show(varnisui::Text(
            from ? varnisui::kTextNoDataBefore : varnisui::kTextNoDataAfter, {when}));
        (from ? start : end) = UTCToLocal(limit);
        varnisui::WritePicker(Picker(from ? kFrom : kTo), from ? start : end);
    }
    // Uses the corrected values. The range must not be empty: equal start and end disable OK.
    EnableItem(ui::IDOK, LocalToUTC(start) < LocalToUTC(end));
}

void CTimeRangeDialog::OnDropDown()
{
    m_bDropDown = true;
}

void CTimeRangeDialog::OnCloseUp()
{
    // Has to be cleared before OnChange runs, or the check would only be put off again.
    m_bDropDown = false;
    // Taken and reset in one step: 1 stands for the start, 2 for the end, 0 for no change. Several
    // changes in an open calendar lead to one check, on the value left in the picker.
    const int pending = std::exchange(m_nPendingCheck, 0);
    if (pending != 0)
        OnChange(pending == 1);
}

