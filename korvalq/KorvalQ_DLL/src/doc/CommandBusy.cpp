#include "KorQPar/CommandBusy.h"

#include "KorQPar/Strings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QStatusBar>
#include <QThread>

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

bool CommandBusy::IsMainWindowInput(QObject* watched, const QEvent* e) const
{
    if (!m_main || !IsInput(e->type()))
        return false;
    // A shortcut goes to its action, which belongs to a widget.
    QObject* owner = watched;
    while (owner && !owner->isWidgetType())
        owner = owner->parent();
    return owner && static_cast<QWidget*>(owner)->window() == m_main;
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
