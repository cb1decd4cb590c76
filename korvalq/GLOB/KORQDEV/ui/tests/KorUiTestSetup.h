#pragma once
// The Qt side of the framework and of the device library for one test, the
// page of a component in a frame of its own, and a user typing into a field.
#include "KorQDev/KorQDev.h"
#include "KorQDev/ui/KorQDevUi.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/ui/DialogPageControls.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <QLineEdit>

#include <utility>

namespace kortest {

class ScopedKorQDevUi {
public:
    ScopedKorQDevUi()
    {
        uitest::App();
        InitTamro32DLL("GR");
        InitKorQDevDLL("GR");
        tamro_ui::InstallQtUi();
        kordev_ui::InstallKorQDevUi();
    }
    ~ScopedKorQDevUi()
    {
        kordev_ui::RemoveKorQDevUi();
        tamro_ui::RemoveQtUi();
    }
    ScopedKorQDevUi(const ScopedKorQDevUi&) = delete;
    ScopedKorQDevUi& operator=(const ScopedKorQDevUi&) = delete;

    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
};

// Opens a frame on the initialised component: the frame and the dialog of
// its page (null when either is missing).
inline std::pair<XCfgFrameDlg*, ui::Dialog*> OpenPage(XCfgManager& manager, TvCfgComp& comp)
{
    comp.Configure("geraet.kqd", 1);
    auto frames = manager.GetOpenFrames();
    XCfgFrameDlg* frame = frames.empty() ? nullptr : frames.back();
    XCfgDlg* page = frame ? frame->GetCurrentPage() : nullptr;
    auto* controls = page ? dynamic_cast<tamro_ui::DialogPageControls*>(page->Controls()) : nullptr;
    return {frame, controls ? controls->Dialog() : nullptr};
}

// Opens a frame on `root` and selects the node of `comp`: the dialog of its
// page (null when there is none).
inline ui::Dialog* ShowNode(XCfgManager& manager, TvCfgComp& root, TvCfgComp& comp)
{
    root.Configure("geraet.kqd", 1);
    auto frames = manager.GetOpenFrames();
    if (frames.empty())
        return nullptr;
    XCfgFrameDlg* frame = frames.back();
    const auto& items = frame->GetTreeItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].node == comp.GetCfgData())
            frame->OnSelChanged(static_cast<int>(i));
    auto* page = comp.GetCfgData()->GetDialog();
    auto* controls = page ? dynamic_cast<tamro_ui::DialogPageControls*>(page->Controls()) : nullptr;
    return controls ? controls->Dialog() : nullptr;
}

// The user types into an edit and leaves it.
inline bool Enter(ui::Dialog& dlg, int id, const char* text)
{
    QLineEdit* edit = dlg.Item<QLineEdit>(id);
    if (!edit)
        return false;
    edit->setText(text);
    emit edit->editingFinished();
    return true;
}

} // namespace kortest
