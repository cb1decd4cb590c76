/*
 * Shows the firmware and device address dialogs on Qt and leaves their rules to a model in each.
 * The constructors bind the controls to the model, OnInitDialog runs the base class's part before
 * the model's, and the send buttons call the model under a wait cursor.
 * InstallFirmwareAddressDialogs registers hooks that run each dialog modally for a given device,
 * and RemoveFirmwareAddressDialogs clears them.
 */
#include "KorQDev/ui/FirmwareAddressDialogsUi.h"

#include "DialogHelp.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/device/KorDevice.h"

#include "Util/ProgressWnd.h"
#include "platform/ui/FileFilter.h"
#include "platform/ui/SpinButtonCtrl.h"
#include "platform/ui/UiService.h"

#include <QFileDialog>

namespace kordev_ui {

using namespace kordev;

namespace {

// Help from the button and from F1.
template <class Model>
void ConnectHelp(ui::Dialog& dlg, Model& model)
{
    dlg.OnCommand(kOperateHelpButton, [&model] { model.OnHelp(); });
    OnF1(dlg, [&model] { model.OnHelp(); });
}

// The firmware's progress window: over the main window, smooth, no Cancel.
class FirmwareProgress final : public TransferProgress {
public:
    FirmwareProgress() : wnd_(nullptr, LoadString(kFirmwareProgressTitle).c_str(), true, true, 1, 0)
    {
        wnd_.GoModal("Progress", false);
        wnd_.SetText("%s", LoadString(kFirmwareProgressText).c_str());
    }
    void SetRange(int lower, int upper) override { wnd_.SetRange(lower, upper); }
    void SetPos(int pos) override { wnd_.SetPos(pos); }
    bool IsCanceled() const override { return wnd_.IsCanceled(); }

private:
    CProgressWnd wnd_;
};

} // namespace

std::optional<std::string> ChooseFirmwareFile()
{
    QFileDialog dlg(nullptr);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(ui::NameFilters(LoadString(kFirmwareFilters)));
    // The second test guards front() below, which must not be called on an empty list.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    // toStdString gives UTF-8 whatever the system's code page, so the path has to be read as such
    // further on.
    return dlg.selectedFiles().front().toStdString();
}

// ---- CSendFirmwareDlg

CSendFirmwareDlg::CSendFirmwareDlg(KorDevice* device, QWidget* parent)
    : ui::Dialog(TemplateOf(kFirmwareTemplate), parent), controls_(this, false), model_(controls_, device),
      chooser_(&ChooseFirmwareFile)
{
    // The model gets a factory and not a window, because FirmwareProgress goes modal in its
    // constructor: nothing appears until the model asks for it.
    model_.SetProgressFactory([] { return std::make_unique<FirmwareProgress>(); });
    OnNotify(kFirmwareNameEdit, ui::EN_KILLFOCUS, [this] { model_.OnKillFocusName(); });
    OnCommand(kChooseFirmwareButton, [this] { OnChoose(); });
    OnCommand(kSendFirmwareButton, [this] { OnSend(); });
    ConnectHelp(*this, model_);
}

bool CSendFirmwareDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    model_.OnInitDialog();
    return true;
}

void CSendFirmwareDlg::OnChoose()
{
    // An empty chooser_ counts as a cancelled choice; in both cases the model is not called.
    if (const std::optional<std::string> path = chooser_ ? chooser_() : std::nullopt)
        model_.OnFileChosen(*path);
}

void CSendFirmwareDlg::OnSend()
{
    // Lives until the method returns and so covers the whole call below.
    ui::WaitCursor wait;
    model_.OnSendFirmware();
}

// ---- CProfiBusAdrDlg

CProfiBusAdrDlg::CProfiBusAdrDlg(KorDevice* device, QWidget* parent)
    : ui::Dialog(TemplateOf(kAddressTemplate), parent), controls_(this, false), model_(controls_, device)
{
    OnCommand(kSendAddressButton, [this] {
        ui::WaitCursor wait;
        model_.OnSendAddress();
    });
    ConnectHelp(*this, model_);
}

bool CProfiBusAdrDlg::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    if (auto* spin = Item<ui::SpinButtonCtrl>(kAddressSpin))
        spin->SetRange(kMinDeviceAddress, kMaxDeviceAddress);
    model_.OnInitDialog();
    return true;
}

void CProfiBusAdrDlg::OnOK()
{
    // If the model refuses, the dialog stays open for another attempt.
    if (model_.OnOK())
        EndDialog(ui::IDOK);
}

// ---- installed as the device's dialogs

void InstallFirmwareAddressDialogs()
{
    // The dialog is local to the hook and DoModal returns only after it has closed, so the device
    // need not outlive the call on the dialog's account.
    SetSendFirmwareHook([](KorDevice& device) {
        CSendFirmwareDlg dlg(&device);
        dlg.DoModal();
    });
    SetAddressDialogHook([](KorDevice& device) {
        CProfiBusAdrDlg dlg(&device);
        dlg.DoModal();
    });
}

void RemoveFirmwareAddressDialogs()
{
    SetAddressDialogHook(nullptr);
    SetSendFirmwareHook(nullptr);
}

} // namespace kordev_ui
