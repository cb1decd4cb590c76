/*
 * Shows one archive in a child page: its active sub-archive number, project file, round-trip
 * switch and own status messages. OnInitDialog collects the values into members, sets up the
 * controls that depend on the archive's state, fills the message list and then lets DoDataExchange
 * carry the members to the fields. A click on the switch goes straight to the archive. The page
 * holds the archive by pointer only, so the archive must outlive it.
 */
#include "pages/ArchivePage.h"

#include "common/UiText.h"

#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

#include "platform/ui/ListCtrl.h"

#include <algorithm>

namespace varnisui {

namespace {

// The archive's own messages: type 0x8000, phase 0, value type 1.
constexpr unsigned long kMessageChannel = 0x01008000;

} // namespace

CArchivePage::CArchivePage(CVarnisArchive& archive, QWidget* parent) : ChildPage(IDD, parent), m_pArchive(&archive)
{
    OnNotify(kRoundTrip, ui::BN_CLICKED, [this] { OnRoundTrip(); });
}

void CArchivePage::DoDataExchange(ui::DataExchange& dx)
{
    dx.Text(kActive, m_nActiveNumber);
    dx.Text(kLocation, m_strLocation);
}

bool CArchivePage::OnInitDialog()
{
    ChildPage::OnInitDialog();
    m_strLocation = m_pArchive->GetArchiveFileName();
    if (CVarnisArchiveFolder* active = m_pArchive->GetActiveArchiveFolder())
        m_nActiveNumber = active->GetNumber();
    else
        EnableItem(kActive, false);
    if (auto* list = Item<ui::ListCtrl>(kMessages)) {
        list->InsertColumn(0, Text(kTextTimeStamp), res::style::LVCFMT_LEFT, 180);
        // 182 is the 180 of the time column plus 2 spare; in a list 100 wide the rest would be
        // -82, so it is held at 0.
        list->InsertColumn(1, Text(kTextMessage), res::style::LVCFMT_LEFT,
                           std::max(0, list->GetClientRect().width() - 182));
    }
    // Round-trip operation needs two sub-archives.
    if (m_pArchive->GetArrayOfArchiveFolders().size() >= 2)
        CheckDlgButton(kRoundTrip, m_pArchive->IsRoundTripArchive() ? 1 : 0);
    else
        EnableItem(kRoundTrip, false);
    FillMessageList();
    // Moves the members to the controls, so it has to follow the assignments above.
    UpdateData(false);
    return true;
}

void CArchivePage::FillMessageList()
{
    auto* list = Item<ui::ListCtrl>(kMessages);
    if (!list)
        return;
    list->DeleteAllItems();
    const GUID null = GetNullGUID();
    const SChannelID id(kMessageChannel);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = CPQUTCTimeStamp::InvalidTS();
    m_pArchive->GetTimeRange(null, id, first, last);
    // Without a valid start there is nothing to query; the list has already been emptied.
    if (first.IsInvalidTS())
        return;
    CVarnisSampleArray samples;
    m_pArchive->GetSamplesForTimeRange(null, id, first, last, samples);
    std::vector<std::string> lines;
    CVarnisSampleVisitor visitor;
    for (long i = 0; i < samples.GetSize(); ++i)
        if (samples[i])
            visitor.VisitAndPrintContent(*samples[i], lines);
    for (const std::string& line : lines) {
        // Only the first tab separates: "10:15\tA\tB" gives "10:15" and "A\tB". A line without a
        // tab goes whole into the message column, with an empty time.
        const size_t tab = line.find('\t');
        const int row = list->InsertItem(list->GetItemCount(),
                                         tab == std::string::npos ? std::string() : line.substr(0, tab));
        list->SetItemText(row, 1, tab == std::string::npos ? line : line.substr(tab + 1));
    }
    list->SetColumnWidth(0, ui::LVSCW_AUTOSIZE_USEHEADER);
    list->SetColumnWidth(1, ui::LVSCW_AUTOSIZE_USEHEADER);
    // Scrolls to the last row; in an empty list the index would be -1.
    if (list->GetItemCount() > 0)
        list->EnsureVisible(list->GetItemCount() - 1, false);
}

void CArchivePage::OnRoundTrip()
{
    UpdateData(true);
    // Saved with the project's next save.
    m_pArchive->SetRoundTripArchive(IsDlgButtonChecked(kRoundTrip) == 1);
}

} // namespace varnisui
