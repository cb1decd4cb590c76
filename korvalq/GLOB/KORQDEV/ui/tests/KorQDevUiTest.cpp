// The device library's help call and its information pages on Qt widgets
// (offscreen).
#include "KorQDev/ui/KorQDevHelp.h"

#include "KorQDev/KorQDev.h"
#include "common/KorTestTree.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/ui/DialogPageControls.h"
#include "Tamro32/ui/QtFrameWindow.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

// Checks the library's help call against a fake service and reads the text of information pages
// through the Qt controls. The page tests write an info file with sections, configure a component
// as root and follow the last open frame to its page, its controls and the text field. The library
// language is set first: "UK" leads to UK.hlp, while "GR" goes with the sections whose names begin
// with GR_.
struct HelpFixture : testing::Test {
    void SetUp() override { uitest::App(); }
    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
};

} // namespace

TEST_F(HelpFixture, HelpOpensTheLibraryFileAndKeepsTheApplications)
{
    InitKorQDevDLL("UK");
    // The application's own help file. The library call opens a different one and must leave this
    // setting as it was, which the last check confirms.
    ui::SetHelpFile("/opt/KorvalQ/KorQPar.hlp");
    CKorQDevHelp::WinHelp(kordev::kHelpContextBase + 3024, ui::HELP_CONTEXT);
    ASSERT_EQ(answers.helps.size(), 1u);
    EXPECT_EQ(answers.helps[0].file, kordev::ModuleBase() + "UK.hlp");
    EXPECT_EQ(answers.helps[0].command, ui::HELP_CONTEXT);
    EXPECT_EQ(answers.helps[0].data, 0x20000ul + 3024);
    EXPECT_EQ(ui::GetHelpFile(), "/opt/KorvalQ/KorQPar.hlp");
}

namespace {

struct InfoPageFixture : testing::Test {
    void SetUp() override
    {
        // The application object has to exist before widgets are made, and the Qt side is
        // installed before a test opens its page.
        uitest::App();
        InitTamro32DLL("GR");
        InitKorQDevDLL("GR");
        tamro_ui::InstallQtUi();
        // E4 is the single byte for ä in Latin-1, so the file is not UTF-8. The escape ends before
        // the t, which is no hexadecimal digit.
        file.Write("[GR_DEVICE]\r\nGer\xE4t\r\n[GR_BASICS]\r\nZeile 1\r\nZeile 2\r\n");
    }
    void TearDown() override { tamro_ui::RemoveQtUi(); }

    // The text field of the page shown first, on the root.
    QPlainTextEdit* Open(TvCfgComp& root)
    {
        root.Initialize();
        root.Configure("geraet.kqd", 1);
        auto frames = manager.GetOpenFrames();
        // A missing frame, page or set of controls ends in null, which the tests catch with
        // ASSERT_TRUE instead of crashing here.
        XCfgDlg* page = frames.empty() ? nullptr : frames.back()->GetCurrentPage();
        auto* controls = page ? dynamic_cast<tamro_ui::DialogPageControls*>(page->Controls()) : nullptr;
        return controls ? controls->Dialog()->Item<QPlainTextEdit>(kordev::kInfoTextEdit) : nullptr;
    }

    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
    kortest::TempInfoFile file;
    XCfgManager manager;
};

} // namespace

TEST_F(InfoPageFixture, ContainerPageShowsItsSectionReadOnly)
{
    KorQContainer basics(&manager);
    basics.SetName(kordev::LoadString(18823));
    QPlainTextEdit* edit = Open(basics);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_TRUE(edit->isReadOnly());
    // Position 0 means the field starts with the section's first line, without the heading in
    // brackets.
    EXPECT_EQ(edit->toPlainText().toStdString().find("Zeile 1"), 0u);
    EXPECT_NE(edit->toPlainText().toStdString().find("Zeile 2"), std::string::npos);
}

TEST_F(InfoPageFixture, RootPageWithoutItsSectionHidesTheField)
{
    // Replaces the content from SetUp and leaves out GR_DEVICE; it has to happen before Open shows
    // the page.
    file.Write("[GR_BASICS]\r\nZeile 1\r\n");
    kortest::RootCtr root(&manager);
    QPlainTextEdit* edit = Open(root);
    ASSERT_TRUE(edit);
    // The field still exists on the page, so Open returns it, but with no section to show it stays
    // hidden.
    EXPECT_FALSE(edit->isVisible());
}
