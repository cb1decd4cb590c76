// The system's host and service look-ups, and look-ups on a thread of their
// own.
#include "platform/sys/Resolver.h"

#include "platform/sys/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace sys {

namespace {

// Must run straight after the failed getaddrinfo, because for EAI_SYSTEM the real cause is in
// errno.
int LookupError(int eai)
{
    switch (eai) {
    case EAI_AGAIN: return kLookupTryAgain;
    case EAI_FAIL: return kLookupNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return kLookupNoData;
    // A zero errno would read as success to the callers, so it becomes kLookupNoRecovery.
    case EAI_SYSTEM: return errno != 0 ? errno : kLookupNoRecovery;
    case EAI_MEMORY: return ENOMEM;
    default: return kLookupNotFound;
    }
}

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// The stream addresses of `host` of `family` (AF_UNSPEC: any): 0 or a
// look-up error.
int LookUpHost(const std::string& host, int family, AddrInfoPtr& found)
{
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from listing the same address again for other
    // types.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Cleared so that a value left by an earlier call is not taken for the cause of an EAI_SYSTEM.
    errno = 0;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0)
        return LookupError(rc);
    found.reset(list);
    return 0;
}

} // namespace

// Goes through HostAddress for anything but a literal, so a name gives an IPv4 address here. A
// failed look-up resets `address`.
int Resolver::HostIp(const std::string& host, IpAddress& address)
{
    if (ParseIpAddress(host, address))
        return 0;
    uint32_t v4 = 0;
    int rc = HostAddress(host, v4);
    address = rc == 0 ? IpAddress::FromV4(v4) : IpAddress{};
    return rc;
}

int SystemResolver::HostIp(const std::string& host, IpAddress& address)
{
    address = IpAddress{};
    if (host.empty())
        return kLookupNotFound;
    if (ParseIpAddress(host, address))
        return 0;
    AddrInfoPtr found(nullptr, ::freeaddrinfo);
    if (int rc = LookUpHost(host, AF_UNSPEC, found))
        return rc;
    // IPv4 first: a name of both kinds reaches the servers that listen on
    // IPv4 only, as before.
    const addrinfo* v6 = nullptr;
    const addrinfo* v4 = nullptr;
    for (const addrinfo* a = found.get(); a; a = a->ai_next) {
        if (a->ai_family == AF_INET && !v4)
            v4 = a;
        else if (a->ai_family == AF_INET6 && !v6)
            v6 = a;
    }
    if (v4)
        address = IpAddress::FromV4(ntohl(reinterpret_cast<const sockaddr_in*>(v4->ai_addr)->sin_addr.s_addr));
    else if (v6)
        address = IpAddress::FromV6(reinterpret_cast<const sockaddr_in6*>(v6->ai_addr)->sin6_addr.s6_addr);
    return v4 || v6 ? 0 : kLookupNoData;
}

int SystemResolver::HostAddress(const std::string& host, uint32_t& address)
{
    address = 0;
    if (host.empty())
        return kLookupNotFound;
    uint32_t dotted = 0;
    if (ParseDottedAddress(host.c_str(), dotted)) {
        address = ntohl(dotted);
        return 0;
    }
    AddrInfoPtr found(nullptr, ::freeaddrinfo);
    if (int rc = LookUpHost(host, AF_INET, found))
        return rc;
    // The hints asked for AF_INET and a successful getaddrinfo lists at least one entry, so the
    // first one can be read as a sockaddr_in.
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    return 0;
}

int SystemResolver::ServicePort(const std::string& name, const std::string& protocol, uint16_t& port)
{
    port = 0;
    if (name.empty())
        return kLookupNotFound;
    servent entry{};
    servent* found = nullptr;
    std::vector<char> buffer(4096);
    // A null protocol matches any protocol. The strings of `entry` live in `buffer`, so `found`
    // must not outlast it.
    int rc = ::getservbyname_r(name.c_str(), protocol.empty() ? nullptr : protocol.c_str(), &entry, buffer.data(),
                               buffer.size(), &found);
    if (rc == ERANGE)
        return kLookupNoRecovery;
    // An unknown name can come back as rc 0 with `found` null, so both are tested.
    if (rc != 0 || !found)
        return kLookupNotFound;
    port = ntohs(static_cast<uint16_t>(found->s_port));
    return 0;
}

std::shared_ptr<Resolver> DefaultResolver()
{
    static const std::shared_ptr<Resolver> resolver = std::make_shared<SystemResolver>();
    return resolver;
}

// The detached thread holds its own references to the look-up and the resolver, so the caller may
// drop the returned pointer before the look-up ends.
std::shared_ptr<HostLookup> HostLookup::Start(std::shared_ptr<Resolver> resolver, std::string host)
{
    auto lookup = std::make_shared<HostLookup>(std::move(host));
    try {
        std::thread([lookup, resolver = std::move(resolver)] {
            IpAddress address;
            int error = resolver->HostIp(lookup->host_, address);
            lookup->Finish(error, address);
        }).detach();
    } catch (const std::system_error&) {
        // With no thread to call Finish, the look-up is finished here, so that nobody waits on it
        // forever.
        lookup->Finish(EAGAIN, IpAddress{});
    }
    return lookup;
}

void HostLookup::Finish(int error, const IpAddress& address)
{
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = error;
        address_ = address;
    }
    // Set after the result is stored and the mutex released, so a woken thread finds both ready.
    done_.Set();
}

// Until this returns true, `error` and `address` hold no outcome to act on.
bool HostLookup::Result(int& error, IpAddress& address) const
{
    std::lock_guard lock(mutex_);
    error = error_;
    address = address_;
    return finished_;
}

} // namespace sys
