// The TCP port's service table, configuration forms, and the socket error
// numbers and texts.
#include "Comm/CommResults.h"
#include "Comm/DLSocket.h"
#include "Comm/TCPPort.h"
#include "Util/ErrText.h"
#include "platform/sys/Resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>

using namespace comm;

namespace {

// Checks how a TCP port configuration is turned into a port number and device kind, how the
// factory builds a port from it, and how socket and lookup errors become WinSock numbers, result
// codes and texts. ResolveService works on a parsed property map, while NormalizeCfg rewrites the
// configuration string itself. Errors take two steps: an errno value becomes a WinSock number, and
// ConnectECToEC turns such a number into a result code. The service cases need a services database
// that knows http and does not know ZelRedir.
struct ServiceCase {
    const char* cfg;
    uint32_t rc;
    unsigned short port;
    uint32_t kind;
};

} // namespace

TEST(TcpService, ConfigurationGivesPortAndDeviceKind)
{
    unsigned short unused = 0;
    // If the database knew the name, the 5100 expected below could come from there and would not
    // show that ResolveService knows it by itself.
    ASSERT_NE(CDLSocket::getservbyname("ZelRedir", "tcp", unused), 0) << "the services database must not know ZelRedir";
    unsigned short http = 0;
    ASSERT_EQ(CDLSocket::getservbyname("http", "tcp", http), 0) << "netbase's /etc/services is needed";
    // The same number can give different kinds: ServiceID=5100 is a TDK_CommServer, but
    // Service=5100/tcp stays TDK_Unknown. Names and the protocol suffix match without regard to
    // case, and a udp suffix is refused even for a known name. Cut to 16 bits, 70000 would have
    // become port 4464.
    const ServiceCase cases[] = {
        {"ServiceID=5100", 0, 5100, TDK_CommServer},
        {"Service=5100/tcp", 0, 5100, TDK_Unknown},
        {"Service=ZelRedir", 0, 5100, TDK_CommServer},
        {"Service=zelredir/TCP", 0, 5100, TDK_CommServer},
        {"Service=NoSuchService/udp", kErrTcpUnknownService, 0, TDK_Unknown},
        {"Service=KorvalR/udp", kErrTcpUnknownService, 0, TDK_KorvalR},
        {"Service=NoSuchService", kErrTcpUnknownService, 0, TDK_Unknown},
        {"Other=1", kErrTcpNoService, 0, TDK_Unknown},
        {"DeviceType=korval r", 0, 2010, TDK_KorvalR},
        {"DeviceType=korval", kErrTcpNoService, 0, TDK_Unknown},
        {"Port=2000", 0, 2000, TDK_Pirrel},
        {"PortID=1234", 0, 1234, TDK_Unknown},
        {"Service=KorvalR", 0, 2010, TDK_KorvalR},
        {"Service=pirrel_srv/tcp", 0, 1999, TDK_Pirrel},
        {"Service=pirrel_sync", 0, 2001, TDK_Pirrel},
        {"Service=http", 0, http, TDK_Unknown},
        {"Service=http/tcp", 0, http, TDK_Unknown},
        // A number that does not fit a port is refused, not cut.
        {"Service=70000", kErrTcpUnknownService, 0, TDK_Unknown},
        {"Service=65535", 0, 65535, TDK_Unknown},
    };
    for (const ServiceCase& c : cases) {
        CPropertyMap cfg;
        ASSERT_EQ(cfg.Init(c.cfg), 0u) << c.cfg;
        unsigned short port = 0;
        uint32_t kind = 0;
        EXPECT_EQ(CTCPPort::ResolveService(cfg, port, kind), c.rc) << c.cfg;
        // The port is compared on success alone, so these cases promise nothing about its value
        // after a failure.
        if (c.rc == 0) {
            EXPECT_EQ(port, c.port) << c.cfg;
        }
        // The kind is checked on failure too: Service=KorvalR/udp is refused but still reports
        // TDK_KorvalR.
        EXPECT_EQ(kind, c.kind) << c.cfg;
    }
}

TEST(TcpService, PortFactoryMakesTcpPorts)
{
    // The class has to be registered before the factory is asked for a port by name.
    ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    ASSERT_EQ(CPort::CreateAndInitPort("TCP", "ServiceID=5100", made), 0u);
    // The caller owns the port that the factory hands out.
    std::unique_ptr<CPort> port(made);
    auto* tcp = dynamic_cast<CTCPPort*>(port.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->GetTypeOfDevice(), TDK_CommServer);
    EXPECT_EQ(tcp->GetPortNumber(), 5100);
    EXPECT_EQ(tcp->GetState(), Closed);
    EXPECT_TRUE(tcp->GetPropertyFlags() & CPort::kPropTcpLink);
    EXPECT_EQ(tcp->MaxIdleTime(), 60000u);
    EXPECT_EQ(tcp->GetAddrOfPeer(), "");

    // The pointer still holds the first port, so it is cleared to let the check below show that a
    // failed creation hands out nothing. The error is the TCP port's own, so the class name is
    // accepted as well as "TCP".
    made = nullptr;
    EXPECT_EQ(CPort::CreateAndInitPort("CTCPPort", "Protocol=1", made), kErrTcpNoService);
    EXPECT_EQ(made, nullptr);
}

TEST(TcpService, NormalizedConfiguration)
{
    // Port wins over PortID when both are given, quotes are dropped, and a configuration without a
    // service still yields an empty ServiceID.
    const std::pair<const char*, const char*> cases[] = {
        {"Service=ZelRedir", "ServiceID=ZelRedir"},
        {"PortID=2010, Port=\"5100\"", "ServiceID=5100"},
        {"ServiceID='KorvalR/tcp'", "ServiceID=KorvalR/tcp"},
        {"Other=1", "ServiceID="},
    };
    for (auto [in, want] : cases) {
        // NormalizeCfg changes its argument in place, so each case works on a copy.
        std::string cfg = in;
        CTCPPort::NormalizeCfg(cfg);
        EXPECT_EQ(cfg, want) << in;
    }
}

TEST(TcpService, ErrnoValuesBecomeWinSockNumbersWithTheirTexts)
{
    // The mapping is not one to one: EAGAIN and EINPROGRESS both give 10035, ECONNRESET and EPIPE
    // both give 10054, so the errno value cannot be recovered from the result.
    const std::pair<int, int> map[] = {
        {0, 0},          {EAGAIN, 10035},  {EINPROGRESS, 10035}, {EADDRINUSE, 10048}, {ENETDOWN, 10050},
        {ECONNRESET, 10054}, {EPIPE, 10054}, {ENOBUFS, 10055},   {ETIMEDOUT, 10060},  {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065}, {EMFILE, 10024},
    };
    for (auto [error, wsa] : map)
        EXPECT_EQ(WsaFromErrno(error), wsa) << error;
    // An errno without a WinSock twin never takes another number's meaning.
    EXPECT_GT(WsaFromErrno(ENODATA), 11004);
    // Lookup errors go through a function of their own, but a plain errno value such as ENOMEM is
    // still understood there.
    const std::pair<int, int> lookups[] = {
        {0, 0},
        {sys::kLookupNotFound, 11001},
        {sys::kLookupTryAgain, 11002},
        {sys::kLookupNoRecovery, 11003},
        {sys::kLookupNoData, 11004},
        {ENOMEM, 10055},
    };
    for (auto [error, wsa] : lookups)
        EXPECT_EQ(WsaFromLookup(error), wsa) << error;
    EXPECT_EQ(WsaErrorText(0), "OK");
    EXPECT_EQ(WsaErrorText(10061), "ECONNREFUSED - Connection refused");
    EXPECT_EQ(WsaErrorText(10065), "EHOSTUNREACH - No Route to Host");
    // A number with a known name but no text shows a question mark, while an unknown number, as in
    // the next check, is put into a made-up name.
    EXPECT_EQ(WsaErrorText(10101), "EDISCON - ?");
    EXPECT_EQ(WsaErrorText(12345), "ErrCode_12345");
}

TEST(TcpService, ConnectErrorsMapToResultCodes)
{
    // A connect that would block (10035) counts as a wrong parameter, and the numbers for an
    // unreachable network and an unreachable host share one code.
    const std::pair<int, uint32_t> map[] = {
        {0, 0u},          {10035, kErrParam},        {10050, kErrTcpNetDown},     {10051, kErrTcpUnreachable},
        {10065, kErrTcpUnreachable}, {10055, kErrTcpNoBuffers}, {10060, kErrTcpTimedOut}, {10061, kErrTcpRefused},
        {10022, kErrTcpFailed},
    };
    for (auto [wsa, code] : map)
        EXPECT_EQ(CDLSocket::ConnectECToEC(wsa), code) << wsa;
}

TEST(TcpService, SocketBasics)
{
    CDLSocket s;
    EXPECT_EQ(s.Init(3), kErrParam);
    EXPECT_FALSE(s.Valid());
    ASSERT_EQ(s.Init(CDLSocket::kStream), 0u);
    int first = s.Handle();
    // Init on a socket that is already open succeeds and leaves it valid; whether the handle
    // number changes is left open.
    ASSERT_EQ(s.Init(CDLSocket::kStream), 0u);
    EXPECT_TRUE(s.Valid());
    (void)first;
    int sent = -1;
    int taken = -1;
    // Sending no bytes succeeds and sets the sent count, which started at -1, to 0.
    EXPECT_EQ(s.send("x", 0, sent, taken, false), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(s.sendto("x", 0, 1, "127.0.0.1"), 0);
    NetworkEventsTp events;
    // No events were selected on this socket, so asking for them gives 10022, the WinSock number
    // for an invalid argument.
    EXPECT_EQ(s.EnumNetworkEvents(events), 10022);
    EXPECT_EQ(s.bind("NoSuchService", "tcp", 0), -1);
    // Addresses are in network byte order, hence the htonl on the expected side.
    EXPECT_EQ(CDLSocket::inet_addr("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(CDLSocket::inet_addr("no.address"), 0xFFFFFFFFu);
    uint32_t address = 0;
    EXPECT_EQ(CDLSocket::ResolveHost("localhost", address), 0);
    EXPECT_EQ(address, htonl(0x7F000001));
    EXPECT_EQ(s.close(true), 0);
    EXPECT_FALSE(s.Valid());
    // Closing a socket that is already closed also returns 0.
    EXPECT_EQ(s.close(true), 0);
}

TEST(TcpService, ErrorTextsOfTheTcpAndDialUpComponents)
{
    // The upper 16 bits of a code choose the component and the lower ones the message, so 0x150004
    // is message 4 of component 0x15.
    EXPECT_EQ(GetErrText(kErrTcpRefused, LANGUAGE_UK), "The connection was refused by the remote station.");
    EXPECT_EQ(GetErrText(kErrTcpNoService, LANGUAGE_GR), "In der Konfiguration des TCP/IP-Ports fehlt der Dienst.");
    EXPECT_EQ(GetErrText(0x150004, LANGUAGE_GR), "Es besteht bereits eine DFÜ-Verbindung über einen anderen Eintrag.");
    EXPECT_EQ(GetErrText(0x150001, LANGUAGE_UK), "Dial-up networking is not available.");
}
