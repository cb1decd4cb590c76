// Search path, zone cache, reference counts and the local zone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/LibEnv.h"
#include "common/TzifWriter.h"
#include "lib/LibState.h"
#include "testsupport/TempDir.h"
#include "zone/ZoneData.h"
#include "zonaril/TimeConv.h"
#include "zonaril/WinZones.h"
#include "zonaril/Zone.h"

namespace {

using namespace zonaril::test;
using testsupport::TempDir;
using testsupport::WriteFile;

// Restarts the library with the environment a test sets.
void Restart()
{
    // The order matters: the old state has to go before init can start from the present
    // environment. TZ, TZDIR and TZPATH must therefore be set before this is called.
    tzd_finalize();
    tzd_init();
}

// Each case leaves the library's environment and local zone as it found them.
class ZoneCache : public ::testing::Test {
    // GoogleTest builds a new fixture for each test, so this member exists before the test body
    // runs and is destroyed after it, even when an ASSERT ends the body early.
    LibEnv env_;
};

// Name of the present local zone, or "" when there is none. The name is copied before the zone is
// released, because the release may free the zone and its name with it.
std::string LocalName()
{
    tzd_zonedata* z = tzd_getzone(nullptr);
    std::string name = z ? tzd_getname(z) : "";
    tzd_disposezone(z);
    return name;
}

TEST_F(ZoneCache, SameZoneTwiceThenLoadedAgain)
{
    // A zone that nothing else holds: other tests keep zones such as the
    // local one loaded.
    const char* const name = "Pacific/Chatham";
    tzd_zonedata* a = tzd_getzone(name);
    tzd_zonedata* b = tzd_getzone(name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Both calls return one object and each adds a reference, so each needs its own
    // tzd_disposezone.
    EXPECT_EQ(a->refs, 2);
    // Static because a lambda without captures, as a plain function pointer needs, can reach no
    // local variable. It is reset by hand for the case that the test runs more than once in a
    // process.
    static int destroyed;
    destroyed = 0;
    ASSERT_NE(tzd_addcleanup(a, [](tzd_zonedata*, void*) { ++destroyed; }, nullptr), nullptr);
    tzd_disposezone(a);
    EXPECT_EQ(destroyed, 0);
    // The hook runs only here, when the second of the two references goes.
    tzd_disposezone(b);
    EXPECT_EQ(destroyed, 1);
    tzd_zonedata* c = tzd_getzone(name);
    ASSERT_NE(c, nullptr);
    // The count is checked and not the address, since freed memory may be handed out again at the
    // same place.
    EXPECT_EQ(c->refs, 1); // a fresh load
    tzd_disposezone(c);
}

TEST_F(ZoneCache, FailuresAreNotCached)
{
    TempDir dir;
    ASSERT_EQ(tzd_addtopath(dir.Path().c_str()), 0);
    // The zone is asked for before its file exists. If this miss were remembered, the second
    // request below would fail as well.
    EXPECT_EQ(tzd_getzone("Late/Zone"), nullptr);
    ASSERT_EQ(mkdir((dir / "Late").c_str(), 0700), 0);
    WriteFile(dir / "Late/Zone", TzifV1(CetZone()));
    tzd_zonedata* z = tzd_getzone("Late/Zone");
    EXPECT_NE(z, nullptr);
    tzd_disposezone(z);
}

TEST_F(ZoneCache, RefusesNamesThatLeaveTheZoneDirectory)
{
    // The first name would lead back to a real zone file from /usr/share/zoneinfo, and the fourth
    // is the full path of one. They must be refused for their form, not because nothing is there.
    for (const char* name : {"../zoneinfo/Europe/Berlin", "Europe/../../../etc/passwd", "/etc/localtime",
                             "/usr/share/zoneinfo/Europe/Berlin", "", "Europe/.."})
        EXPECT_EQ(tzd_getzone(name), nullptr) << name;
    EXPECT_EQ(tzd_setlocalzone("../x"), -1);
}

TEST_F(ZoneCache, SearchPathOrderAndDirectoryForms)
{
    TempDir a, b, c;
    setenv("TZDIR", a.Path().c_str(), 1);
    // One entry is given without a final slash and one with it; both must come out with exactly
    // one. TZDIR goes before the entries of TZPATH, and the system directory closes the list.
    setenv("TZPATH", (b.Path() + ":" + c.Path() + "/").c_str(), 1);
    Restart();
    std::vector<std::string> path = zonaril::SearchPath();
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(path[0], a.Path() + "/");
    EXPECT_EQ(path[1], b.Path() + "/");
    EXPECT_EQ(path[2], c.Path() + "/");
    EXPECT_EQ(path.back(), "/usr/share/zoneinfo/");

    setenv("TZPATH", (b.Path() + "::" + c.Path()).c_str(), 1);
    unsetenv("TZDIR");
    Restart();
    path = zonaril::SearchPath();
    EXPECT_EQ(path[0], b.Path() + "/");
    // The empty element between the two colons is not simply skipped: c does not move up to second
    // place.
    EXPECT_NE(path[1], c.Path() + "/");

    EXPECT_EQ(tzd_addtopath((a.Path() + "/").c_str()), 0);
    // An added directory goes to the very end, behind the system one, and a slash already there is
    // not doubled.
    EXPECT_EQ(zonaril::SearchPath().back(), a.Path() + "/");
    EXPECT_EQ(tzd_addtopath((a / "missing").c_str()), -1);
    EXPECT_EQ(tzd_addtopath(nullptr), -1);
    // A path that exists but is no directory is refused like a missing one.
    WriteFile(a / "file", "x");
    EXPECT_EQ(tzd_addtopath((a / "file").c_str()), -1);
}

TEST_F(ZoneCache, EarlierDirectoryWins)
{
    TempDir dir;
    TzifData d;
    // A false Berlin with a single type seven hours east of UTC. The offset of 25200 seconds then
    // shows which of the two files was read.
    d.types = {{7 * 3600, false, 0}};
    d.chars = std::string("XT\0", 3);
    ASSERT_EQ(mkdir((dir / "Europe").c_str(), 0700), 0);
    WriteFile(dir / "Europe/Berlin", TzifV1(d));
    setenv("TZDIR", dir.Path().c_str(), 1);
    Restart();
    tzd_zonedata* z = tzd_getzone("Europe/Berlin");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->types[0].utoff, 7 * 3600);
    tzd_disposezone(z);
}

TEST_F(ZoneCache, LocalZoneFromTZ)
{
    setenv("TZ", "Europe/Berlin", 1);
    Restart();
    tzd_zonedata* none = tzd_getzone(nullptr);
    tzd_zonedata* named = tzd_getzone("Europe/Berlin");
    tzd_zonedata* local = tzd_getzone("localtime");
    EXPECT_NE(none, nullptr);
    // Null, the zone's own name and "localtime" all lead to the same cached object. Each call took
    // a reference, hence three releases below.
    EXPECT_EQ(none, named);
    EXPECT_EQ(none, local);
    EXPECT_STREQ(tzd_getname(none), "Europe/Berlin");
    for (tzd_zonedata* z : {none, named, local})
        tzd_disposezone(z);
}

// A leading colon is dropped and a path below the zone directory is cut to the name within it, so
// ":/usr/share/zoneinfo/Asia/Tokyo" gives Asia/Tokyo. A rule is its own name, but after a colon
// the text can only mean a file. Whatever yields no zone ends as UTC, not as a null zone.
TEST_F(ZoneCache, LocalZoneFromTZForms)
{
    struct Case {
        const char* tz;
        const char* zone;
    } cases[] = {
        {":America/New_York", "America/New_York"},
        {":/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"/usr/share/zoneinfo/posix/Europe/Paris", "posix/Europe/Paris"},
        {"", "UTC"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"}, // a rule
        {":CET-1CEST,M3.5.0,M10.5.0/3", "UTC"},                         // a file only
        {"../../etc/passwd", "UTC"},
        {"/etc/passwd", "UTC"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        Restart();
        EXPECT_EQ(LocalName(), c.zone) << c.tz;
    }
}

TEST_F(ZoneCache, LocalZoneFromLocaltimeLink)
{
    // With TZ set the link would not decide the zone, so it has to be absent.
    unsetenv("TZ");
    TempDir dir;
    struct Case {
        std::string target;
        const char* zone;
    } cases[] = {
        {"/usr/share/zoneinfo/America/Chicago", "America/Chicago"},
        {"../usr/share/zoneinfo/Australia/Sydney", "Australia/Sydney"},
        {"/somewhere/else", "UTC"},
    };
    for (const Case& c : cases) {
        // symlink fails when the path exists, so the link of the previous case goes first. In the
        // first round there is nothing to remove and the failure does not matter.
        unlink((dir / "localtime").c_str());
        ASSERT_EQ(symlink(c.target.c_str(), (dir / "localtime").c_str()), 0);
        // The relative target is written as if the link lay in /etc, not in this temporary folder.
        // The zone name has to come from the text of the link, after the zone directory's part.
        zonaril::SetLocalTimeLinkPath((dir / "localtime").c_str());
        Restart();
        EXPECT_EQ(LocalName(), c.zone) << c.target;
    }
    zonaril::SetLocalTimeLinkPath((dir / "none").c_str());
    Restart();
    EXPECT_EQ(LocalName(), "UTC");
    // The library must not keep a path into the folder that disappears with dir at the end of the
    // test.
    zonaril::SetLocalTimeLinkPath(nullptr);
}

TEST_F(ZoneCache, SetLocalZoneMovesLocaltimeToTheNewZone)
{
    ASSERT_EQ(tzd_setlocalzone("Europe/Berlin"), 0);
    tzd_zonedata* berlin = tzd_getzone("localtime"); // held on
    ASSERT_EQ(tzd_setlocalzone("America/New_York"), 0);
    tzd_zonedata* local = tzd_getzone("localtime");
    tzd_zonedata* none = tzd_getzone(nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(tzd_getname(local), "America/New_York");
    EXPECT_EQ(local, none);
    EXPECT_NE(local, berlin);
    EXPECT_EQ(tzd_setlocalzone("No/Such_Zone"), -1);
    // A failed set does not leave the former zone in force: there is no local zone at all
    // afterwards.
    EXPECT_EQ(tzd_getzone(nullptr), nullptr);
    tzd_zonedata* file = tzd_getzone("localtime"); // now only a file of that name
    // This may be null if no directory on the path has a file called localtime, so only the
    // difference from the earlier zones is checked.
    EXPECT_NE(file, local);
    EXPECT_NE(file, berlin);
    for (tzd_zonedata* z : {berlin, local, none, file})
        tzd_disposezone(z);
}

TEST_F(ZoneCache, ForgottenLocalZoneIsReadAgainFromTZ)
{
    setenv("TZ", "Europe/Berlin", 1);
    Restart();
    tzd_zonedata* berlin = tzd_getzone(nullptr); // held on
    ASSERT_NE(berlin, nullptr);
    struct Case {
        const char* tz;
        const char* zone;
    } cases[] = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {":America/New_York", "America/New_York"},
        {"No/Such_Zone", "UTC"},
        {"Europe/Berlin", "Europe/Berlin"},
    };
    // The zone the library still has to report after TZ has changed. In the first round TZ becomes
    // Asia/Tokyo, LocalName stays Europe/Berlin until the zone is forgotten, and then gives
    // Asia/Tokyo.
    std::string before = "Europe/Berlin";
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        EXPECT_EQ(LocalName(), before) << "read once, kept until forgotten";
        tzd_forgetlocalzone();
        EXPECT_EQ(LocalName(), c.zone) << c.tz;
        tzd_zonedata* local = tzd_getzone("localtime");
        EXPECT_STREQ(local ? tzd_getname(local) : "", c.zone) << c.tz;
        tzd_disposezone(local);
        before = c.zone;
    }
    tzd_timedata td;
    // 2004-03-28 01:00 UTC, the moment Berlin goes from 02:00 to 03:00, so hour 3 also proves that
    // summer time is applied.
    const int32_t utc = 1080435600;
    ASSERT_EQ(tzd_localtime(&td, berlin, &utc), 0) << "a zone held on stays valid";
    EXPECT_EQ(td.dt.time.hour, 3);
    tzd_disposezone(berlin);

    tzd_forgetlocalzone();
    // TZ names Berlin at this point, so Tokyo can only come from the explicit call. After the next
    // forgetting, a null name is accepted and TZ decides again.
    ASSERT_EQ(tzd_setlocalzone("Asia/Tokyo"), 0);
    EXPECT_EQ(LocalName(), "Asia/Tokyo") << "a zone set after forgetting stays";
    tzd_forgetlocalzone();
    EXPECT_EQ(tzd_setlocalzone(nullptr), 0);
    EXPECT_EQ(LocalName(), "Europe/Berlin");
    unsetenv("TZ");
    Restart();
}

TEST_F(ZoneCache, ThreadsConvertInTheLocalZoneWhileItIsForgotten)
{
    setenv("TZ", "Europe/Berlin", 1);
    Restart();
    const int32_t utc = 1080435600; // 03:00 in Berlin, 10:00 in Tokyo
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (bool first = true; !stop; first = false) {
                tzd_zonedata* z = tzd_getzone(nullptr);
                tzd_timedata td;
                const char* name = z ? tzd_getname(z) : "";
                // The expected hour follows from the name of the zone just obtained, so either
                // zone is right but a mixture is not. Any name other than Tokyo must be Berlin; a
                // brief UTC or null zone counts as a failure.
                const int hour = std::strcmp(name, "Asia/Tokyo") == 0 ? 10 : 3;
                if (!z || tzd_localtime(&td, z, &utc) != 0 || td.dt.time.hour != hour ||
                    (hour == 3 && std::strcmp(name, "Europe/Berlin") != 0))
                    ++failures;
                tzd_disposezone(z);
                // Counted after a full round, so that the main thread knows each worker has
                // converted at least once before the local zone starts to change.
                if (first)
                    ++started;
            }
        });
    // The deadline turns a worker that never gets going into a failed check below instead of an
    // endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(started.load(), kThreads);
    // Each round makes Tokyo the local zone and then drops it, after which the next reader takes
    // Berlin from TZ. The environment itself is not changed until the threads are joined, because
    // setenv beside getenv in another thread is a data race.
    for (int k = 0; k < 500; ++k) {
        EXPECT_EQ(tzd_setlocalzone("Asia/Tokyo"), 0);
        tzd_forgetlocalzone();
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(LocalName(), "Europe/Berlin");
    unsetenv("TZ");
    Restart();
}

TEST_F(ZoneCache, CleanupHooks)
{
    // The hooks run at the release below only if this is the sole reference, so no other holder of
    // Europe/Paris may exist at that time.
    tzd_zonedata* z = tzd_getzone("Europe/Paris");
    ASSERT_NE(z, nullptr);
    static std::string order;
    order.clear();
    auto first = [](tzd_zonedata*, void* arg) { order += static_cast<const char*>(arg); };
    tzd_cleanup* h1 = tzd_addcleanup(z, first, const_cast<char*>("1"));
    tzd_cleanup* h2 = tzd_addcleanup(z, first, const_cast<char*>("2"));
    tzd_cleanup* h3 = tzd_addcleanup(z, first, const_cast<char*>("3"));
    ASSERT_TRUE(h1 && h2 && h3);
    EXPECT_EQ(tzd_remcleanup(z, h2), 0);
    // Removing the same hook a second time is reported as an error, not ignored.
    EXPECT_EQ(tzd_remcleanup(z, h2), -1);
    EXPECT_EQ(tzd_addcleanup(nullptr, first, nullptr), nullptr);
    tzd_disposezone(z);
    EXPECT_EQ(order, "31"); // newest first
    EXPECT_EQ(tzd_getname(nullptr), nullptr);
    EXPECT_EQ(tzd_dupzone(nullptr), nullptr);
    tzd_disposezone(nullptr);
}

TEST_F(ZoneCache, FinalizeKeepsZonesThatCallersHold)
{
    tzd_zonedata* z = tzd_getzone("Asia/Tokyo");
    ASSERT_NE(z, nullptr);
    // The reference held in z outlives the shutdown: the name stays readable and the release
    // afterwards is still valid.
    tzd_finalize();
    EXPECT_STREQ(tzd_getname(z), "Asia/Tokyo");
    tzd_disposezone(z);
    tzd_zonedata* again = tzd_getzone("Asia/Tokyo"); // starts again by itself
    EXPECT_NE(again, nullptr);
    tzd_disposezone(again);
}

TEST_F(ZoneCache, ThreadsGetAndReleaseTheSameZones)
{
    const char* names[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Europe/London"};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 300; ++k) {
                // The index shifts with the thread and the round, so the eight threads begin two
                // to a zone and then move on together: thread 1 starts with America/New_York,
                // thread 3 with Europe/London. Zones can thus lose their last reference in one
                // thread while another asks for them.
                tzd_zonedata* z = tzd_getzone(names[(i + k) % 4]);
                if (!z || std::string(tzd_getname(z)) != names[(i + k) % 4])
                    ++failures;
                // The duplicate is taken while z still holds its reference. Released first, the
                // zone could be gone before it is duplicated.
                tzd_zonedata* d = tzd_dupzone(z);
                tzd_disposezone(z);
                tzd_disposezone(d);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
