// The modem list from settings files: the user's values over the machine's,
// the list read again on request, and readers while it is read again.
#include "Comm/ModemSettings.h"
#include "Comm/TAPIApp.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks how the modem list is put together from two settings roots, the machine's and the current
// user's. The fixture points both roots at temporary directories and gives the machine one modem;
// AddUserModem then writes numbered entries for the user. Tests read the result through
// comm::LoadModemSettings or through a CTAPIApp, which keeps its list until ReloadDevices is
// called. The last test reloads while three threads query the same application.
void AddUserModem(int n, const std::map<std::string, std::string>& values)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser,
                                      std::string(CTAPIApp::kModemsKey) + "\\" + std::to_string(n));
    ASSERT_TRUE(key);
    for (const auto& [name, value] : values)
        ASSERT_TRUE(key->SetString(name, value));
}

class ModemListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::AddModem(1, {{"Name", "Büro"}, {"Device", "COM1"}, {"Init", "ATZ"}, {"DialPrefix", "P"},
                                  {"Speed", "9600"}});
    }

    // The directories are declared before the environment guards because the guards take their
    // paths. On destruction the order turns round, so the variables are put back before the
    // directories go.
    testsupport::TempDir user_, machine_;
    testsupport::ScopedEnv userEnv_{"XDG_CONFIG_HOME", user_.Path().c_str()};
    testsupport::ScopedEnv machineEnv_{sys::kMachineSettingsEnv, machine_.Path().c_str()};
};

} // namespace

TEST_F(ModemListTest, TheUsersValuesComeBeforeTheMachinesAndMayAddModems)
{
    // Values are merged one by one, not entry by entry: Speed 57600 replaces the machine's 9600,
    // while Name, Init and DialPrefix still come from the machine.
    AddUserModem(1, {{"Device", "/dev/ttyUSB0"}, {"Speed", "57600"}, {"ISDN", "1"}});
    // Modem 2 exists only for the user and leaves out Init and DialPrefix, so the checks below see
    // the defaults ATZ and T.
    AddUserModem(2, {{"Name", "Zuhause"}, {"Device", "COM3"}, {"Speed", "schnell"}});
    const std::vector<comm::ModemSettings> modems = comm::LoadModemSettings();
    ASSERT_EQ(modems.size(), 2u);
    EXPECT_EQ(modems[0].name, "Büro") << "the machine's, where the user set none";
    EXPECT_EQ(modems[0].device, "/dev/ttyUSB0");
    EXPECT_EQ(modems[0].speed, 57600u);
    EXPECT_EQ(modems[0].init, "ATZ");
    EXPECT_EQ(modems[0].dialPrefix, "P");
    EXPECT_EQ(modems[1].name, "Zuhause");
    EXPECT_EQ(modems[1].speed, 115200u) << "not a number: the default";
    EXPECT_EQ(modems[1].init, "ATZ");
    EXPECT_EQ(modems[1].dialPrefix, "T");

    CTAPIApp app;
    ASSERT_EQ(app.GetNumDevs(), 2u);
    std::string name;
    // Device indexes count from 0 but settings entries from 1, so index 1 is modem 2.
    EXPECT_EQ(app.GetDeviceName(1, name), 0u);
    EXPECT_EQ(name, "Zuhause");
    EXPECT_TRUE(app.ConnectedToISDN("Büro")) << "the user's ISDN flag";
    EXPECT_FALSE(app.ConnectedToISDN("Zuhause"));
}

TEST_F(ModemListTest, SavedSettingsGoToTheUserAndTheListIsReadAgainOnRequest)
{
    CTAPIApp app;
    ASSERT_EQ(app.GetNumDevs(), 1u);
    comm::ModemSettings modem;
    modem.name = "Zuhause";
    modem.device = "/dev/ttyACM0";
    modem.speed = 19200;
    ASSERT_TRUE(comm::SaveModemSettings(2, modem));
    EXPECT_EQ(app.GetNumDevs(), 1u) << "read once";
    EXPECT_EQ(app.ReloadDevices(), 0u);
    ASSERT_EQ(app.GetNumDevs(), 2u);
    int index = -1;
    EXPECT_TRUE(app.FindDevice("Zuhause", index));
    EXPECT_EQ(index, 1);
    auto machine = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, std::string(CTAPIApp::kModemsKey) + "\\2");
    ASSERT_TRUE(machine);
    EXPECT_FALSE(machine->GetString("Name")) << "the machine's settings stay";
    EXPECT_EQ(comm::ModemInt(2, "Speed"), 19200);
}

TEST_F(ModemListTest, AModemThatCannotBeSavedWhollyLeavesTheOldOne)
{
    comm::ModemSettings modem;
    modem.name = "Zuhause";
    modem.device = "/dev/ttyACM0";
    ASSERT_TRUE(comm::SaveModemSettings(2, modem));
    modem.name = "Labor";
    modem.device = "/dev/ttyUSB3";
    modem.init = "ATZ\r\nAT&F"; // a line break cannot be stored
    // Name and Device could be stored on their own, but the save has to be all or nothing: both
    // must still read as before.
    EXPECT_FALSE(comm::SaveModemSettings(2, modem));
    EXPECT_EQ(comm::ModemValue(2, "Name"), "Zuhause");
    EXPECT_EQ(comm::ModemValue(2, "Device"), "/dev/ttyACM0");
}

TEST_F(ModemListTest, ReadersSeeAWholeListWhileItIsReadAgain)
{
    CTAPIApp app;
    ASSERT_EQ(app.GetNumDevs(), 1u);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::string name;
            int index = 0;
            while (!stop.load()) {
                const uint32_t count = app.GetNumDevs();
                // The loop goes one past the count on purpose, and a reload may also shrink the
                // list after the count was taken.
                for (uint32_t i = 0; i <= count; ++i) {
                    const uint32_t rc = app.GetDeviceName(i, name);
                    // A failed lookup is fine, since the index may be out of range by now. A
                    // successful one must give the machine's name or one that begins with "Neu ";
                    // an empty or mixed name counts as wrong.
                    if (rc == 0 && name != "Büro" && name.rfind("Neu ", 0) != 0)
                        wrong.fetch_add(1);
                }
                // The results are dropped: these calls are here to search the list while it is
                // being replaced.
                app.ConnectedToISDN("Neu 3");
                app.FindDevice("Neu 2", index);
            }
        });
    for (int round = 0; round < 24; ++round) {
        // The count goes 1, 2, 3, 4 and round again, so the list both grows and shrinks: round 3
        // has four modems, round 4 only one.
        const int count = 1 + round % 4;
        for (int n = 2; n <= count; ++n)
            AddUserModem(n, {{"Name", "Neu " + std::to_string(n)}, {"Device", "COM2"}, {"ISDN", "1"}});
        // Entries above the count are blanked, not removed, so none of an earlier round's names
        // stays in force.
        for (int n = count + 1; n <= 4; ++n)
            AddUserModem(n, {{"Name", ""}, {"Device", ""}});
        EXPECT_EQ(app.ReloadDevices(), 0u);
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
