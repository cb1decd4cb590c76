#include "KorQPar/CommandBusy.h"

#include "KorQPar/Strings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>

#include <algorithm>

namespace korqpar {

namespace {

bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

QStatusBar* StatusBarOf(QWidget* window)
{
    auto* main = qobject_cast<QMainWindow*>(window);
    return main ? main->statusBar() : nullptr;
}

} // namespace

CommandBusy::CommandBusy(QWidget* mainWindow) : m_main(mainWindow)
{
    if (!m_main)
        return;
    m_loopLevel = QThread::currentThread()->loopLevel();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            m_openBefore.emplace_back(window);
    m_hadCursor = m_main->testAttribute(Qt::WA_SetCursor);
    m_cursor = m_main->cursor();
    m_main->setCursor(Qt::BusyCursor);
    if (QStatusBar* bar = StatusBarOf(m_main))
        bar->showMessage(QString::fromStdString(LoadText(kBusyId)));
    qApp->installEventFilter(this);
    m_pump.emplace([this] { Pump(); });
}

CommandBusy::~CommandBusy()
{
    m_pump.reset();
    if (!m_main)
        return;
    qApp->removeEventFilter(this);
    if (QStatusBar* bar = StatusBarOf(m_main))
        bar->clearMessage();
    if (m_hadCursor)
        m_main->setCursor(m_cursor);
    else
        m_main->unsetCursor();
}

void CommandBusy::Pump()
{
    // A dialog's own event loop is the dialog's business.
    if (m_main && QThread::currentThread()->loopLevel() == m_loopLevel)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool CommandBusy::IsOwnWindow(const QWidget* widget) const
{
    // Toolbars and dock windows dragged out of the main window and menus
    // popped up from it are windows of their own; a command's dialogs and
    // progress windows are none of these, and come up after it began.
    for (const QWidget* window = widget->window(); window;) {
        if (window == m_main || WasOpenBefore(window))
            return true;
        if (!qobject_cast<const QToolBar*>(window) && !qobject_cast<const QDockWidget*>(window) &&
            !qobject_cast<const QMenu*>(window))
            return false;
        const QWidget* parent = window->parentWidget();
        window = parent ? parent->window() : nullptr;
    }
    return false;
}

bool CommandBusy::WasOpenBefore(const QWidget* window) const
{
    return std::any_of(m_openBefore.begin(), m_openBefore.end(),
                       [window](const QPointer<QWidget>& open) { return open == window; });
}

bool CommandBusy::IsMainWindowInput(QObject* watched, const QEvent* e) const
{
    if (!m_main || !IsInput(e->type()))
        return false;
    // A shortcut goes to its action, which belongs to a widget.
    QObject* owner = watched;
    while (owner && !owner->isWidgetType())
        owner = owner->parent();
    return owner && IsOwnWindow(static_cast<QWidget*>(owner));
}

bool CommandBusy::eventFilter(QObject* watched, QEvent* e)
{
    if (IsMainWindowInput(watched, e)) {
        e->ignore(); // a close waits for the command's end
        return true;
    }
    return QObject::eventFilter(watched, e);
}

} // namespace korqpar
