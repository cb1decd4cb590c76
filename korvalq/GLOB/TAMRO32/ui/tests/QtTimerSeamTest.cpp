/*
 * Checks the Qt timer seam alone and then underneath the timer server. A timer belongs to the
 * thread that sets it and needs that thread's event loop, so the tests set timers from a QThread
 * with a loop and from a plain thread without one. The last test installs the Qt UI first, because
 * the server gets its timer id through it.
 */
#include "Tamro32/single/TvTimerSrv.h"
#include "Tamro32/ui/QtMessageSeam.h"
#include "Tamro32/ui/QtTimerSeam.h"

#include "platform/ui/QtTestApp.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(QtTimerSeam, TimersFireOnTheThreadThatSetThem)
{
    uitest::App();
    tamro_ui::QtTimerSeam timers;
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    std::atomic<unsigned> id{0};
    std::atomic<int> fired{0};
    std::atomic<bool> onWorker{true};
    // The blocking call returns once the worker has stored the id. The callback needs the worker's
    // event loop, so it cannot run before this lambda ends and compares against a finished id.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            id = timers.SetTimer(5, [&](unsigned got) {
                onWorker = onWorker && QThread::currentThread() == &worker && got == id;
                ++fired;
            });
        },
        Qt::BlockingQueuedConnection);
    EXPECT_NE(id.load(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired >= 2; }, 10000));
    // The timer is killed on the thread that set it, before that thread's loop quits; its callback
    // refers to locals of this test.
    QMetaObject::invokeMethod(&context, [&] { timers.KillTimer(id); }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
    EXPECT_TRUE(onWorker);
}

TEST(QtTimerSeam, AThreadWithoutAnEventLoopGetsNoTimer)
{
    uitest::App();
    tamro_ui::QtTimerSeam timers;
    // Starts at 1 so that the 0 checked below must come from SetTimer.
    unsigned id = 1;
    std::thread t([&] { id = timers.SetTimer(5, [](unsigned) {}); });
    t.join();
    EXPECT_EQ(id, 0u);
}

namespace {
struct Counter : TvTimerClient {
    int* calls;
    explicit Counter(int* c) : calls(c) {}
    void OnTimer() override { ++*calls; }
};
} // namespace

TEST(QtTimerSeam, TheTimerServerRunsOnTheQtTimer)
{
    uitest::App();
    tamro_ui::InstallQtUi();
    TvTimerSrv* srv = TvTimerSrv::Instance();
    EXPECT_NE(srv->TimerId(), 0u);
    int calls = 0;
    srv->AddClient(std::make_unique<Counter>(&calls));
    // A tick with a foreign id must not reach the clients. The test calls OnTimer itself and runs
    // no event loop, so the counts are exact.
    srv->OnTimer(srv->TimerId() + 1);
    EXPECT_EQ(calls, 0);
    srv->OnTimer(srv->TimerId());
    EXPECT_EQ(calls, 1);
    TvSingleton::Delete(TvTimerSrv::RuntimeClass());
    tamro_ui::RemoveQtUi();
}
