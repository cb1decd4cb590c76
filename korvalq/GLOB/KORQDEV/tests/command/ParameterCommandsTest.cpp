// Parameter and connection-settings files over a pty to the simulated
// device: what is sent, what is taken over, the question, the progress
// window's Cancel, the baud rate after sending the settings, and the
// private temporary files.
#include "command/CommandLink.h"
#include "command/MemFile.h"

#include "KorQDev/command/CommandProgress.h"
#include "KorQDev/connection/KorvalFile.h"

#include "Util/File.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace kortest;
using kordev::ConnectionKind;

namespace {

// Progress windows that note what they were made with; Cancel pressed on
// request.
class FakeProgressMaker : public kordev::CommandProgressMaker {
public:
    // Asks the maker at each call instead of keeping a copy, so a test may set cancel before or
    // after the window is made. It refers to the maker, which must therefore outlive it.
    class Window : public kordev::TransferProgress {
    public:
        explicit Window(FakeProgressMaker& maker) : m_Maker(maker) {}
        void SetRange(int, int) override {}
        void SetPos(int) override {}
        bool IsCanceled() const override { return m_Maker.cancel; }

    private:
        FakeProgressMaker& m_Maker;
    };
    std::unique_ptr<kordev::TransferProgress> Make(unsigned title, unsigned text) override
    {
        made.emplace_back(title, text);
        return std::make_unique<Window>(*this);
    }
    // Title and text ids of every window made, in order. Empty means that a command ran without a
    // window.
    std::vector<std::pair<unsigned, unsigned>> made;
    bool cancel = false;
};

class ParameterCommands : public CommandLink {
protected:
    // TMPDIR is changed before anything else, so temporary files made from here on land in a
    // folder of this test, where TearDown can count them.
    void SetUp() override
    {
        tmp = std::make_unique<testsupport::ScopedEnv>("TMPDIR", (dir / "tmp").c_str());
        std::filesystem::create_directories(dir / "tmp");
        CommandLink::SetUp();
        kordev::SetCommandProgressMaker(&progress);
    }
    // The maker is taken back first because it is a member of the fixture. The folder is read
    // last, after the base has shut down, so that a file still in use until then is not reported.
    void TearDown() override
    {
        kordev::SetCommandProgressMaker(nullptr);
        CommandLink::TearDown();
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp"))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << "every temporary file is gone";
    }
    // What the device model writes with `write`.
    std::string Written(void (KorDevice::*write)(const std::string&))
    {
        // Written beside the tmp folder and not in it, so it does not show up in the check for
        // leftover files.
        const std::string file = dir / "written.ini";
        (device.get()->*write)(file);
        std::string bytes = testsupport::ReadFile(file);
        std::filesystem::remove(file);
        return bytes;
    }
    std::unique_ptr<testsupport::ScopedEnv> tmp;
    FakeProgressMaker progress;
};

TEST_F(ParameterCommands, SendLeavesTheModelsParameterFileInTheDevice)
{
    MakeDevice(ConnectionKind::Serial);
    EXPECT_EQ(device->ExecuteCommand(CmdSendParameters, false, nullptr), 0u);
    // The expected bytes come from the model's own writer, compacted in the same way as on
    // sending, so the test does not depend on the file's exact contents.
    EXPECT_EQ(sim.Model().File(devsim::kDeviceParameters), kordev::CompactIniText(Written(&KorDevice::MakeASCIIParams)));
    EXPECT_EQ(progress.made, (std::vector<std::pair<unsigned, unsigned>>{{18967, 18968}}));
    const auto sent = Requests();
    EXPECT_EQ(sent.front(), "L00008abc     ");
    EXPECT_EQ(sent.back(), "L10000");
}

TEST_F(ParameterCommands, SendingABufferTakesItOverOnlyAfterSuccess)
{
    MakeDevice(ConnectionKind::Serial);
    std::string file = Written(&KorDevice::MakeASCIIParams);
    // Checked before the edit, since replace throws when the text is not found. The 12 is the
    // length of "Frequency=50".
    ASSERT_NE(file.find("Frequency=50"), std::string::npos);
    file.replace(file.find("Frequency=50"), 12, "Frequency=60");
    CGlbMem buffer;
    SetText(buffer, file);
    // First the device refuses the logon: the command fails and the model keeps 50. Then a00000
    // accepts it, and the same buffer brings 60.
    sim.SetAnswer("L00008", "a10000", true);
    EXPECT_EQ(device->ExecuteCommand(CmdSendParameters, true, &buffer), 0x4000Fu);
    EXPECT_EQ(device->GetNominalFrequency(), 50);
    sim.SetAnswer("L00008", "a00000", true);
    EXPECT_EQ(device->ExecuteCommand(CmdSendParameters, true, &buffer), 0u);
    EXPECT_EQ(sim.Model().File(devsim::kDeviceParameters), kordev::CompactIniText(file));
    EXPECT_EQ(device->GetNominalFrequency(), 60);
    EXPECT_TRUE(progress.made.empty()) << "no window when unattended";
}

TEST_F(ParameterCommands, EveryKindOfLineEndReachesTheDeviceLineForLine)
{
    MakeDevice(ConnectionKind::Serial);
    std::string crlf = Written(&KorDevice::MakeASCIIParams);
    ASSERT_NE(crlf.find("Frequency=50\r\n"), std::string::npos);
    // The blanks and the remark are there on purpose: the device must get plain "Frequency=60",
    // which shows that the line was compacted. The 14 covers "Frequency=50" and its line end.
    crlf.replace(crlf.find("Frequency=50\r\n"), 14, "Frequency = 60 ; edited\r\n");
    std::string sentBefore;
    for (const char* end : {"\r\n", "\n", "\r"}) {
        std::string text;
        // Splits at each CR LF and joins again with the line end under test. At the last piece
        // next is npos, so substr takes the rest and the loop ends.
        for (size_t at = 0; at < crlf.size();) {
            const size_t next = crlf.find("\r\n", at);
            text += crlf.substr(at, next - at) + end;
            at = next == std::string::npos ? crlf.size() : next + 2;
        }
        // Emptied before each round, so that the bytes of the round before cannot pass for a new
        // transfer.
        ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters, ""));
        CGlbMem buffer;
        SetText(buffer, text);
        ASSERT_EQ(device->ExecuteCommand(CmdSendParameters, true, &buffer), 0u);
        const std::string sent = sim.Model().File(devsim::kDeviceParameters);
        // The first round, with CR LF, sets the pattern that the other two must match.
        if (sentBefore.empty())
            sentBefore = sent;
        EXPECT_EQ(sent, sentBefore) << "the same bytes for every line end";
        // In the device a line ends in a single CR, so counting them against the LFs of the source
        // shows that no line was lost or doubled.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), '\r'), std::count(crlf.begin(), crlf.end(), '\n'))
            << "one line a line";
        EXPECT_NE(sent.find("\rFrequency=60\r"), std::string::npos);
        EXPECT_EQ(device->GetNominalFrequency(), 60);
        // Writes the model out again and compacts it, which proves that model and device agree
        // after the transfer.
        EXPECT_EQ(kordev::CompactIniText(Written(&KorDevice::MakeASCIIParams)), sent)
            << "the model holds what the device got";
    }
}

TEST_F(ParameterCommands, LoadAppendsExactlyTheReceivedBytesAndReloads)
{
    MakeDevice(ConnectionKind::Serial);
    std::string file = Written(&KorDevice::MakeASCIIParams);
    file.replace(file.find("Frequency=50"), 12, "Frequency=60");
    ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters, file));
    CGlbMem buffer;
    // Text already in the buffer shows that the file is appended and does not replace it.
    SetText(buffer, "before");
    EXPECT_EQ(device->ExecuteCommand(CmdLoadParameters, true, &buffer), 0u);
    EXPECT_EQ(TextOf(buffer), "before" + file);
    EXPECT_EQ(device->GetNominalFrequency(), 60);
    EXPECT_TRUE(messages.Messages().empty()) << "unattended: no question";
}

TEST_F(ParameterCommands, LoadAnsweredNoChangesNothing)
{
    MakeDevice(ConnectionKind::Serial);
    std::string file = Written(&KorDevice::MakeASCIIParams);
    file.replace(file.find("Frequency=50"), 12, "Frequency=60");
    ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters, file));
    // The question comes after the transfer, so No throws away a file already received. The
    // command still returns 0: declining is not an error.
    messages.Answers().push_back(tamro::IDNO);
    CGlbMem buffer;
    SetText(buffer, "before");
    EXPECT_EQ(device->ExecuteCommand(CmdLoadParameters, false, &buffer), 0u);
    EXPECT_EQ(TextOf(buffer), "before");
    EXPECT_EQ(device->GetNominalFrequency(), 50);
    ASSERT_EQ(messages.Messages().size(), 1u);
    // rfind with position 0 tests the start of the text only, leaving the rest of the message
    // open.
    EXPECT_EQ(messages.Messages()[0].text.rfind("Die Parameter wurden vom Gerät empfangen.", 0), 0u);
    EXPECT_EQ(progress.made, (std::vector<std::pair<unsigned, unsigned>>{{18971, 18972}}));
}

TEST_F(ParameterCommands, CancelInTheProgressWindowEndsAfterTheLogoff)
{
    MakeDevice(ConnectionKind::Serial);
    ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters, std::string(3000, 'x')));
    progress.cancel = true;
    for (int id : {CmdSendParameters, CmdLoadParameters, CmdSendConnectionSettings}) {
        SCOPED_TRACE(id);
        // A cancel has its own result, 0x10018, the same for sending and loading.
        EXPECT_EQ(device->ExecuteCommand(id, false, nullptr), 0x10018u);
        // The last request is still the logoff, so a cancel does not leave the device logged on.
        EXPECT_EQ(Requests().back(), "L10000");
    }
    EXPECT_TRUE(messages.Messages().empty()) << "a cancelled load asks nothing";
}

TEST_F(ParameterCommands, SettingsOnSerialReconnectAtTheDevicesBaudRate)
{
    MakeDevice(ConnectionKind::Serial);
    const std::string settings = dir / "settings.ini";
    testsupport::WriteFile(settings, "[Settings]\r\nBaudrate=38400\r\n");
    device->ReadCommParams(settings);
    // The model already holds the new rate while the link still works at the old one. The settings
    // must go out before the link changes over.
    ASSERT_EQ(device->GetBaudrate(), 38400u);
    EXPECT_EQ(device->ExecuteCommand(CmdSendConnectionSettings, false, nullptr), 0u);
    EXPECT_EQ(sim.Model().File(devsim::kCommParameters), kordev::CompactIniText(Written(&KorDevice::MakeCommParams)));
    EXPECT_EQ(SerialCfg()->GetBaudRate(), 38400);
    // The port is given up after the change of rate, so the next command has to open it anew at
    // 38400.
    EXPECT_EQ(SerialCfg()->GetPort(), nullptr) << "connection and port released";
    EXPECT_EQ(progress.made, (std::vector<std::pair<unsigned, unsigned>>{{18969, 18970}}));
}

TEST_F(ParameterCommands, SettingsOnFixedSerialStayAt9600)
{
    MakeDevice(ConnectionKind::FixedSerial);
    const std::string settings = dir / "settings.ini";
    testsupport::WriteFile(settings, "[Settings]\r\nBaudrate=38400\r\n");
    device->ReadCommParams(settings);
    EXPECT_EQ(device->ExecuteCommand(CmdSendConnectionSettings, true, nullptr), 0u);
    auto* fixed = dynamic_cast<CFixedSerialConnectionCfg*>(device->GetConnectionCfg());
    ASSERT_NE(fixed, nullptr);
    // The model read 38400 and the device got it, but this kind of link keeps its own rate. With
    // nothing to change over, the port stays open too.
    EXPECT_EQ(fixed->GetBaudRate(), 9600);
    EXPECT_NE(fixed->GetPort(), nullptr);
}

TEST_F(ParameterCommands, LoadConnectionSettingsReadsThemIntoTheDevice)
{
    MakeDevice(ConnectionKind::Serial);
    ASSERT_TRUE(sim.Model().SetFile(devsim::kCommParameters, "[Settings]\r\nBaudrate=19200\r\n"));
    EXPECT_EQ(device->ExecuteCommand(CmdLoadConnectionSettings, false, nullptr), 0u);
    EXPECT_EQ(device->GetBaudrate(), 19200u);
    // Unlike loading the parameters, this takes the values over without a question, even when
    // attended.
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(PrivateTempFile, IsPrivateUniqueAndGone)
{
    testsupport::TempDir dir;
    // This test runs without the fixture, so it points TMPDIR to its own folder.
    testsupport::ScopedEnv tmp("TMPDIR", dir.Path().c_str());
    std::string first;
    {
        // Both exist at the same time, since two names can only clash while both files are there.
        kordev::PrivateTempFile a, b;
        first = a.Path();
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_EQ(std::filesystem::path(a.Path()).filename().string().rfind("Kor", 0), 0u);
        struct stat st{};
        ASSERT_EQ(::stat(std::filesystem::path(a.Path()).parent_path().c_str(), &st), 0);
        // The mask removes the file type bits and leaves the permissions. 0700 on the folder shuts
        // out other users before the file's own mode matters.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "its directory";
        ASSERT_EQ(::stat(a.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        a.WriteAll("secret");
        EXPECT_EQ(a.ReadAll(), "secret");
        // Asked again because a write that replaced the file could have given it the default mode.
        ASSERT_EQ(::stat(a.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "still private after writing";
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    try {
        kordev::PrivateTempFile c;
        first = c.Path();
        // Unwinding has to run the destructor, so the file must be gone without any clean-up by
        // the caller.
        throw std::runtime_error("a failing step");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(std::filesystem::exists(first)) << "gone on the failure path too";
    // The private folders must go as well as the files in them.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

} // namespace
