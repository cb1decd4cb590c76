#pragma once
// A modeless progress dialog (template 20500) with a self-drawn bar and
// percentage, driven step by step by a long operation on the user-interface
// thread. While open it keeps one given window disabled; each visible step
// lets the thread's pending events through, so its Cancel button (which
// asks first) works while the caller computes.
#include "Tamro32/status/StatusWindow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProgIndicator;

namespace tamro {

inline constexpr unsigned kProgTemplate = 20500, kProgCancelQuestion = 20001;
inline constexpr uint32_t kRgbBlack = 0x000000, kRgbWhite = 0xFFFFFF, kRgbBlue = 0x0000FF;

struct ProgRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ProgRect&) const = default;
};

// The window side: the Qt dialog in ui/, MemoryProgWindow for tests and
// processes without a user interface.
class ProgWindow {
public:
    virtual ~ProgWindow() = default;
    // Makes the window from dialog 20500 without a parent, shown at once;
    // its Cancel button (2) calls owner.OnCancel. False when it cannot be made.
    virtual bool Create(ProgIndicator& owner) = 0;
    // Destroys the window (also from inside its own Cancel handler).
    virtual void Destroy() = 0;
    virtual bool IsWindow() const = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Moves the window to the middle of the desktop, size unchanged.
    virtual void CenterOnDesktop() = 0;
    virtual void ShowCancel(bool show) = 0;
    // Disables `w` (kept until EnableOwner) or enables the one kept.
    virtual void DisableOwner(WindowHandle w) = 0;
    virtual void EnableOwner() = 0;
    // Lets the thread's pending events through.
    virtual void PumpMessages() = 0;

    // Drawing into the client area, in pixels; EndDraw puts it on screen.
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    virtual void TextExtent(const std::string& text, int& cx, int& cy) = 0;
    virtual void FillRect(const ProgRect& r, uint32_t rgb) = 0;
    virtual void FrameRect(const ProgRect& r, uint32_t rgb) = 0;
    // Text with a transparent background, clipped to `clip`.
    virtual void TextOut(int x, int y, const std::string& text, uint32_t rgb, const ProgRect& clip) = 0;
    virtual void EndDraw() = 0;
};

// A progress window in memory, recording what is drawn (a fixed client
// area; every character 6 pixels wide, 13 high).
class MemoryProgWindow : public ProgWindow {
public:
    struct Text {
        int x, y;
        std::string text;
        uint32_t rgb;
        ProgRect clip;
    };
    struct Fill {
        ProgRect rect;
        uint32_t rgb;
        bool frame;
    };

    bool Create(ProgIndicator& owner) override;
    void Destroy() override { owner_ = nullptr; }
    bool IsWindow() const override { return owner_ != nullptr; }
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    void CenterOnDesktop() override { centred_ = true; }
    void ShowCancel(bool show) override { cancelShown_ = show; }
    void DisableOwner(WindowHandle w) override { disabled_ = w; }
    void EnableOwner() override { disabled_ = nullptr; }
    void PumpMessages() override;

    int ClientWidth() const override { return width_; }
    int ClientHeight() const override { return height_; }
    void TextExtent(const std::string& text, int& cx, int& cy) override;
    void FillRect(const ProgRect& r, uint32_t rgb) override { fills.push_back({r, rgb, false}); }
    void FrameRect(const ProgRect& r, uint32_t rgb) override { fills.push_back({r, rgb, true}); }
    void TextOut(int x, int y, const std::string& text, uint32_t rgb, const ProgRect& clip) override
    {
        texts.push_back({x, y, text, rgb, clip});
    }
    void EndDraw() override { ++draws; }

    // The user presses Cancel.
    void PressCancel();
    // Runs at each pump (the user acting while the caller works).
    std::function<void()> onPump;

    std::vector<Text> texts;
    std::vector<Fill> fills;
    int draws = 0;
    int pumps = 0;
    const std::string& Caption() const { return caption_; }
    bool Centred() const { return centred_; }
    bool CancelShown() const { return cancelShown_; }
    WindowHandle Disabled() const { return disabled_; }
    void ClearRecord();

private:
    ProgIndicator* owner_ = nullptr;
    int width_ = 282, height_ = 88;
    std::string caption_;
    bool centred_ = false;
    bool cancelShown_ = true;
    WindowHandle disabled_ = nullptr;
};

using ProgWindowFactory = std::function<std::unique_ptr<ProgWindow>()>;
void SetProgWindowFactory(ProgWindowFactory factory);
std::unique_ptr<ProgWindow> MakeProgWindow();

} // namespace tamro

class ProgIndicator {
public:
    ProgIndicator();
    virtual ~ProgIndicator();
    ProgIndicator(const ProgIndicator&) = delete;
    ProgIndicator& operator=(const ProgIndicator&) = delete;

    // Shows the dialog, disables `disable` (when given) until
    // CloseProgIndicatorDlg and draws the current value.
    void OpenProgIndicatorDlg(tamro::WindowHandle disable, int cancelAllowed);
    void OpenProgIndicatorDlg(tamro::WindowHandle disable, const std::string& title, int cancelAllowed);
    // Enables the disabled window again and destroys the dialog.
    void CloseProgIndicatorDlg();
    // Stores the range and puts the value at its minimum; draws nothing.
    void SetMinMaxValue(int32_t minimum, int32_t maximum);
    // Moves to the value (clamped into the range), draws when the
    // percentage changes, then lets pending events through.
    void SetCurValue(int32_t value);
    int WasCanceled() const { return cancelled_ ? 1 : 0; }

    int32_t Minimum() const { return min_; }
    int32_t Maximum() const { return max_; }
    int32_t CurValue() const { return cur_; }
    bool IsOpen() const { return open_; }
    tamro::WindowHandle DisabledWindow() const { return disabled_; }
    tamro::ProgWindow& Window() { return *window_; }

    // The window's hooks: its set-up after creation and its Cancel button.
    virtual void OnInitDialog();
    virtual void OnCancel();

protected:
    void DrawIndicator();

private:
    // (value - minimum) * scale / (maximum - minimum) in 64 bits; 0 when
    // the range is empty or inverted.
    int64_t Scaled(int32_t value, int64_t scale) const;
    void Open(tamro::WindowHandle disable, int cancelAllowed);

    int32_t min_ = 0;
    int32_t max_ = 1;
    int32_t cur_ = 0;
    bool open_ = false;
    bool cancelled_ = false;
    tamro::WindowHandle disabled_ = nullptr;
    bool cancelAllowed_ = true;
    std::unique_ptr<tamro::ProgWindow> window_;
};
