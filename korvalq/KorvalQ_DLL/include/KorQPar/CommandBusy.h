#pragma once
// A device command running on the user-interface thread: while it waits on
// the device the windows go on painting and the command's own windows (its
// progress window, its dialogs) take input as usual; the main window shows
// that it is busy (busy cursor, text 138 in the status bar) and drops the
// input of the program's windows (menus, toolbars also when floating, dock
// windows, the windows that were open when the command began; keys, closing)
// until the command has ended.
// Waits inside a dialog's own event loop are left as they are.
#include "Comm/CommRes.h"

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace korqpar {

class CommandBusy : public QObject {
public:
    // No main window: nothing changes.
    explicit CommandBusy(QWidget* mainWindow);
    ~CommandBusy() override;
    CommandBusy(const CommandBusy&) = delete;
    CommandBusy& operator=(const CommandBusy&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Pump();
    bool IsOwnWindow(const QWidget* widget) const;
    bool WasOpenBefore(const QWidget* window) const;
    bool IsMainWindowInput(QObject* watched, const QEvent* e) const;

    QPointer<QWidget> m_main;
    std::vector<QPointer<QWidget>> m_openBefore; // windows shown when the command began
    int m_loopLevel = 0;
    bool m_hadCursor = false;
    QCursor m_cursor;
    std::optional<ScopedWaitPump> m_pump;
};

} // namespace korqpar
