// The modem settings dialog offscreen: the machine's modems as defaults, OK
// writing the user's settings, refused fields, and a dial through the fake
// modem with the modem the dialog set.
#include "Comm/ui/ModemSettingsDialog.h"

#include "Comm/CommResults.h"
#include "Comm/ModemSettings.h"
#include "Comm/Overlapped.h"
#include "Comm/TAPIApp.h"
#include "Comm/TAPIPort.h"
#include "devsim/Device.h"
#include "fakemodem/Modem.h"
#include "platform/sys/Event.h"
#include "platform/sys/Settings.h"
#include "platform/ui/QtTestApp.h"

#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

// The same key path serves both roots, so a test can compare the user's modem 1 with the
// machine's.
const std::string kModem1 = std::string(CTAPIApp::kModemsKey) + "\\1";

// Nullopt stands for a missing key as well as a missing value, so a false result means that
// nothing was stored under that name.
std::optional<std::string> Stored(sys::SettingsRoot root, const std::string& key, const char* name)
{
    auto k = sys::SettingsKey::Open(root, key);
    return k ? k->GetString(name) : std::nullopt;
}

// The pointers are borrowed: strings behind them must live until Fill has copied them.
struct Fields {
    const char* name;
    const char* device;
    const char* speed;
    const char* init;
    const char* prefix;
};

// Sets the device and speed as typed text, without choosing an entry, so the tests do not depend
// on the serial devices of the machine they run on.
void Fill(comm_ui::ModemSettingsDialog& dlg, const Fields& f)
{
    dlg.NameEdit()->setText(QString::fromUtf8(f.name));
    dlg.DeviceBox()->setEditText(QString::fromUtf8(f.device));
    dlg.SpeedBox()->setEditText(QString::fromUtf8(f.speed));
    dlg.InitEdit()->setText(QString::fromUtf8(f.init));
    dlg.PrefixEdit()->setText(QString::fromUtf8(f.prefix));
}

struct ModemSettingsDialogTest : testing::Test {
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        uitest::App();
        // The machine's only modem, given without a speed. Each test starts from it with no
        // settings of the user.
        testsupport::AddModem(1, {{"Name", "Büro"}, {"Device", "COM1"}, {"Init", "ATZ"}, {"DialPrefix", "P"}});
    }
    // The callback belongs to the class, not to one CTAPIApp, so it is taken back lest it reach
    // into the next test.
    void TearDown() override { CTAPIApp::SetSettingsDialog(nullptr); }

    // The order of these members matters: the environment entries take their paths from the
    // directories, and scoped refers to service, so each is built after what it uses and destroyed
    // before it.
    testsupport::TempDir user, machine;
    testsupport::ScopedEnv userEnv{"XDG_CONFIG_HOME", user.Path().c_str()};
    testsupport::ScopedEnv machineEnv{sys::kMachineSettingsEnv, machine.Path().c_str()};
    uitest::FakeUiService service;
    ui::ScopedUiService scoped{service};
};

} // namespace

TEST_F(ModemSettingsDialogTest, ShowsTheMachinesModemAndOkStoresItForTheUser)
{
    comm_ui::ModemSettingsDialog dlg(0);
    EXPECT_EQ(dlg.NameEdit()->text(), "Büro");
    EXPECT_EQ(dlg.DevicePath(), "COM1");
    // SetUp names no speed, so this is the default.
    EXPECT_EQ(dlg.SpeedBox()->currentText(), "115200");
    EXPECT_EQ(dlg.PrefixEdit()->text(), "P");
    Fill(dlg, {"Zuhause", "/dev/ttyUSB7", "57600", "ATZ E0", "T0W"});
    // Called directly, without exec(), so no event loop is needed; the result becomes Accepted
    // only after the checks and the save.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(service.boxes.empty());

    using R = sys::SettingsRoot;
    EXPECT_EQ(Stored(R::CurrentUser, kModem1, "Name"), "Zuhause");
    EXPECT_EQ(Stored(R::CurrentUser, kModem1, "Device"), "/dev/ttyUSB7");
    EXPECT_EQ(Stored(R::CurrentUser, kModem1, "Speed"), "57600");
    EXPECT_EQ(Stored(R::LocalMachine, kModem1, "Name"), "Büro") << "the machine's stays";
    const std::vector<comm::ModemSettings> modems = comm::LoadModemSettings();
    // Still one modem: the user's entry 1 takes the place of the machine's entry 1 and is not
    // listed beside it.
    ASSERT_EQ(modems.size(), 1u);
    EXPECT_EQ(modems[0].name, "Zuhause");
    EXPECT_EQ(modems[0].speed, 57600u);
    EXPECT_EQ(modems[0].init, "ATZ E0");
    EXPECT_EQ(modems[0].dialPrefix, "T0W");
}

TEST_F(ModemSettingsDialogTest, ANewModemFollowsTheList)
{
    // No device id means -1, which falls back to the first modem, index 0.
    comm_ui::ModemSettingsDialog dlg;
    ASSERT_EQ(dlg.Modem(), 0);
    // With one modem in the list, index 1 is the entry for a new one, and accept saves it as
    // number 2.
    dlg.ChooseModem(1);
    EXPECT_EQ(dlg.NameEdit()->text(), "");
    EXPECT_EQ(dlg.InitEdit()->text(), "ATZ") << "a new modem starts from the defaults";
    Fill(dlg, {"ISDN", "COM2", "115200", "ATZ", "T"});
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    const std::vector<comm::ModemSettings> modems = comm::LoadModemSettings();
    ASSERT_EQ(modems.size(), 2u);
    EXPECT_EQ(modems[0].name, "Büro");
    EXPECT_EQ(modems[1].name, "ISDN");
    EXPECT_EQ(modems[1].device, "COM2");
}

TEST_F(ModemSettingsDialogTest, AFieldThatDoesNotFitIsToldAndNothingIsStored)
{
    // Each case breaks one rule: no name, a device that is empty once trimmed, a speed that is no
    // number, and the values just outside either end of 1 to 4000000.
    const Fields cases[] = {
        {"", "COM2", "9600", "ATZ", "T"},
        {"Modem", " ", "9600", "ATZ", "T"},
        {"Modem", "COM2", "schnell", "ATZ", "T"},
        {"Modem", "COM2", "0", "ATZ", "T"},
        {"Modem", "COM2", "4000001", "ATZ", "T"},
    };
    for (const Fields& f : cases) {
        service.boxes.clear();
        // A fresh dialog for each case, so that no result or field carries over from the one
        // before.
        comm_ui::ModemSettingsDialog dlg(0);
        Fill(dlg, f);
        dlg.accept();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << f.name << "|" << f.device << "|" << f.speed;
        EXPECT_EQ(service.boxes.size(), 1u);
        // SetUp wrote only the machine's settings, so any name found here would come from a
        // refused dialog.
        EXPECT_FALSE(Stored(sys::SettingsRoot::CurrentUser, kModem1, "Name"));
    }
}

namespace {

// A modem port on the test's own telephony application.
class ModemPort : public CTAPIPort {
public:
    explicit ModemPort(CTAPIApp& app) : CTAPIPort(app) {}
    ~ModemPort() override { Destroy(); }
};

} // namespace

// Follows a setting the whole way: the application opens the installed dialog, the dialog saves,
// the application reads its list again, and a port dials with the new name, device, initialisation
// and prefix.
TEST_F(ModemSettingsDialogTest, TheModemLayersDialogSetsTheModemADialUses)
{
    devsim::Device device;
    fakemodem::Modem modem{device};
    std::string pty;
    ASSERT_EQ(modem.StartPty(pty), 0);
    CTAPIApp app;
    // Makes the application read its list before the change, so that the new name below proves a
    // second reading.
    ASSERT_EQ(app.GetNumDevs(), 1u) << "the machine's list, read once";
    comm_ui::InstallModemSettingsDialog();
    // Queued before ConfigProvider, which blocks while the dialog is open; the timer then fires
    // inside the dialog's own event loop and fills it in.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dlg = dynamic_cast<comm_ui::ModemSettingsDialog*>(modal);
        EXPECT_TRUE(dlg);
        if (dlg) {
            Fill(*dlg, {"Zuhause", pty.c_str(), "115200", "ATZ E0", "T0W"});
            dlg->accept();
        }
        // Still open (a field refused, another dialog): closed, so that the
        // dialog's wait ends.
        if (modal && modal->isVisible()) {
            ADD_FAILURE() << "the modal dialog stayed open";
            modal->close();
        }
    });
    EXPECT_EQ(app.ConfigProvider(nullptr), 0u);
    std::string name;
    ASSERT_EQ(app.GetDeviceName(0, name), 0u);
    EXPECT_EQ(name, "Zuhause") << "the list is read again after the dialog";

    ModemPort port(app);
    // Finds the modem by the name the dialog has just stored, not by "Büro".
    ASSERT_EQ(port.Init("Linename = Zuhause"), 0u);
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    CommResTp rec{&event, &status};
    ASSERT_EQ(port.StartOpenJob(rec, "123"), 0u);
    // The open job runs on after StartOpenJob returns, so its end result is polled for up to ten
    // seconds.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rec.GetEndResult() != comm::kStatusRunning; },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(rec.GetEndResult(), 0u);
    // The initialisation goes first, then the dial command: "ATD", the prefix "T0W" and the number
    // "123" give "ATDT0W123".
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATZ E0", "ATDT0W123"}));
    EXPECT_EQ(port.Close(), 0u);
    EXPECT_TRUE(modem.WaitForHangUps(1, 10000));
    modem.Stop();
}
