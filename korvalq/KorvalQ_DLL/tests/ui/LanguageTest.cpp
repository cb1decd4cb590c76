// The language at start-up and the language dialog.
#include "common/AppFixture.h"

#include "KorQPar/LanguageDialog.h"

#include "Util/ErrText.h"
#include "Varnis/VarnisApp.h"
#include "platform/res/ResourceChain.h"

#include <QComboBox>

using korqpartest::AppTest;

namespace {

using sys::SettingsRoot;

// One stored value and what must follow from it at start-up. The code and the library are checked
// separately, because a code can be accepted although no library loads for it, as UK and fr show.
struct LanguageCase {
    const char* stored;
    const char* code;      // the code that names the files
    bool library;          // the test program's language library loads
    const char* title;
    LanguageID errorLanguage; // LANGUAGE_DEFAULT: left as it was
};

class StartLanguage : public AppTest, public testing::WithParamInterface<LanguageCase> {};

TEST_P(StartLanguage, CodeFormsLibraryHelpAndErrorLanguage)
{
    const LanguageCase& c = GetParam();
    SetSetting(SettingsRoot::LocalMachine, "Language", c.stored);
    // No case expects LANGUAGE_NL, so it serves as a marker: if it is still there afterwards, the
    // start set no error language. It has to be set before Start, which may replace it.
    SetDefaultECLanguage(LANGUAGE_NL);
    ASSERT_TRUE(Start());
    EXPECT_EQ(App().LanguageCode(), c.code);
    EXPECT_EQ(App().HasLanguageLibrary(), c.library);
    EXPECT_EQ(App().Title(), c.title);
    // The help file name takes the code exactly as accepted: fr gives KorQDevfr.hlp, while the
    // rejected FRA gives KorQDevGR.hlp.
    EXPECT_EQ(App().HelpFile(), testsupport::ProgramDir() + "/KorQDev" + c.code + ".hlp");
    // LANGUAGE_DEFAULT is never compared itself; it stands for the marker set above.
    EXPECT_EQ(GetDefaultECLanguage(), c.errorLanguage == LANGUAGE_DEFAULT ? LANGUAGE_NL : c.errorLanguage);
}

// A path separator or a third letter makes the value fall back to GR, so such text never becomes
// part of a file name. The lower-case fr is kept as it is, but it loads no library and selects no
// error language.
INSTANTIATE_TEST_SUITE_P(
    Codes, StartLanguage,
    testing::Values(LanguageCase{"FR", "FR", true, "KORVAL Q PAR (français)", LANGUAGE_FR},
                    LanguageCase{"fr", "fr", false, "KORVAL Q PAR", LANGUAGE_DEFAULT},
                    LanguageCase{"UK", "UK", false, "KORVAL Q PAR", LANGUAGE_UK},
                    LanguageCase{"../x", "GR", false, "KORVAL Q PAR", LANGUAGE_GR},
                    LanguageCase{"F/", "GR", false, "KORVAL Q PAR", LANGUAGE_GR},
                    LanguageCase{"FRA", "GR", false, "KORVAL Q PAR", LANGUAGE_GR}));

// A missing value counts as GR in full: the error language is replaced too, unlike with the code
// fr, which leaves it alone.
TEST_F(AppTest, NoLanguageStoredMeansGerman)
{
    SetDefaultECLanguage(LANGUAGE_NL);
    ASSERT_TRUE(Start());
    EXPECT_EQ(App().LanguageCode(), "GR");
    EXPECT_EQ(GetDefaultECLanguage(), LANGUAGE_GR);
}

TEST_F(AppTest, TheUsersLanguageComesBeforeTheMachines)
{
    // The two roots hold different codes, so the result shows which one was read.
    SetSetting(SettingsRoot::LocalMachine, "Language", "UK");
    SetSetting(SettingsRoot::CurrentUser, "Language", "FR");
    ASSERT_TRUE(Start());
    EXPECT_EQ(App().LanguageCode(), "FR");
}

// Stores a list of three languages and starts the program before each test body, with no language
// stored. The program therefore runs in German, whatever a test stores later.
class LanguageDialogTest : public AppTest {
protected:
    void SetUp() override
    {
        SetSetting(SettingsRoot::LocalMachine, "LanguageCount", "3");
        SetSetting(SettingsRoot::LocalMachine, "Language1", "GR,Deutsch");
        SetSetting(SettingsRoot::LocalMachine, "Language2", "UK,English");
        // This entry has no comma and no name, so the dialog has to show the code itself.
        SetSetting(SettingsRoot::LocalMachine, "Language3", "FR");
        // A failure here is fatal, which keeps the test body from running without a started
        // program.
        ASSERT_TRUE(Start());
    }
    // Collects the entries in index order, so that positions in the result match GetCurSel and
    // SetCurSel.
    QStringList Items(korqpar::CLanguageDialog& dlg)
    {
        QStringList items;
        for (int i = 0; i < dlg.GetCount(1058); ++i)
            items << QString::fromStdString(dlg.GetItemText(1058, i));
        return items;
    }
};

TEST_F(LanguageDialogTest, ListsTheLanguagesSelectsTheCurrentAndOkStoresIt)
{
    // Stored after the start: the program still runs in GR, which is index 0, so the selection 1
    // below can only come from the dialog reading the setting.
    SetSetting(SettingsRoot::LocalMachine, "Language", "UK");
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(Items(dlg), (QStringList{"Deutsch", "English", "FR"}));
    EXPECT_EQ(dlg.GetCurSel(1058), 1);
    EXPECT_EQ(dlg.GetDlgItemText(1059), "Wählen Sie aus den zur Verfügung stehenden Sprachen:");
    // OK with the selection untouched still writes the code, and to the user's settings although
    // it came from the machine's. The message appears as well.
    dlg.SendNotify(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(Setting(SettingsRoot::CurrentUser, "Language"), "UK");
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, "Die Spracheinstellungen von KORVAL Q PAR wurden geändert. Die neuen "
                                   "Einstellungen werden beim nächsten Start des Programmes wirksam.");
    EXPECT_EQ(dlg.result(), ui::IDOK);
}

TEST_F(LanguageDialogTest, ChoosingAnotherWritesItsCode)
{
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // Index 2 is the entry without a name, so this also covers finding the code when there is no
    // comma to split at.
    dlg.SetCurSel(1058, 2);
    dlg.SendNotify(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(Setting(SettingsRoot::CurrentUser, "Language"), "FR");
}

TEST_F(LanguageDialogTest, CaseCountsWhenSelecting)
{
    SetSetting(SettingsRoot::LocalMachine, "Language", "uk");
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // The stored uk does not match the entry UK, and -1 means that no entry is selected.
    EXPECT_EQ(dlg.GetCurSel(1058), -1);
    // Nothing chosen: the stored value stays.
    dlg.SendNotify(ui::IDOK, ui::BN_CLICKED);
    // The uk above was stored for the machine; the user's settings held nothing, and OK must not
    // create a value there.
    EXPECT_EQ(Setting(SettingsRoot::CurrentUser, "Language"), "<none>");
}

struct PreselectCase {
    const char* stored; // nullptr: nothing stored
    int selected;
};

// Not derived from LanguageDialogTest, whose SetUp starts the program before a test can store a
// language. Here the start itself has to see the stored value.
class LanguageDialogPreselects : public AppTest, public testing::WithParamInterface<PreselectCase> {};

// Started with the stored language or none, the dialog shows the language
// in use.
TEST_P(LanguageDialogPreselects, TheLanguageInUse)
{
    const PreselectCase& c = GetParam();
    SetSetting(SettingsRoot::LocalMachine, "LanguageCount", "3");
    SetSetting(SettingsRoot::LocalMachine, "Language1", "GR,Deutsch");
    SetSetting(SettingsRoot::LocalMachine, "Language2", "UK,English");
    SetSetting(SettingsRoot::LocalMachine, "Language3", "FR");
    // With nullptr the value stays absent, which is not the same as storing an empty text.
    if (c.stored)
        SetSetting(SettingsRoot::CurrentUser, "Language", c.stored);
    ASSERT_TRUE(Start());
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetCurSel(1058), c.selected);
}

// The indexes follow the list stored by the test: GR is 0, UK is 1 and FR is 2.
INSTANTIATE_TEST_SUITE_P(Stored, LanguageDialogPreselects,
                         testing::Values(PreselectCase{nullptr, 0}, // German, nothing chosen yet
                                         PreselectCase{"UK", 1}, PreselectCase{"FR", 2}));

TEST_F(LanguageDialogTest, HelpOpensItsContext)
{
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.SendNotify(9, ui::BN_CLICKED);
    ASSERT_EQ(fake_.helps.size(), 1u);
    EXPECT_EQ(fake_.helps[0].data, 0x2279Aul);
    // The dialog has to use the help file that the start formed from the language code.
    EXPECT_EQ(fake_.helps[0].file, App().HelpFile());
}

// A stored count of 0 is a list that exists but is empty, so no installed languages take its place
// as they do when the count is missing. OK then has nothing to store and shows no message.
TEST_F(AppTest, AnEmptyListJustCloses)
{
    SetSetting(SettingsRoot::LocalMachine, "LanguageCount", "0");
    ASSERT_TRUE(Start());
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetCount(1058), 0);
    dlg.SendNotify(ui::IDOK, ui::BN_CLICKED);
    EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(AppTest, WithoutTheInstallationsListTheInstalledLanguagesAreOffered)
{
    // Nothing on the machine: German and the French library beside the
    // test's program path.
    ASSERT_TRUE(Start());
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(korqpartest::ItemTexts(dlg, 1058), (QStringList{"Deutsch", "Français"}));
    // Index 1 shows Français, but OK has to store the code FR and not the name.
    dlg.SetCurSel(1058, 1);
    dlg.SendNotify(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(Setting(SettingsRoot::CurrentUser, "Language"), "FR");
}

TEST_F(AppTest, TheMachinesListIsWrittenAsTheInstallationWritesIt)
{
    using korqpar::LanguageEntry;
    ASSERT_TRUE(korqpar::WriteMachineLanguageList({{"GR", "Deutsch"}, {"UK", "English"}, {"FR", "Français"}}));
    // The second list is shorter on purpose: the count drops from 3 to 2 and Language3 has to be
    // removed, or the old FR entry would stay behind.
    ASSERT_TRUE(korqpar::WriteMachineLanguageList({{"GR", "Deutsch"}, {"HU", "Magyar"}}));
    EXPECT_EQ(Setting(SettingsRoot::LocalMachine, "LanguageCount"), "2");
    EXPECT_EQ(Setting(SettingsRoot::LocalMachine, "Language1"), "GR,Deutsch");
    EXPECT_EQ(Setting(SettingsRoot::LocalMachine, "Language2"), "HU,Magyar");
    EXPECT_EQ(Setting(SettingsRoot::LocalMachine, "Language3"), "<none>");
    // The stored list wins over the languages found beside the given program path, and each entry
    // is split at its comma into code and name.
    const auto list = korqpar::ReadLanguageList(testsupport::ProgramDir() + "/KorQParTest");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].code, "HU");
    EXPECT_EQ(list[1].name, "Magyar");
}

struct ArchiveLanguageCase {
    const char* stored; // "": none
    const char* varnis; // what the program hands the archive library
    const char* title;  // the data management dialog's title
};

class ArchiveLanguage : public AppTest, public testing::WithParamInterface<ArchiveLanguageCase> {};

TEST_P(ArchiveLanguage, FollowsTheProgramsLanguage)
{
    const ArchiveLanguageCase& c = GetParam();
    // Looks at the first character, so an empty text stores nothing and the start finds no
    // language.
    if (*c.stored)
        SetSetting(SettingsRoot::CurrentUser, "Language", c.stored);
    ASSERT_TRUE(Start());
    EXPECT_EQ(CVarnisApp::HostLanguage(), c.varnis);
    EXPECT_EQ(res::ResourceChain::Instance().LoadString("Varnis", 102).value_or("<none>"), c.title);
}

// The archive library gets de for GR or when nothing is stored, and en for the others, so FR gives
// English texts here.
INSTANTIATE_TEST_SUITE_P(Codes, ArchiveLanguage,
                         testing::Values(ArchiveLanguageCase{"", "de", "Archivdaten verwalten"},
                                         ArchiveLanguageCase{"UK", "en", "Manage archive data"},
                                         ArchiveLanguageCase{"FR", "en", "Manage archive data"},
                                         ArchiveLanguageCase{"GR", "de", "Archivdaten verwalten"}));

} // namespace
