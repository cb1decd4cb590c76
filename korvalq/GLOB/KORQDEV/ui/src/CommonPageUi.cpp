/*
 * Lets the common settings page read and set its date-time pickers through Qt and passes the
 * controls' events back to it. WireCommonPage hands the page an adapter that looks each picker up
 * by id at every call, then connects the pickers' loss of focus and the three recording radios to
 * page methods. The handlers hold a reference to the page, so it must outlive their last call.
 */
#include "CommonPageUi.h"

#include "KorQDev/common/KorCommonDlg.h"

#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/Dialog.h"

#include <QPointer>

#include <memory>

namespace kordev_ui {

namespace {

// The dialog's pickers as local date-times; a picker that is gone reads as
// the zero date and takes nothing.
class QtDateTimePickers : public kordev::DateTimePickers {
public:
    explicit QtDateTimePickers(ui::Dialog& dlg) : dlg_(&dlg) {}

    COleDateTime Get(int id) const override
    {
        const auto* p = Picker(id);
        if (!p)
            return {};
        const ui::SystemTime t = p->GetTime();
        return {t.year, t.month, t.day, t.hour, t.minute, t.second};
    }
    void Set(int id, const COleDateTime& time) override
    {
        if (auto* p = Picker(id))
            p->SetTime(ui::SystemTime{time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(),
                                      time.GetMinute(), time.GetSecond()});
    }
    void SetFormat(int id, const std::string& format) override
    {
        if (auto* p = Picker(id))
            p->SetFormat(format);
    }

private:
    ui::DateTimeCtrl* Picker(int id) const { return dlg_ ? dlg_->Item<ui::DateTimeCtrl>(id) : nullptr; }

    // Turns null by itself when the dialog is destroyed, so the page may keep this adapter longer
    // than the dialog; Picker then finds nothing.
    QPointer<ui::Dialog> dlg_;
};

} // namespace

void WireCommonPage(ui::Dialog& dlg, KorCommonDlg& page)
{
    using namespace kordev;
    page.SetPickers(std::make_unique<QtDateTimePickers>(dlg));
    for (int id : {kStartPicker, kEndPicker})
        dlg.OnNotify(id, ui::NM_KILLFOCUS, [&page, id] { page.OnPickerKillFocus(id); });
    // "sofort", "ab ..", "von... bis".
    for (int option = 0; option < 3; ++option)
        dlg.OnCommand(kRecordingRadio + option, [&page, option] { page.OnRecordingOption(option); });
}

} // namespace kordev_ui
