/*
 * Checks settings stored as INI files under two base directories, one for the machine and one for
 * the user. A registry-style path is mapped to a file and a section; a key opened on it reads and
 * writes values in that file, so a second open of the same path sees them. Bad names and values
 * must leave the file alone, writers at the same time must lose nothing, and files with secrets
 * must be private. The base directories depend on the environment, so it is set up before a key is
 * opened.
 */
#include "platform/sys/Settings.h"

#include "io/FileModes.h"
#include "io/TwoWriters.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Points both roots into a fresh directory for the test's lifetime.
struct SettingsDirs {
    // Must stay first: members are built in order, and the two variables below take their paths
    // from it. It is also destroyed last.
    TempDir dir;
    testsupport::ScopedEnv user{"XDG_CONFIG_HOME", (dir / "user").c_str()};
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, (dir / "machine").c_str()};
};

} // namespace

TEST(Settings, KeyPathMapsToFileAndSection)
{
    SettingsDirs d;
    // The last part of a path names the section, the parts before it the file, and a leading
    // Software is dropped in either spelling: SOFTWARE\Valdrin\KorvalQPar\Settings is [Settings]
    // in Valdrin/KorvalQPar.ini. SOFTWARE\Valdrin leaves one part, too few for both. Dots, a
    // slash, an empty part, brackets or a line break could lead out of the directory or spoil the
    // file.
    struct Case {
        sys::SettingsRoot root;
        const char* path;
        const char* file; // relative to the temp dir, nullptr = invalid
        const char* section;
    } cases[] = {
        {sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\KorvalQPar\\Settings",
         "machine/Valdrin/KorvalQPar.ini", "Settings"},
        {sys::SettingsRoot::CurrentUser, "Software\\Valdrin\\Zel\\Hostrel\\Location",
         "user/Valdrin/Zel/Hostrel.ini", "Location"},
        {sys::SettingsRoot::CurrentUser, "Valdrin\\App", "user/Valdrin.ini", "App"},
        {sys::SettingsRoot::CurrentUser, "SOFTWARE\\Valdrin", nullptr, nullptr},
        {sys::SettingsRoot::CurrentUser, "SOFTWARE\\..\\..\\etc\\passwd", nullptr, nullptr},
        {sys::SettingsRoot::CurrentUser, "SOFTWARE\\a/b\\c", nullptr, nullptr},
        {sys::SettingsRoot::CurrentUser, "SOFTWARE\\a\\\\c", nullptr, nullptr},
        {sys::SettingsRoot::CurrentUser, "SOFTWARE\\a\\[x]", nullptr, nullptr},
        {sys::SettingsRoot::CurrentUser, "SOFTWARE\\a\\x\ny", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto loc = sys::LocateSettingsKey(c.root, c.path);
        if (!c.file) {
            EXPECT_FALSE(loc.has_value());
            continue;
        }
        ASSERT_TRUE(loc.has_value());
        EXPECT_EQ(loc->file, d.dir / c.file);
        EXPECT_EQ(loc->section, c.section);
    }
}

TEST(Settings, UserBaseFallsBackToHomeConfig)
{
    testsupport::ScopedEnv home("HOME"), user("XDG_CONFIG_HOME"), machine(sys::kMachineSettingsEnv);
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(sys::SettingsBaseDir(sys::SettingsRoot::CurrentUser), "/home/someone/.config");
    setenv("XDG_CONFIG_HOME", "relative/dir", 1); // not absolute: ignored
    EXPECT_EQ(sys::SettingsBaseDir(sys::SettingsRoot::CurrentUser), "/home/someone/.config");
    unsetenv(sys::kMachineSettingsEnv);
    EXPECT_EQ(sys::SettingsBaseDir(sys::SettingsRoot::LocalMachine), "/etc/xdg");
}

// The program's own machine directory comes before /etc/xdg unless the
// environment names one.
TEST(Settings, MachineKeysOfTheProgramsOwnDirectory)
{
    TempDir dir;
    const char* key = "SOFTWARE\\Valdrin\\KorvalQPar\\Settings";
    sys::SetProgramMachineSettingsDir(dir / "prefix/etc/xdg");
    // The program's directory is one setting for the whole process. The destructor clears it even
    // when a check ends the test early, so later tests find the usual base.
    struct Reset {
        ~Reset() { sys::SetProgramMachineSettingsDir(""); }
    } reset;
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv);

    // Only looked up here: a write would go to /etc/xdg when the lookup fails.
    unsetenv(sys::kMachineSettingsEnv);
    EXPECT_EQ(sys::SettingsBaseDir(sys::SettingsRoot::LocalMachine), dir / "prefix/etc/xdg");
    EXPECT_EQ(sys::LocateSettingsKey(sys::SettingsRoot::LocalMachine, key)->file,
              dir / "prefix/etc/xdg/Valdrin/KorvalQPar.ini");
    std::filesystem::create_directories(dir / "prefix/etc/xdg/Valdrin");
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before it is read. Its lines end in LF alone, while SetString writes CR LF; both must be
    // readable.
    std::ofstream(dir / "prefix/etc/xdg/Valdrin/KorvalQPar.ini") << "[Settings]\nLanguageCount=1\n";
    EXPECT_EQ(sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, key)->GetString("LanguageCount"), "1");

    // The environment goes before the program's own directory, which is still set here. It is
    // unset again so that the next check is not decided by it.
    setenv(sys::kMachineSettingsEnv, (dir / "machine").c_str(), 1);
    EXPECT_EQ(sys::LocateSettingsKey(sys::SettingsRoot::LocalMachine, key)->file,
              dir / "machine/Valdrin/KorvalQPar.ini");
    unsetenv(sys::kMachineSettingsEnv);

    // The relative path also replaces the earlier one: the base becomes /etc/xdg, not the prefix
    // directory.
    sys::SetProgramMachineSettingsDir("relative/etc/xdg"); // not absolute: ignored
    EXPECT_EQ(sys::SettingsBaseDir(sys::SettingsRoot::LocalMachine), "/etc/xdg");
}

TEST(Settings, ValuesRoundTripExactly)
{
    SettingsDirs d;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine,
                                      "SOFTWARE\\Valdrin\\KorvalQPar\\Settings");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->GetString("Language"));
    for (std::string v : {"UK", "", "  padded  ", "\"quoted\"", "'half", "a=b;c", "Straße"}) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(key->SetString("Language", v));
        // Names ignore case: language finds Language. The fallback text tells a missing value from
        // a stored empty one.
        EXPECT_EQ(key->GetString("language").value_or("<none>"), v);
    }
    ASSERT_TRUE(key->SetInt("LanguageCount", -42));
    EXPECT_EQ(key->GetInt("LanguageCount"), -42);
    ASSERT_TRUE(key->SetString("Text", "12abc"));
    // Text that only begins with a number is no number: 12abc gives nothing, not 12.
    EXPECT_FALSE(key->GetInt("Text"));
    ASSERT_TRUE(key->SetString("", "/opt/zel/hostrel"));
    EXPECT_EQ(key->GetString(""), "/opt/zel/hostrel");
    EXPECT_TRUE(key->DeleteValue("Text"));
    EXPECT_FALSE(key->GetString("Text"));
    EXPECT_TRUE(key->DeleteValue("Text"));
    // Another open of the same key sees the values: they are in the file.
    auto again = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine,
                                        "software\\Valdrin\\KorvalQPar\\SETTINGS");
    EXPECT_EQ(again->GetInt("LanguageCount"), -42);
}

TEST(Settings, RefusesNamesAndValuesThatWouldBreakTheFile)
{
    SettingsDirs d;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser, "Software\\V\\A\\S");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("Keep", "1"));
    // If written as it stands, this value would end its line and start a section [Other] with a
    // value of its own.
    EXPECT_FALSE(key->SetString("Evil", "x\r\n[Other]\r\nInjected=1"));
    EXPECT_FALSE(key->SetString("a=b", "1"));
    EXPECT_FALSE(key->SetString("[S]", "1"));
    EXPECT_FALSE(key->SetString(";c", "1"));
    EXPECT_FALSE(key->SetString("x\ny", "1"));
    EXPECT_FALSE(key->SetString(" pad", "1"));
    EXPECT_EQ(ReadFile(key->Location().file), "[S]\r\nKeep=1\r\n");
}

TEST(Settings, SeveralValuesAreStoredAllOrNone)
{
    SettingsDirs d;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser, "Software\\V\\A\\S");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetStrings({{"One", "1"}, {"Two", " two "}, {"", "default"}}));
    EXPECT_EQ(key->GetString("Two"), " two ");
    EXPECT_EQ(key->GetString(""), "default");
    const std::string before = ReadFile(key->Location().file);
    // The first pair is good and the second is not: a value with a line break here, a name with =
    // below. One must stay 1, so the good pair may not be stored before the bad one is noticed.
    EXPECT_FALSE(key->SetStrings({{"One", "changed"}, {"Three", "a\nb"}}));
    EXPECT_FALSE(key->SetStrings({{"One", "changed"}, {"a=b", "1"}}));
    EXPECT_EQ(ReadFile(key->Location().file), before);
}

TEST(Settings, MachineAndUserKeysAreApart)
{
    SettingsDirs d;
    auto m = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\V\\A\\S");
    auto u = sys::SettingsKey::Open(sys::SettingsRoot::CurrentUser, "SOFTWARE\\V\\A\\S");
    ASSERT_TRUE(m->SetString("k", "machine"));
    EXPECT_FALSE(u->GetString("k"));
}

TEST(Settings, ApplicationProfileUnderTheMakersKey)
{
    SettingsDirs d;
    sys::AppProfile::SetCurrent("Valdrin", "KorvalQPar");
    auto p = sys::AppProfile::Current();
    EXPECT_EQ(p.GetProfileInt("Settings", "FontHeight", 40), 40);
    EXPECT_EQ(p.GetProfileString("Settings", "FontName", "Arial"), "Arial");
    ASSERT_TRUE(p.WriteProfileInt("Settings", "X", 120));
    ASSERT_TRUE(p.WriteProfileString("Recent File List", "File1", "/data/a.kqd"));
    // A profile fetched anew sees the number because it is in the file. The default -1 would show
    // a lost write.
    EXPECT_EQ(sys::AppProfile::Current().GetProfileInt("Settings", "X", -1), 120);
    std::string text = ReadFile(d.dir / "user/Valdrin/KorvalQPar.ini");
    EXPECT_NE(text.find("[Settings]\r\nX=120\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Recent File List]\r\nFile1=/data/a.kqd\r\n"), std::string::npos);

    sys::AppProfile noMaker("", "Tool");
    ASSERT_TRUE(noMaker.WriteProfileInt("Settings", "Y", 5));
    EXPECT_EQ(ReadFile(d.dir / "user/Tool.ini"), "[Settings]\r\nY=5\r\n");
}

TEST(Settings, TwoThreadsSettingValuesAtOnceLoseNone)
{
    SettingsDirs d;
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\V\\A\\S");
    ASSERT_TRUE(key);
    twowriters::FromTwoThreads([&](const std::string& k, const std::string& v) {
        return key->SetString(k, v);
    });
    // The values share one file: if two writers started from the same old text, the later one
    // would drop the other's value.
    twowriters::ExpectEveryKey(key->Location().file, "S");
}

TEST(Settings, TwoProcessesSettingValuesAtOnceLoseNone)
{
    SettingsDirs d;
    // The temporary base directories are in the environment before the processes start, so they
    // can inherit it. The file is named outright below since this process opens no key.
    twowriters::FromTwoProcesses({"set", "SOFTWARE\\V\\A\\S"});
    twowriters::ExpectEveryKey(d.dir / "machine/V/A.ini", "S");
}

TEST(Settings, SecretsKeepTheirFileReadableByTheOwnerOnly)
{
    SettingsDirs d;
    // With no umask the modes seen are the ones asked for; the common 022 would turn 0666 into
    // 0644.
    filemodes::ScopedUmask mask(0);
    using filemodes::ModeOf;
    auto lab = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine,
                                      "SOFTWARE\\Valdrin\\Zel\\DialUp\\lab");
    ASSERT_TRUE(lab);
    const std::string dialUp = lab->Location().file;
    // lab is only the section, so this file, DialUp.ini, is shared with the key other below.
    ASSERT_TRUE(lab->SetString("Phone", "0815"));
    EXPECT_EQ(ModeOf(dialUp), 0666);
    ASSERT_TRUE(lab->SetSecret("User", "meter"));
    ASSERT_TRUE(lab->SetSecret("Password", "s3cret"));
    // One secret makes the whole file private, also when it was readable to others before: 0666
    // goes to 0600.
    EXPECT_EQ(ModeOf(dialUp), 0600);
    // Plain writes and removals in the same file keep it private.
    auto other = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine,
                                        "SOFTWARE\\Valdrin\\Zel\\DialUp\\other");
    ASSERT_TRUE(other->SetString("Phone", "1"));
    ASSERT_TRUE(lab->DeleteValue("Phone"));
    EXPECT_EQ(ModeOf(dialUp), 0600);
    EXPECT_EQ(lab->GetString("Password"), "s3cret");

    auto gatrix = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine,
                                         "SOFTWARE\\Valdrin\\Zel\\Comm\\Gatrix");
    // Here a secret is the first value stored, so the mode must be right without an earlier plain
    // write.
    ASSERT_TRUE(gatrix->SetSecret("Login", "site"));
    EXPECT_EQ(ModeOf(gatrix->Location().file), 0600);
}
