// The dump of received values: a file in the temporary directory, named by
// the device's description, when the program's arguments hold the switch.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"
#include "common/KorTestFiles.h"

#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"
#include "testsupport/Env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using kordev::ConnectionKind;

namespace {

// The fixture makes a device dump the bytes it receives into a directory of this process's own and
// reads the file back as lines. The tests set the program's arguments, queue records on the fake
// connection and call UpdateReceivedValues(), which writes the dump. The arguments are state of
// the whole program, so the destructor empties them again before it removes the directory.
class DeviceDumpTest : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{"TMPDIR"}; // put back after the test
    DeviceDumpTest()
    {
        // The path is built from the old TMPDIR, and the process id keeps test programs that run
        // side by side apart.
        dir = fs::temp_directory_path() / ("kordump-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
        // The choice has to stand before ConfigureConnection() asks for it.
        comm.manager.chooseNext = true;
        comm.manager.next = ConnectionKind::Modem;
        device.ConfigureConnection(0, 0);
        cfg = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg());
        cfg->description = "COM 1#a%b;c/d\\e";
        device.CreateSubscribers();
    }
    ~DeviceDumpTest() override
    {
        kordev::SetProgramArguments({});
        fs::remove_all(dir);
    }
    // The description's blank, '#', '%', ';', '/' and '\' each become '_', so no slash can lead
    // into another directory.
    fs::path File() const { return dir / "COM_1_a_b_c_d_e.txt"; }
    std::vector<std::string> Lines() const
    {
        std::ifstream in(File());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The device is declared after the managers and is therefore destroyed before them.
    fs::path dir;
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    KorDevice device{&manager};
    kortest::FakeCfg* cfg = nullptr;
};

} // namespace

TEST_F(DeviceDumpTest, WithTheSwitchATimeLineAndOneLinePerWholeRecord)
{
    // The switch counts even with other text before and after it in the argument.
    kordev::SetProgramArguments({"korvalq", "--x/ZeigMirAlleRohwerteUndSchreibSieInsProtokolY"});
    device.SetFirmwareVersion(2.1f);
    auto* connection = cfg->Connection();
    connection->Queue(0x0190, 0x02, 1.5f, 0x030201, 1234);
    std::vector<unsigned char> second(12);
    kordev::EncodeValueRecord(second.data(), 1403, 1, -2.0f, 1, 0);
    second.push_back(0xAA); // 25 bytes in all: the last one is no record
    connection->QueueBytes(second);
    device.UpdateReceivedValues();

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[0].find('\t'), std::string::npos);
    // The line shows hexadecimal: 0x030201 comes out lowest byte first as 01, 02, 03, and 1234 as
    // 04D2.
    EXPECT_EQ(lines[1].rfind("\t0190\t02\t", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("\t01\t02\t03\t04D2\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\t1.500000"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("\t057B\t01\t", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("\t-2.000000"), std::string::npos) << lines[2];

    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    connection->Queue(400, 0, 1.0f);
    device.UpdateReceivedValues();
    // The second update adds a time line and one record to the three lines.
    EXPECT_EQ(Lines().size(), 5u); // appended
}

TEST_F(DeviceDumpTest, WithoutTheSwitchNoFile)
{
    // The beginning of the switch alone is not enough.
    kordev::SetProgramArguments({"korvalq", "/ZeigMirAlleRohwerte"});
    cfg->Connection()->Queue(400, 0, 1.0f);
    device.UpdateReceivedValues();
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(DeviceDumpTest, ALinkAtThePathIsNotFollowed)
{
    kordev::SetProgramArguments({"/ZeigMirAlleRohwerteUndSchreibSieInsProtokol"});
    const fs::path target = dir / "target";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, File());
    cfg->Connection()->Queue(400, 0, 1.0f);
    device.UpdateReceivedValues();
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    // The text is compared whole, so both emptying the target and appending to it would show.
    EXPECT_EQ(text.str(), "keep\n");
}
