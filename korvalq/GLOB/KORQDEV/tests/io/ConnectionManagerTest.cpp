// The connection manager: the kind a device configuration file names, the
// list of configurations.
#include "common/FakeComm.h"
#include "common/KorTestFiles.h"

#include "KorQDev/comm/ConnectionManager.h"

#include <gtest/gtest.h>

using kordev::ConnectionKind;

// Checks how the connection manager turns the Connection key of a device file into a kind of
// connection, and how it keeps its list. Each case writes a file, adds it, compares the kind and
// then deletes the entry again. A fake manager serves for the kinds, while the process's own
// manager, a single shared instance, is tested apart. The key is matched with its case, so the
// lower-case spelling gives no connection, as do 6 and the empty text.
TEST(ConnectionManager, KindFromTheFilesConnectionKey)
{
    struct Case {
        const char* text;
        ConnectionKind kind;
    } cases[] = {{"CFixedSerialConnectionCfg", ConnectionKind::FixedSerial}, {"5", ConnectionKind::FixedSerial},
                 {"CModemConnectionCfg", ConnectionKind::Modem},             {"3", ConnectionKind::Modem},
                 {"CPBConnectionCfg", ConnectionKind::Profibus},             {"1", ConnectionKind::Profibus},
                 {"CReDirConnectionCfg", ConnectionKind::Redirector},        {"4", ConnectionKind::Redirector},
                 {"CSerialConnectionCfg", ConnectionKind::Serial},           {"2", ConnectionKind::Serial},
                 {"cserialconnectioncfg", ConnectionKind::None},             {"6", ConnectionKind::None},
                 {"CNoConnectionCfg", ConnectionKind::None},                 {"", ConnectionKind::None}};
    kortest::TempFiles files;
    kortest::FakeConnectionManager manager;
    for (const Case& c : cases) {
        const std::string path = files.File("dev.kqd", std::string("[KorPCConnection]\r\nConnection=") + c.text + "\r\n");
        CConnectionCfg* cfg = manager.AddConnectionCfg(path);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(cfg->GetKind(), c.kind) << c.text;
        EXPECT_TRUE(manager.IsListed(cfg));
        EXPECT_EQ(manager.DeleteConnectionCfg(cfg), 0);
        // The entry has already left the list, so a second delete reports 2 instead of 0.
        EXPECT_EQ(manager.DeleteConnectionCfg(cfg), 2);
    }
    EXPECT_EQ(manager.AddConnectionCfg(files.File("missing.kqd"))->GetKind(), ConnectionKind::None);
}

TEST(ConnectionManager, TheProcesssOwnManagerMakesOnlyNoConnection)
{
    kortest::TempFiles files;
    CKorQDevConnectionmanager& own = CKorQDevConnectionmanager::Instance();
    const std::string path = files.File("dev.kqd", "[KorPCConnection]\r\nConnection=2\r\n");
    CConnectionCfg* cfg = own.AddConnectionCfg(path);
    // Connection=2 gives Serial in the test above, but this manager makes no connection of it.
    EXPECT_EQ(cfg->GetKind(), ConnectionKind::None);
    EXPECT_EQ(own.ChangeConnectionCfg(cfg), nullptr);
    EXPECT_EQ(own.Configure(cfg, 0, 0), cfg);
    const std::string out = files.File("out.kqd");
    EXPECT_EQ(cfg->Export(out), 1);
    // The export names the kind in use, so the 2 that was read does not come back.
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "Connection"), "CNoConnectionCfg");
    EXPECT_EQ(own.DeleteConnectionCfg(cfg), 0);
}
