#pragma once
// Page controls held in memory: for tests and for headless frames. Built
// from a dialog template (its controls, radio groups by WS_GROUP, sizes in
// pixels by fixed dialog base units) or control by control. Message boxes
// and help calls are recorded (RecordingMessageSeam).
#include "Tamro32/cfg/PageControls.h"

#include "platform/res/Resources.h"

#include <deque>
#include <map>
#include <vector>

namespace tamro {

// Records message boxes and help calls; answers from a queue (IDOK when it
// is empty).
class RecordingMessageSeam : public MessageSeam {
public:
    struct Message {
        std::string text, caption;
        unsigned style = 0;
    };
    struct HelpCall {
        std::string file;
        unsigned command = 0;
        unsigned long data = 0;
    };

    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void Help(const std::string& file, unsigned command, unsigned long data) override;
    std::deque<int>& Answers() { return answers_; }
    const std::vector<Message>& Messages() const { return messages_; }
    const std::vector<HelpCall>& HelpCalls() const { return help_; }

private:
    std::deque<int> answers_;
    std::vector<Message> messages_;
    std::vector<HelpCall> help_;
};

class MemoryPageControls : public PageControls {
public:
    struct Item {
        std::string text;
        uintptr_t data = 0;
    };
    struct Control {
        std::string cls;
        std::string text;
        int check = 0;
        std::vector<Item> items;
        int curSel = -1;
        bool enabled = true;
        bool visible = true;
        int groupFirst = 0; // radio buttons: the first id of their group
    };
    using Message = RecordingMessageSeam::Message;
    using HelpCall = RecordingMessageSeam::HelpCall;

    MemoryPageControls() = default;
    explicit MemoryPageControls(const res::DialogTemplate& t);

    // Adds a control; a radio button joins the group of `groupFirst` (its
    // own id starts a group).
    Control& AddControl(int id, const std::string& cls = "EDIT", int groupFirst = 0);
    Control* Find(int id);
    const Control* Find(int id) const;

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
    CfgRect GetWindowRect() const override { return rect_; }
    void MoveAndShow(const CfgRect& rect) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void Help(const std::string& file, unsigned command, unsigned long data) override;

    void SetWindowRect(const CfgRect& r) { rect_ = r; }
    bool WindowShown() const { return shown_; }
    int Focus() const { return focus_; }
    std::deque<int>& Answers() { return messages_.Answers(); }
    const std::vector<Message>& Messages() const { return messages_.Messages(); }
    const std::vector<HelpCall>& HelpCalls() const { return messages_.HelpCalls(); }

    // Dialog units to pixels with the base units 6 x 13 of the dialogs' font.
    static CfgRect DialogUnitsToPixels(int x, int y, int cx, int cy);

private:
    std::vector<int> Group(int firstId) const;

    std::map<int, Control> controls_;
    std::vector<int> order_;
    CfgRect rect_;
    bool shown_ = false;
    int focus_ = 0;
    RecordingMessageSeam messages_;
};

} // namespace tamro
