/*
 * Shows the lines in m_arrLines as a one-column list and prints the same lines on kPrint. The list
 * is filled once, so m_arrLines must be set before OnInitDialog runs, while m_strName is read only
 * when printing.
 */
#include "VarnisUi/VarnisStatisticDialog.h"

#include "VarnisUi/PQPrintView.h"
#include "common/UiText.h"

#include "Varnis/PQLocalTimeStamp.h"

#include "platform/ui/ListCtrl.h"

CVarnisStatisticDialog::CVarnisStatisticDialog(QWidget* parent) : ui::Dialog(IDD, parent)
{
    OnCommand(kPrint, [this] { OnPrint(); });
}

ui::ListCtrl* CVarnisStatisticDialog::List() const
{
    return Item<ui::ListCtrl>(kList);
}

bool CVarnisStatisticDialog::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    if (ui::ListCtrl* list = List()) {
        list->InsertColumn(0, varnisui::Text(varnisui::kTextStatistic), res::style::LVCFMT_LEFT,
                           list->GetClientRect().width());
        for (const std::string& line : m_arrLines)
            list->InsertItem(list->GetItemCount(), line);
    }
    return true;
}

void CVarnisStatisticDialog::OnPrint()
{
    // Name and statistic text are joined by one backslash, like a path.
    const std::string title = m_strName + "\\" + varnisui::Text(varnisui::kTextStatistic);
    const std::string date = CPQLocalTimeStamp::GetCurrentLocalTime().Format(varnisui::kTextDateTime);
    CPQPrintView view(title, date, m_arrLines);
    view.Print();
}
