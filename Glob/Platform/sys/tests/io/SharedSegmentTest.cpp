/*
 * Checks memory shared by name between openers in one process and in several. The first open
 * creates and initialises the segment, later ones attach to it and see the same data, and a lock
 * guards it between processes. Segments live on in /dev/shm after a process ends, so the tests use
 * names of their own and unlink them.
 */
#include "platform/sys/SharedSegment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string UniqueName(const char* what)
{
    return std::string("zeltest.") + what + "." + std::to_string(getpid());
}

// Removes the name also when an ASSERT returns early; a later run with the same process number
// could otherwise find old contents.
struct Unlinker {
    std::string name;
    ~Unlinker() { sys::SharedSegment::Unlink(name); }
};

} // namespace

TEST(SharedSegment, CreatedOnceAndSharedBetweenProcesses)
{
    const std::string name = UniqueName("share");
    Unlinker u{name};
    int inits = 0;
    // Six bytes take the closing 0 along, which the string check needs.
    auto init = [&](void* p) { ++inits; std::memcpy(p, "fresh", 6); };
    auto a = sys::SharedSegment::Open(name, 64, init);
    ASSERT_TRUE(a);
    auto b = sys::SharedSegment::Open(name, 64, init);
    ASSERT_TRUE(b);
    EXPECT_EQ(inits, 1);
    EXPECT_STREQ(static_cast<char*>(b->Data()), "fresh");

    struct stat st{};
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    pid_t child = fork();
    // The child leaves by _exit: a normal return would run the Unlinker and go on with the
    // remaining tests a second time.
    if (child == 0) {
        auto c = sys::SharedSegment::Open(name, 64, nullptr);
        if (!c)
            _exit(1);
        sys::SharedSegmentLock lock(*c);
        std::memcpy(c->Data(), "child", 6);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_STREQ(static_cast<char*>(a->Data()), "child");
}

TEST(SharedSegment, MutexOfADeadHolderIsTakenOver)
{
    const std::string name = UniqueName("dead");
    Unlinker u{name};
    auto s = sys::SharedSegment::Open(name, 16, nullptr);
    ASSERT_TRUE(s);
    pid_t child = fork();
    if (child == 0) {
        auto c = sys::SharedSegment::Open(name, 16, nullptr);
        c->Lock();
        _exit(0); // ends holding the mutex
    }
    waitpid(child, nullptr, 0);
    // Hangs if the mutex of the ended child is not taken over; returning from Lock is the whole
    // check.
    s->Lock();
    s->Unlock();
    SUCCEED();
}

TEST(SharedSegment, RefusesSegmentsOpenToOthersOrOfAnotherLayout)
{
    const std::string name = UniqueName("open");
    Unlinker u{name};
    ASSERT_TRUE(sys::SharedSegment::Open(name, 32, nullptr));
    EXPECT_FALSE(sys::SharedSegment::Open(name, 48, nullptr)); // another size
    // The size is right again in the next open, so the refusal comes from the wider mode.
    chmod(("/dev/shm/" + name).c_str(), 0644);
    std::string error;
    EXPECT_FALSE(sys::SharedSegment::Open(name, 32, nullptr, &error));
    EXPECT_NE(error.find("not a private segment"), std::string::npos);
    EXPECT_FALSE(sys::SharedSegment::Open("a/b", 32, nullptr));
}

TEST(SharedSegment, ConcurrentOpenersAgreeOnOneSegment)
{
    const std::string name = UniqueName("race");
    Unlinker u{name};
    std::atomic<int> inits{0};
    // Eight slots are made beforehand and each thread fills its own, so the results need no lock.
    std::vector<std::unique_ptr<sys::SharedSegment>> segs(8);
    std::vector<std::thread> threads;
    for (auto& s : segs)
        threads.emplace_back([&] { s = sys::SharedSegment::Open(name, 8, [&](void*) { ++inits; }); });
    for (auto& t : threads)
        t.join();
    EXPECT_GE(inits.load(), 1);
    for (auto& s : segs)
        ASSERT_TRUE(s);
    *static_cast<int*>(segs[0]->Data()) = 42;
    for (auto& s : segs)
        EXPECT_EQ(*static_cast<int*>(s->Data()), 42);
}
