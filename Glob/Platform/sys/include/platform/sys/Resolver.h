#pragma once
// Host and service names behind one interface: the system's look-ups
// (getaddrinfo and the services database) and, for tests, a stand-in whose
// answers and hangs the test controls (FakeResolver.h).
//
// A look-up may block for long (a name server that does not answer), so it
// never runs under a lock. HostLookup runs one on a thread of its own, so
// that its caller can stop waiting for it at any time.
#include "platform/sys/Event.h"
#include "platform/sys/IpAddress.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace sys {

// Look-up results besides 0 and errno values (negative, so never an errno).
inline constexpr int kLookupNotFound = -1;   // no such host or service
inline constexpr int kLookupTryAgain = -2;   // no answer from the name server in time
inline constexpr int kLookupNoRecovery = -3; // the name server failed
inline constexpr int kLookupNoData = -4;     // a known name without an IPv4 address

class Resolver {
public:
    virtual ~Resolver() = default;
    // The first IPv4 address (host byte order) of a host name or a dotted
    // address.
    virtual int HostAddress(const std::string& host, uint32_t& address) = 0;
    // The first IPv4 address of a host, else its first IPv6 address; an
    // address text is taken as it is. By default the IPv4 look-up.
    virtual int HostIp(const std::string& host, IpAddress& address);
    // The port (host byte order) of service `name` for `protocol` (empty:
    // any protocol).
    virtual int ServicePort(const std::string& name, const std::string& protocol, uint16_t& port) = 0;
};

class SystemResolver final : public Resolver {
public:
    int HostAddress(const std::string& host, uint32_t& address) override;
    int HostIp(const std::string& host, IpAddress& address) override;
    int ServicePort(const std::string& name, const std::string& protocol, uint16_t& port) override;
};

// The process's system resolver.
std::shared_ptr<Resolver> DefaultResolver();

// One host look-up on a thread of its own. The thread holds the resolver and
// this object, so the caller may drop its reference while it runs.
class HostLookup {
public:
    static std::shared_ptr<HostLookup> Start(std::shared_ptr<Resolver> resolver, std::string host);

    const std::string& Host() const { return host_; }
    // Set (manual reset) once the result is there.
    Event& Done() { return done_; }
    // False while the look-up runs; else its result and address.
    bool Result(int& error, IpAddress& address) const;

    explicit HostLookup(std::string host) : host_(std::move(host)) {}
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

private:
    void Finish(int error, const IpAddress& address);

    const std::string host_;
    Event done_{true, false};
    mutable std::mutex mutex_;
    bool finished_ = false;
    int error_ = 0;
    IpAddress address_;
};

} // namespace sys
