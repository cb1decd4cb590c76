#pragma once
// The up-down control ("msctls_updown32"): two arrows that step a position
// within a range, usually beside a buddy edit that shows the position.
#include <QPointer>
#include <QWidget>

#include <cstdint>

class QToolButton;

namespace ui {

class SpinButtonCtrl : public QWidget {
    Q_OBJECT
public:
    explicit SpinButtonCtrl(uint32_t style, QWidget* parent = nullptr);
    ~SpinButtonCtrl() override;

    // Returns the previous buddy. With UDS_ALIGNRIGHT (UDS_ALIGNLEFT) the
    // control moves to the buddy's right (left) edge, as high as the buddy,
    // and the buddy gives up the control's width; with UDS_SETBUDDYINT the
    // buddy shows the position.
    QWidget* SetBuddy(QWidget* buddy);
    QWidget* GetBuddy() const { return buddy_; }

    // The up arrow steps towards `upper` (which may be below `lower`); the
    // position is clamped into the range.
    void SetRange(int lower, int upper);
    void SetRange32(int lower, int upper) { SetRange(lower, upper); }
    void GetRange(int& lower, int& upper) const;
    // Returns the previous position.
    int SetPos(int pos);
    // With UDS_SETBUDDYINT the buddy's text is read: a whole number in the
    // range is the position; anything else sets `error` and gives the last
    // position.
    int GetPos(bool* error = nullptr) const;

    // One step as the up (+1) or down (-1) arrow makes it.
    void Step(int direction);
    // While UDN_DELTAPOS is sent: the position before the step and the step.
    int NotifyPos() const { return notifyPos_; }
    int NotifyDelta() const { return notifyDelta_; }

signals:
    // UDN_DELTAPOS before each step (see NotifyPos and NotifyDelta).
    void Notified(unsigned code);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Align();

    uint32_t style_;
    int lower_ = 100, upper_ = 0; // the Windows default range
    int pos_ = 0;
    int notifyPos_ = 0, notifyDelta_ = 0;
    QPointer<QWidget> buddy_;
    QToolButton* up_;
    QToolButton* down_;
};

} // namespace ui
