// `cmake --install` of the build into temporary prefixes, one with only
// what the build installs and one with a French language library put beside
// the program first: the tree, the machine's settings it writes, the
// installed program run from it, its desktop file (desktop-file-utils), the
// links of its help pages.
#include "common/AppFixture.h"

#include "KorQPar/LanguageDialog.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/CommandOutput.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>

namespace {

namespace fs = std::filesystem;
using sys::SettingsRoot;

// Relative to the prefix, so the paths below join it with a slash.
const std::string kPkgLibDir = ZEL_INSTALL_PKGLIBDIR;

// The values index the names array in Installed; a new layout needs its name there at the same
// position.
enum class Layout {
    Plain,  // a temporary prefix
    French, // the same, with a French language library beside the program
    Staged, // DESTDIR=<temp> and the prefix /usr/local, with the French library
};

// A path that is still empty marks a layout that has not been installed yet.
struct Prefix {
    std::string path; // the installed tree (under DESTDIR when staged)
    std::string log;  // the install's output
    // Stays -1 when the log holds no status line.
    int exitCode = -1;
};

// The prefix installed into, once per test process.
const Prefix& Installed(Layout layout)
{
    // Static, so the installed trees outlive the single test and are shared by all that ask for
    // the same layout.
    static testsupport::TempDir dir;
    static std::map<Layout, Prefix> prefixes;
    // The first request for a layout creates an empty entry. Map elements stay where they are when
    // others are added, so callers may keep the returned reference.
    Prefix& p = prefixes[layout];
    if (p.path.empty()) {
        const char* names[] = {"plain", "fr", "stage"};
        const std::string base = dir / names[static_cast<int>(layout)];
        const std::string prefix = layout == Layout::Staged ? "/usr/local" : base;
        // For the staged layout the base is <temp>/stage and the prefix /usr/local, so the tree
        // lies in <temp>/stage/usr/local. In the other layouts base, prefix and path are the same.
        p.path = layout == Layout::Staged ? base + prefix : base;
        if (layout != Layout::Plain) {
            fs::create_directories(p.path + "/" + kPkgLibDir);
            // Has to be in place before the install runs: the tests expect the settings written by
            // the install to list FR for these layouts.
            fs::copy_file(KORQPAR_TEST_FR, p.path + "/" + kPkgLibDir + "/KorQParFR.so");
        }
        const std::string destDir = layout == Layout::Staged ? "DESTDIR='" + base + "' " : "";
        // The exit status travels in the text: the shell echoes it as rc=N after the install's
        // output, and 2>&1 keeps error messages in the log.
        p.log = testsupport::CommandOutput(destDir + "'" + ZEL_CMAKE + "' --install '" + ZEL_BUILD_DIR +
                                           "' --prefix '" + prefix + "' 2>&1; echo rc=$?");
        // The last "rc=" is the echoed one, even if the install printed the same letters earlier.
        // stoi stops at the newline, so "rc=0\n" gives 0.
        const size_t rc = p.log.rfind("rc=");
        p.exitCode = rc == std::string::npos ? -1 : std::stoi(p.log.substr(rc + 3));
    }
    // Checked on each call, so that each test relying on a failed install reports its log; the
    // install itself is not tried again, because the path is already set.
    EXPECT_EQ(p.exitCode, 0) << p.log;
    return p;
}

const Prefix& Installed(bool french)
{
    return Installed(french ? Layout::French : Layout::Plain);
}

// The program file itself, to which bin/KorQPar is a link.
std::string Program(const Prefix& p)
{
    return p.path + "/" + kPkgLibDir + "/KorQPar";
}

// Joins code and name as in "GR,Deutsch", the form in which the settings hold a language.
std::vector<std::string> Values(const std::vector<korqpar::LanguageEntry>& list)
{
    std::vector<std::string> values;
    for (const auto& e : list)
        values.push_back(e.code + "," + e.name);
    return values;
}

// Sorted, because a directory is iterated in no particular order. The error code keeps a missing
// directory from throwing; it gives an empty list.
std::vector<std::string> FileNames(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The links of an HTML page: its href and src values, entities and
// percent escapes decoded.
std::vector<std::string> Links(const std::string& html)
{
    // A blank, a quote or the start of the text must precede the name, so data-href is not taken
    // for href. One of the three groups holds the value, depending on whether it stands in double
    // quotes, in single quotes or bare.
    static const std::regex attr(R"re((?:^|[\s"'])(?:href|src)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re",
                                 std::regex::icase);
    std::vector<std::string> links;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attr); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        std::string raw = m[1].matched ? m[1].str() : m[2].matched ? m[2].str() : m[3].str();
        for (size_t at; (at = raw.find("&amp;")) != std::string::npos;)
            raw.replace(at, 5, "&");
        std::string link;
        for (size_t i = 0; i < raw.size(); ++i) {
            // An escape needs two hex digits after the percent sign: "d%2Ehtml" becomes "d.html",
            // while a lone % or one at the very end is kept. The casts matter because isxdigit is
            // undefined for negative char values.
            if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                link += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                // With the loop's own step this passes the three characters of the escape.
                i += 2;
            } else {
                link += raw[i];
            }
        }
        // An empty value is kept too, so that LinkProblem can report it.
        links.push_back(link);
    }
    return links;
}

// A text search for four spellings, for example id="teil" and name='teil'. Case counts, and the
// quote must follow the equals sign directly.
bool HasAnchor(const std::string& html, const std::string& name)
{
    for (const char* attr : {"id=", "name="})
        for (const char* quote : {"\"", "'"})
            if (html.find(std::string(attr) + quote + name + quote) != std::string::npos)
                return true;
    return false;
}

// What is wrong with a link of the page `page` (whose text is `html`); ""
// when it leads to a file of `root` (and to its anchor).
std::string LinkProblem(const fs::path& root, const fs::path& page, const std::string& html, const std::string& link)
{
    // Matches "https:" or "mailto:" but not a colon behind a slash, since a scheme cannot contain
    // one.
    static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
    if (link.empty())
        return "empty link";
    if (std::regex_search(link, scheme) || link.front() == '/')
        return "leads out of the help folder";
    const size_t hash = link.find('#');
    // The path ends at the ? or the #, whichever comes first; with neither, min yields npos and
    // the whole link is the path. "b.html#teil" splits into b.html and teil.
    const std::string path = link.substr(0, std::min(link.find('?'), hash));
    const std::string anchor = hash == std::string::npos ? "" : link.substr(hash + 1);
    // A link made of an anchor alone means the page itself. Normalising resolves the dots without
    // looking at the disk: ../c/d.html from the folder a becomes c/d.html under the root.
    const fs::path target = path.empty() ? page : (page.parent_path() / path).lexically_normal();
    // The target is inside when it begins with all components of root. Comparing components and
    // not characters keeps a neighbour such as help2 from passing as help. Both paths must be in
    // normal form, which BrokenLinks sees to.
    const auto [end, _] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (end != root.end())
        return "leads out of the help folder";
    if (!fs::is_regular_file(target))
        return "no file " + target.string();
    // A link ending in a bare # asks for no anchor. For an anchor in the page itself the text
    // already read is used.
    if (!anchor.empty() && !HasAnchor(path.empty() ? html : testsupport::ReadFile(target), anchor))
        return "no anchor " + anchor + " in " + target.string();
    return "";
}

// The problems of every link of the HTML pages under `root`, one a line.
std::string BrokenLinks(const fs::path& root, int& links)
{
    std::string problems;
    // Counted for the caller, because an empty result alone would also come from a folder without
    // pages or links.
    links = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".html" && ext != ".htm"))
            continue;
        const fs::path page = entry.path().lexically_normal();
        const std::string html = testsupport::ReadFile(page);
        for (const std::string& link : Links(html)) {
            ++links;
            const std::string problem = LinkProblem(root.lexically_normal(), page, html, link);
            if (!problem.empty())
                problems += page.lexically_relative(root).string() + ": " + link + ": " + problem + "\n";
        }
    }
    return problems;
}

// The program's own machine settings directory, as its start sets it.
class ScopedProgramSettingsDir {
public:
    explicit ScopedProgramSettingsDir(const std::string& dir) { sys::SetProgramMachineSettingsDir(dir); }
    // Goes back to empty and not to an earlier value, so these objects must not be nested.
    ~ScopedProgramSettingsDir() { sys::SetProgramMachineSettingsDir(""); }
    ScopedProgramSettingsDir(const ScopedProgramSettingsDir&) = delete;
    ScopedProgramSettingsDir& operator=(const ScopedProgramSettingsDir&) = delete;
};

TEST(Install, LaysOutTheProgramItsLibrariesAndDataInTheFhsPlaces)
{
    const Prefix& p = Installed(false);
    const fs::path root(p.path);
    // Fatal, because canonical below throws when the link does not exist.
    ASSERT_TRUE(fs::is_symlink(root / "bin/KorQPar"));
    EXPECT_EQ(fs::canonical(root / "bin/KorQPar"), fs::canonical(Program(p)));
    for (const char* file : {"KorQParCore.so", "Zel_Util.so", "Zel_Comm.so", "Varnis.so", "Varnis_en.so",
                             "KorQDev.so", "KorQDev_ui.so", "Tamro32.so", "zonaril.so"})
        EXPECT_TRUE(fs::is_regular_file(root / kPkgLibDir / file)) << file;
    EXPECT_FALSE(fs::exists(root / kPkgLibDir / "KorQParTestFR.so")); // test libraries stay behind
    for (const char* file : {"share/korvalq/Errcodes/ErrGeneric.Txt", "share/korvalq/Errcodes/ErrCommSerial.Txt",
                             "share/applications/KorQPar.desktop", "share/mime/packages/korvalq-device.xml",
                             "share/icons/hicolor/32x32/apps/korqpar.png", "etc/xdg/Valdrin/KorvalQPar.ini"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    // The settings file alone, without the writer's lock file.
    EXPECT_EQ(FileNames(root / "etc/xdg/Valdrin"), std::vector<std::string>{"KorvalQPar.ini"});
    // Help is installed just when the source tree has it, so the two are compared and neither is
    // required.
    EXPECT_EQ(fs::is_directory(root / "share/korvalq/help"),
              fs::is_directory(std::string(KORQPAR_SOURCE_DIR) + "/help"));

    // Started through its link, it finds its libraries.
    testsupport::ChildProcess child({(root / "bin/KorQPar").string(), "--version"});
    EXPECT_EQ(child.ReadLine(), "KorQPar V 2.10.03");
    EXPECT_EQ(child.Wait(), 0);
}

TEST(Install, DesktopFileValidates)
{
    // The shell prints nothing for a command it cannot find, and the test is then skipped instead
    // of failing.
    if (testsupport::CommandOutput("command -v desktop-file-validate").empty())
        GTEST_SKIP() << "desktop-file-validate (Debian package desktop-file-utils) is not installed";
    const std::string file = Installed(false).path + "/share/applications/KorQPar.desktop";
    // The status line must be the whole output, so a mere warning with status 0 fails the test as
    // well.
    EXPECT_EQ(testsupport::CommandOutput("desktop-file-validate '" + file + "' 2>&1; echo rc=$?"), "rc=0\n");
}

TEST(Install, EveryLinkOfTheInstalledHelpLeadsToAnInstalledFile)
{
    const fs::path help = fs::path(Installed(false).path) / "share/korvalq/help";
    // Fatal, because the directory iterator in BrokenLinks throws on a missing folder.
    ASSERT_TRUE(fs::is_regular_file(help / "KorQDevGR/index.html"));
    int links = 0;
    EXPECT_EQ(BrokenLinks(help, links), "");
    EXPECT_GT(links, 0);
}

// The link check itself, on a help folder of its own.
TEST(Install, TheHelpLinkCheckFindsEveryKindOfBrokenLink)
{
    // Each page holds exactly one link, which the count below confirms; a link the pattern missed
    // would otherwise look like a good one. The B.html case relies on file names being
    // case-sensitive.
    const struct {
        std::string page; // the body of a/page.html
        bool broken;
    } cases[] = {
        {R"(<a href="b.html">)", false},
        {R"(<a HREF='b.html'>)", false},
        {R"(<a href=b.html>)", false},
        {R"(<a href="../c/d%2Ehtml">)", false},
        {R"(<a href="b.html#teil">)", false},
        {R"(<a href="#oben"><h1 id="oben">)", false},
        {R"(<img src="bild.png">)", false},
        {R"(<a href="x.html">)", true},
        {R"(<a href="B.html">)", true},
        {R"(<a href="b.html#fehlt">)", true},
        {R"(<a href="#fehlt">)", true},
        {R"(<img src="fehlt.png">)", true},
        {R"(<link rel="stylesheet" href="stil.css">)", true},
        {R"(<a href="">)", true},
        {R"(<a href="../../aussen.html">)", true},
        {R"(<a href="https://example.org/">)", true},
        {R"(<a href="/usr/share/doc/index.html">)", true},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const fs::path root = dir / "help";
        fs::create_directories(root / "a");
        fs::create_directories(root / "c");
        // This page and d.html are scanned as well, but hold no href or src and so leave the count
        // at 1.
        testsupport::WriteFile(root / "a/b.html", R"(<p><a name="teil">)");
        testsupport::WriteFile(root / "a/bild.png", "");
        testsupport::WriteFile(root / "c/d.html", "");
        // Exists on purpose: ../../aussen.html leads from a/page.html to this file, so that link
        // can be refused only for leaving the help folder.
        testsupport::WriteFile(dir / "aussen.html", "");
        testsupport::WriteFile(root / "a/page.html", c.page);
        int links = 0;
        const std::string problems = BrokenLinks(root, links);
        EXPECT_EQ(links, 1) << c.page;
        EXPECT_EQ(!problems.empty(), c.broken) << c.page << "\n" << problems;
    }
}

struct LanguageCase {
    bool french; // the French library put beside the program
    std::vector<std::string> list;
    std::string automationMessage; // with "FR" chosen and no session bus
};

class InstalledLanguages : public testing::Test, public testing::WithParamInterface<LanguageCase> {};

// The list is read twice for the same program path, first with the installed settings and then
// with an empty settings directory. The second result must be equal although no settings name the
// languages.
TEST_P(InstalledLanguages, TheMachinesListNamesThemAndAFirstStartFallsBackToIt)
{
    const LanguageCase& c = GetParam();
    const Prefix& p = Installed(c.french);
    {
        testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, (p.path + "/etc/xdg").c_str());
        EXPECT_EQ(Values(korqpar::ReadLanguageList(Program(p))), c.list);
    }
    testsupport::TempDir empty;
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, empty.Path().c_str());
    EXPECT_EQ(Values(korqpar::ReadLanguageList(Program(p))), c.list);
}

// Automation is made to fail so that the program prints a message, and the wording of that message
// tells which language it loaded.
TEST_P(InstalledLanguages, TheInstalledProgramSpeaksTheChosenLanguageWhereItIsInstalled)
{
    const LanguageCase& c = GetParam();
    const Prefix& p = Installed(c.french);
    testsupport::TempDir dir;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, (p.path + "/etc/xdg").c_str());
    // The slash binds before the plus, so the temporary path is formed first and then put behind
    // "unix:path=". No daemon listens there, which makes the start of automation fail.
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "kein-bus").c_str());
    // Lets the child run without a display.
    testsupport::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    // Comes after the environment is set: the language stored here must land where the child,
    // which inherits the same variables, will look for it.
    ASSERT_TRUE(korqpar::WriteStoredLanguage("FR"));
    testsupport::ChildProcess child({p.path + "/bin/KorQPar", "--automation"}, true);
    std::string out;
    for (std::string line; !(line = child.ReadLine(20000)).empty();)
        out += line + "\n";
    EXPECT_NE(out.find(c.automationMessage), std::string::npos) << out;
    // The status that goes with the failed start of automation.
    EXPECT_EQ(child.Wait(), 1);
}

// FR is stored in both cases, so the German message of the first one shows the fallback when the
// French library is absent.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, InstalledLanguages,
    testing::Values(LanguageCase{false, {"GR,Deutsch"}, "Die Automatisierung konnte nicht gestartet werden"},
                    LanguageCase{true, {"GR,Deutsch", "FR,Français"}, "L'automatisation n'a pas pu démarrer"}));

// Staged with DESTDIR for the prefix /usr/local: the program finds the
// machine's settings the installation wrote under its own prefix, not in
// /etc/xdg, with nothing naming them in the environment.
TEST(Install, UnderUsrLocalTheProgramReadsTheMachinesSettingsOfItsPrefix)
{
    const Prefix& p = Installed(Layout::Staged);
    const std::string etc = p.path + "/etc/xdg";
    // The installation made for the process is shared: a run before this one
    // wrote the settings below, which leaves their lock file.
    std::vector<std::string> installed = FileNames(etc + "/Valdrin");
    std::erase(installed, "KorvalQPar.ini.lock");
    ASSERT_EQ(installed, std::vector<std::string>{"KorvalQPar.ini"});
    // The staged location is part of the result: the program below <temp>/stage/usr/local gives
    // <temp>/stage/usr/local/etc/xdg.
    EXPECT_EQ(korqpar::InstalledMachineSettingsDir(Program(p)), etc);
    {
        testsupport::ScopedEnv unset(sys::kMachineSettingsEnv, nullptr);
        ScopedProgramSettingsDir program(korqpar::InstalledMachineSettingsDir(Program(p)));
        auto key = sys::SettingsKey::Open(SettingsRoot::LocalMachine, korqpar::kSettingsKey);
        ASSERT_TRUE(key);
        // Names the file that was really opened, so an equal value from some other settings file
        // could not pass unnoticed.
        EXPECT_EQ(key->Location().file, etc + "/Valdrin/KorvalQPar.ini");
        EXPECT_EQ(key->GetString("Language2"), "FR,Français");
    }
    {
        // The machine's language, which the installed program starts in.
        testsupport::ScopedEnv installed(sys::kMachineSettingsEnv, etc.c_str());
        auto key = sys::SettingsKey::Open(SettingsRoot::LocalMachine, korqpar::kSettingsKey);
        // Changes the shared staged tree for the rest of the process, so another test using this
        // layout would find FR as the machine's language.
        ASSERT_TRUE(key && key->SetString("Language", "FR"));
    }
    // The child now gets no settings path from the environment and starts with an empty user
    // configuration, so its French message has to come from the settings below its own prefix.
    testsupport::ScopedEnv unset(sys::kMachineSettingsEnv, nullptr);
    testsupport::TempDir dir;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "kein-bus").c_str());
    testsupport::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    testsupport::ChildProcess child({p.path + "/bin/KorQPar", "--automation"}, true);
    std::string out;
    for (std::string line; !(line = child.ReadLine(20000)).empty();)
        out += line + "\n";
    EXPECT_NE(out.find("L'automatisation n'a pas pu démarrer"), std::string::npos) << out;
    EXPECT_EQ(child.Wait(), 1);
}

TEST(Install, TheMachinesSettingsDirectoryFollowsThePrefix)
{
    // The prefix is what precedes the library directory. Only the plain /usr prefix maps to
    // /etc/xdg; others keep their settings below themselves, even /opt/kq/usr, which ends in usr
    // too. A relative path, an empty one or one outside the library directory gives an empty
    // string.
    const struct {
        std::string program;
        std::string dir;
    } cases[] = {
        {"/usr/" + kPkgLibDir + "/KorQPar", "/etc/xdg"},
        {"/usr/local/" + kPkgLibDir + "/KorQPar", "/usr/local/etc/xdg"},
        {"/opt/kq/usr/" + kPkgLibDir + "/KorQPar", "/opt/kq/usr/etc/xdg"},
        {"/home/u/build/bin/KorQPar", ""}, // the build tree
        {"usr/" + kPkgLibDir + "/KorQPar", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korqpar::InstalledMachineSettingsDir(c.program), c.dir) << c.program;
}

class InstalledDialog : public korqpartest::AppTest {};

TEST_F(InstalledDialog, TheLanguageDialogOfTheInstalledProgramListsWhatIsInstalled)
{
    const Prefix& p = Installed(true);
    // Replaces the directory that the fixture's constructor put into this variable, for the length
    // of the test.
    testsupport::ScopedEnv installed(sys::kMachineSettingsEnv, (p.path + "/etc/xdg").c_str());
    // The fixture's Start is not used because it passes the test's own program path; the dialog
    // must see the languages beside the installed program.
    app_ = std::make_unique<korqpar::KorvalQApp>();
    korqpar::StartOptions options;
    options.programPath = Program(p);
    options.releaseCommAtExit = false;
    ASSERT_TRUE(app_->InitInstance(options));
    korqpar::CLanguageDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // The box shows the names without their codes, in the order of the list.
    EXPECT_EQ(korqpartest::ItemTexts(dlg, 1058), (QStringList{"Deutsch", "Français"}));
}

} // namespace
