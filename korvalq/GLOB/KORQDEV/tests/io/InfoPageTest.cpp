// The information file and the information pages of the device root and the
// containers, on real files in a temporary directory.
#include "common/KorTestTree.h"

#include "KorQDev/KorQDev.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "testsupport/OwnProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kortest;

namespace {

// The bytes are Windows-1252: \xE4 is ä and \xF6 is ö, while the expected texts are UTF-8. The
// empty line before [GR_EVENT] still belongs to the [GR_BASICS] section.
const std::string kCrLfFile = "[GR_DEVICE]\r\nGer\xE4t\r\n[GR_BASICS]\r\nZeile 1\r\nZeile 2\r\n\r\n[GR_EVENT]\r\nSt\xF6rung\r\n";

// One run of ReadInfoText: the file's bytes, the header line to look for and the text that must
// come out.
struct InfoCase {
    const char* name;
    std::string file;
    std::string header;
    std::string text;
    // GoogleTest finds this by argument-dependent lookup and prints just the case name, not the
    // raw bytes of the file.
    friend void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }
};

class InfoTextTest : public ::testing::TestWithParam<InfoCase> {};

} // namespace

// Writes the bytes of the case to a real file first, so reading, line splitting and the character
// conversion are tested together.
TEST_P(InfoTextTest, CollectsTheSectionsOfTheHeaderLine)
{
    TempInfoFile file;
    file.Write(GetParam().file);
    EXPECT_EQ(kordev::ReadInfoText(file.Path(), GetParam().header), GetParam().text);
}

// A section starts only at a line equal to the header, and any line beginning with "[" ends it,
// even a lone bracket. Lines are joined with CR LF whatever the file used: "a\nb\n" gives
// "a\r\nb\r\n", and a last "b" without a line end gets one too.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoTextTest,
    ::testing::Values(
        InfoCase{"TwoLinesAndAnEmptyLine", kCrLfFile, "[GR_BASICS]", "Zeile 1\r\nZeile 2\r\n\r\n"},
        InfoCase{"Windows1252ToUtf8", kCrLfFile, "[GR_EVENT]", "Störung\r\n"},
        InfoCase{"LineFeedsAlone", "[GR_BASICS]\na\nb\n", "[GR_BASICS]", "a\r\nb\r\n"},
        InfoCase{"TrailingBlankDoesNotStart", "[GR_BASICS] \r\na\r\n", "[GR_BASICS]", ""},
        InfoCase{"BracketLineEnds", "[GR_BASICS]\r\na\r\n[\r\nb\r\n", "[GR_BASICS]", "a\r\n"},
        InfoCase{"CaseSensitive", "[gr_basics]\r\na\r\n", "[GR_BASICS]", ""},
        InfoCase{"RepeatedSectionsInFileOrder", "[GR_BASICS]\r\na\r\n[GR_EVENT]\r\nx\r\n[GR_BASICS]\r\nb",
                 "[GR_BASICS]", "a\r\nb\r\n"},
        InfoCase{"OtherLanguage", kCrLfFile, "[UK_BASICS]", ""},
        InfoCase{"EmptySection", "[GR_BASICS]\r\n[GR_EVENT]\r\nx\r\n", "[GR_BASICS]", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InfoText, MissingFileIsEmpty)
{
    // A missing file gives the same empty text as a missing section, so callers cannot tell the
    // two apart.
    EXPECT_EQ(kordev::ReadInfoText("/nonexistent/KorQDev.txt", "[GR_BASICS]"), "");
}

TEST(InfoText, HeaderLineTakesTheCode)
{
    // The language code replaces the placeholder of the pattern: "[%s_BASICS]" with "GR" becomes
    // "[GR_BASICS]".
    EXPECT_EQ(kordev::InfoHeaderLine(kordev::kBasicsSection, "GR"), "[GR_BASICS]");
    EXPECT_EQ(kordev::InfoHeaderLine(kordev::kContinuousSection, "UK"), "[UK_CONTINUOUS]");
}

TEST(InfoText, TheShippedFileBesideTheLibraryHasEverySectionInGerman)
{
    const std::string path = kordev::InfoFilePath();
    // Stops the test with the path in the message, since the section checks below would say little
    // without the file.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(path, kordev::ModuleBase() + ".txt");
    for (const char* pattern :
         {kordev::kDeviceSection, kordev::kBasicsSection, kordev::kContinuousSection, kordev::kEventSection}) {
        const std::string text = kordev::ReadInfoText(path, kordev::InfoHeaderLine(pattern, "GR"));
        EXPECT_NE(text, "") << pattern;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << pattern;
    }
}

namespace {

// KORVAL Q { Grundeinstellungen, kontinuierliche Messung, Messung bei Störung, Andere }
class InfoPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared bytes have no section for continuous measurement, so it is added here to give
        // each of the three named containers a text.
        file.Write(kCrLfFile + "[GR_CONTINUOUS]\r\nMittelwerte\r\n");
        root = std::make_unique<RootCtr>(&manager);
        // The order fixes the indices the tests use: 0 is basics, 1 continuous, 2 event. The id 0
        // leaves the fourth container without a loaded name.
        for (unsigned id : {18823u, 18821u, 18822u, 0u}) {
            auto c = std::make_unique<KorQContainer>(&manager);
            if (id)
                c->SetName(kordev::LoadString(id));
            // The plain pointer is taken before the move, because the root owns the container
            // afterwards.
            containers.push_back(c.get());
            root->Add(std::move(c));
        }
        root->Initialize();
    }

    // Opens the page of a component and hands back its in-memory controls, in which the tests read
    // text and visibility.
    tamro::MemoryPageControls& Page(TvCfgComp* comp) { return ShowPage(manager, *root, comp->GetCfgData()); }

    TempInfoFile file;
    ScopedMessages seams;
    XCfgManager manager;
    // Declared after the manager it was built with, so it is destroyed first. The pointers in the
    // list below stay valid only as long as this root lives.
    std::unique_ptr<RootCtr> root;
    std::vector<KorQContainer*> containers;
};

} // namespace

// The container's name, not its position, selects the section, which is why SetUp loads the names
// from the library's strings.
TEST_F(InfoPageTest, EachContainerShowsItsSection)
{
    const std::pair<int, std::string> expected[] = {
        {0, "Zeile 1\r\nZeile 2\r\n\r\n"}, {1, "Mittelwerte\r\n"}, {2, "Störung\r\n"}};
    for (const auto& [index, text] : expected) {
        auto& page = Page(containers[index]);
        EXPECT_TRUE(page.IsVisible(kordev::kInfoTextEdit)) << index;
        EXPECT_EQ(page.GetText(kordev::kInfoTextEdit), text) << index;
    }
}

TEST_F(InfoPageTest, ContainerPageKeepsTheHeaderPatternAsItsName)
{
    Page(containers[0]);
    auto* page = dynamic_cast<KorQContainerDlg*>(containers[0]->GetCfgData()->GetDialog());
    ASSERT_NE(page, nullptr);
    // The page keeps the pattern with its placeholder unfilled, while the configuration data keeps
    // the displayed name. The two must not overwrite each other.
    EXPECT_EQ(page->GetNameField(), "[%s_BASICS]");
    EXPECT_EQ(containers[0]->GetCfgData()->GetName(), "Grundeinstellungen");
    EXPECT_EQ(containers[0]->GetCfgData()->Id(), 18820);
}

TEST_F(InfoPageTest, ContainerMatchingNoNameShowsNoText)
{
    // The file starts with an empty line: an empty header must not start it.
    file.Write("\r\nerste Zeile\r\n" + kCrLfFile);
    // The fourth container matches none of the known names, so it has no header to search for and
    // its field is both hidden and empty.
    auto& page = Page(containers[3]);
    EXPECT_FALSE(page.IsVisible(kordev::kInfoTextEdit));
    EXPECT_EQ(page.GetText(kordev::kInfoTextEdit), "");
}

TEST_F(InfoPageTest, RootShowsTheDeviceSectionWhateverItsName)
{
    // Unlike the containers, the root does not choose its section by name: after renaming it still
    // shows [GR_DEVICE].
    root->SetName("Mein Messgerät");
    auto& page = Page(root.get());
    EXPECT_TRUE(page.IsVisible(kordev::kInfoTextEdit));
    EXPECT_EQ(page.GetText(kordev::kInfoTextEdit), "Gerät\r\n");
}

TEST_F(InfoPageTest, MissingFileHidesTheField)
{
    // The file goes away only after SetUp has built the tree. The field being hidden shows that
    // the text is read when the page opens.
    std::filesystem::remove(file.Path());
    auto& page = Page(containers[0]);
    EXPECT_FALSE(page.IsVisible(kordev::kInfoTextEdit));
    // A missing information file is no error for the user: no message appears.
    EXPECT_TRUE(seams.messages.Messages().empty());
}

// The library cannot go back to its state before the start: a process of its own.
TEST_F(InfoPageTest, OtherLanguageWithoutItsSectionsHidesTheField)
{
    testsupport::ExpectPassesInOwnProcess([&] {
        InitKorQDevDLL("UK");
        // Without a UK language library the names stay German.
        auto& page = Page(containers[0]);
        // The file has only GR sections, so a search for [UK_BASICS] finds nothing and the field
        // is hidden instead of showing the German text.
        EXPECT_FALSE(page.IsVisible(kordev::kInfoTextEdit));
    });
}

TEST_F(InfoPageTest, OtherLanguageShowsItsOwnSections)
{
    // Both languages stand in one file, and the code given at the start of the library decides
    // which section is shown.
    file.Write("[GR_BASICS]\r\ndeutsch\r\n[UK_BASICS]\r\nenglish\r\n");
    testsupport::ExpectPassesInOwnProcess([&] {
        InitKorQDevDLL("UK");
        EXPECT_EQ(Page(containers[0]).GetText(kordev::kInfoTextEdit), "english\r\n");
    });
}

TEST_F(InfoPageTest, HelpForAWindowOpensTheLibraryHelpOnTheTemplateTopic)
{
    auto& controls = Page(containers[0]);
    auto* page = dynamic_cast<KorInfoPage*>(containers[0]->GetCfgData()->GetDialog());
    ASSERT_NE(page, nullptr);
    // Returns true here as well, but opens no help: only the call with true reaches the controls.
    EXPECT_TRUE(page->OnHelpInfo(false));
    EXPECT_TRUE(controls.HelpCalls().empty());
    EXPECT_TRUE(page->OnHelpInfo(true));
    ASSERT_EQ(controls.HelpCalls().size(), 1u);
    EXPECT_EQ(controls.HelpCalls()[0].file, kordev::HelpFileName());
    EXPECT_EQ(controls.HelpCalls()[0].command, tamro::HELP_CONTEXT);
    // The topic is the base 0x20000 plus the template number 3024, together 134096.
    EXPECT_EQ(controls.HelpCalls()[0].data, 0x20000ul + 3024);
}

TEST_F(InfoPageTest, OkAndCancelKeepTheContainersAsTheyAre)
{
    Page(containers[1]);
    auto frames = manager.GetOpenFrames();
    // Guards the call of back(), which needs at least one open frame.
    ASSERT_FALSE(frames.empty());
    frames.back()->OnCancel();
    EXPECT_EQ(containers[1]->GetName(), "kontinuierliche Messung");
    EXPECT_EQ(containers[1]->GetChildren().size(), 0u);
    // Closing the frame must leave the container's storage in place, not only its name and its
    // empty list of children.
    ASSERT_NE(containers[1]->GetCfgData()->GetStorage(), nullptr);
}
