// The serial, fixed serial and PROFIBUS connection configurations and the
// manager's shared ports: device file keys, port strings, port sharing, kind
// changes.
#include "common/KorTestFiles.h"
#include "common/PortNames.h"

#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/PBConnectionCfg.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/single/TvSerialPortNames.h"
#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using kordev::ConnectionKind;

namespace {

// Its own machine settings in which no COMn is there, so the list of serial
// port names is COM1..COM4; the installed manager; boxes recorded.
class SerialCfgTest : public testing::Test {
protected:
    void SetUp() override
    {
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
    }
    // Both globals point at members of this fixture, so they are cleared here, before those
    // members are destroyed.
    void TearDown() override
    {
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
    }

    // A listed configuration read from a device file with that section.
    CConnectionCfg* FromFile(const std::string& section)
    {
        // The same file name is used on each call, so a later call replaces the section on disk.
        // Configurations made earlier live on in the manager's list, not in the file.
        return manager.AddConnectionCfg(files.File("dev.kqd", "[KorPCConnection]\r\n" + section));
    }
    // A wrong kind is reported as a non-fatal failure and gives nullptr. The test goes on, so a
    // caller that must not dereference null needs its own ASSERT_NE.
    template <class T>
    T* As(CConnectionCfg* cfg)
    {
        auto* typed = dynamic_cast<T*>(cfg);
        EXPECT_NE(typed, nullptr);
        return typed;
    }
    // Declared first, so the private port settings exist before the manager is constructed and
    // outlast it.
    kortest::ScopedPortNames ports_;
    kortest::TempFiles files;
    CKorQDevLinkManager manager;
    tamro::RecordingMessageSeam messages;
};

// The number counts only when the name is empty. COM names lose case and blanks and gain a colon,
// so "com 1" gives "COM1:"; paths pass unchanged, blanks included. Quotes, commas, equals signs
// and control characters are refused because the result goes between quotes in a comma-separated
// list of settings, where COM1", Baudrate = 1 would end the ID and add a second rate.
TEST(SerialPortId, NamesInThePortString)
{
    struct Case {
        int nr;
        const char* name;
        std::optional<std::string> id;
    } cases[] = {{4, "", "COM4:"},
                 {0, "com 1", "COM1:"},
                 {0, "Com3", "COM3:"},
                 {0, "/dev/ttyUSB0", "/dev/ttyUSB0"},
                 {0, "/tmp/My Link", "/tmp/My Link"},
                 {0, "COM1\", Baudrate = 1", std::nullopt},
                 {0, "a,b", std::nullopt},
                 {0, "x=y", std::nullopt},
                 {0, "COM1\n", std::nullopt},
                 {0, "/dev/tty\x01", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(kordev::SerialPortId(c.nr, c.name), c.id) << c.name;
}

TEST_F(SerialCfgTest, EachKindRoundTripsWithItsKeysInOrder)
{
    for (ConnectionKind kind : {ConnectionKind::Serial, ConnectionKind::FixedSerial}) {
        // PortNr is left out on purpose of the input, yet Export below writes it: the number is
        // derived from the port name while reading.
        CConnectionCfg* cfg = FromFile(std::string("Connection=") + kordev::ConnectionClassName(kind) +
                                       "\r\nAddress=7\r\nPortName=COM3\r\nBaudRate=19200\r\nOutputCopiedToInput=1\r\n");
        ASSERT_EQ(cfg->GetKind(), kind);
        const std::string out = files.File("out.kqd");
        EXPECT_NE(cfg->Export(out), 0);
        EXPECT_EQ(kortest::TempFiles::Keys(out), (std::vector<std::string>{"Connection", "Address", "PortNr", "PortName", "BaudRate",
                                                       "OutputCopiedToInput"}));
        // The exported file is read into a second configuration while the first is still listed,
        // so both have to be deleted before the next kind has its turn.
        CConnectionCfg* back = manager.AddConnectionCfg(out);
        ASSERT_EQ(back->GetKind(), kind);
        EXPECT_EQ(back->GetAddress(), 7);
        EXPECT_EQ(back->GetDescription(), "COM3 / 7");
        // A named port is numbered by its place in the list COM1..COM4, counted from 0, so COM3
        // gives 2.
        EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "PortNr"), "2");
        EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "BaudRate"), "19200");
        EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "OutputCopiedToInput"), "1");
        EXPECT_EQ(manager.DeleteConnectionCfg(cfg), 0);
        EXPECT_EQ(manager.DeleteConnectionCfg(back), 0);
    }
}

TEST_F(SerialCfgTest, OldCodesAndMissingKeys)
{
    // A bare numeric code selects the kind as the class name does. The missing keys give port
    // number 1, an empty name, 9600 baud and address 3.
    CConnectionCfg* serial = FromFile("Connection=2\r\n");
    EXPECT_EQ(serial->GetKind(), ConnectionKind::Serial);
    auto* s = As<CSerialConnectionCfg>(serial);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetPortNr(), 1);
    EXPECT_EQ(s->GetPortName(), "");
    EXPECT_EQ(s->GetBaudRate(), 9600);
    EXPECT_EQ(s->GetAddress(), 3);
    // Code 0, a missing Connection key and the class name all lead to the kind without a
    // connection. It does not read the address: the 9 in the first two sections is dropped and 3
    // remains.
    for (const char* section : {"Connection=0\r\nAddress=9\r\n", "Address=9\r\n", "Connection=CNoConnectionCfg\r\n"}) {
        CConnectionCfg* none = FromFile(section);
        EXPECT_EQ(none->GetKind(), ConnectionKind::None) << section;
        EXPECT_EQ(none->GetAddress(), 3) << section;
    }
}

TEST_F(SerialCfgTest, PortStringsDescriptionsAndKeys)
{
    // Only the port string and the key use the normalized ID; the description keeps the name as
    // typed. The key carries no baud rate, so it names the port and not its settings.
    auto* byName = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortName=com 1\r\n"));
    EXPECT_EQ(byName->PortString(), "PortID = \"COM1:\", Baudrate = 9600, OutputCopiedToInput = 0");
    EXPECT_EQ(byName->GetDescription(), "com 1 / 3");
    EXPECT_EQ(byName->GetPortKey(), "SERIAL PortID = \"COM1:\"");
    // The four known names take places 0 to 3, so the appended name gets 4.
    EXPECT_EQ(byName->GetPortNr(), 4); // "com 1" is not COM1: appended

    auto* com3 = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortName=COM3\r\n"));
    EXPECT_EQ(com3->GetPortNr(), 2);
    EXPECT_EQ(com3->PortString(), "PortID = \"COM3:\", Baudrate = 9600, OutputCopiedToInput = 0");

    // Without a name the number itself is the COM number: 4 means COM4. With a name it is a place
    // in the list, where COM4 would be 3.
    auto* byNumber = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortNr=4\r\n"));
    EXPECT_EQ(byNumber->GetDescription(), "COM 4 / 3");
    EXPECT_EQ(byNumber->PortString(), "PortID = \"COM4:\", Baudrate = 9600, OutputCopiedToInput = 0");

    // The fixed kind opens its port with 9600 whatever rate is stored. The 19200 from the file is
    // still kept, so it is not lost when the configuration is changed to the plain serial kind.
    auto* fixed = As<CFixedSerialConnectionCfg>(
        FromFile("Connection=CFixedSerialConnectionCfg\r\nPortName=COM3\r\nBaudRate=19200\r\n"));
    EXPECT_EQ(fixed->PortString(), "PortID = \"COM3:\", Baudrate = 9600, OutputCopiedToInput = 0");
    EXPECT_EQ(fixed->GetBaudRate(), 19200);

    auto* path = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortName=/tmp/My Link\r\n"));
    EXPECT_EQ(path->PortString(), "PortID = \"/tmp/My Link\", Baudrate = 9600, OutputCopiedToInput = 0");
}

TEST_F(SerialCfgTest, RefusedPortNameGivesNoPortAndNoBox)
{
    auto* cfg = As<CSerialConnectionCfg>(FromFile("Connection=2\r\n"));
    // The setter raises no objection; the name is refused when the port string is built. With no
    // port string there is no connection, no port and an empty key, and Open answers kErrNoPort.
    cfg->SetPortName("COM1\", Handshake = RTS");
    EXPECT_EQ(cfg->PortString(), std::nullopt);
    EXPECT_EQ(cfg->GetConnection(false), nullptr);
    EXPECT_EQ(cfg->GetPort(), nullptr);
    EXPECT_EQ(cfg->Open(true), kordev::kErrNoPort);
    EXPECT_EQ(cfg->GetPortKey(), "");
}

TEST_F(SerialCfgTest, TwoConfigurationsShareOnePort)
{
    auto* first = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortName=COM3\r\nAddress=1\r\n"));
    auto* second = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortName=COM3\r\nAddress=2\r\n"));
    // The manager counts uses under the whole port string, baud rate included, and not under the
    // shorter port key. The optional may be dereferenced because COM3 is an accepted name.
    const std::string name = *first->PortString();
    ASSERT_NE(first->GetConnection(true), nullptr);
    ASSERT_NE(second->GetConnection(true), nullptr);
    // Asking again returns the connection already held. The count below is therefore 2, one per
    // configuration, although GetConnection has been called four times.
    EXPECT_EQ(first->GetConnection(true), first->GetConnection(true));
    EXPECT_EQ(first->GetPort(), second->GetPort());
    EXPECT_EQ(manager.GetUseCount(name), 2u);
    // Giving back is also per configuration: the first call lowers the count from 2 to 1, and a
    // repeated call finds nothing to return, so it cannot take away the second configuration's
    // share.
    first->RemoveConnection();
    EXPECT_EQ(manager.GetUseCount(name), 1u);
    first->RemoveConnection(); // nothing left to give back
    EXPECT_EQ(manager.GetUseCount(name), 1u);
    EXPECT_EQ(manager.DeleteConnectionCfg(second), 0); // its destructor gives the port back
    EXPECT_EQ(manager.GetUseCount(name), 0u);
    // Releasing a name the manager does not know is tolerated and raises no message.
    manager.ReleasePort("never handed out");
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SerialCfgTest, BoardNumbersOutsideOneToFourGiveNoPortAndNoBox)
{
    // A board port needs "Board" followed by a number in range: 0 and 5 lie just outside, "Board"
    // has no number and "COM1" is no board name. A refused name must not leave a use count behind.
    for (const char* name : {"Board0", "Board5", "Board", "COM1"}) {
        EXPECT_EQ(manager.GetPort(name, CKorQDevConnectionmanager::PortProfibus, false), nullptr) << name;
        EXPECT_EQ(manager.GetUseCount(name), 0u);
    }
    EXPECT_EQ(manager.GetPort("x", CKorQDevConnectionmanager::PortNone, false), nullptr);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SerialCfgTest, ChangeTurnsSerialIntoFixedSerialAndBack)
{
    CConnectionCfg* serial =
        FromFile("Connection=2\r\nPortName=COM3\r\nAddress=5\r\nBaudRate=19200\r\nOutputCopiedToInput=1\r\n");
    // The change makes a new object of the other kind and takes the old one off the list. Address,
    // port name and number, baud rate and the copy flag are carried over. From here on the old
    // pointer is only looked up in the list, not dereferenced.
    CConnectionCfg* fixed = manager.ChangeConnectionCfg(serial);
    ASSERT_NE(fixed, nullptr);
    EXPECT_FALSE(manager.IsListed(serial));
    auto* f = As<CFixedSerialConnectionCfg>(fixed);
    EXPECT_EQ(f->GetAddress(), 5);
    EXPECT_EQ(f->GetPortName(), "COM3");
    EXPECT_EQ(f->GetPortNr(), 2);
    EXPECT_EQ(f->GetBaudRate(), 19200);
    EXPECT_EQ(f->GetOutputCopiedToInput(), 1);
    CConnectionCfg* back = manager.ChangeConnectionCfg(fixed);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(manager.IsListed(fixed));
    EXPECT_EQ(back->GetKind(), ConnectionKind::Serial);
    EXPECT_EQ(back->GetDescription(), "COM3 / 5");
    // Deleting returns 2 for a configuration that is no longer listed, against 0 for one that was
    // removed.
    EXPECT_EQ(manager.DeleteConnectionCfg(fixed), 2);

    // A kind that has no counterpart is refused with nullptr and stays listed, so the caller still
    // has a valid configuration.
    CConnectionCfg* none = manager.AddConnectionCfg();
    EXPECT_EQ(manager.ChangeConnectionCfg(none), nullptr);
    EXPECT_TRUE(manager.IsListed(none));
    // This one has a changeable kind but is unknown to the manager, so it is refused as well and
    // remains the test's own local object.
    CSerialConnectionCfg unlisted;
    EXPECT_EQ(manager.ChangeConnectionCfg(&unlisted), nullptr);
}

TEST_F(SerialCfgTest, NoConnectionDescribesItself)
{
    // The address in the file is not taken over, so the description ends in the default 3 and not
    // in 9.
    CConnectionCfg* none = FromFile("Connection=CNoConnectionCfg\r\nAddress=9\r\n");
    EXPECT_EQ(none->GetDescription(), "keine Verbindung / 3");
    EXPECT_EQ(none->GetPortKey(), "NOCON");
    EXPECT_EQ(none->Open(false), kordev::kNotSupported);
    EXPECT_EQ(none->Close(false), kordev::kNotSupported);
}

TEST_F(SerialCfgTest, PrintLines)
{
    auto* cfg = As<CSerialConnectionCfg>(FromFile("Connection=2\r\nPortName=COM3\r\nAddress=5\r\n"));
    // Code 5 is the numeric form of the fixed serial kind. Its printout has one line fewer than
    // the six of the plain serial kind.
    auto* fixed = As<CFixedSerialConnectionCfg>(FromFile("Connection=5\r\nPortName=COM3\r\nAddress=5\r\n"));
    EXPECT_EQ(kortest::PrintedLines([cfg](LinePrinter* p) { cfg->GetPrintLines(p); }),
              (std::vector<std::string>{"Geräteverbindung:", "  Anschlußart\t:\tDirektverbindung",
                                        "  Geräteadresse\t:\t5", "  Baudrate\t:\t9600", "  Geräteanschluß\t:\tCOM3",
                                        "  mit spiegelndem RS485-Adapter\t:\tNein"}));
    EXPECT_EQ(kortest::PrintedLines([fixed](LinePrinter* p) { fixed->GetPrintLines(p); }).size(), 5u);
    EXPECT_EQ(cfg->GetKindName(), "Direktverbindung");
    EXPECT_EQ(fixed->GetKindName(), "Direktverbindung für Gesamtparametrierung");
}

TEST_F(SerialCfgTest, TheDevicesLinkOperationsUseTheConfiguration)
{
    // This manager serves the device's parameters only. The device's connection configuration is
    // kept in the fixture's installed connection manager, which is why IsListed can be asked there
    // below.
    XCfgManager cfgManager;
    KorDevice device(&cfgManager);
    EXPECT_TRUE(device.IsNoConnection());
    files.File("dev.kqd", "[KorPCConnection]\r\nConnection=2\r\nPortName=COM3\r\nAddress=5\r\n");
    // The device takes the path without an extension and adds .kqd itself, so "dev" reads dev.kqd.
    // Export further down works the same way with "out".
    device.Import(files.Path("dev"));
    EXPECT_TRUE(device.IsSerialConnection());
    EXPECT_EQ(device.GetDescription(), "COM3 / 5");
    EXPECT_EQ(device.GetPortDescription(), "SERIAL PortID = \"COM3:\"");
    // Kept to show that switching to the fixed kind exchanges the configuration object: afterwards
    // this pointer is no longer listed, while port and address are the same.
    CConnectionCfg* serial = device.GetConnectionCfg();
    device.SetConnectionCfgToPar();
    EXPECT_TRUE(device.IsFixedConnection());
    EXPECT_FALSE(manager.IsListed(serial));
    EXPECT_EQ(device.GetDescription(), "COM3 / 5");
    device.SetConnectionCfgToPar(); // already fixed: nothing changes
    EXPECT_TRUE(device.IsFixedConnection());
    device.SetConnectionCfgToNormal();
    EXPECT_TRUE(device.IsSerialConnection());
    const std::string out = files.Path("out.kqd");
    EXPECT_EQ(device.Export(files.Path("out")), 1);
    EXPECT_EQ(kortest::TempFiles::Keys(out).front(), "Connection");
    // The file read in had the code 2; Export writes the class name in its place.
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "Connection"), "CSerialConnectionCfg");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "Address"), "5");
}

TEST_F(SerialCfgTest, ProfibusRoundTripsWithItsKeysInOrder)
{
    // A board takes the place of the serial port. Board 3 appears as "Board3" in the name a port
    // is requested with and in quotes in the port key, while the description shows the address
    // alone.
    auto* cfg = As<CPBConnectionCfg>(FromFile("Connection=CPBConnectionCfg\r\nBoardNr=3\r\nAddress=12\r\n"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetBoardNr(), 3);
    EXPECT_EQ(cfg->GetDescription(), "12");
    EXPECT_EQ(cfg->GetPortKey(), "PROFI Board = \"3\"");
    EXPECT_EQ(cfg->PortName(), "Board3");
    EXPECT_EQ(cfg->GetKindName(), "Profibus DP");
    const std::string out = files.File("out.kqd");
    EXPECT_NE(cfg->Export(out), 0);
    // The order differs from the serial kinds: here the board number comes before the address.
    EXPECT_EQ(kortest::TempFiles::Keys(out), (std::vector<std::string>{"Connection", "BoardNr", "Address"}));
    auto* back = As<CPBConnectionCfg>(manager.AddConnectionCfg(out));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetBoardNr(), 3);
    EXPECT_EQ(back->GetAddress(), 12);
    // Code 1 selects PROFIBUS; without further keys it uses board 1 and address 3.
    auto* defaults = As<CPBConnectionCfg>(FromFile("Connection=1\r\n"));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->GetBoardNr(), 1);
    EXPECT_EQ(defaults->GetAddress(), 3);
    EXPECT_EQ(manager.ChangeConnectionCfg(defaults), nullptr) << "only serial kinds change";
    EXPECT_EQ(kortest::PrintedLines([cfg](LinePrinter* p) { cfg->GetPrintLines(p); }),
              (std::vector<std::string>{"Geräteverbindung:", "  Anschlußart\t:\tProfibus DP",
                                        "  Geräteadresse\t:\t12", "  Board-Nummer\t:\t3"}));
    // All three return 0, so the configuration whose change was refused above is still listed too.
    for (CConnectionCfg* made : {static_cast<CConnectionCfg*>(cfg), static_cast<CConnectionCfg*>(back),
                                 static_cast<CConnectionCfg*>(defaults)})
        EXPECT_EQ(manager.DeleteConnectionCfg(made), 0);
}

TEST_F(SerialCfgTest, TheDeviceSeesAProfibusConfiguration)
{
    XCfgManager cfgManager;
    KorDevice device(&cfgManager);
    files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CPBConnectionCfg\r\nBoardNr=2\r\nAddress=9\r\n");
    device.Import(files.Path("dev"));
    EXPECT_TRUE(device.IsProfibusConnection());
    EXPECT_EQ(device.GetDescription(), "9");
    EXPECT_EQ(device.GetPortDescription(), "PROFI Board = \"2\"");
    // Switching to the fixed kind applies to serial connections only, so the device keeps its
    // PROFIBUS configuration and reports no error here.
    device.SetConnectionCfgToPar();
    EXPECT_TRUE(device.IsProfibusConnection()) << "other kinds stay";
}

} // namespace
