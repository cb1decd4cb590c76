/*
 * Asks the user for the time range and the target file of an export, each in its own modal dialog.
 * Both functions write to their arguments only after confirmation, so a cancel leaves the caller's
 * values as they were.
 */
#include "data/ExportChoosers.h"

#include "common/UiText.h"

#include "VarnisUi/TimeRangeDialog.h"

#include "Varnis/PQUTCTimeStamp.h"

#include "platform/ui/UiService.h"

#include <QFileDialog>

namespace varnisui {

namespace {

constexpr unsigned kTextFilter = 105, kTextExtension = 106;

} // namespace

bool ChooseExportRange(CPQUTCTimeStamp& from, CPQUTCTimeStamp& to)
{
    CTimeRangeDialog dlg;
    dlg.m_EarliestTime = from;
    dlg.m_LatestTime = to;
    if (dlg.DoModal() != ui::IDOK)
        return false;
    // The dialog's choice is in local time and is converted back here.
    from = LocalToUTC(dlg.m_From);
    to = LocalToUTC(dlg.m_To);
    return true;
}

bool ChooseExportFile(std::string& path)
{
    // "Archiv (*.PQArch) |*.PQArch||": the text before the first "|".
    std::string filter = Text(kTextFilter);
    filter = filter.substr(0, filter.find('|'));
    // Drops the blank left before the bar, giving "Archiv (*.PQArch)"; Qt takes the pattern from
    // the parentheses.
    while (!filter.empty() && filter.back() == ' ')
        filter.pop_back();
    QFileDialog dlg(nullptr);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QString::fromStdString(Text(kTextExtension)));
    dlg.setNameFilter(QString::fromStdString(filter));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    path = dlg.selectedFiles().front().toStdString();
    return true;
}

} // namespace varnisui
