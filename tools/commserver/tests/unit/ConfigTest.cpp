// Reading the server's configuration file: defaults, the server keys, the
// device sections and values that are refused.
#include "commserver/Config.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using commserver::LoadConfig;
using commserver::ServerCfg;

namespace {

// Each test hands Load the text of a configuration file; it goes through a real file on disk, and
// the test then looks at cfg, or at error when the text is refused.
class ConfigFile : public ::testing::Test {
protected:
    bool Load(const std::string& text)
    {
        testsupport::WriteFile(path, text);
        // Both results are cleared because a test may load more than once: a value or message left
        // from the text before could otherwise make the next check pass.
        cfg = ServerCfg();
        error.clear();
        return LoadConfig(path, cfg, error);
    }

    // Must stay above path, which is built from it: members are initialised in the order they are
    // declared.
    testsupport::TempDir dir;
    std::string path = dir / "commserver.ini";
    ServerCfg cfg;
    std::string error;
};

} // namespace

TEST_F(ConfigFile, EmptyFileKeepsTheDefaults)
{
    ASSERT_TRUE(Load("")) << error;
    EXPECT_EQ(cfg.address, "127.0.0.1");
    EXPECT_EQ(cfg.port, 0) << "the redirector's service port";
    EXPECT_EQ(cfg.lockPath, "") << "the redirector's presence lock";
    EXPECT_EQ(cfg.listeners, 4);
    EXPECT_EQ(cfg.maxLinks, 64);
    EXPECT_EQ(cfg.maxLinksPerPeer, 32);
    EXPECT_EQ(cfg.handshakeSec, 5);
    EXPECT_EQ(cfg.idleTimeoutSec, 1800) << "half an hour";
    EXPECT_EQ(cfg.waitLifeSec, 600) << "ten minutes";
    EXPECT_EQ(cfg.unfinishedMB, 256);
    EXPECT_EQ(cfg.trustedPeers, "");
    EXPECT_TRUE(cfg.devices.empty());
}

TEST_F(ConfigFile, ServerKeysAndDevicesInFileOrder)
{
    // The text also varies the form: CRLF line ends, blanks around one "=", a section name in
    // small letters, and values that hold "=", commas and quotes themselves. [Other] stands
    // between the devices so that its Port would show up if it were taken for a device or added to
    // the one before.
    ASSERT_TRUE(Load("[Server]\r\n"
                     "Address = 0.0.0.0\r\n"
                     "Port=15100\r\n"
                     "LockFile=/run/x/lock\r\n"
                     "Listeners=2\r\n"
                     "MaxLinks=8\r\n"
                     "MaxLinksPerPeer=3\r\n"
                     "IdleTimeout=0\r\n"
                     "HandshakeTime=2\r\n"
                     "WaitLife=30\r\n"
                     "UnfinishedMB=8\r\n"
                     "TrustedPeers=127.0.0.1 10.0.0.0/8\r\n"
                     "[Device meter b]\r\n"
                     "Port=Serial\r\n"
                     "Config=PortID=\"/dev/pts/7\", Baudrate=9600\r\n"
                     "Protocol=97\r\n"
                     "Address=12\r\n"
                     "Key=7\r\n"
                     "[Other]\r\n"
                     "Port=ignored\r\n"
                     "[device a]\r\n"
                     "Port=TCP\r\n"
                     "Config=ServiceID=2000\r\n"
                     "OpenAddress=10.0.0.9\r\n"
                     "Protocol=96\r\n"
                     "Address=1\r\n"))
        << error;
    EXPECT_EQ(cfg.address, "0.0.0.0");
    EXPECT_EQ(cfg.port, 15100);
    EXPECT_EQ(cfg.lockPath, "/run/x/lock");
    EXPECT_EQ(cfg.listeners, 2);
    EXPECT_EQ(cfg.maxLinks, 8);
    EXPECT_EQ(cfg.maxLinksPerPeer, 3);
    EXPECT_EQ(cfg.idleTimeoutSec, 0) << "no limit";
    EXPECT_EQ(cfg.handshakeSec, 2);
    EXPECT_EQ(cfg.waitLifeSec, 30);
    EXPECT_EQ(cfg.unfinishedMB, 8);
    EXPECT_EQ(cfg.trustedPeers, "127.0.0.1 10.0.0.0/8");
    // Two, since [Other] makes no device.
    ASSERT_EQ(cfg.devices.size(), 2u);
    // The name is the whole section title with its case kept, the word "Device" included.
    EXPECT_EQ(cfg.devices[0].name, "Device meter b");
    EXPECT_EQ(cfg.devices[0].portClass, "Serial");
    // Only the first "=" of the line parts key from value; the rest, quotes included, is passed on
    // as written.
    EXPECT_EQ(cfg.devices[0].portConfig, "PortID=\"/dev/pts/7\", Baudrate=9600");
    EXPECT_EQ(cfg.devices[0].protocolId, 97);
    EXPECT_EQ(cfg.devices[0].address, 12);
    EXPECT_EQ(cfg.devices[0].key, 7);
    EXPECT_EQ(cfg.devices[0].openAddress, "") << "a serial port has none";
    EXPECT_EQ(cfg.devices[1].name, "device a");
    EXPECT_EQ(cfg.devices[1].protocolId, 96);
    EXPECT_EQ(cfg.devices[1].key, 0) << "shared under its address";
    EXPECT_EQ(cfg.devices[1].openAddress, "10.0.0.9");
}

TEST_F(ConfigFile, RefusedValuesNameTheirKey)
{
    // `named` is what the message must contain: the key with its refused value, or the section and
    // the key it lacks, as there is no line to quote then.
    struct Case {
        const char* text;
        const char* named;
    };
    // The values lie at or beyond an edge: 65536 is one more than a 16-bit port number can hold,
    // and "51x" starts as a number but does not end as one. Zero is refused for HandshakeTime and
    // WaitLife, while IdleTimeout takes it as no limit, so only a negative value is tried there.
    // Each device section has a single mistake, so that the message can only be about that one.
    const Case cases[] = {
        {"[Server]\nAddress=localhost\n", "Address=localhost"},
        {"[Server]\nAddress=::1::2\n", "Address=::1::2"},
        {"[Server]\nPort=65536\n", "Port=65536"},
        {"[Server]\nPort=51x\n", "Port=51x"},
        {"[Server]\nListeners=0\n", "Listeners=0"},
        {"[Server]\nMaxLinks=-1\n", "MaxLinks=-1"},
        {"[Server]\nMaxLinksPerPeer=0\n", "MaxLinksPerPeer=0"},
        {"[Server]\nIdleTimeout=-5\n", "IdleTimeout=-5"},
        {"[Server]\nHandshakeTime=0\n", "HandshakeTime=0"},
        {"[Server]\nHandshakeTime=601\n", "HandshakeTime=601"},
        {"[Server]\nWaitLife=0\n", "WaitLife=0"},
        {"[Server]\nUnfinishedMB=0\n", "UnfinishedMB=0"},
        {"[Server]\nUnfinishedMB=65537\n", "UnfinishedMB=65537"},
        {"[Device d]\nConfig=x\nProtocol=97\nAddress=1\n", "[Device d] Port"},
        {"[Device d]\nPort=Serial\nAddress=1\n", "[Device d] Protocol"},
        {"[Device d]\nPort=Serial\nProtocol=97\nAddress=0\n", "Address=0"},
        {"[Device d]\nPort=Serial\nProtocol=97\nAddress=70000\n", "Address=70000"},
        {"[Device d]\nPort=Serial\nProtocol=97\nAddress=1\nKey=-3\n", "Key=-3"},
    };
    for (const Case& c : cases) {
        // Prints the text of the case beside a failure; the checks below do not end the loop, so
        // one run shows every case that fails.
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(Load(c.text));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST_F(ConfigFile, MissingFileIsRefused)
{
    // Calls LoadConfig itself, because Load would first write the file.
    EXPECT_FALSE(LoadConfig(dir / "none.ini", cfg, error));
    EXPECT_NE(error.find("none.ini"), std::string::npos) << error;
}
