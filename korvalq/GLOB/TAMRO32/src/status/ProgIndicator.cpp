/*
 * Shows progress as a percentage bar in a replaceable window, with an in-memory window when no
 * factory is installed. SetCurValue stores the value, redraws when the whole percentage changes
 * and then pumps messages, which is how a press of Cancel can reach OnCancel in the middle of the
 * caller's work. Set the range before reporting values, because SetMinMaxValue also moves the
 * current value to the minimum.
 */
#include "Tamro32/status/ProgIndicator.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/MessageSeam.h"

#include "status/WindowFactory.h"

namespace tamro {

bool MemoryProgWindow::Create(ProgIndicator& owner)
{
    owner_ = &owner;
    return true;
}

void MemoryProgWindow::PumpMessages()
{
    ++pumps;
    if (onPump)
        onPump();
}

void MemoryProgWindow::TextExtent(const std::string& text, int& cx, int& cy)
{
    // Fixed character cells keep text positions predictable: "25%" measures 18 by 13.
    cx = 6 * static_cast<int>(text.size());
    cy = 13;
}

void MemoryProgWindow::PressCancel()
{
    if (owner_)
        owner_->OnCancel();
}

void MemoryProgWindow::ClearRecord()
{
    texts.clear();
    fills.clear();
    draws = 0;
    pumps = 0;
}

namespace {

WindowFactorySlot<ProgWindow, MemoryProgWindow>& Slot()
{
    static WindowFactorySlot<ProgWindow, MemoryProgWindow> slot;
    return slot;
}

} // namespace

void SetProgWindowFactory(ProgWindowFactory factory)
{
    Slot().Set(std::move(factory));
}

std::unique_ptr<ProgWindow> MakeProgWindow()
{
    return Slot().Make();
}

} // namespace tamro

ProgIndicator::ProgIndicator() : window_(tamro::MakeProgWindow()) {}

ProgIndicator::~ProgIndicator()
{
    if (open_)
        CloseProgIndicatorDlg();
}

void ProgIndicator::Open(tamro::WindowHandle disable, int cancelAllowed)
{
    tamro::EnsureStarted();
    cancelAllowed_ = cancelAllowed != 0;
    if (window_->IsWindow())
        window_->Destroy();
    if (window_->Create(*this))
        OnInitDialog();
    disabled_ = disable;
    if (disabled_)
        window_->DisableOwner(disabled_);
    open_ = true;
    cancelled_ = false;
}

void ProgIndicator::OpenProgIndicatorDlg(tamro::WindowHandle disable, int cancelAllowed)
{
    Open(disable, cancelAllowed);
    // The value is unchanged here, so this draws only when it is 0, but it pumps messages in
    // either case.
    SetCurValue(cur_);
}

void ProgIndicator::OpenProgIndicatorDlg(tamro::WindowHandle disable, const std::string& title,
                                         int cancelAllowed)
{
    OpenProgIndicatorDlg(disable, cancelAllowed);
    window_->SetCaption(title);
}

void ProgIndicator::CloseProgIndicatorDlg()
{
    // The owner is enabled before the window goes; otherwise Windows could not activate it and
    // might bring another window forward.
    if (disabled_)
        window_->EnableOwner();
    disabled_ = nullptr;
    open_ = false;
    window_->Destroy();
}

void ProgIndicator::SetMinMaxValue(int32_t minimum, int32_t maximum)
{
    min_ = minimum;
    max_ = maximum;
    cur_ = minimum;
}

// Maps min_..max_ to 0..scale, rounding down. With a range of 0 to 200, value 50 and scale 100
// this is 50 * 100 / 200 = 25. The differences are taken in 64 bits, as max_ - min_ can exceed
// int32_t. An empty or reversed range gives 0, which also avoids a division by zero.
int64_t ProgIndicator::Scaled(int32_t value, int64_t scale) const
{
    if (max_ <= min_)
        return 0;
    return (int64_t{value} - min_) * scale / (int64_t{max_} - min_);
}

void ProgIndicator::SetCurValue(int32_t value)
{
    if (value < min_)
        value = min_;
    if (value > max_)
        value = max_;
    if (value != cur_) {
        const int64_t before = Scaled(cur_, 100);
        const int64_t after = Scaled(value, 100);
        cur_ = value;
        // With a range of 0 to 1000, going from 101 to 109 stays at 10%: the value is kept, but
        // nothing is drawn and no messages are pumped.
        if (before == after)
            return;
        DrawIndicator();
    } else if (cur_ == 0) {
        DrawIndicator();
    }
    window_->PumpMessages();
}

void ProgIndicator::DrawIndicator()
{
    // Nothing after a confirmed Cancel: the window is gone.
    if (!open_ || cancelled_ || !window_->IsWindow())
        return;
    tamro::ProgWindow& w = *window_;
    const int width = w.ClientWidth();
    // The bar takes the second quarter of the client height. At height 40, q is 10, the frame
    // spans 10 to 20 and the fill 11 to 19.
    const int q = w.ClientHeight() / 4;
    const int x = static_cast<int>(Scaled(cur_, width - 1));
    const tamro::ProgRect white{x, q + 1, width - 1, 2 * q - 1};
    const tamro::ProgRect blue{1, q + 1, x, 2 * q - 1};
    w.FillRect(white, tamro::kRgbWhite);
    w.FillRect(blue, tamro::kRgbBlue);
    w.FrameRect({0, q, width, 2 * q}, tamro::kRgbBlack);

    const std::string text = std::to_string(Scaled(cur_, 100)) + "%";
    int cx = 0, cy = 0;
    w.TextExtent(text, cx, cy);
    const int tx = (width - cx) / 2;
    const int ty = (q + 1) + ((2 * q - 1) - (q + 1) - cy) / 2;
    // The same text goes out twice at one position, white with the blue part and black with the
    // white part, so that it stays readable where the bar's edge crosses it.
    w.TextOut(tx, ty, text, tamro::kRgbWhite, blue);
    w.TextOut(tx, ty, text, tamro::kRgbBlack, white);
    w.EndDraw();
}

void ProgIndicator::OnInitDialog()
{
    window_->CenterOnDesktop();
    if (!cancelAllowed_)
        window_->ShowCancel(false);
}

void ProgIndicator::OnCancel()
{
    const int answer = tamro::MessageBox(tamro::LoadString(tamro::kProgCancelQuestion),
                                         tamro::MB_YESNO | tamro::MB_ICONQUESTION);
    // Any answer other than No counts as a confirmed cancel.
    if (answer == tamro::IDNO)
        return;
    // open_ stays set, so CloseProgIndicatorDlg, called directly or by the destructor, still
    // enables the owner.
    cancelled_ = true;
    window_->Destroy();
}
