#include "common/IdleLocks.h"

#include "Varnis/archive/VarnisInstanceLock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace varnisui {

namespace {

// The locks go when the main thread's dispatcher is about to block, and come
// back when it is awake again. Qt's dispatchers hand out what their wait
// brought before they say so (glib), or timers and window events without
// saying so at all (Unix), so the application's event filter takes them back
// too, before any event is handled: every piece of a dialog's code runs from
// the handling of an event (or from a signal raised in it), never from the
// wait itself.
class Hook final : public QObject {
public:
    explicit Hook(QAbstractEventDispatcher* dispatcher)
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Hook::LetGo, Qt::DirectConnection);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &Hook::TakeBack, Qt::DirectConnection);
    }
    ~Hook() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        TakeBack();
    }

    bool eventFilter(QObject*, QEvent*) override
    {
        TakeBack();
        return false;
    }

private:
    void LetGo()
    {
        TakeBack(); // a lock taken meanwhile goes too
        m_Released = CVarnisInstanceLock::LetGoAll();
    }
    void TakeBack()
    {
        if (!m_Released.Empty())
            CVarnisInstanceLock::TakeBack(m_Released);
    }

    CVarnisInstanceLock::Released m_Released;
};

// The main thread's: the outermost loop installs the hook, loops run inside
// it share it.
Hook* g_pHook = nullptr;
int g_nUsers = 0;

} // namespace

IdleLocks::IdleLocks()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    m_bInstalled = true;
    if (g_nUsers++ == 0)
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            g_pHook = new Hook(dispatcher);
}

IdleLocks::~IdleLocks()
{
    if (!m_bInstalled || --g_nUsers > 0)
        return;
    delete g_pHook;
    g_pHook = nullptr;
}

} // namespace varnisui
