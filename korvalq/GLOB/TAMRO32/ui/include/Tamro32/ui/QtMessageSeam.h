#pragma once
// The framework's message seam on the Qt UI service: boxes over a window
// (the application's main window when none is given or it has gone), with
// the application's title when no caption is given; help with the
// application's help file when no file is given.
#include "Tamro32/cfg/MessageSeam.h"

#include <QPointer>
#include <QWidget>

namespace tamro_ui {

class QtMessageSeam : public tamro::MessageSeam {
public:
    explicit QtMessageSeam(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    void Help(const std::string& file, unsigned command, unsigned long data) override;

private:
    QPointer<QWidget> parent_;
};

// Makes the Qt side the framework's: the process's message seam, the
// window of every new configuration frame and of every modal dialog, the
// status and progress windows and the thread timers.
// Remove goes back to the headless forms.
void InstallQtUi();
void RemoveQtUi();
// The modal dialogs' host alone (InstallQtUi installs it too).
void InstallQtModalHost();

} // namespace tamro_ui
