#pragma once
// The page controls of a Qt dialog (ui::Dialog): controls by id, the
// window's place, message boxes and help over the dialog. Owning, the
// adapter deletes the dialog with itself; either way it stands the dialog
// going first (every call then does nothing and reads as empty).
#include "Tamro32/cfg/PageControls.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/ui/Dialog.h"

#include <QPointer>

namespace tamro_ui {

class DialogPageControls : public tamro::PageControls {
public:
    DialogPageControls(ui::Dialog* dialog, bool owned);
    ~DialogPageControls() override;
    DialogPageControls(const DialogPageControls&) = delete;
    DialogPageControls& operator=(const DialogPageControls&) = delete;

    ui::Dialog* Dialog() const { return dlg_; }

    bool HasControl(int id) const override;
    std::string GetText(int id) const override;
    void SetText(int id, const std::string& text) override;
    int GetCheck(int id) const override;
    void SetCheck(int id, int state) override;
    int GetRadio(int firstId) const override;
    void SetRadio(int firstId, int index) override;
    int AddItem(int id, const std::string& text, uintptr_t data = 0) override;
    void ResetContent(int id) override;
    int GetCount(int id) const override;
    std::string GetItemText(int id, int index) const override;
    uintptr_t GetItemData(int id, int index) const override;
    void SetItemData(int id, int index, uintptr_t data) override;
    int GetCurSel(int id) const override;
    void SetCurSel(int id, int index) override;
    void Enable(int id, bool enable) override;
    bool IsEnabled(int id) const override;
    void Show(int id, bool show) override;
    bool IsVisible(int id) const override;
    void SetFocus(int id) override;
    tamro::CfgRect GetWindowRect() const override;
    void MoveAndShow(const tamro::CfgRect& rect) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void Help(const std::string& file, unsigned command, unsigned long data) override;

private:
    QWidget* Item(int id) const { return dlg_ ? dlg_->GetDlgItem(id) : nullptr; }

    QPointer<ui::Dialog> dlg_;
    bool owned_;
    QtMessageSeam messages_;
};

} // namespace tamro_ui
