/*
 * Checks how serial ports are gathered into one list: COMn names mapped in the machine settings
 * come first, then further serial devices found under the device roots. The fixture redirects the
 * settings and the roots into a temporary directory, so the ports of the machine running the tests
 * don't count. Since the list is gathered once, at the first Instance() call, MapPorts and
 * SetDeviceRoots have to run before it, and TearDown deletes the singleton so that the next test
 * gathers afresh. Pseudo terminals play the ports that are there. The SerialDevices tests need no
 * singleton: they hand a fake device tree straight to the functions beneath it.
 */
#include "Tamro32/single/TvSerialPortNames.h"

#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"

#include "testsupport/Env.h"
#include "testsupport/Pty.h"
#include "testsupport/SerialTree.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A machine settings directory of its own in which every COMn names a path
// in a temporary directory that does not exist, unless the test maps it.
class SerialPortNamesTest : public testing::Test {
protected:
    // env_ takes its value from dir_, which works only because dir_ is declared first and so is
    // built first.
    SerialPortNamesTest() : env_(sys::kMachineSettingsEnv, dir_.Path().c_str()) {}

    void SetUp() override
    {
        // No devices besides the mapped COMn ports.
        TvSerialPortNames::SetDeviceRoots({dir_ / "none", dir_ / "none", dir_ / "none"});
        // Opened only now that the environment variable points at the temporary directory, so the
        // key's file lies there and not in the machine's own settings.
        key_ = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, sys::kSerialPortsKey);
        ASSERT_TRUE(key_);
    }
    void TearDown() override
    {
        // Without this the next test would get the list gathered for this one, with paths from a
        // directory that is gone.
        TvSingleton::Delete(TvSerialPortNames::RuntimeClass());
        // The roots are static and outlive the fixture, so they must not keep naming its temporary
        // directory.
        TvSerialPortNames::SetDeviceRoots({});
    }

    // Maps every port: the given ones to their ptys, the rest nowhere (one
    // write of the key's file).
    void MapPorts(const std::map<int, const testsupport::Pty*>& ptys)
    {
        // The file and the section come from the opened key, so the text written below lands just
        // where the settings are read from.
        const sys::SettingsLocation& loc = key_->Location();
        std::string ini = "[" + loc.section + "]\n";
        // Every number up to kMaxPort gets an entry, so no result hangs on what an unmapped name
        // would lead to.
        for (int n = 1; n <= TvSerialPortNames::kMaxPort; ++n) {
            auto it = ptys.find(n);
            std::string path = it != ptys.end() ? it->second->path : dir_ / ("none" + std::to_string(n));
            ini += "COM" + std::to_string(n) + "=" + path + "\n";
        }
        std::filesystem::create_directories(std::filesystem::path(loc.file).parent_path());
        testsupport::WriteFile(loc.file, ini);
        // Reading the last entry back proves that the hand-written file is found and understood.
        // It needs COM255 to stay unmapped in every test.
        ASSERT_EQ(sys::SerialDevicePath("COM255"), dir_ / "none255");
    }
    static std::vector<std::string> Names(const TvSerialPortNames& ports)
    {
        std::vector<std::string> out;
        std::string name;
        // GetPortName gives false for the first index past the end, which ends the walk without
        // asking for the count.
        for (int i = 0; ports.GetPortName(i, name); ++i)
            out.push_back(name);
        return out;
    }

    // The order matters: env_ needs dir_ when it is built, and on the way out the variable is
    // restored before the directory is removed.
    testsupport::TempDir dir_;
    testsupport::ScopedEnv env_;
    std::optional<sys::SettingsKey> key_;
};

} // namespace

TEST_F(SerialPortNamesTest, PortsMappedToTerminalsAreListedInOrder)
{
    testsupport::Pty com1, com3, com12;
    // The list goes by port number; sorted as text, COM12 would stand before COM3. The order in
    // the braces has no effect, since std::map sorts its keys.
    MapPorts({{12, &com12}, {1, &com1}, {3, &com3}});
    TvSerialPortNames* ports = TvSerialPortNames::Instance();
    EXPECT_EQ(ports->GetPortListCount(), 3);
    EXPECT_EQ(Names(*ports), (std::vector<std::string>{"COM1", "COM3", "COM12"}));
    std::string name = "kept";
    // With three ports, 3 is the first index out of range. A refused index leaves the caller's
    // string as it was.
    EXPECT_FALSE(ports->GetPortName(3, name));
    EXPECT_EQ(name, "kept");
    EXPECT_FALSE(ports->GetPortName(-1, name));
    EXPECT_EQ(TvSerialPortNames::Instance(), ports) << "gathered once";
}

TEST_F(SerialPortNamesTest, NoPortGivesCom1)
{
    MapPorts({});
    TvSerialPortNames* ports = TvSerialPortNames::Instance();
    // COM1 is listed although its mapped path does not exist: the list is never empty after
    // gathering, so a user always has a name to choose.
    EXPECT_EQ(ports->GetPortListCount(), 1);
    EXPECT_EQ(Names(*ports), (std::vector<std::string>{"COM1"}));
}

TEST_F(SerialPortNamesTest, AddedNamesFollowTheGatheredOnes)
{
    testsupport::Pty com2;
    MapPorts({{2, &com2}});
    TvSerialPortNames* ports = TvSerialPortNames::Instance();
    // Names are appended in the order of the calls and not compared with those already there,
    // hence COM2 twice.
    ports->AddPortNames("COM7");
    ports->AddPortNames("COM2");
    EXPECT_EQ(Names(*ports), (std::vector<std::string>{"COM2", "COM7", "COM2"}));
}

TEST_F(SerialPortNamesTest, OnlyTerminalsThatAreThereCount)
{
    testsupport::Pty pty;
    testsupport::WriteFile(dir_ / "plain", "x");
    // Being there is not enough: a plain file, a directory and /dev/null, a character device that
    // is no terminal, all count as absent, and so does an empty path.
    struct Case {
        std::string path;
        bool present;
    } cases[] = {
        {pty.path, true},
        {dir_ / "missing", false},
        {dir_ / "plain", false},
        {dir_.Path(), false},
        {"/dev/null", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TvSerialPortNames::IsPresentTty(c.path), c.present) << c.path;
}

namespace fs = std::filesystem;
using testsupport::FakeSerialTree;

TEST(SerialDevices, TerminalsWithADriverByTheirStableNames)
{
    testsupport::TempDir dir;
    FakeSerialTree tree(dir.Path());
    std::vector<sys::SerialDevice> devices = sys::ListSerialDevices(tree.Roots());
    ASSERT_EQ(devices.size(), 3u);
    const std::string dev = tree.Roots().dev;
    // Sorted by kernel name, so ttyACM0, ttyS0, ttyUSB0. Path() prefers the stable name where the
    // device has one; ttyS0 has none and falls back to its node in dev, with an empty product.
    struct Want {
        const char* kernel;
        std::string path;
        const char* product;
    } want[] = {
        {"ttyACM0", tree.AcmId(), "Arduino Uno"},
        {"ttyS0", dev + "/ttyS0", ""},
        {"ttyUSB0", tree.UsbId(), "FT232R USB UART"},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].kernelName, want[i].kernel);
        EXPECT_EQ(devices[i].devPath, dev + "/" + want[i].kernel);
        EXPECT_EQ(devices[i].Path(), want[i].path);
        EXPECT_EQ(devices[i].product, want[i].product);
    }
    // Directories that do not exist give an empty list, not an error.
    EXPECT_TRUE(sys::ListSerialDevices({dir / "none", dir / "none", dir / "none"}).empty());
}

TEST(SerialDevices, UsbAdaptersFollowTheComPorts)
{
    testsupport::TempDir dir;
    FakeSerialTree tree(dir.Path());
    testsupport::Pty uart;
    // COM1 is the UART: its node in the fake /dev leads to a terminal.
    fs::create_symlink(uart.path, tree.Roots().dev + "/ttyS0");
    // Takes the place of the settings lookup: COM1 leads to the UART's node, every other name to a
    // path that does not exist.
    auto pathOf = [&](const std::string& name) {
        return name == "COM1" ? tree.Roots().dev + "/ttyS0" : dir / "none";
    };
    std::vector<TvSerialPortNames::Port> ports =
        TvSerialPortNames::GatherAll(pathOf, sys::ListSerialDevices(tree.Roots()));
    // Three ports, not four: ttyS0 is already listed as COM1 and is not repeated under its device
    // path.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[1].name, tree.AcmId());
    EXPECT_EQ(ports[1].product, "Arduino Uno");
    EXPECT_EQ(ports[2].name, tree.UsbId());
    EXPECT_EQ(ports[2].product, "FT232R USB UART");
}

TEST_F(SerialPortNamesTest, TheListHoldsTheOtherDevicesWithTheirProducts)
{
    MapPorts({});
    FakeSerialTree tree(dir_ / "machine");
    // Replaces the empty roots from SetUp and must come before Instance(), which reads them when
    // it gathers.
    TvSerialPortNames::SetDeviceRoots(tree.Roots());
    TvSerialPortNames* ports = TvSerialPortNames::Instance();
    // COM1 is only the stand-by name here and leads nowhere, so ttyS0 is listed by its own path,
    // unlike in the test above.
    EXPECT_EQ(Names(*ports),
              (std::vector<std::string>{"COM1", tree.AcmId(), tree.Roots().dev + "/ttyS0", tree.UsbId()}));
    const char* const products[] = {"", "Arduino Uno", "", "FT232R USB UART"};
    std::string product;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ports->GetPortProduct(i, product)) << i;
        EXPECT_EQ(product, products[i]) << i;
    }
    // Indexes run from 0 to 3; outside them the product string, like the name, is left alone.
    product = "kept";
    EXPECT_FALSE(ports->GetPortProduct(4, product));
    EXPECT_FALSE(ports->GetPortProduct(-1, product));
    EXPECT_EQ(product, "kept");
}
