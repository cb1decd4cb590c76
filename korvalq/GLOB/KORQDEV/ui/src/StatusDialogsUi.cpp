/*
 * Shows a device's identification and state in modal dialogs and provides a small progress window.
 * Each of the two dialogs joins a source, which supplies the data, with a model that works on the
 * controls. The constructors differ only in the source they choose, from the device or through the
 * redirection commands, and end in the one that takes a ready source. QtStatusDialogs creates the
 * fitting dialog for one call and runs it until it is closed.
 */
#include "KorQDev/ui/StatusDialogsUi.h"

#include "DialogHelp.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/operate/RedirSources.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

namespace kordev_ui {

using namespace kordev;

namespace {

// Button 9 and F1 reach the model.
template <class Model>
void ConnectHelp(ui::Dialog& dlg, Model& model, int helpButton)
{
    dlg.OnCommand(helpButton, [&model] { model.OnHelp(); });
    OnF1(dlg, [&model] { model.OnHelpInfo(true); });
}

} // namespace

CReadIdentificationDlg::CReadIdentificationDlg(KorDevice* device, QWidget* parent)
    : CReadIdentificationDlg(std::make_unique<DeviceIdentificationSource>(device), parent)
{
}

// The dialog owns the source and the model is built on it, so source_ must be initialised before
// model_. C++ follows the order of declaration in the class for this, not the order of this list.
CReadIdentificationDlg::CReadIdentificationDlg(std::unique_ptr<IdentificationSource> source, QWidget* parent)
    : ui::Dialog(TemplateOf(kIdentificationTemplate), parent), source_(std::move(source)), controls_(this, false),
      model_(controls_, *source_)
{
    OnCommand(kIdentReceiveButton, [this] { model_.OnReceiveIdentification(); });
    ConnectHelp(*this, model_, kIdentHelpButton);
}

bool CReadIdentificationDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    model_.OnInitDialog();
    return true;
}

// The device pointer is not used, as the data come through the commands. These are dereferenced
// before the dialog is built and must not be null.
CReadIdentificationRedirDlg::CReadIdentificationRedirDlg(CReDirCommCmdInterface* commands, KorDevice*,
                                                         QWidget* parent)
    : CReadIdentificationDlg(std::make_unique<RedirIdentificationSource>(*commands), parent)
{
}

// Here too the device is ignored and commands must not be null.
CDeviceStateRedirDlg::CDeviceStateRedirDlg(CReDirCommCmdInterface* commands, KorDevice*, QWidget* parent)
    : CDeviceStateDlg(std::make_unique<RedirDeviceStatusSource>(*commands), parent)
{
}

CDeviceStateDlg::CDeviceStateDlg(KorDevice* device, QWidget* parent)
    : CDeviceStateDlg(std::make_unique<DeviceStatusFileSource>(device), parent)
{
}

CDeviceStateDlg::CDeviceStateDlg(std::unique_ptr<DeviceStatusSource> source, QWidget* parent)
    : ui::Dialog(TemplateOf(kDeviceStateTemplate), parent), source_(std::move(source)), controls_(this, false),
      model_(controls_, *source_)
{
    OnCommand(kStateReceiveButton, [this] { model_.OnReceiveStatus(); });
    ConnectHelp(*this, model_, kStateHelpButton);
}

bool CDeviceStateDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    model_.OnInitDialog();
    return true;
}

CProgressIndicator::CProgressIndicator(QWidget* parent) : ui::Dialog(TemplateOf(10136), parent)
{
    constexpr int kBar = 11013;
    OnInitDialog(); // created at once; the template is not visible
    // Null if the template has no such bar; the window is then built without it.
    m_Progress = Item<QProgressBar>(kBar);
    if (m_Progress)
        m_Progress->setValue(0);
    // Has to come before the move, which works out the position from the final size.
    adjustSize();
    // rect() starts at 0,0, so its center is half the window's size. In an available area of 1920
    // by 1040 at the origin, a window of 300 by 100 moves to 959 - 149 = 810 and 519 - 49 = 470.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void QtStatusDialogs::ShowIdentification(KorDevice& device)
{
    CReadIdentificationDlg dlg(&device);
    dlg.DoModal();
}

void QtStatusDialogs::ShowDeviceState(KorDevice& device)
{
    CDeviceStateDlg dlg(&device);
    dlg.DoModal();
}

void QtStatusDialogs::ShowIdentificationRedir(KorDevice& device, CReDirCommCmdInterface& commands)
{
    CReadIdentificationRedirDlg dlg(&commands, &device);
    dlg.DoModal();
}

void QtStatusDialogs::ShowDeviceStateRedir(KorDevice& device, CReDirCommCmdInterface& commands)
{
    CDeviceStateRedirDlg dlg(&commands, &device);
    dlg.DoModal();
}

} // namespace kordev_ui
