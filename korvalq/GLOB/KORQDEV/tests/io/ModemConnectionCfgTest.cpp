// The modem and no-connection configurations: device file keys, texts,
// refused line names, the registry of live modem configurations, and the
// plain connection of a device without connection.
#include "common/KorTestFiles.h"

#include "KorQDev/comm/KorQDevConnection.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/ModemConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Varnis/PQUTCTimeStamp.h"

#include <gtest/gtest.h>

#include <cstring>

using kordev::ConnectionKind;

namespace {

// The section from which the written values are read back; FromFile puts the same name at the head
// of its input.
constexpr const char* kSection = "KorPCConnection";

// Each test reads configurations through the manager from small device files and checks their
// texts, their ports and the files they write. Message boxes go to the recording seam, so a test
// can prove that none appeared.
class ModemCfgTest : public testing::Test {
protected:
    void SetUp() override
    {
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
    }
    // Both globals point to members of this fixture, so they are reset before those members are
    // destroyed.
    void TearDown() override
    {
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
    }

    // A listed configuration read from a device file with that section.
    CConnectionCfg* FromFile(const std::string& section)
    {
        return manager.AddConnectionCfg(files.File("dev.kqd", std::string("[KorPCConnection]\r\n") + section));
    }
    CModemConnectionCfg* Modem(const std::string& section)
    {
        auto* modem = dynamic_cast<CModemConnectionCfg*>(FromFile(section));
        // ASSERT_NE works only in functions that return void. The failure is noted here, and the
        // callers stop on the null pointer themselves.
        EXPECT_NE(modem, nullptr);
        return modem;
    }

    kortest::TempFiles files;
    CKorQDevLinkManager manager;
    tamro::RecordingMessageSeam messages;
};

TEST_F(ModemCfgTest, RoundTripsWithItsKeysInOrder)
{
    // The keys stand in reverse and the kind is given as the number 3. Export must still write its
    // own fixed order and the kind by its class name.
    CModemConnectionCfg* cfg = Modem("Address=7\r\nPhoneNr=0049 30 1234\r\nLine=Fax Modem\r\nConnection=3\r\n");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetLine(), "Fax Modem");
    EXPECT_EQ(cfg->GetPhoneNr(), "0049 30 1234");
    EXPECT_EQ(cfg->GetAddress(), 7);
    const std::string out = files.File("out.kqd");
    EXPECT_NE(cfg->Export(out), 0);
    EXPECT_EQ(kortest::TempFiles::Keys(out), (std::vector<std::string>{"Connection", "Line", "PhoneNr", "Address"}));
    EXPECT_EQ(kortest::TempFiles::Value(out, kSection, "Connection"), "CModemConnectionCfg");
    CModemConnectionCfg* back = dynamic_cast<CModemConnectionCfg*>(manager.AddConnectionCfg(out));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetLine(), "Fax Modem");
    EXPECT_EQ(back->GetPhoneNr(), "0049 30 1234");
    EXPECT_EQ(back->GetAddress(), 7);
    // Both configurations are alive at this point, and equal contents must not lead to equal ids.
    EXPECT_NE(back->GetId(), cfg->GetId());
}

TEST_F(ModemCfgTest, MissingKeysAndAnEmptyPhoneNumber)
{
    CModemConnectionCfg* cfg = Modem("Connection=CModemConnectionCfg\r\n");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetLine(), "");
    EXPECT_EQ(cfg->GetPhoneNr(), "");
    // 3 is the address used when the key is missing.
    EXPECT_EQ(cfg->GetAddress(), 3);
    // The separators stay even when line and phone number are empty, so the text begins with a
    // blank.
    EXPECT_EQ(cfg->GetDescription(), " /  / 3");
    const std::string out = files.File("out.kqd");
    EXPECT_NE(cfg->Export(out), 0);
    EXPECT_EQ(kortest::TempFiles::Value(out, kSection, "PhoneNr"), "");
    EXPECT_EQ(kortest::TempFiles::Value(out, kSection, "Line"), "");
}

TEST_F(ModemCfgTest, TextsAndPrintLines)
{
    CModemConnectionCfg* cfg = Modem("Connection=3\r\nLine=FakeModem\r\nPhoneNr=12345\r\nAddress=12\r\n");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetDescription(), "FakeModem / 12345 / 12");
    EXPECT_EQ(cfg->GetPortKey(), "MODEM Modem = \"FakeModem:\"");
    EXPECT_EQ(cfg->GetKindName(), "Modemverbindung");
    // The printout has its own order and labels: the address comes before the phone number, and
    // the line name appears as "Modem-Initstring".
    EXPECT_EQ(kortest::PrintedLines([cfg](LinePrinter* p) { cfg->GetPrintLines(p); }),
              (std::vector<std::string>{"Geräteverbindung:", "  Anschlußart\t:\tModem", "  Geräteadresse\t:\t12",
                                        "  Telefon-Nummer\t:\t12345", "  Modem-Initstring\t:\tFakeModem"}));
}

TEST_F(ModemCfgTest, LineNamesThatWouldAddKeysGetNoPortAndNoBox)
{
    CModemConnectionCfg* cfg = Modem("Connection=3\r\nPhoneNr=12345\r\n");
    ASSERT_NE(cfg, nullptr);
    // Each name holds a character that would break the port string: a quote, a comma, "=" or a
    // control character. The first one would close the quotes and add a key "Speed" of its own.
    for (const char* line : {"Modem\", Speed = 1", "a,b", "Linename=x", "Modem\r", "Modem\x7f"}) {
        cfg->SetLine(line);
        EXPECT_EQ(cfg->GetConnection(false), nullptr) << line;
        EXPECT_EQ(cfg->GetPort(), nullptr);
        // No port was made, so the manager must not count a user for this name either.
        EXPECT_EQ(manager.GetUseCount(line), 0u);
        EXPECT_EQ(cfg->Open(false), kordev::kErrNoPort);
        // Closing without a port counts as success, so cleaning up after a failed Open needs no
        // special case.
        EXPECT_EQ(cfg->Close(false), 0u);
    }
    EXPECT_TRUE(messages.Messages().empty());
}

// A marker carries only the id of a configuration, never a pointer. FromMarker looks the id up
// among the live configurations, so a marker kept too long leads to nothing.
TEST_F(ModemCfgTest, AMarkerNamesALiveConfigurationOnly)
{
    CModemConnectionCfg* cfg = Modem("Connection=3\r\n");
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(cfg->GetMarker().GetSize(), 4u);
    uint32_t id = 0;
    std::memcpy(&id, cfg->GetMarker().GetPtr(), 4);
    EXPECT_EQ(id, cfg->GetId());
    EXPECT_NE(id, 0u);
    {
        // The inner block releases the pin before the configuration is deleted further down.
        auto pin = CModemConnectionCfg::FromMarker(&cfg->GetMarker());
        EXPECT_EQ(pin.Get(), cfg);
    }
    CGlbMem copy;
    // Rebuilds the marker from the saved id, because the marker inside the configuration goes away
    // with it.
    copy.AddTail(4, &id);
    ASSERT_EQ(manager.DeleteConnectionCfg(cfg), 0);
    EXPECT_FALSE(CModemConnectionCfg::FromMarker(&copy)) << "a stale id finds nothing";
    EXPECT_FALSE(CModemConnectionCfg::FromMarker(nullptr));
    CGlbMem longer;
    longer.AddTail(4, &id);
    longer.AddTail(4, nullptr);
    EXPECT_FALSE(CModemConnectionCfg::FromMarker(&longer));
}

TEST_F(ModemCfgTest, TheDeviceSeesAModemConnection)
{
    XCfgManager cfgManager;
    KorDevice device(&cfgManager);
    files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CModemConnectionCfg\r\nLine=FakeModem\r\nPhoneNr=7\r\n");
    // The device is given the path without an ending, while the files themselves are dev.kqd and,
    // for the export below, out.kqd.
    device.Import(files.Path("dev"));
    EXPECT_TRUE(device.IsModemConnection());
    // The file has no address, so the description ends with the default 3.
    EXPECT_EQ(device.GetDescription(), "FakeModem / 7 / 3");
    EXPECT_EQ(device.GetPortDescription(), "MODEM Modem = \"FakeModem:\"");
    const std::string out = files.Path("out.kqd");
    EXPECT_EQ(device.Export(files.Path("out")), 1);
    EXPECT_EQ(kortest::TempFiles::Keys(out).front(), "Connection");
    EXPECT_EQ(kortest::TempFiles::Value(out, kSection, "Line"), "FakeModem");
}

TEST_F(ModemCfgTest, NoConnectionHandsOutAnUnboundConnection)
{
    CConnectionCfg* none = FromFile("Connection=CNoConnectionCfg\r\n");
    ASSERT_EQ(none->GetKind(), ConnectionKind::None);
    CKorQDevConnection* conn = none->GetConnection(false);
    ASSERT_NE(conn, nullptr);
    // The argument makes no difference here: both calls give the same object.
    EXPECT_EQ(none->GetConnection(true), conn) << "made once";
    // A value that is not null, so the null checked below must have been written by GetInfo. The
    // pointer is never followed.
    CPort* port = reinterpret_cast<CPort*>(1);
    conn->GetInfo(port);
    EXPECT_EQ(port, nullptr) << "bound to no port";
    const CPQUTCTimeStamp when = CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0);
    // Without a device the operations answer that they are not supported, which callers can tell
    // apart from kErrNoPort.
    EXPECT_EQ(conn->SetDeviceTime(when), kordev::kNotSupported);
    EXPECT_EQ(conn->ClearMemory(), kordev::kNotSupported);
    none->RemoveConnection();
    none->RemoveConnection(); // nothing left
    // Removing the connection is not final: the next request makes one again.
    EXPECT_NE(none->GetConnection(false), nullptr);
    EXPECT_EQ(none->Open(true), kordev::kNotSupported);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ModemCfgTest, NoConnectionWritesOnlyItsKindAndPrintsTwoLines)
{
    // Without a file the manager creates a configuration of the kind without connection.
    CConnectionCfg* none = manager.AddConnectionCfg();
    none->SetAddress(9);
    EXPECT_EQ(none->GetDescription(), "keine Verbindung / 9");
    const std::string out = files.File("out.kqd");
    EXPECT_EQ(none->Export(out), 1);
    EXPECT_EQ(kortest::TempFiles::Keys(out), std::vector<std::string>{"Connection"});
    CConnectionCfg* back = manager.AddConnectionCfg(out);
    EXPECT_EQ(back->GetKind(), ConnectionKind::None);
    // The address 9 shows up in the description but is not written, so the configuration read back
    // has the default 3.
    EXPECT_EQ(back->GetAddress(), 3);
    EXPECT_EQ(kortest::PrintedLines([none](LinePrinter* p) { none->GetPrintLines(p); }),
              (std::vector<std::string>{"Geräteverbindung:", "  Anschlußart\t:\tkeine Verbindung"}));
}

} // namespace
