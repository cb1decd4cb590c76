#pragma once
// The progress indicator on Qt: dialog 20500, its bar drawn into an image
// of the client area that the dialog shows (so a covered window comes back
// as last drawn).
#include "Tamro32/status/ProgIndicator.h"

#include "platform/ui/Dialog.h"

#include <QImage>
#include <QPointer>

#include <vector>

namespace tamro_ui {

class QtProgWindow : public tamro::ProgWindow {
public:
    QtProgWindow() = default;
    ~QtProgWindow() override;
    QtProgWindow(const QtProgWindow&) = delete;
    QtProgWindow& operator=(const QtProgWindow&) = delete;

    bool Create(ProgIndicator& owner) override;
    void Destroy() override;
    bool IsWindow() const override { return dlg_ != nullptr; }
    void SetCaption(const std::string& caption) override;
    void CenterOnDesktop() override;
    void ShowCancel(bool show) override;
    // `w` is a QWidget*.
    void DisableOwner(tamro::WindowHandle w) override;
    void EnableOwner() override;
    void PumpMessages() override;

    int ClientWidth() const override;
    int ClientHeight() const override;
    void TextExtent(const std::string& text, int& cx, int& cy) override;
    void FillRect(const tamro::ProgRect& r, uint32_t rgb) override;
    void FrameRect(const tamro::ProgRect& r, uint32_t rgb) override;
    void TextOut(int x, int y, const std::string& text, uint32_t rgb,
                 const tamro::ProgRect& clip) override;
    void EndDraw() override;

    ui::Dialog* Dialog() const { return dlg_; }
    // The client area as last drawn.
    const QImage& Canvas() const { return canvas_; }

private:
    class Window;
    QPointer<ui::Dialog> dlg_;
    std::vector<QPointer<ui::Dialog>> gone_; // destroyed, deletion pending
    QPointer<QWidget> owner_;
    QImage canvas_;
};

} // namespace tamro_ui
