/*
 * Lists the messages of one measuring point and channel for a time range and prints them. The
 * owner sets m_ChannelID and the range before the page is created; after that each picker change
 * runs OnPickerChange, which reads and checks the range in DoDataExchange and refills the list.
 * ReadLines turns the samples into text lines in m_arrReport, which both the list and the printout
 * use. The range is held in local time and converted to UTC only for the query.
 */
#include "VarnisUi/MessagesPage.h"

#include "VarnisUi/PQPrintView.h"
#include "VarnisUi/TimeRangeDialog.h"
#include "common/UiText.h"
#include "range/PickerValues.h"

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/samples/VarnisSample.h"
#include "Varnis/texts/VarnisTextManager.h"

#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/ListCtrl.h"

namespace {

// "%s" by "%s": the string table's printf form of text 110.
std::string FillBounds(std::string pattern, const std::string& low, const std::string& high)
{
    // Each pass replaces the first "%s" still present: "%s to %s" with "1" and "2" gives "1 to 2".
    // A pattern with fewer marks leaves the remaining bounds out.
    for (const std::string* insert : {&low, &high}) {
        const size_t at = pattern.find("%s");
        if (at == std::string::npos)
            break;
        pattern.replace(at, 2, *insert);
    }
    return pattern;
}

} // namespace

// m_RangeEnd is initialised from m_RangeStart, so the latter must be declared first in the class.
CMessagesPage::CMessagesPage(CVarnisMeasuringPointConnector* point, QWidget* parent)
    : ui::Dialog(IDD, parent), m_RangeStart(varnisui::CurrentLocal()), m_RangeEnd(m_RangeStart), m_pPoint(point)
{
    OnCommand(kPrint, [this] { OnPrint(); });
    OnNotify(kStart, ui::DTN_DATETIMECHANGE, [this] { OnPickerChange(true); });
    OnNotify(kEnd, ui::DTN_DATETIMECHANGE, [this] { OnPickerChange(false); });
}

ui::ListCtrl* CMessagesPage::List() const
{
    return Item<ui::ListCtrl>(kList);
}

ui::DateTimeCtrl* CMessagesPage::Picker(int id) const
{
    return Item<ui::DateTimeCtrl>(id);
}

bool CMessagesPage::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    if (ui::ListCtrl* list = List()) {
        list->InsertColumn(0, varnisui::Text(varnisui::kTextTimeStamp), res::style::LVCFMT_LEFT, 180);
        list->InsertColumn(1, varnisui::Text(varnisui::kTextMessage), res::style::LVCFMT_LEFT,
                           list->GetClientRect().width() - 182);
    }
    const std::string format = varnisui::Text(varnisui::kTextPickerFormat);
    for (int id : {kStart, kEnd})
        if (ui::DateTimeCtrl* p = Picker(id))
            p->SetFormat(format);
    varnisui::WritePicker(Picker(kStart), m_RangeStart);
    varnisui::WritePicker(Picker(kEnd), m_RangeEnd);
    FillList();
    return true;
}

void CMessagesPage::ReadLines()
{
    m_arrReport.clear();
    if (!m_pPoint)
        return;
    const CPQUTCTimeStamp start = LocalToUTC(m_RangeStart);
    const CPQUTCTimeStamp end = LocalToUTC(m_RangeEnd);
    // Invalid start values let a call that sets nothing count as "no data".
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = CPQUTCTimeStamp::InvalidTS();
    m_pPoint->GetTimeRange(m_ChannelID, first, last);
    // Ranges that only touch still count. For data from 10:00 to 12:00, a start of 12:00 reads
    // samples and 12:01 returns early.
    if (first.IsInvalidTS() || last.IsInvalidTS() || end < first || last < start)
        return;
    CVarnisSampleArray samples;
    m_pPoint->GetSamplesForTimeRange(m_ChannelID, start, end, samples);
    CVarnisSampleVisitor visitor;
    for (long i = 0; i < samples.GetSize(); ++i)
        if (CVarnisSample* sample = samples[i])
            visitor.VisitAndPrintContent(*sample, m_arrReport);
}

void CMessagesPage::FillList()
{
    ui::ListCtrl* list = List();
    if (list)
        list->DeleteAllItems();
    // Runs even when there is no list control, because printing needs the lines too.
    ReadLines();
    if (!list)
        return;
    list->setUpdatesEnabled(false);
    for (const std::string& line : m_arrReport) {
        // The first tab separates the time stamp from the message. Without a tab, substr takes the
        // whole line as the first column and the second stays empty.
        const size_t tab = line.find('\t');
        const int row = list->InsertItem(list->GetItemCount(), line.substr(0, tab));
        list->SetItemText(row, 1, tab == std::string::npos ? std::string() : line.substr(tab + 1));
    }
    list->SetColumnWidth(0, ui::LVSCW_AUTOSIZE_USEHEADER);
    list->SetColumnWidth(1, ui::LVSCW_AUTOSIZE_USEHEADER);
    if (list->GetItemCount() > 0)
        list->EnsureVisible(list->GetItemCount() - 1, false);
    list->setUpdatesEnabled(true);
}

void CMessagesPage::OnPickerChange(bool start)
{
    // Set before UpdateData, because DoDataExchange decides by it which picker to check first.
    m_bStartChangedLast = start;
    UpdateData(true);
    FillList(); // with the values as entered, also when the check failed
}

void CMessagesPage::DoDataExchange(ui::DataExchange& dx)
{
    if (!dx.IsSaving()) {
        varnisui::WritePicker(Picker(kStart), m_RangeStart);
        varnisui::WritePicker(Picker(kEnd), m_RangeEnd);
        return;
    }
    // The members take the entered values before any check, so a refused range is still the one
    // FillList uses.
    varnisui::ReadPicker(Picker(kStart), m_RangeStart);
    varnisui::ReadPicker(Picker(kEnd), m_RangeEnd);
    using varnisui::Before;
    // The two tests differ for equal times. With both pickers at 10:00 the start fails, as it must
    // lie before the end, while the end passes its lower bound, as it need only not lie before the
    // start.
    const bool startOk = !Before(m_RangeStart, m_LowerLimit) && Before(m_RangeStart, m_RangeEnd);
    const bool endOk = !Before(m_RangeEnd, m_RangeStart) && Before(m_RangeEnd, m_UpperLimit);
    const std::string pattern = varnisui::Text(varnisui::kTextRangeInvalid);
    auto failStart = [&] {
        dx.Fail(kStart, FillBounds(pattern, varnisui::FormatLocal(m_LowerLimit), varnisui::FormatLocal(m_RangeEnd)));
    };
    auto failEnd = [&] {
        dx.Fail(kEnd, FillBounds(pattern, varnisui::FormatLocal(m_RangeStart), varnisui::FormatLocal(m_UpperLimit)));
    };
    // The picker changed last is judged first, so the message belongs to the control the user has
    // just touched. At most one failure is reported.
    if (m_bStartChangedLast) {
        if (!startOk)
            failStart();
        else if (!endOk)
            failEnd();
    } else {
        if (!endOk)
            failEnd();
        else if (!startOk)
            failStart();
    }
}

std::string CMessagesPage::PrintTitle() const
{
    const std::string name = m_pPoint ? m_pPoint->GetName() : std::string();
    return name + "\\" + CVarnisTextManager::GetText(static_cast<ECharacteristicType>(m_ChannelID.m_wType));
}

void CMessagesPage::OnPrint()
{
    // The date is the time of printing, not part of the selected range; the lines are those of the
    // last FillList.
    const std::string date = CPQLocalTimeStamp::GetCurrentLocalTime().Format(varnisui::kTextDateTime);
    CPQPrintView view(PrintTitle(), date, m_arrReport);
    view.Print();
}
