#pragma once
// A resolver for tests: answers from tables the test fills (anything else is
// not found), and look-ups that hang until the test lets them go.
#include "platform/sys/Resolver.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace sys {

class FakeResolver final : public Resolver {
public:
    int HostAddress(const std::string& host, uint32_t& address) override;
    // The IPv6 hosts first, then the IPv4 ones.
    int HostIp(const std::string& host, IpAddress& address) override;
    int ServicePort(const std::string& name, const std::string& protocol, uint16_t& port) override;

    // `host` gives `address` (host byte order), or fails with `error`.
    void AddHost(const std::string& host, uint32_t address, int error = 0);
    // `host` gives the IPv6 `address` (to HostIp only).
    void AddHost6(const std::string& host, const IpAddress& address);
    // `name` for `protocol` (empty: any) gives `port`, or fails with `error`.
    void AddService(const std::string& name, const std::string& protocol, uint16_t port, int error = 0);
    // From Hold to Release every look-up waits.
    void Hold();
    void Release();
    // True once `count` look-ups wait in Hold, within `timeoutMs`.
    bool WaitForHeld(int count, uint32_t timeoutMs);
    // Look-ups asked for so far.
    int Calls() const;

private:
    struct Answer {
        uint32_t value = 0;
        int error = 0;
    };
    // Counts the call and waits while held; the lock stays taken.
    void Enter(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Answer> hosts_;
    std::map<std::string, IpAddress> hosts6_;
    std::map<std::pair<std::string, std::string>, Answer> services_;
    bool held_ = false;
    int waiting_ = 0;
    int calls_ = 0;
};

} // namespace sys
