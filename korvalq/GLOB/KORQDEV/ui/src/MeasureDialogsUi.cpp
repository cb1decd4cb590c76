/*
 * Runs the measured values and calibration dialogs as Qt windows around one model each. In
 * CMeasureDlg a timer drives the work: Tick stops it and calls the model, which arms it again.
 * CKalibrateDlg works on request, through its set point fields, its button and OK.
 * QtMeasureDialogs opens either one modally for a device and returns when it has closed.
 */
#include "KorQDev/ui/MeasureDialogsUi.h"

#include "DialogHelp.h"

#include "KorQDev/KorQDev.h"

#include "platform/ui/UiService.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace kordev_ui {

using namespace kordev;

CMeasureDlg::CMeasureDlg(KorDevice* device, QWidget* parent)
    : ui::Dialog(TemplateOf(kMeasureTemplate), parent), controls_(this, false), model_(controls_, *this, device)
{
    OnCommand(kMeasureHelp, [this] { model_.OnHelp(); });
    OnTimer([this](unsigned id) { Tick(id); });
}

bool CMeasureDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    // Every character of this font has the same width, so the figures keep their columns when the
    // values change.
    QFont font("Courier New");
    font.setBold(true);
    for (int id : kMomentaryEdits)
        if (auto* edit = Item<QLineEdit>(id))
            edit->setFont(font);
    if (auto* edit = Item<QLineEdit>(kMeasureTimeEdit))
        edit->setFont(font);
    model_.OnInitDialog();
    return true;
}

void CMeasureDlg::Tick(unsigned id)
{
    // Another timer's tick is ignored, and that timer is not stopped.
    if (id != kMeasureTimer)
        return;
    KillTimer(id); // one shot: the model arms it again after the poll
    ui::WaitCursor wait;
    model_.OnTimer(id);
}

void CMeasureDlg::OnOK()
{
    // The model has no say in the closing here, unlike in CKalibrateDlg: the base class's OnOK
    // follows in any case.
    model_.OnOK();
    ui::Dialog::OnOK();
}

void CMeasureDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1)
        model_.OnHelpInfo(true);
    else
        ui::Dialog::keyPressEvent(e);
}

CKalibrateDlg::CKalibrateDlg(KorDevice* device, QWidget* parent)
    : ui::Dialog(TemplateOf(kKalibrateTemplate), parent), controls_(this, false), model_(controls_, device)
{
    for (int id : {kVoltageSetPoint, kCurrentSetPoint})
        OnNotify(id, ui::EN_KILLFOCUS, [this, id] { model_.OnKillFocus(id); });
    OnCommand(kCalibrateButton, [this] {
        ui::WaitCursor wait;
        model_.OnCalibrate();
    });
    OnCommand(kKalibrateHelp, [this] { model_.OnHelp(); });
}

bool CKalibrateDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    ui::WaitCursor wait;
    model_.OnInitDialog();
    return true;
}

void CKalibrateDlg::OnOK()
{
    // A refusal by the model keeps the dialog open.
    if (model_.OnOK())
        EndDialog(ui::IDOK);
}

void CKalibrateDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1)
        model_.OnHelpInfo(true);
    else
        ui::Dialog::keyPressEvent(e);
}

void QtMeasureDialogs::ShowMeasuredValues(KorDevice& device)
{
    CMeasureDlg dlg(&device);
    dlg.DoModal();
}

void QtMeasureDialogs::Calibrate(KorDevice& device)
{
    CKalibrateDlg dlg(&device);
    dlg.DoModal();
}

} // namespace kordev_ui
