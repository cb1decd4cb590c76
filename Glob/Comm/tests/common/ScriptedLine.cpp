/*
 * Plays the far end of a line. A write is recorded, then compared with the front scripted step,
 * else handed to the responder, else listed as unexpected; the reply goes through Deliver and Push
 * into the input that Read drains. One mutex guards the script, the records and the input. The
 * arrival callback is copied under that mutex and called after its release, so it may itself call
 * Read. Delayed replies wait on threads that the destructor wakes and joins.
 */
#include "common/ScriptedLine.h"

#include <chrono>
#include <cstring>

namespace commtest {

ScriptedLine::~ScriptedLine()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a timer thread cannot miss it between testing the flag and
        // going to sleep.
        stopping_ = true;
    }
    stopCv_.notify_all();
    for (auto& t : timers_)
        t.join();
}

void ScriptedLine::Expect(std::string request, std::string reply, uint32_t delayMs)
{
    std::lock_guard lock(mutex_);
    steps_.push_back(Step{std::move(request), std::move(reply), delayMs, false});
}

void ScriptedLine::ExpectSilence(std::string request)
{
    std::lock_guard lock(mutex_);
    steps_.push_back(Step{std::move(request), {}, 0, true});
}

void ScriptedLine::SetOnArrival(std::function<void()> wake)
{
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void ScriptedLine::SetResponder(std::function<std::string(const std::string&)> responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedLine::SetEcho(bool on)
{
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void ScriptedLine::Push(const std::string& bytes)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        input_ += bytes;
        wake = wake_;
    }
    if (wake)
        wake();
}

void ScriptedLine::Deliver(std::string bytes, uint32_t delayMs)
{
    if (delayMs == 0) {
        Push(bytes);
        return;
    }
    std::lock_guard lock(mutex_);
    timers_.emplace_back([this, bytes = std::move(bytes), delayMs] {
        {
            std::unique_lock lock(mutex_);
            // True means the line is being destroyed, and the reply is dropped; false means the
            // delay has run out.
            if (stopCv_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopping_; }))
                return;
        }
        Push(bytes);
    });
}

void ScriptedLine::Write(const void* data, uint32_t length)
{
    std::string bytes(static_cast<const char*>(data), length);
    Step step;
    bool have = false;
    std::string echo;
    {
        std::lock_guard lock(mutex_);
        written_ += bytes;
        writes_.push_back(bytes);
        writeTimes_.push_back(std::chrono::steady_clock::now());
        if (echo_)
            echo = bytes;
        // Only the front step is compared, and a mismatch leaves it in place: with steps A and B,
        // writing B first goes to the responder or the unexpected list, and A is still next.
        if (!steps_.empty() && (steps_.front().request.empty() || steps_.front().request == bytes)) {
            step = steps_.front();
            steps_.pop_front();
            have = true;
        } else if (responder_) {
            // Runs with the mutex held, so a responder must not call this line's own methods.
            step.reply = responder_(bytes);
            step.silent = step.reply.empty();
            have = true;
        } else {
            unexpected_.push_back(bytes);
        }
    }
    // Pushed before the reply, so the reader sees the echo first; Push takes the mutex itself,
    // hence outside the block.
    if (!echo.empty())
        Push(echo);
    if (have && !step.silent)
        Deliver(step.reply, step.delayMs);
}

uint32_t ScriptedLine::Read(void* buffer, uint32_t size)
{
    std::lock_guard lock(mutex_);
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, input_.size()));
    std::memcpy(buffer, input_.data(), n);
    input_.erase(0, n);
    if (n == 0)
        ++emptyReads_;
    return n;
}

int ScriptedLine::EmptyReads() const
{
    std::lock_guard lock(mutex_);
    return emptyReads_;
}

void ScriptedLine::Flush()
{
    std::lock_guard lock(mutex_);
    input_.clear();
}

std::string ScriptedLine::Written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

std::vector<std::string> ScriptedLine::Writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedLine::WriteTimes() const
{
    std::lock_guard lock(mutex_);
    return writeTimes_;
}

std::vector<std::string> ScriptedLine::Unexpected() const
{
    std::lock_guard lock(mutex_);
    return unexpected_;
}

} // namespace commtest
