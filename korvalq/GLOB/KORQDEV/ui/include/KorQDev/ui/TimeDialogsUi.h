#pragma once
// The three time dialogs on Qt widgets: send time (10130), start a recording
// at a time (10134), record in an interval (10139). Their logic sits in
// KorQDev/operate/TimeDialogs.h; these windows forward the controls' events.
#include "KorQDev/command/TimeAsk.h"
#include "KorQDev/operate/TimeDialogs.h"

#include "Tamro32/ui/DialogPageControls.h"

#include "platform/ui/Dialog.h"

namespace kordev_ui {

class CSendTimeDlg : public ui::Dialog {
public:
    explicit CSendTimeDlg(QWidget* parent = nullptr);
    // DoModal: 11119 (PC time), 11120 (entered time) or IDCANCEL.
    COleDateTime GetTime() const { return model_.GetTime(); }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    tamro_ui::DialogPageControls controls_;
    kordev::SendTimeDlgModel model_;
};

class CStartTimeDlg : public ui::Dialog {
public:
    explicit CStartTimeDlg(QWidget* parent = nullptr);
    void GetTime(COleDateTime& start) const { start = model_.GetTime(); }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    tamro_ui::DialogPageControls controls_;
    kordev::StartTimeDlgModel model_;
};

class CStartEndTimeDlg : public ui::Dialog {
public:
    explicit CStartEndTimeDlg(QWidget* parent = nullptr);
    void GetTimes(COleDateTime& start, COleDateTime& end) const { model_.GetTimes(start, end); }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    tamro_ui::DialogPageControls controls_;
    kordev::StartEndTimeDlgModel model_;
};

// The time commands' questions answered by these dialogs (null parent).
class QtTimeAsk final : public kordev::TimeAsk {
public:
    kordev::SendTimeAnswer AskSendTime() override;
    std::optional<kordev::LocalTimeFields> AskStartTime() override;
    std::optional<std::pair<kordev::LocalTimeFields, kordev::LocalTimeFields>> AskStartEndTime() override;
};

} // namespace kordev_ui
