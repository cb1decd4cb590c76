// The modem and PROFIBUS pages in the connection dialog without Qt: the
// modem layer's lines, a stored line it no longer lists, a line name a port
// string cannot hold, "Modem konfigurieren", the board number; OK writes
// them into the configuration and its device file.
#include "common/FrameUser.h"
#include "common/KorTestFiles.h"
#include "common/ModemLines.h"
#include "common/PortNames.h"

#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/ModemConnectionCfg.h"
#include "KorQDev/config/ModemConnectionDlg.h"
#include "KorQDev/config/PBConnectionCfg.h"
#include "KorQDev/config/PBConnectionDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/ModalHost.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kordev;
using tamro::MemoryPageControls;
using K = ConnectionKind;

namespace {

// Each test reads a configuration from a small device file, lets a script play the user inside the
// modal dialog, and then checks the returned configuration and the file it writes. The script runs
// within Configure, so its checks come before those that follow the call.
class LinkPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list of modem lines must stand before a dialog opens, because the modem page fills
        // its list from it. The tests rely on its order: "Modem A", "Modem B", "ISDN, Kanal 2".
        ASSERT_TRUE(kortest::ListModemLines());
        CKorQDevConnectionmanager::SetInstance(&manager);
    }
    void TearDown() override
    {
        // The script and the instance pointer are global, and the manager is a member of this
        // fixture. Both are reset while the manager still exists, so nothing points to it
        // afterwards.
        tamro::SetModalScript(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
    }

    using User = std::function<void(CConnectionFrameDlg&, MemoryPageControls&)>;
    // Opens the dialog for a configuration, or for none if it is null, and returns what the
    // manager hands back: the same object when it was edited in place, another one when the kind
    // changed.
    CConnectionCfg* Configure(CConnectionCfg* current, int profibus, User user)
    {
        // The function is captured by value because the stored script outlives this call until
        // TearDown. The casts to references throw if another dialog or other controls arrive.
        tamro::SetModalScript([user](XCfgDlg& dlg, tamro::PageControls& controls) {
            user(dynamic_cast<CConnectionFrameDlg&>(dlg), dynamic_cast<MemoryPageControls&>(controls));
        });
        return manager.Configure(current, 0, profibus);
    }
    CConnectionCfg* Listed(const std::string& keys)
    {
        // The keys are placed below the section header, so callers pass only the lines that matter
        // to them.
        return manager.AddConnectionCfg(files.File("dev.kqd", "[KorPCConnection]\r\n" + keys));
    }
    static std::vector<std::string> Lines(MemoryPageControls& page)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < page.GetCount(kModemLineList); ++i)
            lines.push_back(page.GetItemText(kModemLineList, i));
        return lines;
    }
    // The section's value of `key` in the file the configuration writes.
    std::string Written(CConnectionCfg& cfg, const char* key)
    {
        // Every call exports anew to the same file, so the value read is that of the moment of the
        // call.
        const std::string out = files.Path("out.kqd");
        EXPECT_NE(cfg.Export(out), 0);
        return kortest::TempFiles::Value(out, "KorPCConnection", key);
    }

    kortest::ScopedPortNames ports;
    kortest::TempFiles files;
    CKorQDevLinkManager manager;
};

} // namespace

// The stored "Altes Modem" is not among the lines of the modem layer. The page then selects the
// first line, and OK stores it although the user never chose it.
TEST_F(LinkPagesTest, StoredLineNoLongerListedShowsTheFirstAndOkStoresIt)
{
    CConnectionCfg* current = Listed("Connection=CModemConnectionCfg\r\nLine=Altes Modem\r\nPhoneNr=0123\r\n"
                                     "Address=9\r\n");
    ASSERT_EQ(current->GetKind(), K::Modem);
    CConnectionCfg* result = Configure(current, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        std::vector<K> kinds;
        for (const CConnectionCfg* cfg : dlg.GetCfgs())
            kinds.push_back(cfg->GetKind());
        // With 0 for PROFIBUS the dialog offers three kinds, and Profibus is not among them.
        EXPECT_EQ(kinds, (std::vector<K>{K::Modem, K::None, K::Serial}));
        EXPECT_EQ(c.GetItemText(kConnKindList, 0), "Modemverbindung");
        EXPECT_EQ(c.GetText(kConnAddressEdit), "9");
        MemoryPageControls& page = kortest::ShownPage(dlg);
        EXPECT_EQ(dlg.GetShownPage()->GetTemplateId(), kModemPageTemplate);
        EXPECT_EQ(Lines(page), kortest::ModemLineNames());
        // Row 2 carries the index 3, so a row number must not be used as the index of the modem
        // layer.
        EXPECT_EQ(page.GetItemData(kModemLineList, 2), 3u); // the modem layer's index
        EXPECT_EQ(page.GetCurSel(kModemLineList), 0);
        EXPECT_EQ(page.GetText(kPhoneEdit), "0123");
        page.SetText(kPhoneEdit, "0456");
        dlg.OnOK();
        EXPECT_EQ(dlg.GetResult(), tamro::IDOK);
    });
    // The kind did not change, so the existing configuration is edited and no new one is made.
    ASSERT_EQ(result, current);
    auto* modem = dynamic_cast<CModemConnectionCfg*>(current);
    EXPECT_EQ(modem->GetLine(), "Modem A");
    EXPECT_EQ(modem->GetPhoneNr(), "0456");
    EXPECT_EQ(Written(*current, "Line"), "Modem A");
    EXPECT_EQ(Written(*current, "PhoneNr"), "0456");
    EXPECT_EQ(Written(*current, "Address"), "9");
}

// A refused line must change nothing: the page goes back to the last accepted line and the
// configuration keeps both of its values.
TEST_F(LinkPagesTest, LineThePortStringCannotHoldIsRefusedAndTheLastLineComesBack)
{
    CConnectionCfg* current = Listed("Connection=CModemConnectionCfg\r\nLine=Modem B\r\nPhoneNr=0123\r\n");
    Configure(current, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        MemoryPageControls& page = kortest::ShownPage(dlg);
        EXPECT_EQ(page.GetCurSel(kModemLineList), 1);
        // Row 2 is "ISDN, Kanal 2", whose comma a port string cannot hold.
        page.SetCurSel(kModemLineList, 2);
        // Changed as well, to show that a refused page does not store its phone number either.
        page.SetText(kPhoneEdit, "999");
        dlg.OnOK();
        EXPECT_EQ(dlg.GetResult(), 0); // stays open
        ASSERT_EQ(page.Messages().size(), 1u);
        EXPECT_EQ(page.Messages()[0].text, "Der Name \"ISDN, Kanal 2\" kann keine Schnittstelle sein: "
                                            "Anführungszeichen, Komma, \"=\" und Steuerzeichen sind nicht erlaubt.");
        EXPECT_EQ(page.GetCurSel(kModemLineList), 1);
        EXPECT_EQ(page.Focus(), kModemLineList);
        // The refused OK left the dialog open, so the script has to end it itself.
        dlg.OnCancel();
    });
    auto* modem = dynamic_cast<CModemConnectionCfg*>(current);
    EXPECT_EQ(modem->GetLine(), "Modem B");
    EXPECT_EQ(modem->GetPhoneNr(), "0123");
}

TEST_F(LinkPagesTest, ChoosingTheModemKindOkListsItWithLineNumberAndAddress)
{
    CConnectionCfg* current = Listed("Connection=CSerialConnectionCfg\r\nPortName=COM2\r\nAddress=5\r\n");
    CConnectionCfg* result = Configure(current, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        kortest::ChooseKind(dlg, c, K::Modem);
        MemoryPageControls& page = kortest::ShownPage(dlg);
        // The configuration had no modem data before, so the page starts with the first line and
        // an empty phone number.
        EXPECT_EQ(page.GetCurSel(kModemLineList), 0);
        EXPECT_EQ(page.GetText(kPhoneEdit), "");
        EXPECT_EQ(c.GetText(kConnAddressEdit), "5"); // loaded once, from the serial kind
        page.SetCurSel(kModemLineList, 1);
        page.SetText(kPhoneEdit, "07031 12345");
        c.SetText(kConnAddressEdit, "12");
        dlg.OnOK();
    });
    // Another kind means another object. The count of 1 below shows that it took the place of the
    // serial configuration in the list.
    ASSERT_NE(result, current);
    ASSERT_EQ(result->GetKind(), K::Modem);
    EXPECT_TRUE(manager.IsListed(result));
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_EQ(Written(*result, "Connection"), "CModemConnectionCfg");
    EXPECT_EQ(Written(*result, "Line"), "Modem B");
    EXPECT_EQ(Written(*result, "PhoneNr"), "07031 12345");
    EXPECT_EQ(Written(*result, "Address"), "12");
    // The port key takes the line name in quotes with a colon after it, so "Modem B" becomes
    // "Modem B:".
    EXPECT_EQ(result->GetPortKey(), "MODEM Modem = \"Modem B:\"");
}

TEST_F(LinkPagesTest, ConfigureModemTellsThatTheModemsAreSetInTheSettings)
{
    // No configuration is passed in, so the dialog starts with its first candidate, whose page can
    // be used without choosing a kind.
    Configure(nullptr, 0, [](CConnectionFrameDlg& dlg, MemoryPageControls&) {
        ASSERT_EQ(dlg.GetShownCfg()->GetKind(), K::Modem); // the first candidate
        auto& page = dynamic_cast<CModemConnectionDlg&>(*dlg.GetShownPage());
        page.OnConfigureModem();
        const auto& messages = kortest::ShownPage(dlg).Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Für die Modems gibt es keinen Konfigurationsdialog: Sie werden in den "
                                    "Einstellungen unter \"SOFTWARE\\Valdrin\\Zel\\Modems\" eingerichtet.");
        dlg.OnCancel();
    });
}

TEST_F(LinkPagesTest, ProfibusPageTakesTheTypedBoardNumber)
{
    CConnectionCfg* current = Listed("Connection=CSerialConnectionCfg\r\nPortName=COM2\r\n");
    // The 1 makes the Profibus kind available, which ChooseKind needs in the next line.
    CConnectionCfg* result = Configure(current, 1, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        kortest::ChooseKind(dlg, c, K::Profibus);
        EXPECT_EQ(c.GetItemText(kConnKindList, c.GetCurSel(kConnKindList)), "Profibus DP");
        EXPECT_TRUE(c.IsVisible(kConnAddressEdit));
        MemoryPageControls& page = kortest::ShownPage(dlg);
        EXPECT_EQ(dlg.GetShownPage()->GetTemplateId(), kPBPageTemplate);
        EXPECT_EQ(page.GetText(kBoardEdit), "1");
        // A word instead of a digit: OK has to be refused with one message and the focus on this
        // field.
        page.SetText(kBoardEdit, "zwei");
        dlg.OnOK();
        EXPECT_EQ(dlg.GetResult(), 0); // not a number: stays open
        EXPECT_EQ(page.Messages().size(), 1u);
        EXPECT_EQ(page.Focus(), kBoardEdit);
        page.SetText(kBoardEdit, "7"); // beyond the arrows' 1..4: taken as typed
        c.SetText(kConnAddressEdit, "44");
        dlg.OnOK();
        EXPECT_EQ(dlg.GetResult(), tamro::IDOK);
    });
    ASSERT_NE(result, current);
    auto* pb = dynamic_cast<CPBConnectionCfg*>(result);
    ASSERT_NE(pb, nullptr);
    // The number typed after the refusal is the one stored, together with the address entered in
    // the outer dialog.
    EXPECT_EQ(pb->GetBoardNr(), 7);
    EXPECT_EQ(Written(*result, "Connection"), "CPBConnectionCfg");
    EXPECT_EQ(Written(*result, "BoardNr"), "7");
    EXPECT_EQ(Written(*result, "Address"), "44");
}

TEST_F(LinkPagesTest, PagesKeepTheirValuesWhileTheDialogIsOpen)
{
    CConnectionCfg* current = Listed("Connection=CSerialConnectionCfg\r\nPortName=COM2\r\n");
    Configure(current, 1, [](CConnectionFrameDlg& dlg, MemoryPageControls& c) {
        kortest::ChooseKind(dlg, c, K::Profibus);
        kortest::ShownPage(dlg).SetText(kBoardEdit, "3");
        kortest::ChooseKind(dlg, c, K::Modem);
        kortest::ShownPage(dlg).SetText(kPhoneEdit, "555");
        // Going back to a kind must show its earlier page contents and not load them again: the
        // board number stays 3 and the phone number 555.
        kortest::ChooseKind(dlg, c, K::Profibus);
        EXPECT_EQ(kortest::ShownPage(dlg).GetText(kBoardEdit), "3");
        kortest::ChooseKind(dlg, c, K::Modem);
        EXPECT_EQ(kortest::ShownPage(dlg).GetText(kPhoneEdit), "555");
        dlg.OnCancel();
    });
    // Cancel drops the candidates made while switching. The list still holds just the serial
    // configuration it began with.
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_TRUE(manager.IsListed(current));
}
