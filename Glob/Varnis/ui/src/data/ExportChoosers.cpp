#include "data/ExportChoosers.h"

#include "common/UiText.h"

#include "Varnis/OleDateTime.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQUTCTimeStamp.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>

namespace varnisui {

namespace {

constexpr unsigned kTextPickerFormat = 91, kTextFilter = 105, kTextExtension = 106, kTextFrom = 79,
                   kTextUntil = 80;

QDateTime LocalOf(const CPQUTCTimeStamp& utc)
{
    const CPQUTCTimeStamp time = utc.IsInvalidTS() ? CPQUTCTimeStamp::GetCurrentUTCTime() : utc;
    const COleDateTime local = time.ToLocalTime().ToOleDateTime();
    return QDateTime(QDate(local.GetYear(), local.GetMonth(), local.GetDay()),
                     QTime(local.GetHour(), local.GetMinute(), local.GetSecond()));
}

CPQUTCTimeStamp UtcOf(const QDateTime& local)
{
    const COleDateTime time(local.date().year(), local.date().month(), local.date().day(), local.time().hour(),
                            local.time().minute(), local.time().second());
    return CPQLocalTimeStamp(time).ToUTCTime();
}

QDateTimeEdit* Picker(QWidget* parent, const CPQUTCTimeStamp& time)
{
    auto* edit = new QDateTimeEdit(LocalOf(time), parent);
    edit->setDisplayFormat(QString::fromStdString(Text(kTextPickerFormat)));
    return edit;
}

} // namespace

bool ChooseExportRange(CPQUTCTimeStamp& from, CPQUTCTimeStamp& to)
{
    QDialog dlg;
    auto* start = Picker(&dlg, from);
    auto* end = Picker(&dlg, to);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* form = new QFormLayout(&dlg);
    form->addRow(QString::fromStdString(Text(kTextFrom)), start);
    form->addRow(QString::fromStdString(Text(kTextUntil)), end);
    form->addRow(buttons);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    from = UtcOf(start->dateTime());
    to = UtcOf(end->dateTime());
    return true;
}

bool ChooseExportFile(std::string& path)
{
    // "Archiv (*.PQArch) |*.PQArch||": the text before the first "|".
    std::string filter = Text(kTextFilter);
    filter = filter.substr(0, filter.find('|'));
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
