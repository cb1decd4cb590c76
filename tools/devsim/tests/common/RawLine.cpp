/*
 * Plays the PC's side of the line for tests. RawLine opens a terminal in raw mode, sends objects
 * as telegrams and waits for answers with a time limit; Ask joins the two, and an empty string
 * stands for no answer. On top of it, FetchFile runs a whole download, while SendObjects prepares
 * the objects of an upload that AskAll can send in order.
 */
#include "common/RawLine.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace devsim::test {

int OpenRaw(const std::string& path)
{
    // O_NOCTTY keeps the opened line from becoming the controlling terminal of the test process.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Raw mode turns off echo and newline translation, which would change the binary bytes of a
    // telegram.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

RawLine::RawLine(const std::string& path) : fd_(OpenRaw(path)) {}

RawLine::~RawLine()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawLine::Send(const std::string& object, uint8_t address)
{
    std::string tg = BuildTelegram(address, object);
    size_t done = 0;
    // write may take only part of the telegram, so it goes on from there.
    while (done < tg.size()) {
        ssize_t n = ::write(fd_, tg.data() + done, tg.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Telegram> RawLine::Receive(int ms)
{
    // One deadline for the whole call, so bytes trickling in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Asked before reading, since one read can bring several telegrams and the later ones wait
        // in the parser.
        if (auto t = parser_.Next())
            return t;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || !(p.revents & POLLIN))
            return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        parser_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
}

std::string RawLine::Ask(const std::string& object, uint8_t address, int ms)
{
    if (!Send(object, address))
        return "";
    auto t = Receive(ms);
    return t ? t->object : "";
}

bool ServedDevice::Start()
{
    if (sim.StartPty(path) != 0)
        return false;
    // The path can be opened only after StartPty has succeeded.
    line.emplace(path);
    return line->IsOpen();
}

namespace {

std::string Digits(size_t value, int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*zu", n, value);
    return std::string(text).substr(std::string(text).size() - static_cast<size_t>(n));
}

} // namespace

Fetched FetchFile(RawLine& line, int kind, uint8_t address)
{
    Fetched f;
    f.header = line.Ask("XS0003" + Digits(static_cast<size_t>(kind), 2) + (kind == 0 ? "A" : "B"), address);
    // A refusal or silence instead of a header ends here, with that answer in last and no blocks.
    if (f.header.rfind("xF", 0) != 0) {
        f.last = f.header;
        return f;
    }
    // The bound ends the loop even if the device keeps sending blocks. The shortest valid answer
    // is 12 characters: "xD", four of length, three of segment and three of block.
    for (int counter = 0; counter < 1000000; ++counter) {
        std::string answer = line.Ask("XR0001" + std::to_string(counter % 10), address);
        if (answer.rfind("xD", 0) != 0 || answer.size() < 12) {
            f.last = answer;
            break;
        }
        f.blocks.push_back(answer);
        f.data += answer.substr(12);
    }
    return f;
}

std::vector<std::string> SendObjects(int kind, const std::string& data, size_t perBlock)
{
    std::vector<std::string> objects{"XF0010" + Digits(static_cast<size_t>(kind), 2) + (kind == 0 ? "A" : "B") +
                                     Digits(data.size(), 7)};
    // perBlock must be above 0 or the loop would not advance. 250 bytes in blocks of 100 give
    // lengths "0106", "0106" and "0056"; empty data gives just the start and end objects.
    for (size_t at = 0, block = 0; at < data.size(); at += perBlock, ++block) {
        std::string chunk = data.substr(at, perBlock);
        objects.push_back("XD" + Digits(chunk.size() + 6, 4) + Digits(block / 999, 3) + Digits(block % 999, 3) +
                          chunk);
    }
    objects.push_back("XE0000");
    return objects;
}

std::vector<std::string> AskAll(RawLine& line, const std::vector<std::string>& objects)
{
    std::vector<std::string> answers;
    for (const auto& object : objects) {
        answers.push_back(line.Ask(object));
        // Stops at the first silence, so the result may be shorter than objects and then ends with
        // an empty string.
        if (answers.back().empty())
            break;
    }
    return answers;
}

} // namespace devsim::test
