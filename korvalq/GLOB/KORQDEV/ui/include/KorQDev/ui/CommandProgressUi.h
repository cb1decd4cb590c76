#pragma once
// The device commands' progress windows on the utility library's progress
// window: over the main window, centred (no stored position), a smooth bar,
// modal while they exist, the command's title and text, Cancel labelled
// 18993.
#include "KorQDev/command/CommandProgress.h"

#include "Util/ProgressWnd.h"

#include <memory>

namespace kordev_ui {

class QtCommandProgress final : public kordev::TransferProgress {
public:
    static constexpr unsigned kCancelCaption = 18993;
    // The ids are string ids of the device library; `cancelCaptionId` 0:
    // no Cancel button.
    QtCommandProgress(unsigned titleId, unsigned textId, unsigned cancelCaptionId = kCancelCaption);

    void SetRange(int lower, int upper) override { m_Wnd.SetRange(lower, upper); }
    void SetPos(int pos) override { m_Wnd.SetPos(pos); }
    bool IsCanceled() const override { return m_Wnd.IsCanceled(); }
    const CProgressWnd& Window() const { return m_Wnd; }

private:
    CProgressWnd m_Wnd;
};

class QtCommandProgressMaker final : public kordev::CommandProgressMaker {
public:
    std::unique_ptr<kordev::TransferProgress> Make(unsigned titleId, unsigned textId) override;
    std::unique_ptr<kordev::TransferProgress> MakeWithoutCancel(unsigned titleId, unsigned textId) override;
};

} // namespace kordev_ui
