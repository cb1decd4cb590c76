#pragma once
// An in-memory line for test ports: records what the port writes and
// answers scripted requests with scripted replies, optionally after a
// (real) delay. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace commtest {

class ScriptedLine {
public:
    ScriptedLine() = default;
    ~ScriptedLine();
    ScriptedLine(const ScriptedLine&) = delete;
    ScriptedLine& operator=(const ScriptedLine&) = delete;

    // When `request` has been written, `reply` arrives after `delayMs`. An
    // empty request matches any write. Steps are used in order.
    void Expect(std::string request, std::string reply, uint32_t delayMs = 0);
    // The next write gets no answer.
    void ExpectSilence(std::string request = {});
    // Bytes arrive now.
    void Push(const std::string& bytes);
    // Called (without the line's lock) whenever bytes arrive.
    void SetOnArrival(std::function<void()> wake);
    // Answers writes that no step matches: the reply arrives at once (an
    // empty reply: none). A scriptable device for long runs.
    void SetResponder(std::function<std::string(const std::string& written)> responder);
    // Every write comes back as input first (a line that echoes).
    void SetEcho(bool on);

    // Port side.
    void Write(const void* data, uint32_t length);
    uint32_t Read(void* buffer, uint32_t size);
    void Flush() ;

    std::string Written() const;
    // Each write on its own, with the time it was made.
    std::vector<std::string> Writes() const;
    std::vector<std::chrono::steady_clock::time_point> WriteTimes() const;
    // Writes that did not match the next step.
    std::vector<std::string> Unexpected() const;
    // Reads that found no bytes: the reader has taken all there was and
    // asked again.
    int EmptyReads() const;

private:
    struct Step {
        std::string request;
        std::string reply;
        uint32_t delayMs = 0;
        bool silent = false;
    };
    void Deliver(std::string bytes, uint32_t delayMs);

    mutable std::mutex mutex_;
    std::deque<Step> steps_;
    std::string written_;
    std::string input_;
    std::vector<std::string> unexpected_;
    std::vector<std::string> writes_;
    std::vector<std::chrono::steady_clock::time_point> writeTimes_;
    std::function<std::string(const std::string&)> responder_;
    bool echo_ = false;
    int emptyReads_ = 0;
    std::function<void()> wake_;
    std::vector<std::thread> timers_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
};

} // namespace commtest
