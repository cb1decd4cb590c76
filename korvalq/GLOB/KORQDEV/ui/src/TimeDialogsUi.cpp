/*
 * Asks the user for a time to send, for a start time, or for a start and an end time. Each dialog
 * reports the loss of focus of its edits to a model and consults that model again on OK. QtTimeAsk
 * runs the dialog modally, reads the times from it while the object still exists and returns them
 * as plain date and time parts. A dialog that is cancelled gives an empty answer.
 */
#include "KorQDev/ui/TimeDialogsUi.h"

#include "DialogHelp.h"

#include "KorQDev/KorQDev.h"

#include "platform/ui/UiService.h"

#include <QLineEdit>

namespace kordev_ui {

using namespace kordev;

namespace {

// The edits' focus loss and the help button reach the model.
template <class Model>
void ConnectFields(ui::Dialog& dlg, Model& model, std::initializer_list<TimeFieldIds> groups)
{
    // Each group holds the edits of one time; a dialog with two times passes two groups, and the
    // id tells the model which edit was left.
    for (const TimeFieldIds& ids : groups)
        for (int id : ids.All())
            dlg.OnNotify(id, ui::EN_KILLFOCUS, [&model, id] { model.OnKillFocus(id); });
    dlg.OnCommand(kTimeHelpButton, [&model] { model.OnHelp(); });
}

} // namespace

CSendTimeDlg::CSendTimeDlg(QWidget* parent)
    : ui::Dialog(TemplateOf(kSendTimeTemplate), parent), controls_(this, false), model_(controls_)
{
    ConnectFields(*this, model_, {kSendTimeFields});
    // The model's return value becomes the dialog's result, which AskSendTime compares with the
    // ids of the two send buttons.
    OnCommand(kSendPcTime, [this] { EndDialog(model_.OnSendPcTime()); });
    OnCommand(kSendManualTime, [this] { EndDialog(model_.OnSendManualTime()); });
    OnTimer([this](unsigned id) { model_.OnTimer(id); });
}

bool CSendTimeDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    SetTimer(kSendTimeTimer, kSendTimeTickMs);
    model_.OnInitDialog();
    return true;
}

void CSendTimeDlg::OnOK()
{
    // After a refusal the timer keeps running, so the open dialog goes on as before.
    if (!model_.OnOK())
        return;
    KillTimer(kSendTimeTimer);
    EndDialog(ui::IDOK);
}

CStartTimeDlg::CStartTimeDlg(QWidget* parent)
    : ui::Dialog(TemplateOf(kStartTimeTemplate), parent), controls_(this, false), model_(controls_)
{
    ConnectFields(*this, model_, {kStartFields});
}

bool CStartTimeDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    model_.OnInitDialog();
    return true;
}

void CStartTimeDlg::OnOK()
{
    // This dialog closes whatever the model makes of the input, unlike the other two, which can
    // stay open.
    model_.OnOK();
    EndDialog(ui::IDOK);
}

CStartEndTimeDlg::CStartEndTimeDlg(QWidget* parent)
    : ui::Dialog(TemplateOf(kStartEndTimeTemplate), parent), controls_(this, false), model_(controls_)
{
    ConnectFields(*this, model_, {kStartFields, kEndFields});
}

bool CStartEndTimeDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    model_.OnInitDialog();
    return true;
}

void CStartEndTimeDlg::OnOK()
{
    // Zero means the times were accepted. Any other value is the id of an edit: the dialog stays
    // open and the text of that edit is selected.
    const int field = model_.OnOK();
    if (field == 0) {
        EndDialog(ui::IDOK);
        return;
    }
    if (auto* edit = Item<QLineEdit>(field))
        edit->selectAll();
}

namespace {

// Takes the parts over as they are, without a time zone conversion.
LocalTimeFields Fields(const COleDateTime& t)
{
    return {t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()};
}

} // namespace

SendTimeAnswer QtTimeAsk::AskSendTime()
{
    CSendTimeDlg dlg;
    const int result = dlg.DoModal();
    // Any result but the two send buttons, closing the dialog included, counts as no answer.
    if (result != kSendPcTime && result != kSendManualTime)
        return {};
    // The cast relies on SendTimeChoice using the button ids as its values.
    return {static_cast<SendTimeChoice>(result), Fields(dlg.GetTime())};
}

std::optional<LocalTimeFields> QtTimeAsk::AskStartTime()
{
    CStartTimeDlg dlg;
    if (dlg.DoModal() != ui::IDOK)
        return std::nullopt;
    COleDateTime start;
    dlg.GetTime(start);
    return Fields(start);
}

std::optional<std::pair<LocalTimeFields, LocalTimeFields>> QtTimeAsk::AskStartEndTime()
{
    CStartEndTimeDlg dlg;
    if (dlg.DoModal() != ui::IDOK)
        return std::nullopt;
    COleDateTime start, end;
    dlg.GetTimes(start, end);
    // The first of the pair is the start, the second the end.
    return std::make_pair(Fields(start), Fields(end));
}

} // namespace kordev_ui
