#pragma once
// A modeless progress window with a text of several lines, a progress bar
// and a Cancel button, for long operations on the user-interface thread.
// The operations that move the bar pump the pending events, so the window
// repaints and Cancel (or Escape) works without a second thread. GoModal
// disables the application's main window until the window is destroyed.
#include <memory>
#include <string>

class QLabel;
class QWidget;

#define ZEL_PROGRESS_PRINTF(f, a) __attribute__((format(printf, f, a)))

class CProgressWnd {
public:
    // Control ids of the window's parts.
    static constexpr int kCancelId = 10, kTextId = 11, kBarId = 12;

    // No window until Create or GoModal.
    CProgressWnd();
    // `cancelCaptionId` 0: no Cancel button; else its caption from the string
    // resources and `cancelEnabled` says whether it is enabled (shown when > 0).
    CProgressWnd(QWidget* parent, const char* title, bool smooth, bool keepPosition = true,
                 int cancelEnabled = 1, unsigned cancelCaptionId = 0);
    virtual ~CProgressWnd();
    CProgressWnd(const CProgressWnd&) = delete;
    CProgressWnd& operator=(const CProgressWnd&) = delete;

    // Null parent: the application's main window. False when it fails.
    bool Create(QWidget* parent, const char* title, bool smooth = false);
    bool GoModal(const char* title = "Progress", bool smooth = false);
    void SetWindowSize(int lines, int width = 390);
    void SetRange(int lower, int upper, int step = 1);
    // The previous position of the bar.
    int SetPos(int pos);
    int OffsetPos(int offset);
    int StepIt();
    int SetStep(int step);
    // At most 511 bytes of formatted text are shown.
    void SetText(const char* fmt, ...) ZEL_PROGRESS_PRINTF(2, 3);
    void Clear();
    void Show();
    void Hide();
    bool IsCanceled() const { return cancelled_; }
    QLabel* GetTextWndHandle() const;
    // The window, or null while none exists.
    QWidget* Window() const;
    void PeekAndPump(bool cancelOnEscape = true);
    virtual bool DestroyWindow();

protected:
    void OnCancel();
    void GetPreviousSettings();
    void SaveCurrentSettings();

private:
    class Frame;
    friend class Frame;
    static int Percent(int pos, int lower, int upper);

    std::unique_ptr<Frame> wnd_;
    bool cancelled_ = false;
    int cancelEnabled_ = 1;
    bool modal_ = false;
    bool keepPosition_ = true;
    int pos_ = 0;
    int percent_ = 0;
    int step_ = 1;
    int upper_ = 100;
    int lower_ = 0;
    int lines_ = 4;
    std::string title_ = "Progress";
    std::string cancelCaption_ = " Cancel ";
};
