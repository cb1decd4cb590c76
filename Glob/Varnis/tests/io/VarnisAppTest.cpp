/*
 * Checks the application object's profile, error log and language, and the message boxes and help
 * calls around it. The fixture gives each test its own folder and a clock that stands still;
 * InitInstance then completes the profile there, and WriteErrorLog consults its switches before it
 * writes Varnis.Log beside it. Language and message rerouting are shared by the whole process, so
 * the tests that change them restore them. The start tests need a process in which the library has
 * not run yet, so they use child processes.
 */
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisHelp.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "common/FakeMessageUi.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Profile.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Puts back the language the host had set when it goes.
class ScopedHostLanguage {
public:
    ScopedHostLanguage() : saved_(CVarnisApp::HostLanguage()) {}
    ~ScopedHostLanguage() { SetVarnisLanguage(saved_); }
    // A copy would restore the language a second time, perhaps after a later test had set another
    // one.
    ScopedHostLanguage(const ScopedHostLanguage&) = delete;
    ScopedHostLanguage& operator=(const ScopedHostLanguage&) = delete;

private:
    // Held by value, so that setting another language during the test cannot change what is
    // restored.
    std::string saved_;
};

class VarnisAppTest : public ::testing::Test {
protected:
    std::string Profile() const { return dir_ / "Varnis.INI"; }
    std::string Value(const char* section, const char* key) const
    {
        // A key that is not there becomes a visible text, so the comparison fails with a readable
        // message instead of reading an empty optional.
        return sys::ReadProfileValue(section, key, Profile()).value_or("<missing>");
    }
    // Started on a clock that stands at 2004-06-01 10:30:15 UTC.
    CVarnisApp& StartedApp()
    {
        // EXPECT is used because ASSERT returns without a value and would not compile in a
        // function that returns a reference.
        EXPECT_TRUE(app_.InitInstance());
        return app_;
    }

    // The order of these members matters: app_ gets a path inside dir_, and scoped_ refers to
    // clock_. Destruction runs backwards, so the application goes first and the folder last.
    TempDir dir_;
    sys::FakeClock clock_{0, std::chrono::system_clock::from_time_t(1086085815)};
    sys::ScopedClock scoped_{clock_};
    CVarnisApp app_{Profile()};
};

TEST_F(VarnisAppTest, FirstStartWritesTheDefaults)
{
    // Neither folder of this path exists, so InitInstance has to create them along with the file.
    CVarnisApp app(dir_ / "new/folder/Varnis.INI");
    ASSERT_TRUE(app.InitInstance());
    const std::string profile = dir_ / "new/folder/Varnis.INI";
    EXPECT_EQ(sys::ReadProfileValue("ArchiveConfiguration", "MininumArchiveSize", profile), "10");
    EXPECT_EQ(sys::ReadProfileValue("ArchiveConfiguration", "MininumArchiveSizePerDevice", profile),
              "5");
    EXPECT_EQ(sys::ReadProfileValue("ArchiveConfiguration", "MaxOpenChannelFiles", profile), "256");
    EXPECT_EQ(sys::ReadProfileValue("ErrorLog", "CVarnisException", profile), "1");
    EXPECT_EQ(sys::ReadProfileValue("ErrorLog", "Damaged file", profile), "1");
    // The defaults must reach the members as well as the file, so both are checked.
    EXPECT_EQ(app.m_nMinimumArchiveSize, 10);
    EXPECT_EQ(app.m_nMinimumArchiveSizePerDevice, 5);
    EXPECT_EQ(app.m_nMaxOpenChannelFiles, 256);
}

TEST_F(VarnisAppTest, NegativeValuesBecomeTheDefaultsAndZeroStays)
{
    // The second row, for example, has size -1, which becomes 10, a per-device size of 0, which
    // stays, and a switch of -2, which becomes 1. The 7 in the third row shows that a switch is
    // not reduced to 0 or 1.
    struct Case {
        const char* size;
        const char* perDevice;
        const char* exceptionSwitch;
        int wantSize, wantPerDevice;
        const char* wantSwitch;
    } cases[] = {
        {"0", "-3", "0", 0, 5, "0"},
        {"-1", "0", "-2", 10, 0, "1"},
        {"250", "12", "7", 250, 12, "7"},
    };
    for (const auto& c : cases) {
        WriteFile(Profile(), std::string("[ArchiveConfiguration]\nMininumArchiveSize=") + c.size +
                                 "\nMininumArchiveSizePerDevice=" + c.perDevice +
                                 "\n[ErrorLog]\nCVarnisException=" + c.exceptionSwitch + "\n");
        // A new object for each row, since the profile is read in InitInstance.
        CVarnisApp app(Profile());
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(app.m_nMinimumArchiveSize, c.wantSize) << c.size;
        EXPECT_EQ(app.m_nMinimumArchiveSizePerDevice, c.wantPerDevice) << c.perDevice;
        // The corrected value is also written back, so a profile with -1 holds 10 after the start.
        EXPECT_EQ(Value("ArchiveConfiguration", "MininumArchiveSize"), std::to_string(c.wantSize));
        EXPECT_EQ(Value("ArchiveConfiguration", "MininumArchiveSizePerDevice"),
                  std::to_string(c.wantPerDevice));
        EXPECT_EQ(Value("ErrorLog", "CVarnisException"), c.wantSwitch);
    }
}

TEST_F(VarnisAppTest, ErrorLogSectionsNameProcessAndCategory)
{
    CVarnisApp& app = StartedApp();
    // This category is on from the start, because InitInstance wrote its default of 1 into the
    // empty profile.
    app.WriteErrorLog("CVarnisException", "first");
    // A new category is switched off on first use and logs nothing.
    app.WriteErrorLog("Open failed", "lost");
    EXPECT_EQ(Value("ErrorLog", "Open failed"), "0");
    // The switch is changed in the file while the application runs, so the next call works only if
    // it reads the profile again.
    sys::WritePrivateProfileString("ErrorLog", "Open failed", "1", Profile());
    app.WriteErrorLog("Open failed", "kept");

    const std::string log = ReadFile(dir_ / "Varnis.Log");
    EXPECT_EQ(log.find("lost"), std::string::npos) << log;
    for (const char* category : {"CVarnisException", "Open failed"}) {
        // "%08lx_%s": the process id in eight lower-case hexadecimal digits
        std::smatch m;
        const std::regex section(std::string("\\[([0-9a-f]{8})_") + category + "\\]");
        ASSERT_TRUE(std::regex_search(log, m, section)) << log;
        EXPECT_EQ(std::stoul(m[1], nullptr, 16), static_cast<unsigned long>(getpid()));
    }
    // The key is the local time of the "localtime" zone in the form
    // %m/%d/%Y_%H:%M:%S (the day depends on the machine's zone).
    const auto year = log.find("/2004_");
    ASSERT_NE(year, std::string::npos) << log;
    // Five characters, such as 06/01, stand before the slash that was found. The check keeps the
    // unsigned subtraction below from wrapping; the key is then 5 + 14 = 19 characters long.
    ASSERT_GE(year, 5u);
    const std::string key = log.substr(year - 5, 19);
    const std::string form = "00/00/0000_00:00:00";
    // A 0 in the form stands for a digit in the key; at the other places there must be something
    // that is not a digit.
    for (size_t i = 0; i < form.size(); ++i)
        EXPECT_EQ(form[i] == '0', std::isdigit(static_cast<unsigned char>(key[i])) != 0) << key;
    // At 10:30 UTC a zone twelve hours behind still has May 31, and one fourteen hours ahead
    // already has June 2.
    EXPECT_TRUE(key.starts_with("05/31/") || key.starts_with("06/01/") ||
                key.starts_with("06/02/"))
        << key;
    // Zone offsets of whole minutes leave the seconds alone, so 15 holds whatever the machine's
    // zone.
    EXPECT_TRUE(key.ends_with(":15")) << key;
}

TEST_F(VarnisAppTest, SameSecondReplacesTheEntryAndLineBreaksStayInOneEntry)
{
    CVarnisApp& app = StartedApp();
    app.WriteErrorLog("CVarnisException", "one");
    // The clock stands still, so both entries get the same key and the second overwrites the
    // first. A raw line break would let the bracketed word begin a line and read as a new section;
    // each break becomes a blank.
    app.WriteErrorLog("CVarnisException", "two\n[injected]\naction = x");
    const std::string log = ReadFile(dir_ / "Varnis.Log");
    EXPECT_EQ(log.find("one"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n[injected]"), std::string::npos) << log;
    EXPECT_NE(log.find("two [injected] action = x"), std::string::npos) << log;
}

TEST_F(VarnisAppTest, LanguageChoosesTextsAndHelpFile)
{
    ASSERT_TRUE(StartVarnis());
    ScopedHostLanguage language;
    CVarnisApp& app = GetVarnisApp();
    // Only "de" and "deu" select German here. The comparison is case-sensitive, so "DE" falls back
    // to English like the empty and the unknown names.
    struct Case {
        const char* language;
        const char* text;
        const char* help;
    } cases[] = {
        {"", "Measured quantity", "_en.hlp"},   {"deu", "Messwerttyp", "_de.hlp"},
        {"DE", "Measured quantity", "_en.hlp"}, {"de", "Messwerttyp", "_de.hlp"},
        {"english", "Measured quantity", "_en.hlp"}, {"fra", "Measured quantity", "_en.hlp"},
    };
    for (const auto& c : cases) {
        SetVarnisLanguage(c.language);
        // The text follows the language on every round, without a new start of the library.
        EXPECT_EQ(res::LoadResString(1), c.text) << "language '" << c.language << "'";
        EXPECT_TRUE(app.HelpFile().ends_with(std::string("/Varnis") + c.help)) << app.HelpFile();
    }
}

// The first text is read before anything started the library, the second
// after its start; each case in a process of its own, which never started it.
TEST(VarnisStartTest, TextsKeepTheLanguageTheLibraryStartedIn)
{
    struct Case {
        const char* hostLanguage; // null: the host sets none
        const char* text;
        const char* help;
    } cases[] = {
        {nullptr, "Voltage", "/Varnis_en.hlp"},
        {"de", "Spannung", "/Varnis_de.hlp"},
        {"en", "Voltage", "/Varnis_en.hlp"},
    };
    // In this style the child runs the test binary afresh instead of continuing a fork, so it does
    // not inherit a library that an earlier test has started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        // Failed expectations in the child are not seen by the parent, so the child turns them
        // into exit code 1 and the parent expects 0. Leaving through _Exit skips static
        // destructors and exit handlers.
        EXPECT_EXIT(
            {
                if (c.hostLanguage)
                    SetVarnisLanguage(c.hostLanguage);
                EXPECT_EQ(CVarnisTextManager::GetText(CT_Voltage), c.text);
                CVarnisApp& app = GetVarnisApp();
                EXPECT_EQ(CVarnisTextManager::GetText(CT_Voltage), c.text);
                EXPECT_TRUE(app.HelpFile().ends_with(c.help)) << app.HelpFile();
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.hostLanguage ? c.hostLanguage : "no language");
    }
}

TEST(PQMessageBoxTest, ReroutedMessagesGoToTheLastArray)
{
    varnistest::FakeMessageUi ui;
    varnistest::ScopedMessageUi scoped(ui);
    std::vector<std::string> first, second;
    EXPECT_FALSE(CPQMessageBox::IsRerouteMessageBoxToLogArray());
    CPQMessageBox::RerouteMessageBoxToLogArray(&first);
    CPQMessageBox::RerouteMessageBoxToLogArray(&second);
    EXPECT_EQ(CPQMessageBox::Show(std::string("a")), 1);
    // Null takes away only the latest array, so "a" went to second and "b" now goes to first; the
    // next null ends the rerouting.
    CPQMessageBox::RerouteMessageBoxToLogArray(nullptr);
    EXPECT_EQ(CPQMessageBox::Show(std::string("b")), 1);
    CPQMessageBox::RerouteMessageBoxToLogArray(nullptr);
    EXPECT_FALSE(CPQMessageBox::IsRerouteMessageBoxToLogArray());
    // Rerouted boxes returned 1 without asking the user interface; from here on its answer is what
    // Show returns.
    ui.answer = 2;
    EXPECT_EQ(CPQMessageBox::Show(std::string("c")), 2);
    // The text of an exception is cut to 255 characters, so 45 of the 300 are lost.
    CPQMessageBox::Show(std::runtime_error(std::string(300, 'x')));

    EXPECT_EQ(second, std::vector<std::string>{"a"});
    EXPECT_EQ(first, std::vector<std::string>{"b"});
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0], "c");
    EXPECT_EQ(ui.messages[1], std::string(255, 'x'));
}

TEST(VarnisHelpTest, IdsOpenTheirContextsInTheLanguagesHelpFile)
{
    varnistest::FakeMessageUi ui;
    varnistest::ScopedMessageUi scoped(ui);
    ScopedHostLanguage language;
    SetVarnisLanguage("deu");
    CVarnisHelp::OnHelp(CVarnisHelp::eHelp0);
    CVarnisHelp::OnHelp(CVarnisHelp::eHelp2);
    CVarnisHelp::OnHelp(static_cast<CVarnisHelp::EVarnisHelpID>(3));
    // Three calls give two entries: the id 3 has no context and opens nothing.
    ASSERT_EQ(ui.help.size(), 2u);
    EXPECT_EQ(ui.help[0].second, 0x21775u);
    EXPECT_EQ(ui.help[1].second, 0x21777u);
    EXPECT_TRUE(ui.help[0].first.ends_with("/Varnis_de.hlp")) << ui.help[0].first;
}

} // namespace
