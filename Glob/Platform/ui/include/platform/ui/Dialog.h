#pragma once
// Dialogs built from a dialog template: the controls are created from the
// template (dialog units converted by the dialog font's base units, as
// Windows does) and found by their numeric id. Handlers are registered per
// command or per notification; data exchange moves values between members
// and controls in both directions.
#include "platform/res/Resources.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// Notification codes, with their Windows values.
inline constexpr unsigned BN_CLICKED = 0, LBN_SELCHANGE = 1, LBN_DBLCLK = 2, CBN_SELCHANGE = 1,
                          CBN_EDITCHANGE = 5, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300;
// date-time pickers, up-down controls
inline constexpr unsigned DTN_DATETIMECHANGE = 0u - 759, DTN_DROPDOWN = 0u - 754,
                          DTN_CLOSEUP = 0u - 753, UDN_DELTAPOS = 0u - 722;
// Common-control notifications (NM_FIRST 0, LVN_FIRST -100, TVN_FIRST -400).
inline constexpr unsigned NM_DBLCLK = 0u - 3, NM_RCLICK = 0u - 5, NM_KILLFOCUS = 0u - 8,
                          LVN_ITEMCHANGED = 0u - 101,
                          TVN_SELCHANGING = 0u - 401, TVN_SELCHANGED = 0u - 402,
                          TVN_ITEMEXPANDING = 0u - 405, TVN_ITEMEXPANDED = 0u - 406,
                          TVN_BEGINLABELEDIT = 0u - 410, TVN_ENDLABELEDIT = 0u - 411;

class DataExchange;

class Dialog : public QDialog {
public:
    using Handler = std::function<void()>;

    // The template is looked up through the resource chain.
    explicit Dialog(unsigned templateId, QWidget* parent = nullptr);
    explicit Dialog(const res::DialogTemplate& tmpl, QWidget* parent = nullptr);
    ~Dialog() override;

    bool HasTemplate() const { return hasTemplate_; }
    // Runs the dialog modally: OnInitDialog, then until EndDialog. -1 when
    // the template was not found.
    int DoModal();
    // Shows the dialog modeless; false when the template was not found.
    bool Create(QWidget* parent = nullptr);
    void EndDialog(int result);
    void DestroyWindow();

    // Controls by id (null when there is none).
    QWidget* GetDlgItem(int id) const;
    template <class T>
    T* Item(int id) const
    {
        return qobject_cast<T*>(GetDlgItem(id));
    }
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void CheckDlgButton(int id, int state); // 0, 1, 2 (indeterminate)
    int IsDlgButtonChecked(int id) const;
    void EnableItem(int id, bool enable);
    void ShowItem(int id, bool show);

    // List box and combo box items with their item data.
    int AddItem(int id, const std::string& text, uintptr_t data = 0);
    void ResetContent(int id);
    int GetCount(int id) const;
    int GetCurSel(int id) const; // -1: none
    void SetCurSel(int id, int index);
    uintptr_t GetItemData(int id, int index) const;
    void SetItemData(int id, int index, uintptr_t data);
    std::string GetItemText(int id, int index) const;

    // False when a value does not validate (the user was told).
    bool UpdateData(bool saveAndValidate = true);

    // Handler tables. A command handler for IDOK or IDCANCEL replaces
    // OnOK/OnCancel and must end the dialog itself.
    void OnCommand(int id, Handler h);
    void OnNotify(int id, unsigned code, Handler h);
    void OnTimer(std::function<void(unsigned)> h) { timerHandler_ = std::move(h); }
    void SetTimer(unsigned id, unsigned ms);
    void KillTimer(unsigned id);

    // Dialog units to pixels, by the dialog font.
    QRect MapDialogRect(int x, int y, int cx, int cy) const;
    QSize BaseUnits() const { return base_; }

    // The radio buttons of the group that starts at `firstId`.
    std::vector<int> RadioGroup(int firstId) const;
    // Sends a command or notification as the control would.
    void SendNotify(int id, unsigned code) { Dispatch(id, code); }

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange&) {}
    virtual void OnOK();
    virtual void OnCancel();
    void reject() override;
    void timerEvent(QTimerEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Build(const res::DialogTemplate& t);
    QWidget* MakeControl(const res::ControlTemplate& c);
    void Dispatch(int id, unsigned code);

    // The keyboard as in a Windows dialog (DialogKeys.cpp): tab stops in
    // template order, arrow keys inside a group, Enter for the default
    // button, "&" mnemonics.
    void SetUpKeyboard(const res::DialogTemplate& t);
    void AddMnemonic(const res::DialogTemplate& t, size_t index);
    void PressDefaultButton();
    void MoveInGroup(QWidget* from, bool forward);
    bool FireMnemonic(QChar key);

    bool hasTemplate_ = false;
    QSize base_{1, 1};
    std::map<int, QWidget*> items_;
    std::vector<std::pair<int, uint32_t>> order_; // ids and styles in template order
    std::vector<QWidget*> controls_;             // in template order
    std::vector<std::pair<QChar, QWidget*>> mnemonics_; // lower case, in template order
    std::map<int, Handler> commands_;
    std::map<std::pair<int, unsigned>, Handler> notifies_;
    std::function<void(unsigned)> timerHandler_;
    std::map<unsigned, int> timers_; // our id -> Qt timer id
};

// Moves values between a dialog's controls and variables.
class DataExchange {
public:
    DataExchange(Dialog& dlg, bool saveAndValidate) : dlg_(dlg), save_(saveAndValidate) {}
    bool IsSaving() const { return save_; }
    bool Failed() const { return failed_; }

    void Text(int id, std::string& value);
    void Text(int id, int& value); // a whole number; else the user is told
    void Text(int id, double& value);
    void Check(int id, int& value);
    // Index of the checked button of the radio group starting at id; -1 none.
    void Radio(int id, int& value);
    void LBIndex(int id, int& value);
    void CBIndex(int id, int& value);
    // The item data of the selected item; loading selects the item that
    // holds `value` (none when no item does).
    void ItemData(int id, uintptr_t& value);
    // Tells the user and stops the exchange; the control gets the focus.
    void Fail(int id, const std::string& message);

private:
    bool Skip() const { return failed_; }
    Dialog& dlg_;
    bool save_;
    bool failed_ = false;
};

} // namespace ui
