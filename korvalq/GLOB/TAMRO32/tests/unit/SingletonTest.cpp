/*
 * Checks the singleton registry and the timer server that is built on it. An object is made by the
 * first Instance call for its class and lives until Delete or DeleteAll, so tests share the
 * registry and have to delete what they asked for. The timer tests install a fake timer seam
 * before the server is made, fire it by hand and read a log of the client calls. The server must
 * be gone before the former seam returns, because deleting it kills its timer through the seam.
 */
#include "Tamro32/single/TvSingleton.h"
#include "Tamro32/single/TvTimerSrv.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// Number of Counted objects alive, shared by the tests of this file. One left behind by a test
// would upset the counts of the next.
int g_alive = 0;

class Counted : public TvSingleton {
    TV_DECLARE_SINGLETON(Counted)

public:
    ~Counted() override { --g_alive; }

protected:
    Counted() { ++g_alive; }
};
TV_IMPLEMENT_SINGLETON(Counted)

// Asks for another singleton while being made.
class Dependent : public TvSingleton {
    TV_DECLARE_SINGLETON(Dependent)

public:
    Counted* inner = nullptr;

protected:
    // Runs while the registry is still busy making Dependent, so Instance is entered a second time
    // from inside the first call and may add an entry there.
    Dependent() : inner(Counted::Instance()) {}
};
TV_IMPLEMENT_SINGLETON(Dependent)

const TvRuntimeClass kUncreatable{"Uncreatable", nullptr};

} // namespace

TEST(TvSingleton, OneObjectPerClassUntilDelete)
{
    Counted* first = Counted::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Counted::Instance(), first);
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(TvSingleton::Delete(Counted::RuntimeClass()), 1);
    EXPECT_EQ(g_alive, 0) << "Delete deletes the object";
    Counted* second = Counted::Instance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_alive, 1) << "a new object after Delete";
    EXPECT_EQ(TvSingleton::Delete(Counted::RuntimeClass()), 1);
}

TEST(TvSingleton, DeleteOfAnUnknownClassGivesZero)
{
    const TvRuntimeClass never{"NeverAskedFor", nullptr};
    EXPECT_EQ(TvSingleton::Delete(never), 0);
    EXPECT_EQ(TvSingleton::Delete(Counted::RuntimeClass()), 0) << "not requested since its last Delete";
}

TEST(TvSingleton, AClassThatCannotBeMadeKeepsGivingNone)
{
    // The class has no factory, so there is no object to return. The request still leaves an
    // entry, which is why the first Delete gives 1 and the second 0.
    EXPECT_EQ(TvSingleton::Instance(kUncreatable), nullptr);
    EXPECT_EQ(TvSingleton::Instance(kUncreatable), nullptr);
    EXPECT_EQ(TvSingleton::Delete(kUncreatable), 1) << "its empty entry stays registered";
    EXPECT_EQ(TvSingleton::Delete(kUncreatable), 0);
}

TEST(TvSingleton, AFactoryMayAskForAnotherSingleton)
{
    Dependent* d = Dependent::Instance();
    ASSERT_NE(d, nullptr);
    // Dependent points to the shared Counted but does not own it. Deleting Dependent leaves it
    // alive, so it needs a Delete of its own.
    EXPECT_EQ(d->inner, Counted::Instance());
    EXPECT_EQ(TvSingleton::Delete(Dependent::RuntimeClass()), 1);
    EXPECT_EQ(TvSingleton::Delete(Counted::RuntimeClass()), 1);
    EXPECT_EQ(g_alive, 0);
}

TEST(TvSingleton, DeleteAllEndsEveryObject)
{
    Dependent::Instance();
    // Asking for Dependent has made a Counted as well.
    ASSERT_EQ(g_alive, 1);
    TvSingleton::DeleteAll();
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(TvSingleton::Delete(Dependent::RuntimeClass()), 0);
    EXPECT_EQ(TvSingleton::Delete(Counted::RuntimeClass()), 0);
}

namespace {

// Timers that fire when the test says so.
struct FakeTimers : tamro::TimerSeam {
    // Any start but 0 will do, since SetTimer returns 0 for failure.
    unsigned nextId = 7;
    bool fail = false;
    std::map<unsigned, std::function<void(unsigned)>> live;
    std::vector<unsigned> killed;

    unsigned SetTimer(unsigned ms, std::function<void(unsigned)> proc) override
    {
        EXPECT_EQ(ms, TvTimerSrv::kIntervalMs);
        if (fail)
            return 0;
        live[nextId] = std::move(proc);
        return nextId++;
    }
    void KillTimer(unsigned id) override
    {
        killed.push_back(id);
        live.erase(id);
    }
    // id picks the timer to fire and as is the id its callback receives. A killed timer is no
    // longer in the map, so firing it does nothing.
    void Fire(unsigned id, unsigned as)
    {
        if (live.count(id))
            live[id](as);
    }
};

// Writes its name to the log on each call and counts its destruction. Both pointers are borrowed
// and must outlive the client.
struct Client : TvTimerClient {
    std::vector<int>* log;
    int name;
    int* deleted;
    Client(std::vector<int>* l, int n, int* d) : log(l), name(n), deleted(d) {}
    ~Client() override { ++*deleted; }
    void OnTimer() override { log->push_back(name); }
};

class TimerSrvTest : public testing::Test {
protected:
    void SetUp() override { previous_ = tamro::SetTimerSeam(&timers); }
    void TearDown() override
    {
        // Gives 0 and does no harm when the test has already deleted the server.
        TvSingleton::Delete(TvTimerSrv::RuntimeClass());
        tamro::SetTimerSeam(previous_);
    }
    FakeTimers timers;
    std::vector<int> calls;
    int deleted = 0;

private:
    tamro::TimerSeam* previous_ = nullptr;
};

} // namespace

TEST_F(TimerSrvTest, ClientsAreCalledInOrderOnTheServersTimerOnly)
{
    TvTimerSrv* srv = TvTimerSrv::Instance();
    // The server takes its timer while it is being made, so the first id of the fake is already
    // set.
    ASSERT_EQ(srv->TimerId(), 7u);
    srv->AddClient(std::make_unique<Client>(&calls, 1, &deleted));
    srv->AddClient(std::make_unique<Client>(&calls, 2, &deleted));
    timers.Fire(7, 7);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    srv->OnTimer(8);
    EXPECT_EQ(calls.size(), 2u) << "another timer's id calls no client";
    EXPECT_EQ(TvSingleton::Delete(TvTimerSrv::RuntimeClass()), 1);
    EXPECT_EQ(timers.killed, (std::vector<unsigned>{7}));
    EXPECT_EQ(deleted, 2) << "the server owns its clients";
}

TEST_F(TimerSrvTest, RemoveClientDeletesOnlyRegisteredClients)
{
    TvTimerSrv* srv = TvTimerSrv::Instance();
    auto owned = std::make_unique<Client>(&calls, 1, &deleted);
    TvTimerClient* first = owned.get();
    srv->AddClient(std::move(owned));
    // Lives on the stack and was not added. If RemoveClient deleted it, the count would rise and
    // it would be destroyed twice.
    Client stranger(&calls, 9, &deleted);
    EXPECT_FALSE(srv->RemoveClient(&stranger));
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(srv->RemoveClient(first));
    EXPECT_EQ(deleted, 1);
    // The client is already deleted, so RemoveClient may compare this address with its list but
    // must not follow it.
    EXPECT_FALSE(srv->RemoveClient(first));
    srv->AddClient(std::make_unique<Client>(&calls, 2, &deleted));
    srv->AddClient(std::make_unique<Client>(&calls, 3, &deleted));
    srv->RemoveAll();
    EXPECT_EQ(srv->ClientCount(), 0u);
    // One from RemoveClient and two from RemoveAll; the stranger is still alive here.
    EXPECT_EQ(deleted, 3);
    timers.Fire(srv->TimerId(), srv->TimerId());
    EXPECT_TRUE(calls.empty());
}

TEST_F(TimerSrvTest, WithoutATimerNoClientIsEverCalled)
{
    // Has to be set before the first Instance call, because that is when the server asks for its
    // timer.
    timers.fail = true;
    TvTimerSrv* srv = TvTimerSrv::Instance();
    EXPECT_EQ(srv->TimerId(), 0u);
    srv->AddClient(std::make_unique<Client>(&calls, 1, &deleted));
    // 0 equals the server's own TimerId, so comparing ids alone would call the client; having no
    // timer must rule it out.
    srv->OnTimer(0);
    EXPECT_TRUE(calls.empty());
    TvSingleton::Delete(TvTimerSrv::RuntimeClass());
    EXPECT_TRUE(timers.killed.empty()) << "no timer to kill";
}
