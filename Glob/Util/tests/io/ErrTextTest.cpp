/*
 * Checks how an error or status code becomes text, looking codes up through GetErrText and
 * GetStatusText and comparing the results. A code holds the component in its upper 16 bits and the
 * number in its lower 16, and the answer comes from a registered text, a text file, a provider
 * function or a generated fallback. The registry is process-wide state, so the fixture resets it
 * around each test, and the files have to be in place before ECFStartupEx is called on their
 * directory. Later tests rewrite, remove or lock the files between look-ups and run look-ups
 * beside writers in other threads.
 */
#include "Util/ErrText.h"
#include "Util/Exceptions.h"
#include "Util/Log.h"
#include "Util/ProfileText.h"
#include "err/ErrRegistry.h"

#include "platform/sys/Module.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::TempDir;
using testsupport::WriteFile;
using namespace std::string_literals;

namespace {

// Gives each test an unstarted registry and a directory of its own. TearDown runs before dir_ is
// destroyed, so the registry lets go of the directory while it still exists.
class ErrTextTest : public ::testing::Test {
protected:
    void SetUp() override { zel::err::ResetForTests(); }
    void TearDown() override { zel::err::ResetForTests(); }

    // Starts the registry on a directory holding the given files.
    void StartWith(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // The files go first because a start is made once: ECFStartupEx on a registry that is
        // already started changes nothing.
        for (const auto& [name, content] : files)
            WriteFile(dir_ / name, content);
        ECFStartupEx(dir_.Path().c_str());
    }

    TempDir dir_;
};

// The section is the error number in decimal and the key is the language code, so code 0x00002
// (component 0, number 2) read in UK gives "bad parameter".
const std::string kGeneric = "[2]\r\nUK = 'bad parameter'\r\n";

TEST_F(ErrTextTest, FileTextsAndFallbacks)
{
    StartWith({{"ErrGeneric.Txt", kGeneric},
               {"ErrCommGeneric.Txt", "[2]\r\nUK = 'Port not open'\r\nGR=\"Schnittstelle zu\"\r\n"
                                      "[3]\r\nGR = 'nur deutsch'\r\n"}});
    char buf[512];
    // Each row is a code, the language asked for and the full expected text. For example 0x1230001
    // splits into component 0x123 = 291 and number 1; that component has no name, so the fallback
    // calls it "Component 291". Component 0xA words its fallback as "Status #n" instead.
    struct Case {
        uint32_t code;
        LanguageID language;
        const char* text;
    } cases[] = {
        {0x10002, LANGUAGE_DEFAULT, "Port not open"},
        {0x10002, LANGUAGE_GR, "Schnittstelle zu"},
        {0x10002, static_cast<LanguageID>(9), "Port not open"}, // key UK outside 1..8
        {0x10003, LANGUAGE_UK, "Error #3 in component >>CommGeneric<<."}, // no fall-back to GR
        {0x10002, LANGUAGE_FR, "Error #2 in component >>CommGeneric<<."},
        {0x00002, LANGUAGE_UK, "bad parameter"},
        {0xA0003, LANGUAGE_UK, "Status #3"},
        {0x1230001, LANGUAGE_UK, "Error #1 in component >>Component 291<<."},
        {0x30001, LANGUAGE_UK, "Error #1 in component >>CommSerial<<."}, // file missing
    };
    // Both overloads are asked for each row, so the buffer form and the string form cannot drift
    // apart.
    for (const Case& c : cases) {
        GetErrText(c.code, buf, sizeof buf, c.language);
        EXPECT_STREQ(buf, c.text) << std::hex << c.code;
        EXPECT_EQ(GetErrText(c.code, c.language), c.text);
    }

    // Ten bytes hold nine characters and the terminator, so "Port not open" is cut after the
    // second blank.
    char small[10];
    GetErrText(0x10002, small, sizeof small, LANGUAGE_UK);
    EXPECT_STREQ(small, "Port not ");
    // The marker shows that a size of 0 writes nothing at all, not even a terminator.
    small[0] = 'x';
    GetErrText(0x10002, small, 0, LANGUAGE_UK);
    EXPECT_EQ(small[0], 'x');
    // A null buffer with a non-zero size must simply be survived; there is no result to compare.
    GetErrText(0x10002, nullptr, 10, LANGUAGE_UK);
}

TEST_F(ErrTextTest, StatusTexts)
{
    // Number 0 has a text in the file on purpose: GetStatusText still answers with an empty string
    // for it, while GetErrText returns "idle". The fallback prints the number in decimal, so 0x64
    // becomes 100.
    StartWith({{"ErrGeneric.Txt", kGeneric}, {"ErrStatus.Txt", "[1]\r\nUK=running\r\n[0]\r\nUK=idle\r\n"}});
    EXPECT_EQ(GetStatusText(0xA0000, LANGUAGE_UK), "");
    EXPECT_EQ(GetErrText(0xA0000, LANGUAGE_UK), "idle");
    EXPECT_EQ(GetStatusText(0xA0001, LANGUAGE_UK), "running");
    EXPECT_EQ(GetStatusText(0xA0064, LANGUAGE_UK), "Status #100");
    // Starting from "x" proves that the empty answer is really written into the buffer.
    char buf[8] = "x";
    GetStatusText(0xA0000, buf, sizeof buf, LANGUAGE_UK);
    EXPECT_STREQ(buf, "");
}

TEST_F(ErrTextTest, RegisteredTextsComeFirstAndFallBackAcrossLanguages)
{
    StartWith({{"ErrGeneric.Txt", kGeneric}, {"ErrCommGeneric.Txt", "[2]\r\nUK=from file\r\n"}});
    // The file offers a UK text for the same code, yet the registered German one must win in all
    // eight languages. A registered text in the wrong language therefore ranks above a file text
    // in the right one.
    RegisterErrText(1, 2, "t", LANGUAGE_GR);
    for (uint32_t l = 1; l <= 8; ++l)
        EXPECT_EQ(GetErrText(0x10002, static_cast<LanguageID>(l)), "t");
    // Once UK has its own registered text it stops borrowing the German one, and GR keeps what it
    // had.
    RegisterErrText(1, 2, "english", LANGUAGE_UK);
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "english");
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_GR), "t");

    RegisterErrText(700, 5, "all", LANGUAGE_DEFAULT); // unknown component: made on the fly
    for (uint32_t l = 1; l <= 8; ++l)
        EXPECT_EQ(GetErrText((700u << 16) | 5, static_cast<LanguageID>(l)), "all");
    EXPECT_EQ(GetErrText((700u << 16) | 6, LANGUAGE_UK), "Error #6 in component >>Component 700<<.");

    std::string many; // the pool grows past its first block
    // Each text is a temporary that dies at the end of its statement, so the look-ups after the
    // loop hold only if the registry keeps its own copy. A late text and an early one are checked,
    // since growth must not disturb what was stored before.
    for (int i = 0; i < 600; ++i)
        RegisterErrText(701, static_cast<unsigned short>(i), ("text " + std::to_string(i)).c_str(), LANGUAGE_UK);
    EXPECT_EQ(GetErrText((701u << 16) | 599, LANGUAGE_UK), "text 599");
    EXPECT_EQ(GetErrText((701u << 16) | 3, LANGUAGE_UK), "text 3");
}

TEST_F(ErrTextTest, ComponentsAndLanguages)
{
    StartWith({{"ErrGeneric.Txt", kGeneric}});
    // Component numbers end at 4095: 4096 is refused with an exception, while 4095 is the first
    // one handed out below.
    EXPECT_THROW(AddECComponent(4096, "big", nullptr, nullptr), CNotSupportedException);
    // Number 5 already belongs to a built-in component, and adding it again must not replace its
    // name.
    AddECComponent(5, "Other", nullptr, nullptr);
    EXPECT_EQ(GetErrText(0x50001, LANGUAGE_UK), "Error #1 in component >>OLEGeneric<<.");

    // Without a number the registry hands them out downwards from 4095 and steps over those in
    // use, so with 4094 taken the second call gets 4093.
    EXPECT_EQ(AddECComponent("first", nullptr, nullptr), 4095u);
    AddECComponent(4094, "explicit", nullptr, nullptr);
    EXPECT_EQ(AddECComponent("second", nullptr, nullptr), 4093u); // 4094 is taken
    EXPECT_EQ(GetErrText((4094u << 16) | 1, LANGUAGE_UK), "Error #1 in component >>explicit<<.");
    AddECComponent(900, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetErrText((900u << 16) | 1, LANGUAGE_UK), "Error #1 in component >>Component 900<<.");
    // A name is kept to 63 characters, so the 80 given here lose their last 17. The argument is a
    // temporary, so the name must have been copied as well.
    AddECComponent(901, std::string(80, 'n').c_str(), nullptr, nullptr);
    EXPECT_EQ(GetErrText((901u << 16) | 1, LANGUAGE_UK),
              "Error #1 in component >>" + std::string(63, 'n') + "<<.");

    EXPECT_STREQ(CompIDToFN(15), "ErrComm16Bit.Txt");
    EXPECT_STREQ(CompIDToFN(24), "TxtPirrelBase.Txt");
    EXPECT_EQ(CompIDToFN(25), nullptr);

    EXPECT_EQ(GetDefaultECLanguage(), LANGUAGE_UK);
    // None of these three arguments, a number out of range, a lower-case code and a null pointer,
    // may move the default away from UK.
    SetDefaultECLanguage(static_cast<LanguageID>(9));
    SetDefaultECLanguage("uk");
    SetDefaultECLanguage(static_cast<const char*>(nullptr));
    EXPECT_EQ(GetDefaultECLanguage(), LANGUAGE_UK);
    SetDefaultECLanguage("FR");
    EXPECT_EQ(GetDefaultECLanguage(), LANGUAGE_FR);
    SetDefaultECLanguage(LANGUAGE_HU);
    EXPECT_EQ(GetDefaultECLanguage(), LANGUAGE_HU);
}

// Answers for number 7 alone and leaves the buffer untouched otherwise, which the look-up has to
// take as "no text" and go on to the fallback.
void TestProvider(unsigned short number, char* buffer, unsigned int size, LanguageID language)
{
    if (number == 7)
        std::snprintf(buffer, size, "provided %u in %s", number, LanguageCode(language));
}

TEST_F(ErrTextTest, ProviderAnswersWhatTheFileLacks)
{
    StartWith({{"ErrGeneric.Txt", kGeneric}, {"Mine.Txt", "[8]\r\nUK=from file\r\n"}});
    // The three look-ups cover the three outcomes: 8 is in the file, 7 is missing there and comes
    // from the provider in the language asked for, and 6 is known to neither.
    AddECComponent(800, "Mine", (dir_ / "Mine.Txt").c_str(), TestProvider);
    EXPECT_EQ(GetErrText((800u << 16) | 8, LANGUAGE_UK), "from file");
    EXPECT_EQ(GetErrText((800u << 16) | 7, LANGUAGE_NL), "provided 7 in NL");
    EXPECT_EQ(GetErrText((800u << 16) | 6, LANGUAGE_UK), "Error #6 in component >>Mine<<.");
}

TEST_F(ErrTextTest, EightBitFilesBecomeUtf8)
{
    // The bytes are read by the language of the key: fb in the Hungarian text must become U+0171
    // (c5 b1), the Central European reading, and not U+00FB as in Latin-1. The German fc becomes
    // U+00FC (c3 bc).
    StartWith({{"ErrGeneric.Txt", "[2]\r\nGR=Ung\xfcltig\r\nHU=\xe9rv\xe9nytelen \xfb\r\n"}});
    EXPECT_EQ(GetErrText(2, LANGUAGE_GR), "Ung\xc3\xbcltig");
    EXPECT_EQ(GetErrText(2, LANGUAGE_HU), "\xc3\xa9rv\xc3\xa9nytelen \xc5\xb1");
    char buf[5]; // "Ung" + two bytes of "ü" do not fit: the character is left out
    GetErrText(2, buf, sizeof buf, LANGUAGE_GR);
    EXPECT_STREQ(buf, "Ung");
}

TEST_F(ErrTextTest, TextDirectoryIsSearchedUpwards)
{
    // lib/ lacks the files; its parent and ../Errcodes both have them: the parent wins.
    std::filesystem::create_directories(dir_ / "lib");
    std::filesystem::create_directories(dir_ / "Errcodes");
    WriteFile(dir_ / "ErrGeneric.Txt", "[2]\r\nUK=parent\r\n");
    WriteFile(dir_ / "Errcodes/ErrGeneric.Txt", "[2]\r\nUK=errcodes\r\n");
    ECFStartupEx((dir_ / "lib").c_str());
    EXPECT_EQ(GetErrText(2, LANGUAGE_UK), "parent");

    // Without the reset the second start would be ignored and the first directory would stay in
    // use.
    zel::err::ResetForTests();
    std::filesystem::create_directories(dir_ / "a/b/bin");
    std::filesystem::create_directories(dir_ / "a/Glob/Errcodes");
    // The files from the first half still lie in dir_, three levels above a/b/bin. The ones two
    // levels up, below a, are nearer and must be the answer.
    WriteFile(dir_ / "a/Glob/Errcodes/ErrGeneric.Txt", "[2]\r\nUK=two up\r\n");
    ECFStartupEx((dir_ / "a/b/bin/").c_str());
    EXPECT_EQ(GetErrText(2, LANGUAGE_UK), "two up");

    ECFStartupEx(dir_.Path().c_str()); // started already: nothing changes
    EXPECT_EQ(GetErrText(2, LANGUAGE_UK), "two up");
}

TEST_F(ErrTextTest, InstalledTextsAreFoundFromTheInstalledLibraries)
{
    // <prefix>/<libdir>/korvalq beside <prefix>/share/korvalq/Errcodes.
    const std::string libs = dir_ / "a/b/usr/lib/korvalq/";
    // ZEL_INSTALLED_ERRCODES is a path relative to the library directory and ends in a slash, as
    // the file name is appended to it directly below.
    const std::string texts = libs + ZEL_INSTALLED_ERRCODES;
    std::filesystem::create_directories(libs);
    std::filesystem::create_directories(texts);
    // canonical throws on a path that does not exist, so both directories are created before it
    // resolves the relative steps.
    EXPECT_TRUE(std::filesystem::canonical(texts).string().ends_with("/share/korvalq/Errcodes"));
    WriteFile(texts + "ErrGeneric.Txt", "[2]\r\nUK=installed\r\n");
    ECFStartupEx(libs.c_str());
    EXPECT_EQ(GetErrText(2, LANGUAGE_UK), "installed");
}

TEST_F(ErrTextTest, UnregisteredBuiltInIsSoughtOnceInTheCurrentDirectory)
{
    StartWith({{"ErrGeneric.Txt", kGeneric}});
    ECFShutdown(); // every component gone, the registry stays started
    // The working directory belongs to the whole process and must be put back at the end, or later
    // tests would run in this one.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    WriteFile("ErrCommSerial.Txt", "[1]\r\nUK=line error\r\n");
    EXPECT_EQ(GetErrText(0x30001, LANGUAGE_UK), "line error");
    // This miss is remembered for the component. That is why the file written next is not picked
    // up, unlike the file of a registered component, which is found again when it returns.
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "Error #2 in component >>CommGeneric<<.");
    WriteFile("ErrCommGeneric.Txt", "[2]\r\nUK=too late\r\n");
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "Error #2 in component >>CommGeneric<<.");
    std::filesystem::current_path(old);
}

TEST_F(ErrTextTest, TraceOfErrorTextsIsGerman)
{
    StartWith({{"ErrGeneric.Txt", "[2]\r\nGR=deutsch\r\nUK=english\r\n"}});
    // Code 0 must print nothing, and code 2 prints its German text although the default language
    // is UK. Tracing is switched off again at the end so that it does not reach other tests.
    EnableTraceOutput();
    testing::internal::CaptureStderr();
    TrcEC(0);
    TrcEC(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "deutsch\r\n");
    DisableTraceOutput();
}

TEST_F(ErrTextTest, RegistryIsSafeAcrossThreads)
{
    StartWith({{"ErrGeneric.Txt", kGeneric}});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The registered texts use components 1000 to 1049. The 2000 unnumbered components count
        // down from 4095 to 2096, so the two ranges never meet.
        for (unsigned i = 0; i < 2000; ++i) {
            RegisterErrText(1000 + i % 50, static_cast<unsigned short>(i), "w", LANGUAGE_DEFAULT);
            AddECComponent("anon", nullptr, nullptr);
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                EXPECT_EQ(GetErrText(2, LANGUAGE_UK), "bad parameter");
                // Component 1000, number 0 is registered in the writer's first round. Before that
                // the fallback is right and afterwards "w" is; anything else would be a half-made
                // entry showing through.
                std::string t = GetErrText((1000u << 16) | 0, LANGUAGE_UK);
                EXPECT_TRUE(t == "w" || t == "Error #0 in component >>Component 1000<<.") << t;
            }
        });
    writer.join();
    for (auto& t : readers)
        t.join();
}

// Ways to put new contents in place of a file.
enum class Rewrite { Rename, InPlace };

// With Rename the new contents are written beside the file and put in place by one rename, so a
// concurrent reader opens either the old file or the new one, never a partly written one.
void Replace(const std::string& path, const std::string& content, Rewrite how)
{
    if (how == Rewrite::InPlace) {
        WriteFile(path, content);
        return;
    }
    WriteFile(path + ".new", content);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

struct stat StatOf(const std::string& path)
{
    // The ASSERT macros need a function returning void, so a failed stat is recorded as a failure
    // and the zeroed structure is returned.
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Sets the modification time back to an earlier reading, so only the change
// time (and for a renamed file the inode) tells the new contents apart.
void KeepModificationTime(const std::string& path, const struct stat& old)
{
    // utimensat expects the access time first and the modification time second. Setting them
    // updates the change time, which cannot be set back this way.
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits until the clock that stamps files has passed the file's last change.
bool SettledOnDisk(const std::string& path)
{
    const struct stat st = StatOf(path);
    return testsupport::Eventually([&] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // The comparison is strict: while the clock still equals the stamp, another write could
        // receive the very same change time and look like no change.
        return now.tv_sec > st.st_ctim.tv_sec ||
               (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
    });
}

TEST_F(ErrTextTest, ChangedFileIsSeenByTheNextLookUp)
{
    struct Case {
        Rewrite how;
        bool settled; // the file was written a clock tick or more before the first look-up
    } cases[] = {{Rewrite::Rename, true}, {Rewrite::InPlace, true}, {Rewrite::Rename, false}, {Rewrite::InPlace, false}};
    StartWith({{"ErrGeneric.Txt", kGeneric}});
    const std::string path = dir_ / "ErrCommGeneric.Txt";
    // The four rounds share one path, so from the second round on, the opening WriteFile is itself
    // a change that the next look-up has to notice.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.how == Rewrite::Rename ? "rename" : "in place")
                                        << (c.settled ? ", settled" : ", at once"));
        WriteFile(path, "[1]\r\nUK=first\r\n[2]\r\nUK=old text\r\n[3]\r\nUK=third\r\n");
        if (c.settled) {
            ASSERT_TRUE(SettledOnDisk(path));
        }
        // Two sections are read before the change, so the look-ups afterwards also show that
        // nothing found in the old contents lives on.
        EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "old text");
        EXPECT_EQ(GetErrText(0x10003, LANGUAGE_UK), "third");
        const struct stat before = StatOf(path);
        Replace(path, "[1]\r\nUK=first\r\n[2]\r\nUK=new text\r\n[3]\r\nUK=third\r\n", c.how); // same size
        // "old text" and "new text" are equally long, so with the modification time put back
        // neither size nor that time betrays the change.
        KeepModificationTime(path, before);
        EXPECT_EQ(StatOf(path).st_size, before.st_size);
        EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "new text");

        // This text has no section 3, so "third", which was found before, must give way to the
        // fallback.
        Replace(path, "[2]\r\nUK=shorter\r\n", c.how);
        EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "shorter");
        EXPECT_EQ(GetErrText(0x10003, LANGUAGE_UK), "Error #3 in component >>CommGeneric<<.");
    }
}

// A text found once is kept with the copy of the file: later look-ups of
// any language (one out of range reads as UK) answer as the first did.
TEST_F(ErrTextTest, RepeatedLookUpsAnswerAsTheFirst)
{
    StartWith({{"ErrGeneric.Txt", "[2]\r\nGR=Ung\xfcltig\r\nUK=invalid\r\nHU=\xe9rv\xe9nytelen\r\n"}});
    ASSERT_TRUE(SettledOnDisk(dir_ / "ErrGeneric.Txt"));
    // The last rows guard against numbers cut to eight bits. Language 0x102 and code 0x102 both
    // have the low byte 2; cut short, the first would pass as a language in 1..8 and the second
    // would find section 2 instead of reporting #258.
    struct Case {
        uint32_t code;
        LanguageID language;
        std::string text;
    } cases[] = {{2, LANGUAGE_GR, "Ung\xc3\xbcltig"},
                 {2, LANGUAGE_UK, "invalid"},
                 {2, LANGUAGE_HU, "\xc3\xa9rv\xc3\xa9nytelen"},
                 {2, static_cast<LanguageID>(9), "invalid"},
                 {2, static_cast<LanguageID>(0x102), "invalid"},
                 {2, LANGUAGE_FR, "Error #2 in component >>Generic<<."},
                 {0x102, LANGUAGE_GR, "Error #258 in component >>Generic<<."}};
    // The first round reads the texts and the later ones repeat the same questions, including the
    // two that find nothing.
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(GetErrText(c.code, c.language), c.text) << "round " << round << ", language " << c.language;
}

TEST_F(ErrTextTest, RemovedFileGivesTheFallbackUntilItIsBack)
{
    StartWith({{"ErrGeneric.Txt", kGeneric}, {"ErrCommGeneric.Txt", "[2]\r\nUK=there\r\n"}});
    const std::string path = dir_ / "ErrCommGeneric.Txt";
    ASSERT_TRUE(SettledOnDisk(path));
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "there");
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "Error #2 in component >>CommGeneric<<.");
    WriteFile(path, "[2]\r\nUK=again\r\n");
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "again");
    // A file that can no longer be opened counts as missing, even though its text was found a
    // moment ago.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (access(path.c_str(), R_OK) != 0) { // root reads it anyway
        EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "Error #2 in component >>CommGeneric<<.");
    }
}

// Any section of a file gives what a scan of the whole file from the top
// gives, whatever the line ends, blanks, repeated or odd section lines.
TEST_F(ErrTextTest, LookUpAnswersAsAScanFromTheTop)
{
    // The third text needs the s suffix: its embedded NUL bytes would otherwise end the string at
    // the first one.
    const std::string files[] = {
        "UK=before any section\r\n[1]\r\nUK=one\r\n[2]\r\nGR=zwei\r\n[1]\r\nUK=second one\r\n",
        "[1]\rUK = 'cr only'\r[2]\rUK=\"two\"\r[3]\r[4]\rUK=four\r",
        "[1]\0UK=nul ends\0[2]\0\0UK=two\0[3]\nUK = x \n"s,
        "  [1]  \n  uk  =  blanks  \n[ 2]\nUK=blank inside\n[2 ]\nUK=blank behind\n[2]\nUK=plain\n",
        "[3]\nGR=g\n[\nUK=after a bare bracket\n[4]\nUK=\n[5]\nUKX=no\nUK\t= tab\n[6\nUK=unclosed\n",
        "[7]\n[8]\nUK=eight\n[7]\nUK=seven later\n[9]",
        "",
        "\n\n\r\n",
    };
    for (const std::string& content : files) {
        zel::err::ResetForTests();
        // Each text gets a fresh directory and a reset registry, since a started one would stay
        // with the previous directory.
        TempDir dir;
        WriteFile(dir / "ErrGeneric.Txt", content);
        ECFStartupEx(dir.Path().c_str());
        for (unsigned n = 0; n <= 10; ++n) {
            for (LanguageID l : {LANGUAGE_UK, LANGUAGE_GR}) {
                // FindProfileString over the whole text serves as the reference. An empty value
                // counts as not found, so "UK=" under [4] expects the fallback. The numbers 0 and
                // 10 have no section in any of the texts.
                std::string value;
                const bool found = FindProfileString(content.data(), content.size(), std::to_string(n).c_str(),
                                                     LanguageCode(l), value) &&
                                   !value.empty();
                const std::string expected = found ? value : "Error #" + std::to_string(n) + " in component >>Generic<<.";
                EXPECT_EQ(GetErrText(n, l), expected) << testing::PrintToString(content) << " " << n << " " << l;
            }
        }
    }
}

// Look-ups, registrations and a file replaced again and again, at once; the
// look-up after the last replacement gives the last text.
TEST_F(ErrTextTest, LookUpsWhileTheFileChanges)
{
    const std::string path = dir_ / "ErrCommGeneric.Txt";
    const std::string texts[] = {"text A", "text B"};
    StartWith({{"ErrGeneric.Txt", kGeneric}, {"ErrCommGeneric.Txt", "[2]\r\nUK=text A\r\n"}});
    std::atomic<bool> stop{false};
    std::atomic<int> lookUps{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                std::string t = GetErrText(0x10002, LANGUAGE_UK);
                EXPECT_TRUE(t == texts[0] || t == texts[1]) << t;
                ++lookUps;
            }
        });
    int last = 0;
    for (int round = 1; round <= 300; ++round) {
        last = round % 2;
        // The file is renamed into place because a reader meeting a half-written file would get
        // the fallback, which the readers do not accept. Round 300 is even, so the text left at
        // the end is "text A".
        Replace(path, "[2]\r\nUK=" + texts[last] + "\r\n", Rewrite::Rename);
        RegisterErrText(1000 + round % 7, static_cast<unsigned short>(round), "w", LANGUAGE_DEFAULT);
        if (round % 50 == 0)
            AddECComponent("anon", nullptr, nullptr);
    }
    // Threads may be slow to start, so the readers are stopped only after they have made a fair
    // number of look-ups.
    EXPECT_TRUE(testsupport::Eventually([&] { return lookUps.load() > 300; }));
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), texts[last]);
}

// The files of the source tree are found from the built library's directory.
TEST(ErrTextFiles, RealFilesFoundFromTheLibrary)
{
    // There is no fixture here, so the registry is reset by hand before and after. It must not be
    // started explicitly, as the lazy start is what is being tested.
    zel::err::ResetForTests();
    // Started lazily by the first look-up, from the library's own directory.
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_UK), "The port is not open.");
    // The literal is split because the f that follows would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(GetErrText(0x10002, LANGUAGE_GR), "Die Schnittstelle ist nicht ge\xc3\xb6" "ffnet.");
    EXPECT_EQ(GetErrText(0x101, LANGUAGE_UK), "Out of memory.");
    EXPECT_EQ(GetStatusText(0xA0078, LANGUAGE_UK), "Opening.");
    // Every generic communication code has both texts.
    for (uint32_t n = 1; n <= 0x38; ++n) {
        if (n == 4 || n == 5 || n == 0xB || n == 0xC || n == 0xE)
            continue;
        // The wording of the texts is left open; it is enough that the answer is not the fallback,
        // which contains "Error #".
        for (LanguageID l : {LANGUAGE_GR, LANGUAGE_UK})
            EXPECT_EQ(GetErrText(0x10000 | n, l).find("Error #"), std::string::npos) << n;
    }
    zel::err::ResetForTests();
}

} // namespace
