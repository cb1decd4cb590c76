/*
 * Builds the connection dialog's pages as hidden child dialogs and routes control events of the
 * connection and thresholds dialogs to their logic objects. InstallConnectionDialogsUi registers
 * one static host and a factory with the library; the host creates a page, and PageCreated
 * connects it according to its dynamic type. WireConnectionDialogs does the same for the two outer
 * dialogs once they have controls. The handlers capture the logic objects by reference or pointer,
 * so these must live as long as events can arrive.
 */
#include "ConnectionDialogsUi.h"

#include "DialogHelp.h"

#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/config/ModemConnectionDlg.h"
#include "KorQDev/config/PBConnectionDlg.h"
#include "KorQDev/config/ReDirConnectionDlg.h"
#include "KorQDev/config/SerialConnectionDlg.h"
#include "KorQDev/rec/ThresholdsDlg.h"

#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/SpinButtonCtrl.h"

#include <QComboBox>
#include <QLineEdit>

namespace kordev_ui {

namespace {

// Null when the controls are not the Qt implementation, so callers have to check the result.
ui::Dialog* DialogOf(tamro::PageControls& controls)
{
    auto* adapter = dynamic_cast<tamro_ui::DialogPageControls*>(&controls);
    return adapter ? adapter->Dialog() : nullptr;
}

// The pages as hidden child windows of the connection dialog.
class QtConnectionPageHost : public kordev::ConnectionPageHost {
public:
    std::unique_ptr<tamro::PageControls> CreatePage(tamro::PageControls& frame,
                                                    const res::DialogTemplate& tmpl) override
    {
        ui::Dialog* parent = DialogOf(frame);
        if (!parent)
            return nullptr;
        auto page = std::make_unique<ui::Dialog>(tmpl, parent);
        // The unique_ptr still owns the dialog here, so this early return deletes it.
        if (!page->HasTemplate())
            return nullptr;
        // A dialog is a top-level window by default, even with a parent; this flag makes it an
        // ordinary child placed inside the connection dialog.
        page->setWindowFlags(Qt::Widget);
        page->hide();
        // release() ends the unique_ptr's ownership, so the page outlives this function and is
        // reached through the returned controls.
        return std::make_unique<tamro_ui::DialogPageControls>(page.release(), true);
    }
    tamro::CfgRect ItemRect(tamro::PageControls& frame, const res::DialogTemplate&, int id) override
    {
        ui::Dialog* dlg = DialogOf(frame);
        QWidget* w = dlg ? dlg->GetDlgItem(id) : nullptr;
        if (!w)
            return {};
        const QRect g = w->geometry();
        // Right and bottom are exclusive, one more than QRect::right() and bottom() would give: x
        // 10 with width 50 yields 10 and 60. The position is relative to the item's parent widget.
        return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
    }
    void HidePage(tamro::PageControls& page) override
    {
        if (ui::Dialog* dlg = DialogOf(page))
            dlg->hide();
    }
    void PageCreated(kordev::ConnectionPage& page) override
    {
        ui::Dialog* dlg = page.Controls() ? DialogOf(*page.Controls()) : nullptr;
        if (!dlg)
            return;
        // The first matching type wins, and a page of none of the four types is left without
        // handlers.
        if (auto* serial = dynamic_cast<kordev::CSerialConnectionDlg*>(&page)) {
            WireSerialPage(*dlg, *serial);
        } else if (auto* modem = dynamic_cast<kordev::CModemConnectionDlg*>(&page)) {
            dlg->OnCommand(kordev::kConfigureModemButton, [modem] { modem->OnConfigureModem(); });
        } else if (auto* redir = dynamic_cast<kordev::CReDirConnectionDlg*>(&page)) {
            WireRedirPage(*dlg, *redir);
        } else if (dynamic_cast<kordev::CPBConnectionDlg*>(&page)) {
            if (auto* spin = dlg->Item<ui::SpinButtonCtrl>(kordev::kBoardSpin))
                spin->SetRange(kordev::kBoardSpinLow, kordev::kBoardSpinHigh); // the arrows' steps only
        }
    }

private:
    static void WireRedirPage(ui::Dialog& dlg, kordev::CReDirConnectionDlg& page)
    {
        using namespace kordev;
        dlg.OnCommand(kConfigureModemButton, [&page] { page.OnConfigureModem(); });
        dlg.OnCommand(kLoadDeviceListButton, [&page] { page.OnLoadDeviceList(); });
        // The three radios share one call that carries no id, so the page itself has to find out
        // which one is set.
        for (int radio : {kRedirLanRadio, kRedirSerialRadio, kRedirModemRadio})
            dlg.OnCommand(radio, [&page] { page.OnRedirTypChanged(); });
    }
    static void WireSerialPage(ui::Dialog& dlg, kordev::CSerialConnectionDlg& page)
    {
        auto* box = dlg.Item<QComboBox>(kordev::kPortBox);
        // lineEdit() is null for a combo box that is not editable. editingFinished comes on Return
        // as well as on loss of focus, so the page's handler can run while the field keeps the
        // focus.
        if (box && box->lineEdit())
            QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, box,
                             [&page] { page.OnKillFocusPort(); });
    }
};

QtConnectionPageHost g_host;

void WireThresholds(ui::Dialog& dlg, kordev::ThresholdsDlg& logic)
{
    using namespace kordev;
    // r is captured by value, so each row's edit and unit list go on reporting their own index
    // after the loop has ended.
    for (int r = 0; r < kThresholdRows; ++r) {
        dlg.OnNotify(kThresholdEdits[r], ui::EN_KILLFOCUS, [&logic, r] { logic.OnValueKillFocus(r); });
        dlg.OnNotify(kThresholdUnitLists[r], ui::CBN_SELCHANGE, [&logic, r] { logic.OnUnitChange(r); });
    }
    dlg.OnNotify(kHysteresisEdit, ui::EN_KILLFOCUS, [&logic] { logic.OnHysteresisKillFocus(); });
    dlg.OnCommand(kThresholdsHelp, [&logic] { logic.OnHelp(); });
    OnF1(dlg, [&logic] { logic.OnHelpInfo(true); });
}

void WireFrame(ui::Dialog& dlg, CConnectionFrameDlg& logic)
{
    using namespace kordev;
    constexpr int kSpinLow = 1, kSpinHigh = 125; // the arrows' steps only
    if (auto* spin = dlg.Item<ui::SpinButtonCtrl>(kConnAddressSpin))
        spin->SetRange(kSpinLow, kSpinHigh);
    dlg.OnNotify(kConnKindList, ui::CBN_SELCHANGE, [&logic] { logic.OnSelchangeKind(); });
    dlg.OnCommand(kConnHelp, [&logic] { logic.OnHelp(); });
    OnF1(dlg, [&logic] { logic.OnHelpInfo(true); });
}

std::unique_ptr<CThresholdsDialog> MakeThresholds()
{
    return std::make_unique<kordev::ThresholdsDialog>();
}

} // namespace

void InstallConnectionDialogsUi()
{
    kordev::SetConnectionPageHost(&g_host);
    kordev::SetThresholdsDialogFactory(&MakeThresholds);
}

// Undoes the installation in reverse order, so that the library is not left with the address of
// g_host or of the factory.
void RemoveConnectionDialogsUi()
{
    kordev::SetThresholdsDialogFactory(nullptr);
    kordev::SetConnectionPageHost(nullptr);
}

// The result is also false when the dialog is one of the two but has no Qt controls to connect.
bool WireConnectionDialogs(XCfgDlg& dlg)
{
    auto* controls = dlg.Controls() ? DialogOf(*dlg.Controls()) : nullptr;
    if (!controls)
        return false;
    if (auto* thresholds = dynamic_cast<kordev::ThresholdsDlg*>(&dlg)) {
        WireThresholds(*controls, *thresholds);
        return true;
    }
    if (auto* frame = dynamic_cast<CConnectionFrameDlg*>(&dlg)) {
        WireFrame(*controls, *frame);
        return true;
    }
    return false;
}

} // namespace kordev_ui
