#pragma once
// Tests of waiting for child processes: whether a process was reaped, and a
// stream of signals that interrupts whatever the waiting thread is blocked in.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport {

// Gone from the process table: ended and reaped (a zombie keeps its entry).
inline bool Reaped(long pid) { return pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Sends SIGUSR1 to one thread every half millisecond until destroyed. The
// handler does nothing and does not restart interrupted calls; it stays
// installed, so that a signal still on its way never ends the program.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target)
    {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGUSR1, &sa, nullptr);
        sender_ = std::thread([this, target] {
            while (!done_) {
                ::pthread_kill(target, SIGUSR1);
                ++sent_;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    ~SignalStorm()
    {
        done_ = true;
        sender_.join();
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

    int Sent() const { return sent_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> sent_{0};
    std::thread sender_;
};

} // namespace testsupport
