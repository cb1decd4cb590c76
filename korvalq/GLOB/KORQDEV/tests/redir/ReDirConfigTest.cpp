// The redirector configuration's keys, link kinds and ports, and the
// server's device list.
#include "KorQDev/config/ReDirDeviceList.h"
#include "redir/FakeServer.h"
#include "redir/RedirLink.h"

#include "Comm/Port.h"
#include "Comm/RPCPacket.h"
#include "testsupport/TempDir.h"

#include <fstream>
#include <sstream>

namespace kortest {
namespace {

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the CR LF line ends as they were written. A file that cannot be opened
    // gives an empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RedirCfgTest : public RedirLinkTest {
protected:
    testsupport::TempDir dir;
};

TEST_F(RedirCfgTest, OnlyTheClassNameGivesTheDefaults)
{
    const std::string path = dir / "dev.kqd";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the manager reads it.
    std::ofstream(path) << "[KorPCConnection]\r\nConnection=CReDirConnectionCfg\r\n";
    CConnectionCfg* read = manager.AddConnectionCfg(path);
    // The Connection key decides which class the manager creates; the cast checks that choice.
    auto* cfg = dynamic_cast<CReDirConnectionCfg*>(read);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetRedirTyp(), CReDirConnectionCfg::RedirLan);
    EXPECT_EQ(cfg->GetIPAddress(), "");
    EXPECT_EQ(cfg->GetPortNr(), 1);
    EXPECT_EQ(cfg->GetBaudRate(), 9600);
    // -1 stands for no device id.
    EXPECT_EQ(cfg->GetDeviceID(), -1);
    EXPECT_EQ(cfg->GetAddress(), 3);
    EXPECT_EQ(cfg->GetConnection(true), nullptr);
    EXPECT_EQ(cfg->GetPortKey(), "REDIR");
    EXPECT_EQ(cfg->GetKindName(), "Vermittelte Verbindung");
    // Deletes the object that `cfg` points to as well, so neither pointer may be used after this.
    manager.DeleteConnectionCfg(read);
}

TEST_F(RedirCfgTest, ExportWritesTheKeysInOrderAndImportReadsThemBack)
{
    CReDirConnectionCfg cfg;
    cfg.SetDeviceID(7);
    cfg.SetDeviceName("Zähler 1");
    cfg.SetRedirTyp(2);
    cfg.SetIPAddress("10.0.0.1");
    cfg.SetPortNr(2);
    cfg.SetBaudRate(19200);
    cfg.SetLine("Modem A");
    cfg.SetPhoneNr("0301234");
    cfg.SetAddress(5);
    const std::string path = dir / "out.kqd";
    // Export returns non-zero for success.
    ASSERT_NE(cfg.Export(path), 0);
    const std::string text = ReadFile(path);
    // Each search starts where the last key was found, so a key written too early is not found and
    // the order is proved along with the content.
    size_t at = 0;
    for (const char* key : {"Connection=CReDirConnectionCfg", "DeviceID=7", "DeviceName=", "RedirTyp=2",
                            "IPAddress=10.0.0.1", "PortNr=2", "BaudRate=19200", "Line=Modem A", "PhoneNr=0301234",
                            "Address=5"}) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in order in\n" << text;
        at = found;
    }
    // Reads into a fresh object, so a key that was not read shows up as a default.
    CReDirConnectionCfg back;
    back.Import(path);
    EXPECT_EQ(back.GetDeviceID(), 7);
    EXPECT_EQ(back.GetDeviceName(), "Zähler 1");
    EXPECT_EQ(back.GetRedirTyp(), 2);
    EXPECT_EQ(back.GetIPAddress(), "10.0.0.1");
    EXPECT_EQ(back.GetPortNr(), 2);
    EXPECT_EQ(back.GetBaudRate(), 19200);
    EXPECT_EQ(back.GetLine(), "Modem A");
    EXPECT_EQ(back.GetPhoneNr(), "0301234");
    EXPECT_EQ(back.GetAddress(), 5);
}

TEST_F(RedirCfgTest, LinkKindsGiveDescriptionPortAndOpenAddress)
{
    struct Case {
        int kind;
        std::string description, portName, openAddress;
        CKorQDevConnectionmanager::PortTypTp type;
    };
    // The serial kind counts from 1 in the port's name and from 0 in the open address: port 2 is
    // COM2: and opens as 1. Kind 5 is unknown and gives empty texts and no port type.
    const Case cases[] = {
        {0, "LAN 10.0.0.1 / 7", "Service=ZelRedir, Host=10.0.0.1", "10.0.0.1", CKorQDevConnectionmanager::PortTcp},
        {1, "COM 2 / 7", "PortID = \"COM2:\", Baudrate = 19200, DeviceType = Redirector", "1",
         CKorQDevConnectionmanager::PortSerial},
        {2, "Modem A / 0301234 / 7", "Modem A, DeviceType = Redirector", "0301234",
         CKorQDevConnectionmanager::PortModem},
        {5, "", "", "", CKorQDevConnectionmanager::PortNone},
    };
    for (const Case& c : cases) {
        // The settings of all kinds are filled in every round, so just the kind decides which of
        // them appear.
        CReDirConnectionCfg cfg;
        cfg.SetRedirTyp(c.kind);
        cfg.SetIPAddress("10.0.0.1");
        cfg.SetPortNr(2);
        cfg.SetBaudRate(19200);
        cfg.SetLine("Modem A");
        cfg.SetPhoneNr("0301234");
        cfg.SetDeviceID(7);
        EXPECT_EQ(cfg.GetDescription(), c.description) << c.kind;
        EXPECT_EQ(cfg.PortName(), c.portName) << c.kind;
        EXPECT_EQ(cfg.OpenAddress(), c.openAddress) << c.kind;
        EXPECT_EQ(cfg.PortType(), c.type) << c.kind;
    }
}

TEST_F(RedirCfgTest, UnknownLinkKindHasNoPortAndDoesNotOpen)
{
    CReDirConnectionCfg cfg;
    cfg.SetRedirTyp(5);
    EXPECT_EQ(cfg.GetRedirConnection(), nullptr);
    // With no port to open the link fails, yet closing it counts as success, and the manager has
    // listed no name.
    EXPECT_EQ(cfg.Open(true), 0x4000Au);
    EXPECT_EQ(cfg.Close(true), 0u);
    EXPECT_TRUE(manager.Names().empty());
}

TEST_F(RedirCfgTest, DevicesOnTwoServersGetTwoPorts)
{
    manager.serverPort = 1; // nothing is opened here
    // The first and third configuration name the same host, so they must share one port with a use
    // count of 2; the second gets its own.
    CReDirConnectionCfg first, second, third;
    first.SetIPAddress("127.0.0.1");
    second.SetIPAddress("127.0.0.2");
    third.SetIPAddress("127.0.0.1");
    ASSERT_NE(first.GetRedirConnection(), nullptr);
    ASSERT_NE(second.GetRedirConnection(), nullptr);
    ASSERT_NE(third.GetRedirConnection(), nullptr);
    EXPECT_NE(first.GetPort(), second.GetPort());
    EXPECT_EQ(first.GetPort(), third.GetPort());
    EXPECT_EQ(manager.GetUseCount(first.PortName()), 2u);
    EXPECT_EQ(manager.GetUseCount(second.PortName()), 1u);
    // Each successful request for the connection is paired with one release, or the use count
    // would not return to 0.
    first.ReleaseRedirConnection();
    second.ReleaseRedirConnection();
    third.ReleaseRedirConnection();
    EXPECT_EQ(first.GetPort(), nullptr);
    EXPECT_EQ(manager.GetUseCount(first.PortName()), 0u);
    EXPECT_EQ(manager.GetUseCount(second.PortName()), 0u);
}

TEST_F(RedirCfgTest, AnAddressThatWouldAddKeysGetsNoPort)
{
    CReDirConnectionCfg cfg;
    // The port string is a list of keys parted by commas, so this address would bring in a Service
    // key of its own. It must be refused before a port is listed.
    cfg.SetIPAddress("10.0.0.1, Service=25");
    EXPECT_EQ(cfg.GetRedirConnection(), nullptr);
    EXPECT_TRUE(manager.Names().empty());
}

// The device list.

std::string Entry(uint32_t id, const std::string& name)
{
    // One entry is 54 bytes: a 4-byte id and a name field of 50 bytes filled up with zeros.
    std::string entry(54, '\0');
    rpc::PutU32(reinterpret_cast<unsigned char*>(entry.data()), id);
    // Replaces as many bytes as it inserts, so the entry stays at 54 bytes. A name of 50 or more
    // fills the field and leaves no zero byte.
    entry.replace(4, std::min<size_t>(name.size(), 50), name.substr(0, 50));
    return entry;
}

std::string ListReply(const std::string& entries, int64_t length = -1, uint16_t kind = 0x0262)
{
    std::string head(12, '\0');
    auto* p = reinterpret_cast<unsigned char*>(head.data());
    rpc::PutU16(p, kind);
    // A negative `length` writes the true size of the entries; other values make the header
    // disagree with the data.
    rpc::PutU32(p + 4, length < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(length));
    return head + entries;
}

std::vector<kordev::RedirDeviceEntry> Parse(const std::string& reply)
{
    return kordev::ParseDeviceList(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
}

TEST(RedirDeviceList, RequestIsEightBytes)
{
    EXPECT_EQ(Hex(kordev::DeviceListRequest()), "FF 01 00 00 00 00 00 00");
}

TEST(RedirDeviceList, Replies)
{
    using E = std::vector<kordev::RedirDeviceEntry>;
    // E4 is the single-byte code for ä, which the parser has to turn into the encoding of this
    // source's texts. The escape ends before the h, as that is no hex digit.
    const std::string two = Entry(3, "Meter A") + Entry(9, "Z\xE4hler B");
    EXPECT_EQ(two.size(), 108u);
    EXPECT_EQ(Parse(ListReply(two)), (E{{3, "Meter A"}, {9, "Zähler B"}}));
    EXPECT_EQ(Parse(ListReply(two, 54)), E{}) << "header length other than the bytes present";
    EXPECT_EQ(Parse(ListReply(two, 200)), E{});
    EXPECT_EQ(Parse(ListReply(two, -1, 0x0263)), E{}) << "another kind";
    EXPECT_EQ(Parse(ListReply(two).substr(0, 11)), E{}) << "shorter than the header";
    // 60 bytes are one entry of 54 and 6 left over. The header agrees with the 60, so the reply is
    // accepted and the rest dropped.
    EXPECT_EQ(Parse(ListReply(two.substr(0, 60))), (E{{3, "Meter A"}})) << "an incomplete entry is left out";
    const std::string longName(60, 'N');
    EXPECT_EQ(Parse(ListReply(Entry(1, longName))), (E{{1, std::string(50, 'N')}})) << "no zero byte: 50 bytes";
    EXPECT_EQ(Parse(ListReply(Entry(1, std::string("ab\0cd", 5)))), (E{{1, "ab"}})) << "up to the zero byte";
}

TEST(RedirDeviceList, ServerReplyReadsBack)
{
    const std::vector<kordev::RedirDeviceEntry> entries{{1, "Zähler"}, {-2, std::string(70, 'x')}};
    const auto back = Parse(kordev::DeviceListReply(entries));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], entries[0]);
    // The id crosses the wire in 4 unsigned bytes and must come back negative.
    EXPECT_EQ(back[1].id, -2);
    // The writer cuts a name to 49 bytes and so leaves a zero at the end of the 50-byte field,
    // though the parser also accepts a full field without one.
    EXPECT_EQ(back[1].name, std::string(49, 'x'));
}

} // namespace
} // namespace kortest
