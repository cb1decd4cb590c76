// The TCP port's configuration: the service, its port number and the kind of
// device it stands for.
#include "Comm/CommResults.h"
#include "Comm/TCPPort.h"

#include "Util/Log.h"
#include "platform/sys/Socket.h"
#include "ports/CfgValue.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

using namespace comm;

namespace {

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which a
// plain char above 127 could become.
std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Looks at the first character only, so "2000x" counts as a number here and LeadingPort reads 2000
// from it.
bool StartsWithDigit(const std::string& s) { return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])); }

// The leading decimal number; false when it does not fit a port number.
bool LeadingPort(const std::string& s, unsigned short& port)
{
    unsigned long value = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit stops long before the value could overflow: 65536 is refused at
        // its last digit, where 6553 * 10 + 6 exceeds 0xFFFF. On this way out port keeps its old
        // value.
        if (value > 0xFFFF)
            return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
}

std::string ServiceValue(const CPropertyMap& cfg)
{
    // The order is the precedence: the first key with a non-empty value wins and the later ones
    // are not read.
    for (const char* key : {"Service", "ServiceID", "Port", "PortID"}) {
        std::string value = cfg[key];
        if (!value.empty())
            return value;
    }
    return {};
}

// Ports outside the table leave the kind as the caller passed it in.
uint32_t KindByPort(unsigned short port, uint32_t kind)
{
    switch (port) {
    case 5100: return TDK_CommServer;
    case 1999: case 2000: case 2001: return TDK_Pirrel;
    case 2010: return TDK_KorvalR;
    default: return kind;
    }
}

// Searches for parts of the name in any letter case. The tests do not exclude each other, so the
// last hit wins: "pirrel_redir" ends as TDK_CommServer. Without a hit the passed kind comes back.
uint32_t KindByName(const std::string& service, uint32_t kind)
{
    std::string name = Upper(service);
    if (name.find("M800") != std::string::npos || name.find("KORVALR") != std::string::npos)
        kind = TDK_KorvalR;
    if (name.find("PIRREL") != std::string::npos)
        kind = TDK_Pirrel;
    if (name.find("REDIR") != std::string::npos)
        kind = TDK_CommServer;
    return kind;
}

} // namespace

void CTCPPort::NormalizeCfg(std::string& cfg)
{
    CPropertyMap map;
    map.Init(cfg.c_str());
    // Only the service survives. Other entries such as LocalAddr or DeviceType are gone
    // afterwards, and without a service the result is an entry with an empty value.
    cfg = "ServiceID=" + WithoutOneQuotePair(ServiceValue(map));
}

// Holds the built-in ports. A null or empty protocol counts as TCP, and another protocol finds
// nothing. When the result is false, port is 0.
bool CTCPPort::GetDefaultServiceID(const char* service, const char* protocol, unsigned short& port)
{
    port = 0;
    if (!service)
        return false;
    if (protocol && *protocol && ::strcasecmp(protocol, "TCP") != 0)
        return false;
    if (::strcasecmp(service, "ZelRedir") == 0)
        port = 5100;
    else if (::strcasecmp(service, "KorvalR") == 0)
        port = 2010;
    else if (::strcasecmp(service, "pirrel") == 0)
        port = 2000;
    else if (::strcasecmp(service, "pirrel_srv") == 0 || ::strcasecmp(service, "pirrel_sync") == 0) {
        // These two services sit directly below and above the pirrel port. If the services
        // database has pirrel at 3000, they get 2999 and 3001; without a usable entry they fall
        // back to 1999 and 2001.
        bool srv = ::strcasecmp(service, "pirrel_srv") == 0;
        unsigned short pirrel = 0;
        // The bounds keep both neighbours valid: 1 - 1 would give 0, which means "not found"
        // below, and 0xFFFF + 1 would wrap to 0.
        if (CDLSocket::getservbyname("pirrel", "tcp", pirrel) == 0 && pirrel > 1 && pirrel < 0xFFFF)
            port = static_cast<unsigned short>(srv ? pirrel - 1 : pirrel + 1);
        else
            port = srv ? 1999 : 2001;
    }
    return port != 0;
}

// Tries a leading number first, then the services database, then the built-in ports. The kind is
// taken from the name before any lookup, so it may change even when an error is returned.
uint32_t CTCPPort::ResolveService(const char* service, const char* protocol, unsigned short& port,
                                  uint32_t& kind)
{
    port = 0;
    std::string name = service ? service : "";
    kind = KindByName(name, kind);
    if (StartsWithDigit(name))
        return LeadingPort(name, port) ? 0 : kErrTcpUnknownService;
    unsigned short found = 0;
    uint32_t code = 0;
    int error = CDLSocket::getservbyname(name.c_str(), protocol, found);
    switch (error) {
    case 0: break;
    case wsa::kHOST_NOT_FOUND:
    case wsa::kNO_DATA: code = kErrTcpUnknownService; break;
    case wsa::kTRY_AGAIN:
    case wsa::kNO_RECOVERY:
        LogSocketError("getservbyname", error, "failed, probably name server problems");
        code = kErrTcpFailed;
        break;
    case wsa::kENETDOWN: code = kErrTcpNetDown; break;
    default:
        LogSocketError("getservbyname", error);
        code = kErrTcpFailed;
        break;
    }
    unsigned short builtIn = 0;
    bool hasDefault = GetDefaultServiceID(name.c_str(), protocol, builtIn);
    // An unknown service may still be saved by a built-in port, but a network or name server
    // failure is reported even if there is one.
    if (code != 0 && code != kErrTcpUnknownService)
        return code;
    // The built-in port takes precedence over a port that was found: "KorvalR" gives 2010 whatever
    // the database says.
    if (hasDefault) {
        port = builtIn;
        return 0;
    }
    if (code != 0)
        return code;
    port = found;
    return 0;
}

uint32_t CTCPPort::ResolveService(const CPropertyMap& cfg, unsigned short& port, uint32_t& kind)
{
    port = 0;
    std::string value = ServiceValue(cfg);
    // A device of this type needs no service entry. The substituted number runs through the
    // numeric branch below, where KindByPort turns 2010 into TDK_KorvalR.
    if (value.empty() && Upper(cfg["DeviceType"]) == "KORVAL R")
        value = "2010";
    if (value.empty())
        return kErrTcpNoService;
    // "pirrel/tcp" is split into the service "pirrel" and the protocol "tcp"; without a slash the
    // protocol is passed as null.
    size_t slash = value.find('/');
    if (slash != std::string::npos) {
        std::string service = value.substr(0, slash);
        std::string protocol = value.substr(slash + 1);
        return ResolveService(service.c_str(), protocol.c_str(), port, kind);
    }
    if (StartsWithDigit(value)) {
        if (!LeadingPort(value, port))
            return kErrTcpUnknownService;
        kind = KindByPort(port, kind);
        return 0;
    }
    return ResolveService(value.c_str(), nullptr, port, kind);
}

uint32_t CTCPPort::TakeConfig(const char* cfg)
{
    if (IsInitialized())
        return kErrPortInitialized;
    // A null cfg is no error: m_Config stays as it is, and Init goes on with what it holds.
    return cfg ? static_cast<uint32_t>(m_Config.Init(cfg)) : 0;
}

uint32_t CTCPPort::Init(const char* cfg)
{
    uint32_t rc = TakeConfig(cfg);
    if (rc != 0)
        return rc;
    rc = MakeSocket();
    if (rc != 0)
        return rc;
    sys::IpAddress local;
    rc = LocalAddrOf(m_Config, local);
    if (rc != 0)
        return rc;
    unsigned short port = 0;
    // Resolution works on a local copy, so m_DeviceKind changes only once the service has been
    // resolved.
    uint32_t kind = m_DeviceKind.load();
    rc = ResolveService(m_Config, port, kind);
    if (rc != 0)
        return rc;
    m_DeviceKind.store(kind);
    return InitBase(port, local, true);
}

uint32_t CTCPPort::LocalAddrOf(const CPropertyMap& cfg, sys::IpAddress& address)
{
    // Without a LocalAddr entry this default address is the result and the call succeeds.
    address = sys::IpAddress{};
    std::string text = cfg["LocalAddr"];
    if (text.empty())
        return 0;
    if (!sys::ParseIpAddress(text, address)) {
        // Never every interface in place of the one meant.
        LogMsgLn("CTCPPort::Init - LocalAddr \"%s\" is no IP address (0x%X).", text.c_str(), kErrTcpHostNotFound);
        return kErrTcpHostNotFound;
    }
    return 0;
}

uint32_t CTCPPort::InitTCP(unsigned short port, uint32_t localAddress, bool closeOnLastRelease)
{
    return InitTCP(port, sys::IpAddress::FromV4(localAddress), closeOnLastRelease);
}

uint32_t CTCPPort::InitTCP(unsigned short port, const sys::IpAddress& localAddress, bool closeOnLastRelease)
{
    uint32_t rc = MakeSocket();
    if (rc != 0)
        return rc;
    // No service name is at hand here, so the port alone decides the kind; an unlisted port keeps
    // the current one.
    m_DeviceKind.store(KindByPort(port, m_DeviceKind.load()));
    return InitBase(port, localAddress, closeOnLastRelease);
}

uint32_t CTCPPort::InitTCP(const char* service, const char* protocol, uint32_t localAddress,
                           bool closeOnLastRelease)
{
    uint32_t kind = m_DeviceKind.load();
    unsigned short port = 0;
    uint32_t rc = MakeSocket();
    if (rc != 0)
        return rc;
    rc = ResolveService(service, protocol, port, kind);
    // Stored before rc is tested: a name that tells the device sets the kind even if its port
    // cannot be resolved.
    m_DeviceKind.store(kind);
    if (rc != 0)
        return rc;
    return InitBase(port, sys::IpAddress::FromV4(localAddress), closeOnLastRelease);
}
