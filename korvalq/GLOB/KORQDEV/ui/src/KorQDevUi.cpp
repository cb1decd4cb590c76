/*
 * Plugs the Qt user interface into the device library and takes it out again. InstallKorQDevUi
 * registers the function Wire and the static dialog objects below, along with the dialogs of the
 * neighbouring modules. When the library reports a started page, Wire finds the Qt dialog behind
 * it and connects the controls according to the page's dynamic type. The handlers refer to the
 * page, which must therefore live as long as its dialog can send events.
 */
#include "KorQDev/ui/KorQDevUi.h"

#include "CommonPageUi.h"
#include "ConnectionDialogsUi.h"
#include "RecordingPagesUi.h"

#include "KorQDev/ui/MeasureDialogsUi.h"
#include "KorQDev/ui/FirmwareAddressDialogsUi.h"
#include "KorQDev/ui/CommandProgressUi.h"
#include "KorQDev/ui/StatusDialogsUi.h"
#include "KorQDev/ui/TimeDialogsUi.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/binout/KorBinOutDlg.h"
#include "KorQDev/conn/KorDevConnectionDlg.h"
#include "KorQDev/common/KorCommonDlg.h"

#include "Comm/TAPIApp.h"
#include "Comm/ui/ModemSettingsDialog.h"
#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/Dialog.h"

namespace kordev_ui {

namespace {

void WirePrConPage(ui::Dialog& dlg, KorCfPrConDlg& page)
{
    using namespace kordev;
    // The captured id tells the page which of the five edits was left.
    for (int id : {kNominalEdit, kVoltPrimEdit, kVoltSecEdit, kCurrPrimEdit, kCurrSecEdit})
        dlg.OnNotify(id, ui::EN_KILLFOCUS, [&page, id] { page.OnKillFocus(id); });
    dlg.OnNotify(kNetTypeList, ui::CBN_SELCHANGE, [&page] { page.OnNetTypeSelChange(); });
    dlg.OnCommand(kVoltageCheck, [&page] { page.OnVoltageCheck(); });
    dlg.OnCommand(kNoCurrentConvRadio, [&page] { page.OnCurrentOption(0); });
    dlg.OnCommand(kCurrentConvRadio, [&page] { page.OnCurrentOption(1); });
}

void WireBinOutPage(ui::Dialog& dlg, KorBinOutDlg& page)
{
    using namespace kordev;
    dlg.OnNotify(kBinOutValueEdit, ui::EN_KILLFOCUS, [&page] { page.OnValueKillFocus(); });
    dlg.OnNotify(kBinOutModeList, ui::CBN_SELCHANGE, [&page] { page.OnModeSelChange(); });
}

void WireDevConnectionDlg(ui::Dialog& dlg, KorDevConnectionDlg& page)
{
    using namespace kordev;
    // Both radios lead to the same call without an id, so the page has to look up which one is
    // set.
    for (int id : {kDevConnModemRadio, kDevConnDirectRadio})
        dlg.OnCommand(id, [&page] { page.OnConnectionKind(); });
    dlg.OnCommand(kDevConnHelp, [&page] { page.OnHelp(); });
}

void Wire(XCfgDlg& page)
{
    // True means the page was the connection or thresholds dialog and is already connected; on
    // false the other types are tried.
    if (WireConnectionDialogs(page))
        return;
    // dynamic_cast turns a null pointer into null, so a page without controls also ends at the
    // test below.
    auto* controls = dynamic_cast<tamro_ui::DialogPageControls*>(page.Controls());
    if (!controls || !controls->Dialog())
        return;
    if (auto* net = dynamic_cast<KorCfPrConDlg*>(&page))
        WirePrConPage(*controls->Dialog(), *net);
    // Needs no cast here, since it tests the type itself and does nothing for a page that is not a
    // recording page.
    WireRecordingPage(*controls->Dialog(), page);
    if (auto* binOut = dynamic_cast<KorBinOutDlg*>(&page))
        WireBinOutPage(*controls->Dialog(), *binOut);
    if (auto* conn = dynamic_cast<KorDevConnectionDlg*>(&page))
        WireDevConnectionDlg(*controls->Dialog(), *conn);
    if (auto* common = dynamic_cast<KorCommonDlg*>(&page))
        WireCommonPage(*controls->Dialog(), *common);
}

// The library is given the plain addresses of these objects, so they have static storage and
// outlast the calls that use them.
QtTimeAsk g_timeAsk;
QtMeasureDialogs g_measureDialogs;
QtCommandProgressMaker g_progressMaker;
QtStatusDialogs g_statusDialogs;

} // namespace

void InstallKorQDevUi()
{
    kordev::SetPageStartedHook(&Wire);
    kordev::SetTimeAsk(&g_timeAsk);
    kordev::SetMeasureDialogs(&g_measureDialogs);
    kordev::SetCommandProgressMaker(&g_progressMaker);
    kordev::SetStatusDialogs(&g_statusDialogs);
    InstallConnectionDialogsUi();
    InstallFirmwareAddressDialogs();
    comm_ui::InstallModemSettingsDialog();
}

void RemoveKorQDevUi()
{
    // The modem settings dialog was installed last and is taken out first; the page hook and the
    // dialog objects follow once the two groups with their own remove functions are gone.
    CTAPIApp::SetSettingsDialog(nullptr);
    RemoveFirmwareAddressDialogs();
    RemoveConnectionDialogsUi();
    kordev::SetPageStartedHook(nullptr);
    kordev::SetTimeAsk(nullptr);
    kordev::SetMeasureDialogs(nullptr);
    kordev::SetCommandProgressMaker(nullptr);
    kordev::SetStatusDialogs(nullptr);
}

} // namespace kordev_ui
