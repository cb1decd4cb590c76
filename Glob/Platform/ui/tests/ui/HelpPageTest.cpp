// Help calls open HTML pages of the help folder with the desktop's browser
// (a recording opener here); a page that is not installed is told.
#include "platform/ui/UiService.h"

#include "platform/ui/QtTestApp.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Replaces the global help opener by one that notes each page in opened and returns opens, so a
// test can play a browser that fails by setting opens to false.
struct HelpPageTest : testing::Test {
    void SetUp() override
    {
        uitest::App();
        previous = ui::SetHelpOpener([this](const std::string& page) {
            opened.push_back(page);
            return opens;
        });
    }
    // The opener captures this, so it must be replaced before the fixture is destroyed.
    void TearDown() override { ui::SetHelpOpener(std::move(previous)); }

    // Writes a page (and its folders) below the temporary directory.
    std::string Install(const std::string& rel)
    {
        const std::string path = dir / rel;
        fs::create_directories(fs::path(path).parent_path());
        testsupport::WriteFile(path, "<html></html>\n");
        return path;
    }

    testsupport::TempDir dir;
    ui::HelpOpener previous;
    std::vector<std::string> opened;
    bool opens = true;
};

} // namespace

// Only folders are created, no pages: HelpPage works out a path and does not require the file.
// Tree a has a help folder beside the help file, b has one under share/korvalq/help, and c has
// none, so the path beside the file is the fallback. The page folder is the help file's name
// without its extension, .hlp or .HLP. A context number becomes a decimal file name: 0x2279C gives
// 141212.html, and 0x10000 + 32777 gives 98313.html. HELP_QUIT and an empty help file give no
// page.
TEST_F(HelpPageTest, PagesLieInTheHelpFolderBesideOrAboveTheHelpFile)
{
    fs::create_directories(dir / "a/bin/help");
    fs::create_directories(dir / "b/share/korvalq/help");
    fs::create_directories(dir / "b/lib/x86_64-linux-gnu/korvalq");
    fs::create_directories(dir / "c/bin");
    struct Case {
        std::string file;
        unsigned command;
        unsigned long data;
        std::string page;
    } cases[] = {
        {dir / "a/bin/KorQDevGR.hlp", ui::HELP_CONTEXT, 0x2279C, dir / "a/bin/help/KorQDevGR/141212.html"},
        {dir / "a/bin/KorQDevGR.hlp", ui::HELP_FINDER, 0, dir / "a/bin/help/KorQDevGR/index.html"},
        {dir / "b/bin/KorQDevUK.HLP", ui::HELP_CONTEXT, 0x10000 + 32777,
         dir / "b/share/korvalq/help/KorQDevUK/98313.html"},
        {dir / "b/lib/x86_64-linux-gnu/korvalq/Varnis_de.hlp", ui::HELP_CONTEXT, 7,
         dir / "b/share/korvalq/help/Varnis_de/7.html"},
        {dir / "c/bin/KorQDevFR.hlp", ui::HELP_CONTEXT, 7, dir / "c/bin/help/KorQDevFR/7.html"},
        {dir / "a/bin/KorQDevGR.hlp", ui::HELP_QUIT, 0, ""},
        {"", ui::HELP_CONTEXT, 7, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::HelpPage(c.file, c.command, c.data), c.page) << c.file << " " << c.command;
    // A folder set explicitly wins over the search, even though it does not exist. The empty
    // string brings the search back, which also keeps the global setting from reaching later
    // tests.
    ui::SetHelpFolder(dir / "elsewhere");
    EXPECT_EQ(ui::HelpPage(dir / "a/bin/KorQDevGR.hlp", ui::HELP_CONTEXT, 7), dir / "elsewhere/KorQDevGR/7.html");
    ui::SetHelpFolder("");
    EXPECT_EQ(ui::HelpPage(dir / "a/bin/KorQDevGR.hlp", ui::HELP_CONTEXT, 7), dir / "a/bin/help/KorQDevGR/7.html");
}

// No fake service is installed, so WinHelp takes the program's own way down to the recording
// opener. HELP_QUIT must add nothing to opened.
TEST_F(HelpPageTest, TheProgramsServiceOpensAnInstalledPage)
{
    const std::string page = Install("bin/help/KorQDevGR/141212.html");
    const std::string index = Install("bin/help/KorQDevGR/index.html");
    ui::SetHelpFile(dir / "bin/KorQDevGR.hlp");
    ui::WinHelp(141212);
    ui::WinHelp(0, ui::HELP_FINDER);
    ui::WinHelp(0, ui::HELP_QUIT);
    // The help file is global state, so it is cleared for the tests that follow.
    ui::SetHelpFile("");
    EXPECT_EQ(opened, (std::vector<std::string>{page, index}));
}

TEST_F(HelpPageTest, APageThatIsNotThereIsToldWithItsTopic)
{
    Install("bin/help/KorQDevGR/index.html");
    uitest::FakeUiService service;
    // Makes the fake look for pages and report missing ones in boxes, instead of just recording
    // the help call.
    service.showPages = true;
    ui::ScopedUiService scoped(service);
    struct Case {
        const char* file;
        unsigned command;
        unsigned long data;
        // The wording follows the help file: German for KorQDevGR, English for KorQDevUK. In the
        // first case the index page is installed, yet it does not stand in for the missing topic.
        const char* said;
    } cases[] = {
        {"bin/KorQDevGR.hlp", ui::HELP_CONTEXT, 141212, "Zum Hilfethema 141212 ist keine Hilfeseite installiert"},
        {"bin/KorQDevUK.hlp", ui::HELP_CONTEXT, 141209, "For the help topic 141209 no help page is installed"},
        {"bin/KorQDevUK.hlp", ui::HELP_FINDER, 0, "For the help contents no help page is installed"},
    };
    for (const Case& c : cases) {
        service.boxes.clear();
        ui::GetUiService().Help(dir / c.file, c.command, c.data);
        ASSERT_EQ(service.boxes.size(), 1u) << c.file;
        EXPECT_NE(service.boxes[0].text.find(c.said), std::string::npos) << service.boxes[0].text;
        EXPECT_NE(service.boxes[0].text.find(ui::HelpPage(dir / c.file, c.command, c.data)), std::string::npos)
            << "names the page looked for";
    }
    // A missing page is noticed before the opener is called.
    EXPECT_TRUE(opened.empty());
}

// Here the page exists, so the opener is called once, but it returns false. The message must then
// name the page, so the user can open it by hand.
TEST_F(HelpPageTest, APageNoBrowserOpensIsTold)
{
    const std::string page = Install("bin/help/KorQDevGR/141212.html");
    uitest::FakeUiService service;
    service.showPages = true;
    ui::ScopedUiService scoped(service);
    opens = false;
    ui::GetUiService().Help(dir / "bin/KorQDevGR.hlp", ui::HELP_CONTEXT, 141212);
    EXPECT_EQ(opened, std::vector<std::string>{page});
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_NE(service.boxes[0].text.find(page), std::string::npos) << service.boxes[0].text;
}
