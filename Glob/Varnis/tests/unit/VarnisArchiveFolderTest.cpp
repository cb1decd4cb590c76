/*
 * Checks a folder entry of an archive by writing it to an XML element, reading elements with
 * chosen attributes, and copying it between archives. Tests that save build a folder, let it write
 * into an empty element and look at the attributes or read them back into a second folder. Tests
 * that read start from attribute text instead and compare the fields that result. The archive host
 * supplies the project file path against which stored paths resolve, so it must outlive the
 * folders pointing to it. The fixture starts the application and selects German before each test
 * body, because the saved mode text depends on the language.
 */
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "Varnis/xml/UxXMLDOM.h"
#include "common/TestArchiveHost.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Folder = CVarnisArchiveFolder;
using varnistest::TestArchiveHost;

// A document holding one "Archive" element with the given attribute text.
struct Element {
    // The attribute text goes into the XML unescaped, so callers pass well-formed name="value"
    // pairs, or an empty string for an element without attributes. The checks are EXPECTs because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor; a failed
    // load is reported and the test goes on.
    explicit Element(const std::string& attributes)
    {
        const std::string xml = "<Root><Archive " + attributes + "/></Root>";
        EXPECT_EQ(doc.LoadInMemory(std::vector<uint8_t>(xml.begin(), xml.end())), S_OK);
        EXPECT_EQ(doc.FindFirstNode("Archive", nullptr, node), S_OK);
    }
    CUx_XMLDOMDocument doc;
    // Declared after doc and therefore destroyed before it, so the node never outlives its
    // document.
    CUx_XMLDOMNode node;
};

// Lists the attributes by index rather than by name, so a comparison with an expected list checks
// their order as well as their values.
std::vector<std::pair<std::string, std::string>> Attributes(const CUx_XMLDOMNode& node)
{
    std::vector<std::pair<std::string, std::string>> list;
    int32_t count = 0;
    node.GetAttributeCount(count);
    for (int32_t i = 0; i < count; ++i) {
        std::string name, value;
        node.GetAttributeName(i, name);
        node.GetAttributeValue(i, value);
        list.emplace_back(name, value);
    }
    return list;
}

// Leaves out the GUID, the archive and the resolved path: these may differ between two folders
// whose stored fields are equal.
void ExpectSameFields(const Folder& a, const Folder& b)
{
    EXPECT_EQ(a.GetNumber(), b.GetNumber());
    EXPECT_EQ(a.GetStoredPath(), b.GetStoredPath());
    EXPECT_EQ(a.IsActive(), b.IsActive());
    EXPECT_EQ(a.m_eMode, b.m_eMode);
    EXPECT_EQ(a.m_dwRemainingMegaBytes, b.m_dwRemainingMegaBytes);
    EXPECT_EQ(a.m_dwMaximalMegaBytes, b.m_dwMaximalMegaBytes);
}

class VarnisArchiveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs without the
        // application.
        ASSERT_TRUE(StartVarnis());
        SetVarnisLanguage("de");
    }
    TestArchiveHost host_{"/data/plant/Plant.PQArch"};
};

} // namespace

TEST_F(VarnisArchiveFolderTest, ElementCarriesItsAttributesInOrderAndReadsBackEqual)
{
    Folder folder(&host_, ".\\PQArch03", 3);
    // Only the maximal size is set below; "RemainingMegaBytes" 100 and "Active" FALSE in the
    // expected list are what a new folder starts with.
    folder.SetMode(Folder::PQARCHIVE_MODE_MAXIMAL, 500);
    Element out("");
    folder.Save(out.node);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Version", "2"},
        {"Path", ".\\PQArch03"},
        {"Number", "3"},
        {"Active", "FALSE"},
        {"ArchiveModeText", "Archiv füllen bis zu einer Größe [MB]: 500"},
        {"ArchiveMode", "1"},
        {"RemainingMegaBytes", "100"},
        {"MaximalMegaBytes", "500"},
    };
    EXPECT_EQ(Attributes(out.node), expected);

    const Folder back(&host_, out.node);
    ExpectSameFields(back, folder);
    EXPECT_TRUE(back.IsElementInRange());
    EXPECT_NE(back.GetGUID(), folder.GetGUID()); // never stored: every reader has its own
}

TEST_F(VarnisArchiveFolderTest, ModeTextFollowsTheModeAndIsEmptyForAnUnknownOne)
{
    const struct {
        uint32_t mode;
        const char* text;
    } cases[] = {
        {0, "Archiv füllen bis zu einem Restspeicherplatz [MB]: 100"},
        {1, "Archiv füllen bis zu einer Größe [MB]: 40"},
        {7, ""},
    };
    for (const auto& c : cases) {
        Folder folder(&host_, ".", 1);
        // Written straight to the field because SetMode ignores a mode it does not know. Mode 7
        // then gives an empty text, while its number is still saved and read back.
        folder.m_eMode = static_cast<Folder::PQARCHIVE_MODE>(c.mode);
        Element out("");
        folder.Save(out.node);
        std::string text;
        out.node.GetAttribute("ArchiveModeText", text);
        EXPECT_EQ(text, c.text) << c.mode;
        const Folder back(&host_, out.node);
        EXPECT_EQ(back.m_eMode, c.mode); // an unknown mode is kept as it is
    }
}

// The whole part of the leading number in Version counts. Without a version of at least 1, mode
// and sizes keep their defaults 0, 100 and 40; from 1 the mode and the remaining size are read,
// from 2 the maximal size too. So "1.99" takes mode 1 but leaves 500 unread, and "2.5abc" reads "
// 500x" as 500. Text without a leading number keeps the default.
TEST_F(VarnisArchiveFolderTest, VersionDecidesWhichSizesAreRead)
{
    const struct {
        const char* attributes;
        uint32_t mode, remaining, maximal;
    } cases[] = {
        {R"(ArchiveMode="1" RemainingMegaBytes="7" MaximalMegaBytes="500")", 0, 100, 40},
        {R"(Version="x" ArchiveMode="1" MaximalMegaBytes="500")", 0, 100, 40},
        {R"(Version="1" ArchiveMode="1" RemainingMegaBytes="7" MaximalMegaBytes="500")", 1, 7, 40},
        {R"(Version="1.99" ArchiveMode="1" MaximalMegaBytes="500")", 1, 100, 40},
        {R"(Version="2" ArchiveMode="1" RemainingMegaBytes="7" MaximalMegaBytes="500")", 1, 7, 500},
        {R"(Version="2.5abc" ArchiveMode="1 MB" MaximalMegaBytes=" 500x")", 1, 100, 500},
        {R"(Version="2" ArchiveMode="many" MaximalMegaBytes="")", 0, 100, 40},
    };
    for (const auto& c : cases) {
        Element in(c.attributes);
        const Folder folder(&host_, in.node);
        EXPECT_EQ(folder.m_eMode, c.mode) << c.attributes;
        EXPECT_EQ(folder.m_dwRemainingMegaBytes, c.remaining) << c.attributes;
        EXPECT_EQ(folder.m_dwMaximalMegaBytes, c.maximal) << c.attributes;
        // Unusable text falls back to the default and does not mark the element, unlike a number
        // outside the range.
        EXPECT_TRUE(folder.IsElementInRange()) << c.attributes;
    }
}

// The whole text is compared without regard to case, so the trailing blank in "TRUE " makes it
// false. A missing attribute counts as false too.
TEST_F(VarnisArchiveFolderTest, ActiveIsTrueInAnyCaseAndNothingElse)
{
    const struct {
        const char* text;
        bool active;
    } cases[] = {{"TRUE", true}, {"true", true}, {"True", true}, {"1", false}, {"yes", false}, {"", false},
                 {"TRUE ", false}};
    for (const auto& c : cases) {
        Element in(std::string("Active=\"") + c.text + "\"");
        EXPECT_EQ(Folder(&host_, in.node).IsActive(), c.active) << c.text;
    }
    Element none("Number=\"2\"");
    EXPECT_FALSE(Folder(&host_, none.node).IsActive());
}

// Numbers up to 9999 pass, 10000 does not. The size rows carry Version 2 because sizes are not
// read below their version: with Version 0 even -5 goes unnoticed. 4294967296 is 2^32, one more
// than a 32-bit field can hold.
TEST_F(VarnisArchiveFolderTest, NumbersAndSizesOutOfRangeMarkTheElement)
{
    const struct {
        const char* attributes;
        bool inRange;
    } cases[] = {
        {R"(Number="1")", true},
        {R"(Number="9999")", true},
        {R"(Number="10000")", false},
        {R"(Number="-1")", false},
        {R"(Number="99999999999999999999999")", false},
        {R"(Number="abc")", true}, // not a number: the default stays
        {R"(Version="2" RemainingMegaBytes="-5")", false},
        {R"(Version="2" MaximalMegaBytes="4294967296")", false},
        {R"(Version="2" MaximalMegaBytes="2147483647")", true},
        {R"(Version="0" RemainingMegaBytes="-5")", true}, // not read at all
        {R"(Version="2" ArchiveMode="-1")", true},        // any mode is kept
    };
    for (const auto& c : cases) {
        Element in(c.attributes);
        const Folder folder(&host_, in.node);
        EXPECT_EQ(folder.IsElementInRange(), c.inRange) << c.attributes;
        if (!c.inRange) {
            EXPECT_EQ(folder.GetNumber(), 0) << c.attributes; // a refused value is not taken
            EXPECT_EQ(folder.m_dwRemainingMegaBytes, 100u) << c.attributes;
        }
    }
}

// A leading "." stands for the directory of the project file, and backslashes become slashes:
// ".\sub\PQArch02" beside /data/plant/Plant.PQArch gives /data/plant/sub/PQArch02. A project file
// in the root directory must give "/" and not an empty path, since empty means unreachable.
TEST_F(VarnisArchiveFolderTest, StoredPathResolvesAgainstTheProjectDirectory)
{
    const struct {
        std::string project, stored, resolved;
    } cases[] = {
        {"/data/plant/Plant.PQArch", ".", "/data/plant"},
        {"/data/plant/Plant.PQArch", ".\\PQArch02", "/data/plant/PQArch02"},
        {"/data/plant/Plant.PQArch", "./PQArch02", "/data/plant/PQArch02"},
        {"/data/plant/Plant.PQArch", ".\\sub\\PQArch02", "/data/plant/sub/PQArch02"},
        {"/Plant.PQArch", ".", "/"},
        {"/data/plant/Plant.PQArch", "/arch/X", "/arch/X"},
        // What does not resolve here is unreachable, never taken as relative.
        {"/data/plant/Plant.PQArch", "D:\\Arch\\X", ""},
        {"/data/plant/Plant.PQArch", "\\\\server\\share\\X", ""},
        {"/data/plant/Plant.PQArch", "PQArch02", ""},
        {"/data/plant/Plant.PQArch", "", ""},
        {"", ".\\PQArch02", ""},
    };
    for (const auto& c : cases) {
        TestArchiveHost host(c.project);
        const Folder folder(&host, c.stored, 1);
        EXPECT_EQ(folder.GetPath(), c.resolved) << c.stored;
        EXPECT_EQ(folder.IsReachable(), !c.resolved.empty()) << c.stored;
        EXPECT_EQ(folder.GetStoredPath(), c.stored); // kept in the stored form
    }
}

TEST_F(VarnisArchiveFolderTest, SetModeChangesOnlyTheSizeOfItsMode)
{
    Folder folder(&host_, ".", 1);
    folder.SetMode(Folder::PQARCHIVE_MODE_MAXIMAL, 500);
    EXPECT_EQ(folder.m_eMode, Folder::PQARCHIVE_MODE_MAXIMAL);
    EXPECT_EQ(folder.m_dwMaximalMegaBytes, 500u);
    EXPECT_EQ(folder.m_dwRemainingMegaBytes, 100u);
    folder.SetMode(Folder::PQARCHIVE_MODE_REMAINING, 7);
    EXPECT_EQ(folder.m_eMode, Folder::PQARCHIVE_MODE_REMAINING);
    EXPECT_EQ(folder.m_dwRemainingMegaBytes, 7u);
    EXPECT_EQ(folder.m_dwMaximalMegaBytes, 500u);
    // 2 is neither of the two modes, so the call changes nothing: the mode stays at remaining, and
    // 9 reaches neither size.
    folder.SetMode(static_cast<Folder::PQARCHIVE_MODE>(2), 9);
    EXPECT_EQ(folder.m_eMode, Folder::PQARCHIVE_MODE_REMAINING);
    EXPECT_EQ(folder.m_dwRemainingMegaBytes, 7u);
    EXPECT_EQ(folder.m_dwMaximalMegaBytes, 500u);
}

TEST_F(VarnisArchiveFolderTest, PlainCopiesShareTheGuidAndArchiveCopiesGetTheirOwn)
{
    Folder folder(&host_, ".\\PQArch01", 1);
    folder.SetActive(true);
    const Folder plain(folder);
    EXPECT_EQ(plain.GetGUID(), folder.GetGUID());
    EXPECT_EQ(plain.GetArchive(), &host_);
    TestArchiveHost other("/other/Other.PQArch");
    // Copying into another archive takes the stored fields but makes a new GUID, and the relative
    // path now resolves beside the other project file, so ".\PQArch01" becomes /other/PQArch01.
    const Folder copied(folder, &other);
    ExpectSameFields(copied, folder);
    EXPECT_NE(copied.GetGUID(), folder.GetGUID());
    EXPECT_EQ(copied.GetArchive(), &other);
    EXPECT_EQ(copied.GetPath(), "/other/PQArch01");
    Folder assigned(&other, "x", 9);
    // Assignment behaves like the plain copy: GUID and archive both come from the source,
    // replacing those the target was built with.
    assigned = folder;
    EXPECT_EQ(assigned.GetGUID(), folder.GetGUID());
    EXPECT_EQ(assigned.GetArchive(), &host_);
}
