#pragma once
// The status dialog on Qt: dialog 20502 with its text field 20102, a
// plain-text edit that never keeps the keyboard focus (QtStatusEdit).
#include "Tamro32/status/StatusWindow.h"

#include "platform/ui/Dialog.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

namespace tamro_ui {

// The status text field's focus rule: when it gets the focus it hands it
// back to the widget that just lost it, if that one is still there.
class QtStatusEdit : public QObject {
public:
    explicit QtStatusEdit(QPlainTextEdit* edit);

private:
    void OnFocusChanged(QWidget* old, QWidget* now);
    QPointer<QPlainTextEdit> edit_;
};

class QtStatusWindow : public tamro::StatusWindow {
public:
    QtStatusWindow() = default;
    ~QtStatusWindow() override;
    QtStatusWindow(const QtStatusWindow&) = delete;
    QtStatusWindow& operator=(const QtStatusWindow&) = delete;

    // `parent` is a QWidget* (null: a top-level window).
    bool Create(TvStatusDialog& dlg, tamro::WindowHandle parent) override;
    bool IsWindow() const override { return dlg_ != nullptr; }
    bool IsVisible() const override;
    void Show(int cmd) override;
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    int LineCount() const override;
    void LineScroll(int lines) override;

    ui::Dialog* Dialog() const { return dlg_; }
    QPlainTextEdit* Edit() const { return dlg_ ? edit_.data() : nullptr; }

private:
    QPointer<ui::Dialog> dlg_;
    QPointer<QPlainTextEdit> edit_;
};

} // namespace tamro_ui
