/*
 * Turns received line bytes into answers: the peer parses them into telegrams, asks the device
 * model for a reply to each, waits out any delay the model sets, then appends the reply. Interrupt
 * ends such waits early, and they stay disabled until Resume.
 */
#include "devsim/Simulator.h"

#include <chrono>

namespace devsim {

Simulator::Simulator(Device& device) : device_(device), peer_(device) {}

bool Simulator::ReleaseHeld()
{
    auto held = device_.TakeHeld();
    return held && server_.Write(*held);
}

Simulator::~Simulator() { Stop(); }

void DevicePeer::OnBytes(std::string_view bytes, std::string& answer)
{
    uint64_t before = parser_.Rejected();
    parser_.Feed(bytes);
    while (auto telegram = parser_.Next()) {
        auto reply = device_.Answer(*telegram);
        if (!reply)
            continue;
        if (const uint32_t ms = device_.TakeDelay()) {
            std::unique_lock lock(waitMutex_);
            // The flag is the wait's condition, so an interrupt that came before it counts too.
            waitChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
        }
        answer += *reply;
    }
    rejected_ += parser_.Rejected() - before;
}

void DevicePeer::Interrupt()
{
    std::lock_guard lock(waitMutex_);
    interrupted_ = true;
    waitChanged_.notify_all();
}

void DevicePeer::Resume()
{
    std::lock_guard lock(waitMutex_);
    interrupted_ = false;
}

} // namespace devsim
