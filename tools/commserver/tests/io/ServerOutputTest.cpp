// What the communication server writes as a process: a flood of events
// comes out as at most one line per kind per 10 s, and an output that nobody
// reads holds up neither the service nor the end on SIGTERM.
#include "common/ServerProcess.h"

#include "platform/sys/LockFile.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

using namespace cstest;

namespace {

// The kinds of event lines a flood of silent callers brings, by the words
// of their own line and of their count line.
struct KindTp {
    const char* name;
    const char* line;
    const char* count;
};
const KindTp kFloodKinds[] = {
    {"replaced", "closed for a call from", "more links closed to make way for a caller"},
    {"no packet", "sent no packet within", "more callers closed without a packet"},
    {"refused", "none idle", "more callers refused with no link to make way"},
};

const KindTp* KindOf(const std::string& line)
{
    for (const KindTp& kind : kFloodKinds)
        if (line.find(kind.line) != std::string::npos || line.find(kind.count) != std::string::npos)
            return &kind;
    return nullptr;
}

} // namespace

TEST(ServerOutput, AFloodWritesAtMostOneLinePerKindOfEventPer10Seconds)
{
    ServerSetup setup;
    setup.Write("MaxLinks=4\nListeners=1\nHandshakeTime=1\n");
    const auto serverStart = testsupport::SteadyClock::now();
    auto server = StartListening(setup);
    ASSERT_TRUE(server);

    // Callers that say nothing, each one the server closes in place at once,
    // until a count of the callers taken in place of others has come.
    Callers flood;
    std::map<std::string, std::vector<long>> linesAt; // ms since the start, by kind
    std::string countLine;
    const auto start = testsupport::SteadyClock::now();
    while (countLine.empty() && testsupport::MsSince(start) < 60000) {
        const size_t open = flood.fds.size() - flood.Sweep();
        for (size_t i = open; i < 20; ++i)
            flood.Add(ConnectTo(setup.port));
        for (std::string line; !(line = server->ReadLine(20)).empty();) {
            const KindTp* kind = KindOf(line);
            ASSERT_TRUE(kind) << line;
            linesAt[kind->name].push_back(testsupport::MsSince(start));
            if (line.find(kFloodKinds[0].count) != std::string::npos)
                countLine = line;
        }
    }
    ASSERT_FALSE(countLine.empty()) << "the flood's callers were counted";
    EXPECT_GE(std::stoul(countLine.substr(countLine.find(": ") + 2)), 10u) << countLine;
    // Each kind's first line at once and one per 10 s after it, at most, in
    // the time the server ran (the lines may be read late and together).
    const long ran = testsupport::MsSince(serverStart);
    for (const auto& [kind, at] : linesAt) {
        SCOPED_TRACE(kind);
        EXPECT_LE(static_cast<long>(at.size()), 1 + ran / 10000) << "lines in " << ran << " ms";
    }
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

namespace {

// Fills the pipe `fd` (open non-blocking) until it takes no more.
void Fill(int fd)
{
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
}

// What the pipe `fd` (open non-blocking) holds now.
std::string Drain(int fd)
{
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

// What comes through the pipe `fd` until it holds `last` (at most `ms`).
std::string TextUntil(int fd, const std::string& last, int ms)
{
    std::string got;
    const auto start = testsupport::SteadyClock::now();
    while (got.find(last) == std::string::npos && testsupport::MsSince(start) < ms) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        got += Drain(fd);
    }
    return got;
}

} // namespace

TEST(ServerOutput, AServerWhoseOutputIsAFullPipeServesOnAndEndsOnSigterm)
{
    ServerSetup setup;
    setup.Write("HandshakeTime=1\n");
    // Its output is a pipe that is full: nobody reads it while it runs.
    const std::string output = setup.dir / "output";
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    const int pipe = ::open(output.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    Fill(pipe);
    testsupport::ChildProcess server(
        {"/bin/sh", "-c", "exec \"$0\" --config \"$1\" >\"$2\" 2>&1", ServerProgram(), setup.configPath, output});

    // It runs without its first line out: its lock is held, and it answers.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sys::LockFile::IsHeld(setup.lockPath); },
                                       std::chrono::seconds(60)));
    ClientLink link;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const int probe = ConnectTo(setup.port);
            if (probe >= 0)
                ::close(probe);
            return probe >= 0;
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(link.Open(setup.port), 0u);
    EXPECT_EQ(AliveJob(link), 0u);

    // Events it writes about: callers that say nothing are closed, and the
    // server serves on.
    Callers silent;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(silent.Add(ConnectTo(setup.port)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return silent.Sweep() == 3; }, std::chrono::seconds(30)))
        << "the silent callers were closed";
    EXPECT_EQ(AliveJob(link), 0u);

    // Nothing of its lines went out; those it could not write are counted,
    // and the count comes out before its last line once the pipe has room.
    EXPECT_EQ(Drain(pipe).find_first_not_of('x'), std::string::npos);
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    const std::string text = TextUntil(pipe, "commserver: stopped\n", 30000);
    const std::string last = "commserver: lines dropped while the output was full: 1\ncommserver: stopped\n";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), last.size())), last) << text;
    EXPECT_EQ(server.WaitFor(30000), 0) << "a clean end";
    ::close(pipe);
}
