#pragma once
// The controls of a page (or of any dialog) by their numeric id, without Qt:
// texts, check boxes, radio groups, list and combo box items with their item
// data, the selection, enabling, showing and the focus; and, as the
// MessageSeam, the message box and help of the dialog. The Qt dialogs give
// an adapter; MemoryPageControls serves tests and headless use.
//
// A call naming a control that is not there does nothing and reads as empty,
// 0 or -1.
#include "Tamro32/cfg/MessageSeam.h"

#include <cstdint>
#include <string>

namespace tamro {

// A window rectangle in the frame's client coordinates (pixels).
struct CfgRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CfgRect&) const = default;
};

class PageControls : public MessageSeam {
public:
    virtual bool HasControl(int id) const = 0;

    virtual std::string GetText(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    // 0, 1 or 2 (indeterminate)
    virtual int GetCheck(int id) const = 0;
    virtual void SetCheck(int id, int state) = 0;
    // The index of the checked button of the radio group starting at
    // `firstId` (-1: none); setting -1 clears the group.
    virtual int GetRadio(int firstId) const = 0;
    virtual void SetRadio(int firstId, int index) = 0;

    // List box and combo box items.
    virtual int AddItem(int id, const std::string& text, uintptr_t data = 0) = 0;
    virtual void ResetContent(int id) = 0;
    virtual int GetCount(int id) const = 0;
    virtual std::string GetItemText(int id, int index) const = 0;
    virtual uintptr_t GetItemData(int id, int index) const = 0;
    virtual void SetItemData(int id, int index, uintptr_t data) = 0;
    virtual int GetCurSel(int id) const = 0; // -1: none
    virtual void SetCurSel(int id, int index) = 0; // -1 clears

    virtual void Enable(int id, bool enable) = 0;
    virtual bool IsEnabled(int id) const = 0;
    virtual void Show(int id, bool show) = 0;
    virtual bool IsVisible(int id) const = 0;
    virtual void SetFocus(int id) = 0;

    // The window of the page itself, in its parent's client coordinates.
    virtual CfgRect GetWindowRect() const = 0;
    // Moves the window (repainting it) and shows it.
    virtual void MoveAndShow(const CfgRect& rect) = 0;
};

} // namespace tamro
