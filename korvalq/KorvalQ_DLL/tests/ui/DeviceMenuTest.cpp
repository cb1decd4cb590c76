// The device menu against the simulated device on a pty: the document opens
// a copy of the measuring-station sample whose port is the pty.
#include "common/AppFixture.h"

#include "KorQPar/DocCommands.h"
#include "KorQPar/Strings.h"

#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/operate/IdentificationDlg.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "kortest/RestartWaitClock.h"
#include "platform/ui/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <functional>

using korqpartest::AppTest;
using korqpartest::Sample;

namespace {

class DeviceMenuTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server.StartPty(path), 0);
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kordev::kDevSettingsKey);
        ASSERT_TRUE(key && key->SetSecret(kordev::kDefaultPasswordValue, "abc"));
        std::string text = testsupport::ReadFile(Sample("Messplatz.kqd"));
        const std::string sampleLink = "/tmp/korvalq-devsim";
        ASSERT_NE(text.find(sampleLink), std::string::npos);
        text.replace(text.find(sampleLink), sampleLink.size(), path);
        file = dir_ / "Pty.kqd";
        testsupport::WriteFile(file, text);
        ASSERT_TRUE(Start(file));
        fake_.boxes.clear();
        sim.ClearReceived();
    }
    void TearDown() override
    {
        app_.reset();
        server.Stop();
    }

    // `user` acts on the next modal dialog once it is up (within 10 s).
    static void WhenModal(std::function<void(ui::Dialog&)> user)
    {
        auto* poll = new QTimer(qApp);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QObject::connect(poll, &QTimer::timeout, [poll, user, deadline] {
            auto* dlg = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
            if (!dlg && std::chrono::steady_clock::now() < deadline)
                return;
            poll->deleteLater();
            poll->stop();
            if (dlg)
                user(*dlg);
        });
        poll->start(10);
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& box : fake_.boxes)
            texts.push_back(box.text);
        return texts;
    }
    std::string Loaded(unsigned id) { return korqpar::LoadText(id); }

    devsim::Device sim{1};
    devsim::Simulator server{sim};
    std::string path, file;
};

TEST_F(DeviceMenuTest, RefusedParametersShow33016)
{
    sim.SetAnswer("X", devsim::kBusyObject, true);
    Doc().OnCommand(32771);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33016)});
    EXPECT_EQ(sim.Received().back(), "L10000") << "logged off after the refusal";
}

TEST_F(DeviceMenuTest, StartingASecondRecordingShows33015)
{
    Doc().OnCommand(32797);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33007)});
    fake_.boxes.clear();
    Doc().OnCommand(32797);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33015)});
}

TEST_F(DeviceMenuTest, CancelledStartTimeShowsNothingAndSendsNoStart)
{
    bool seen = false;
    WhenModal([&seen](ui::Dialog& dlg) {
        seen = true;
        dlg.EndDialog(ui::IDCANCEL);
    });
    Doc().OnCommand(32798);
    EXPECT_TRUE(seen) << "the start-time dialog came up";
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    for (const std::string& object : sim.Received())
        EXPECT_NE(object[0], 'M') << object;
}

TEST_F(DeviceMenuTest, IdentificationReceivesAndShowsTheDevicesAnswer)
{
    std::string shown;
    WhenModal([&shown](ui::Dialog& dlg) {
        dlg.Item<QAbstractButton>(kordev::kIdentReceiveButton)->click();
        shown = dlg.windowTitle().toStdString();
        for (QLabel* label : dlg.findChildren<QLabel*>())
            shown += "|" + label->text().toStdString();
        for (QLineEdit* edit : dlg.findChildren<QLineEdit*>())
            shown += "|" + edit->text().toStdString();
        dlg.EndDialog(ui::IDCANCEL);
    });
    Doc().OnCommand(32777);
    EXPECT_NE(shown.find("Identifikation empfangen"), std::string::npos) << shown;
    EXPECT_NE(shown.find("50 Hz"), std::string::npos) << "shown: " << shown;
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(DeviceMenuTest, RestartShows33013AfterItsWait)
{
    kortest::ScopedRestartWaits restart;
    sim.Model().SetRestartMs(300);
    Doc().OnCommand(32812);
    EXPECT_EQ(restart.clock.waits, 250);
    EXPECT_EQ(sim.Model().Restarts(), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33013)});
}

} // namespace

namespace {

struct EnableCase {
    const char* connection; // the file's [KorPCConnection] section
    bool full;
    unsigned id;
    bool enabled;
};

class EnableTable : public AppTest, public testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTable, TheEntryFollowsTheKindAndTheMode)
{
    const EnableCase& c = GetParam();
    const std::string file = dir_ / "Geraet.kqd";
    testsupport::WriteFile(file, std::string("[KorPCConnection]\n") + c.connection);
    ASSERT_TRUE(Start(file));
    Frame().OnCommand(c.full ? korqpar::cmd::kFullPar : korqpar::cmd::kMeasPar);
    EXPECT_EQ(Doc().IsCommandEnabled(c.id), c.enabled);
}

// The modem kind has no address command (13) in either mode.
constexpr const char* kModem = "Connection=CModemConnectionCfg\nLine=Modem 1\nPhoneNr=0123\nAddress=3\n";
constexpr const char* kRedir = "Connection=CReDirConnectionCfg\n";
constexpr const char* kSerial = "Connection=CSerialConnectionCfg\nAddress=1\nPortName=/dev/null\nBaudRate=9600\n";

INSTANTIATE_TEST_SUITE_P(
    Menu, EnableTable,
    testing::Values(EnableCase{kModem, false, 32810, true}, EnableCase{kModem, false, 32811, true},
                    EnableCase{kModem, true, 32810, false}, EnableCase{kModem, true, 32811, false},
                    EnableCase{kSerial, false, 32810, false}, EnableCase{kSerial, false, 32811, false},
                    EnableCase{kSerial, true, 32775, true}, EnableCase{kSerial, false, 32775, false},
                    EnableCase{kModem, true, 32775, false}, EnableCase{kModem, true, 32777, true},
                    EnableCase{kRedir, false, 32813, true}, EnableCase{kRedir, true, 32814, true},
                    EnableCase{kSerial, false, 32813, false}, EnableCase{kModem, false, 32814, false}));

} // namespace
