// The test's resolver.
#include "platform/sys/FakeResolver.h"

#include <chrono>

namespace sys {

// Called with the mutex locked. The wait lets go of it, so a test can add answers or call Release
// while lookups are held; the count goes up before the notify so that WaitForHeld sees this
// lookup.
void FakeResolver::Enter(std::unique_lock<std::mutex>& lock)
{
    ++calls_;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
}

int FakeResolver::HostAddress(const std::string& host, uint32_t& address)
{
    std::unique_lock lock(mutex_);
    // The answer is looked up only after the hold, so one added meanwhile counts.
    Enter(lock);
    address = 0;
    auto it = hosts_.find(host);
    if (it == hosts_.end())
        return kLookupNotFound;
    if (it->second.error == 0)
        address = it->second.value;
    return it->second.error;
}

// Answers from the AddHost6 entries first and leaves other hosts to the base class. The inner
// scope drops the lock before that call, since the lookups overridden here lock the same mutex.
// Only a host found here is counted by this method itself.
int FakeResolver::HostIp(const std::string& host, IpAddress& address)
{
    {
        std::unique_lock lock(mutex_);
        auto it = hosts6_.find(host);
        if (it != hosts6_.end()) {
            Enter(lock);
            address = it->second;
            return 0;
        }
    }
    return Resolver::HostIp(host, address);
}

int FakeResolver::ServicePort(const std::string& name, const std::string& protocol, uint16_t& port)
{
    std::unique_lock lock(mutex_);
    Enter(lock);
    port = 0;
    auto it = services_.find({name, protocol});
    if (it == services_.end())
        it = services_.find({name, ""});
    if (it == services_.end())
        return kLookupNotFound;
    // An entry with an error leaves the port at 0.
    if (it->second.error == 0)
        port = static_cast<uint16_t>(it->second.value);
    return it->second.error;
}

void FakeResolver::AddHost(const std::string& host, uint32_t address, int error)
{
    std::lock_guard lock(mutex_);
    hosts_[host] = Answer{address, error};
}

void FakeResolver::AddHost6(const std::string& host, const IpAddress& address)
{
    std::lock_guard lock(mutex_);
    hosts6_[host] = address;
}

void FakeResolver::AddService(const std::string& name, const std::string& protocol, uint16_t port, int error)
{
    std::lock_guard lock(mutex_);
    services_[{name, protocol}] = Answer{port, error};
}

// Stops lookups that enter from now on; one already past Enter runs to its end.
void FakeResolver::Hold()
{
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeResolver::Release()
{
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Wakes all, because held lookups and WaitForHeld sleep on the same condition variable.
    changed_.notify_all();
}

bool FakeResolver::WaitForHeld(int count, uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Checks `held_` too, as released lookups stay in `waiting_` until they have woken.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return held_ && waiting_ >= count; });
}

int FakeResolver::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

} // namespace sys
