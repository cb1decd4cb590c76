// The connection dialog without Qt: the kinds it offers, the address field,
// OK and Cancel through the connection manager, which candidates die with
// it; the serial page's port and baud boxes. A script plays the user.
#include "common/FakeComm.h"
#include "common/FrameUser.h"
#include "common/KorTestFiles.h"
#include "common/PortNames.h"

#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/config/SerialConnectionDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/cfg/ModalHost.h"
#include "Tamro32/single/TvSerialPortNames.h"

#include "testsupport/SerialTree.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kordev;
using tamro::MemoryPageControls;

namespace {

// A fake kind that counts the live ones.
class CountedCfg : public kortest::FakeCfg {
public:
    explicit CountedCfg(ConnectionKind kind) : FakeCfg(kind) { ++live; }
    ~CountedCfg() override { --live; }
    std::string GetKindName() override { return ConnectionClassName(GetKind()); }
    // One counter serves the whole test program. The check for exactly 2 further down therefore
    // holds only while no earlier test leaves a fake alive.
    static inline int live = 0;
};

// The real none, serial and fixed serial kinds; counted fakes of the others.
class OfferingManager : public CKorQDevLinkManager {
protected:
    // The manager makes the dialog's candidates through this hook, which is how the fakes get into
    // the dialog.
    std::unique_ptr<CConnectionCfg> MakeConnectionCfg(ConnectionKind kind) override
    {
        if (kind == ConnectionKind::Modem || kind == ConnectionKind::Profibus || kind == ConnectionKind::Redirector)
            return std::make_unique<CountedCfg>(kind);
        return CKorQDevLinkManager::MakeConnectionCfg(kind);
    }
};

// The manager under test is also the installed instance. A test passes Configure() a script that
// acts as the user on the dialog and its controls, then checks the returned configuration and the
// manager's list.
class ConnectionFrameDlgTest : public ::testing::Test {
protected:
    void SetUp() override { CKorQDevConnectionmanager::SetInstance(&manager); }
    void TearDown() override
    {
        // The scripts refer to local variables of the tests and the manager is a member of the
        // fixture, so both must be unhooked before they are gone.
        tamro::SetModalScript(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
    }

    using User = std::function<void(CConnectionFrameDlg&, MemoryPageControls&)>;
    // Runs the manager's dialog with `user` acting on it; the result.
    CConnectionCfg* Configure(CConnectionCfg* current, int full, int profibus, User user)
    {
        // The script keeps its own copy of `user`, as it stays set after Configure() returns. A
        // dialog or controls of another type would make the reference casts throw.
        tamro::SetModalScript([user](XCfgDlg& dlg, tamro::PageControls& controls) {
            user(dynamic_cast<CConnectionFrameDlg&>(dlg), dynamic_cast<MemoryPageControls&>(controls));
        });
        return manager.Configure(current, full, profibus);
    }
    // A listed configuration of that kind.
    CConnectionCfg* Listed(ConnectionKind kind)
    {
        // The kind is chosen through a device file that names its class, so the manager builds and
        // lists the object itself. The manager also owns it: a test must not delete the result.
        return manager.AddConnectionCfg(files.File("dev.kqd", std::string("[KorPCConnection]\r\nConnection=") +
                                                                  ConnectionClassName(kind) + "\r\n"));
    }
    static std::vector<ConnectionKind> Kinds(const CConnectionFrameDlg& dlg)
    {
        std::vector<ConnectionKind> kinds;
        for (const CConnectionCfg* cfg : dlg.GetCfgs())
            kinds.push_back(cfg->GetKind());
        return kinds;
    }

    kortest::ScopedPortNames ports;
    kortest::TempFiles files;
    // Declared last, so the manager and its configurations go before the files and port names.
    OfferingManager manager;
};

using K = ConnectionKind;

} // namespace

TEST_F(ConnectionFrameDlgTest, OffersTheKindsOfTheModeInOrder)
{
    // An empty `current` stands for a device without a configuration yet. The current kind comes
    // first in the list. With full 0 the rest follow as Modem, None, Profibus, Serial, with
    // Profibus present only if its flag is set. The redirector shows up only where it is the
    // current kind, and the fixed serial kind only with full 1.
    struct Case {
        std::optional<K> current;
        int full, profibus;
        std::vector<K> shown;
    } cases[] = {
        {K::Serial, 1, 0, {K::Serial, K::FixedSerial, K::None}},
        {K::FixedSerial, 1, 0, {K::FixedSerial, K::None}},
        {K::Modem, 0, 0, {K::Modem, K::None, K::Serial}},
        {K::Modem, 0, 1, {K::Modem, K::None, K::Profibus, K::Serial}},
        {K::Redirector, 0, 0, {K::Redirector, K::Modem, K::None, K::Serial}},
        {K::Serial, 0, 0, {K::Serial, K::Modem, K::None}},
        {std::nullopt, 0, 0, {K::Modem, K::None, K::Serial}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.current.value_or(K::None)) * 10 + k.full);
        CConnectionCfg* current = k.current ? Listed(*k.current) : nullptr;
        if (current) {
            ASSERT_EQ(current->GetKind(), *k.current);
        }
        std::vector<K> shown;
        // The script ends without OK or Cancel, and Configure() must still return the
        // configuration it was given, or null in the last case.
        CConnectionCfg* result = Configure(current, k.full, k.profibus, [&](auto& dlg, auto& c) {
            shown = Kinds(dlg);
            EXPECT_EQ(c.GetCurSel(kConnKindList), 0);
            EXPECT_EQ(dlg.GetShownCfg(), dlg.GetCfgs()[0]);
            EXPECT_EQ(c.GetItemText(kConnKindList, 0), dlg.GetCfgs()[0]->GetKindName());
        });
        EXPECT_EQ(shown, k.shown);
        EXPECT_EQ(result, current);
    }
}

TEST_F(ConnectionFrameDlgTest, AddressIsHiddenForKindsWithoutOneAndLoadedOnce)
{
    CConnectionCfg* current = Listed(K::Serial);
    current->SetAddress(17);
    Configure(current, 1, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        EXPECT_TRUE(c.IsVisible(kConnAddressEdit));
        EXPECT_EQ(c.GetText(kConnAddressEdit), "17");
        // The edited 21 has to survive the change to kinds without an address and back. If the
        // field were loaded again on each change, it would show 17.
        c.SetText(kConnAddressEdit, "21");
        for (K kind : {K::None, K::FixedSerial}) {
            kortest::ChooseKind(dlg, c, kind);
            for (int id : {kConnAddressLabel, kConnAddressEdit, kConnAddressSpin})
                EXPECT_FALSE(c.IsVisible(id)) << id;
        }
        kortest::ChooseKind(dlg, c, K::Serial);
        for (int id : {kConnAddressLabel, kConnAddressEdit, kConnAddressSpin})
            EXPECT_TRUE(c.IsVisible(id)) << id;
        EXPECT_EQ(c.GetText(kConnAddressEdit), "21");
        dlg.OnCancel();
    });
    // Cancel throws the edited text away, so the configuration keeps its 17.
    EXPECT_EQ(current->GetAddress(), 17);
}

TEST_F(ConnectionFrameDlgTest, OkOnAnotherKindListsItAndDeletesTheOld)
{
    auto* current = Listed(K::Serial);
    CConnectionCfg* result = Configure(current, 1, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        kortest::ChooseKind(dlg, c, K::FixedSerial);
        dlg.OnOK();
    });
    // The old configuration has been deleted by now. Its pointer may be compared but no longer
    // followed.
    ASSERT_NE(result, current);
    EXPECT_EQ(result->GetKind(), K::FixedSerial);
    EXPECT_TRUE(manager.IsListed(result));
    // The new one took the place of the old, so the count stays at 1.
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_EQ(result->GetCfgDialog(), nullptr); // the page went with the dialog
}

TEST_F(ConnectionFrameDlgTest, CancelKeepsTheCurrentAndEveryCandidateDies)
{
    // This configuration is owned by the test and not listed, so the manager must neither delete
    // it nor add it on Cancel.
    auto current = std::make_unique<CountedCfg>(K::Modem);
    const int live = CountedCfg::live;
    CConnectionCfg* result = Configure(current.get(), 0, 1, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        // One is the current modem and the other the PROFIBUS candidate. The none and serial
        // candidates are real kinds and are not counted.
        EXPECT_EQ(CountedCfg::live, 2); // the PROFIBUS candidate
        kortest::ChooseKind(dlg, c, K::Profibus);
        kortest::ChooseKind(dlg, c, K::Serial);
        dlg.OnCancel();
    });
    EXPECT_EQ(result, current.get());
    // The count is back to its value before the dialog, so the candidate died, although its page
    // had been shown.
    EXPECT_EQ(CountedCfg::live, live);
    EXPECT_EQ(manager.GetCount(), 0u);
}

TEST_F(ConnectionFrameDlgTest, OkRefusesAnAddressOutsideOneTo254)
{
    auto* current = Listed(K::Serial);
    // 0 and 255 lie right outside the range, and an empty field is refused like a wrong number.
    for (const char* wrong : {"0", "255", "300", ""}) {
        SCOPED_TRACE(wrong);
        Configure(current, 0, 0, [wrong](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
            c.SetText(kConnAddressEdit, wrong);
            dlg.OnOK();
            ASSERT_EQ(c.Messages().size(), 1u);
            EXPECT_EQ(c.Messages()[0].text, "Die Geräteadresse muss zwischen 1 und 254 liegen.");
            EXPECT_EQ(c.Focus(), kConnAddressEdit);
            EXPECT_EQ(dlg.GetResult(), 0); // stays open
            c.SetText(kConnAddressEdit, "254");
            // The second OK comes from the same script, which shows that the refusal left the
            // dialog usable. 254 is the highest address accepted.
            dlg.OnOK();
            EXPECT_EQ(dlg.GetResult(), tamro::IDOK);
        });
        EXPECT_EQ(current->GetAddress(), 254);
    }
}

TEST_F(ConnectionFrameDlgTest, SerialPageLiesCentredAndClippedInThePlaceholder)
{
    Configure(Listed(K::Serial), 0, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        MemoryPageControls& page = kortest::ShownPage(dlg);
        // The placeholder's place is given in dialog units and converted as the controls do it, so
        // these four numbers must follow the dialog's layout.
        const tamro::CfgRect ph = MemoryPageControls::DialogUnitsToPixels(8, 52, 340, 78);
        const tamro::CfgRect r = page.GetWindowRect();
        EXPECT_TRUE(page.WindowShown());
        // Equal margins left and right mean centred. The page is taller than the placeholder, so
        // it is cut to leave one pixel at the top and bottom.
        EXPECT_EQ(r.left - ph.left, ph.right - r.right); // centred
        EXPECT_EQ(r.top, ph.top + 1);                     // taller: clipped
        EXPECT_EQ(r.bottom, ph.bottom - 1);
        dlg.OnCancel();
    });
}

TEST_F(ConnectionFrameDlgTest, SerialPageBoxesAndOkWriteTheConfiguration)
{
    auto* current = dynamic_cast<CSerialConnectionCfg*>(Listed(K::Serial));
    ASSERT_NE(current, nullptr);
    // The box shows 19200 for this rate, and OK stores the shown rate although the user did not
    // touch the box.
    current->SetBaudRate(14400);
    // Port numbers count from 0, so 2 is the third entry, COM3.
    current->SetPortNr(2);
    current->SetPortName("COM3");
    Configure(current, 0, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        MemoryPageControls& page = kortest::ShownPage(dlg);
        // A failed ASSERT inside a script leaves the script only; the test goes on after
        // Configure().
        ASSERT_EQ(page.GetCount(kBaudBox), 10);
        EXPECT_EQ(page.GetItemText(kBaudBox, page.GetCurSel(kBaudBox)), "19200");
        ASSERT_EQ(page.GetCount(kPortBox), 4);
        EXPECT_EQ(page.GetCurSel(kPortBox), 2);
        EXPECT_EQ(page.GetText(kPortBox), "COM3");
        page.SetCheck(kEchoCheck, 1);
        dlg.OnOK();
    });
    EXPECT_EQ(current->GetBaudRate(), 19200);
    EXPECT_EQ(current->GetPortName(), "COM3");
    EXPECT_EQ(current->GetPortNr(), 2);
    EXPECT_EQ(current->GetOutputCopiedToInput(), 1);
    // The test never set an address, so this is the configuration's default, passed through the
    // address field unchanged.
    EXPECT_EQ(current->GetAddress(), 3);
}

TEST_F(ConnectionFrameDlgTest, SerialPageChecksTheTypedPortName)
{
    auto* current = dynamic_cast<CSerialConnectionCfg*>(Listed(K::Serial));
    Configure(current, 0, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        auto& page = kortest::ShownPage(dlg);
        // The controls hold the page's state and this object its handlers. Setting a text does not
        // call a handler, so the script has to call OnKillFocusPort() itself.
        auto& logic = dynamic_cast<CSerialConnectionDlg&>(*dlg.GetShownPage());
        page.SetText(kPortBox, "/dev/ttyUSB0");
        logic.OnKillFocusPort();
        // An accepted new name is added behind the four known ports, at index 4, and also to the
        // shared port list.
        ASSERT_EQ(page.GetCount(kPortBox), 5);
        EXPECT_EQ(page.GetCurSel(kPortBox), 4);
        EXPECT_EQ(page.GetItemText(kPortBox, 4), "/dev/ttyUSB0");
        std::string listed;
        EXPECT_TRUE(TvSerialPortNames::Instance()->GetPortName(4, listed));
        EXPECT_EQ(listed, "/dev/ttyUSB0");

        // A name with a quote is refused: the message repeats it, the box returns to the last
        // accepted name, and neither list grows.
        page.SetText(kPortBox, "COM1\", Baudrate = 50");
        logic.OnKillFocusPort();
        ASSERT_EQ(page.Messages().size(), 1u);
        EXPECT_NE(page.Messages()[0].text.find("COM1\", Baudrate = 50"), std::string::npos);
        EXPECT_EQ(page.GetText(kPortBox), "/dev/ttyUSB0"); // the last accepted text
        EXPECT_EQ(page.GetCount(kPortBox), 5);
        EXPECT_EQ(TvSerialPortNames::Instance()->GetPortListCount(), 5);

        page.SetText(kPortBox, "");
        logic.OnKillFocusPort();
        EXPECT_EQ(page.GetCurSel(kPortBox), 4); // the last entry

        page.SetCurSel(kPortBox, 3); // the entry before the typed one
        page.SetText(kPortBox, "COM4");
        // The bad text is left in the box without the focus handler being called, so it is the
        // check on saving that must catch it. That adds the second message and keeps the dialog
        // open.
        page.SetText(kPortBox, "COM\x01");
        dlg.OnOK(); // refused on saving: stays open
        EXPECT_EQ(dlg.GetResult(), 0);
        EXPECT_EQ(page.Messages().size(), 2u);
        page.SetCurSel(kPortBox, 3);
        page.SetText(kPortBox, "COM4");
        dlg.OnOK();
    });
    EXPECT_EQ(current->GetPortName(), "COM4");
    EXPECT_EQ(current->GetPortNr(), 3);
}

TEST_F(ConnectionFrameDlgTest, SerialPageShowsProductNamesAndTellsAPortTheUserMayNotOpenOnce)
{
    testsupport::TempDir machine;
    const testsupport::FakeSerialTree tree(machine.Path());
    // The port list is a singleton that may already exist. It is deleted so that the next use
    // builds it anew from the fake tree's folders.
    TvSingleton::Delete(TvSerialPortNames::RuntimeClass());
    TvSerialPortNames::SetDeviceRoots(tree.Roots());
    // The check returns the group a user needs to open the port, or nothing if the port can be
    // opened. Here only the USB port is barred.
    TvSerialPortNames::SetAccessCheck([&tree](const std::string& path) -> std::optional<std::string> {
        if (path == tree.UsbId())
            return "uucp";
        return std::nullopt;
    });
    // Removes the check however the test ends, even after a failed ASSERT. The check refers to
    // `tree`, which is declared earlier and therefore still exists when this runs.
    struct Restore {
        ~Restore() { TvSerialPortNames::SetAccessCheck(nullptr); }
    } restore;
    auto* current = dynamic_cast<CSerialConnectionCfg*>(Listed(K::Serial));
    ASSERT_NE(current, nullptr);
    // An entry is the port's name, two spaces and the product in brackets. OK must store the name
    // alone, as checked below.
    const std::string usbEntry = tree.UsbId() + "  (FT232R USB UART)";
    Configure(current, 0, 0, [&](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        MemoryPageControls& page = kortest::ShownPage(dlg);
        ASSERT_EQ(page.GetCount(kPortBox), 4);
        EXPECT_EQ(page.GetItemText(kPortBox, 0), "COM1");
        EXPECT_EQ(page.GetItemText(kPortBox, 1), tree.AcmId() + "  (Arduino Uno)");
        EXPECT_EQ(page.GetItemText(kPortBox, 2), tree.Roots().dev + "/ttyS0");
        EXPECT_EQ(page.GetItemText(kPortBox, 3), usbEntry);
        // One message covers the barred port. It names the port and the command with the missing
        // group, and does not mention the port that can be opened.
        ASSERT_EQ(page.Messages().size(), 1u);
        const std::string& told = page.Messages()[0].text;
        EXPECT_NE(told.find(tree.UsbId()), std::string::npos) << told;
        EXPECT_NE(told.find("usermod -aG uucp"), std::string::npos) << told;
        EXPECT_EQ(told.find(tree.AcmId()), std::string::npos) << told;
        page.SetCurSel(kPortBox, 3);
        page.SetText(kPortBox, usbEntry);
        dlg.OnOK();
    });
    EXPECT_EQ(current->GetPortName(), tree.UsbId()) << "the name without the product";
    EXPECT_EQ(current->GetPortNr(), 3);
    // The second dialog has to build the entry with the product again from the stored name, and
    // must not repeat the message.
    Configure(current, 0, 0, [&](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        MemoryPageControls& page = kortest::ShownPage(dlg);
        EXPECT_TRUE(page.Messages().empty()) << "told once";
        EXPECT_EQ(page.GetText(kPortBox), usbEntry);
        dlg.OnCancel();
    });
}

TEST_F(ConnectionFrameDlgTest, HelpOpensTheDialogsTopic)
{
    std::vector<MemoryPageControls::HelpCall> help;
    Configure(nullptr, 0, 0, [&help](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        dlg.OnHelp();
        EXPECT_TRUE(dlg.OnHelpInfo(false));
        // Copied out because the controls are gone once the dialog has closed.
        help = c.HelpCalls();
        dlg.OnCancel();
    });
    // OnHelpInfo() reports the request as handled but opens nothing itself, so the two calls leave
    // a single help call.
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].data, 0x2279Cu);
    EXPECT_EQ(help[0].command, tamro::HELP_CONTEXT);
}

