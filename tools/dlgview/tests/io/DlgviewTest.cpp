// The dialog viewer run as a program on the test resource library.
#include "common/RunProgram.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"

#include "testsupport/TempDir.h"
#include "testsupport/Xvfb.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

// Puts the test module's resources into this process's own chain, so that expected sizes can be
// computed here.
extern "C" bool InitResTestModule(const char* code, const char* modulePath);

namespace {

namespace fs = std::filesystem;
using dlgviewtest::RunProgram;

const std::string kProgram = DLGVIEW_PROGRAM;
const std::string kLibrary = RES_TEST_MODULE;
// All dialogs of the test library; the --all run must write exactly these.
const std::vector<unsigned> kDialogs = {200, 210, 220};

// dlgview chooses its platform itself when it writes files.
const std::vector<std::string> kNoScreen = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

std::string LanguageLibrary()
{
    return *res::LanguageLibraryPath(kLibrary, "UK");
}

// The size the dialog has on the screen, from the same templates and fonts.
QSize DialogSize(unsigned id, const char* code = "GR")
{
    // The application object must exist before a widget is built. The chain is cleared before, so
    // that only the test module's resources count, and after, so that no entry is left for the
    // next call. The dialog has its size from construction on.
    uitest::App();
    res::ResourceChain::Instance().Clear();
    EXPECT_TRUE(InitResTestModule(code, nullptr));
    ui::Dialog dlg(id);
    res::ResourceChain::Instance().Clear();
    return dlg.size();
}

// A dialog drawn: more than its background colour.
bool HasContent(const QImage& image)
{
    // The image must not be null; callers check that first.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The program's own line among those Qt may write.
std::string ProgramLine(const std::string& err)
{
    // The added newline lets a message on the very first line match the same pattern as a later
    // one. For "dlgview: x\n" the match is at 0 and the next newline at 11, so 10 characters from
    // index 1 are taken.
    const std::string all = "\n" + err;
    size_t at = all.find("\ndlgview: ");
    if (at == std::string::npos)
        return {};
    return all.substr(at + 1, all.find('\n', at + 1) - at - 1);
}

} // namespace

// With the platform and display variables removed, the program has to fall back to its offscreen
// platform by itself.
TEST(Dlgview, WritesOneDialogWithoutAScreen)
{
    testsupport::TempDir dir;
    const std::string file = dir / "200.png";
    auto r = RunProgram({kProgram, kLibrary, "200", "-o", file}, kNoScreen);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The standard output holds the path of the written file and nothing else.
    EXPECT_EQ(r.out, file + "\n");
    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), DialogSize(200));
    EXPECT_TRUE(HasContent(image));
}

// The same dialog is rendered three ways: from the library alone, with the language library in
// front, and from the language library opened as the main file. The last two must give the same
// picture.
TEST(Dlgview, LanguageLibraryFirstOrOnItsOwn)
{
    testsupport::TempDir dir;
    auto german = RunProgram({kProgram, kLibrary, "200", "-o", dir / "gr.png"}, kNoScreen);
    auto english =
        RunProgram({kProgram, kLibrary, "200", "--lang", "UK", "-o", dir / "uk.png"}, kNoScreen);
    auto alone = RunProgram({kProgram, LanguageLibrary(), "200", "-o", dir / "alone.png"}, kNoScreen);
    ASSERT_EQ(german.exitCode, 0) << german.err;
    ASSERT_EQ(english.exitCode, 0) << english.err;
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    QImage gr(QString::fromStdString(dir / "gr.png"));
    QImage uk(QString::fromStdString(dir / "uk.png"));
    QImage ukAlone(QString::fromStdString(dir / "alone.png"));
    // The English dialog 200 holds only its OK button.
    EXPECT_EQ(uk.size(), gr.size());
    // Without this difference a --lang option that had no effect would pass unnoticed.
    EXPECT_NE(uk, gr);
    EXPECT_EQ(uk, ukAlone);
}

// Each case stops at a different check and so gives its own exit code: 2 for the command line, 3
// for a library, 4 for a dialog, 1 for writing.
TEST(Dlgview, ErrorsSayWhatIsWrong)
{
    testsupport::TempDir dir;
    const std::string out = dir / "x.png";
    // The file exists and is a regular one, so it passes the first check and fails only when it is
    // loaded.
    testsupport::WriteFile(dir / "NoElf.so", "not a library");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error; // dlgview's line on the standard error
    } cases[] = {
        {{}, 2, "dlgview: no library given"},
        {{kLibrary, "x1"}, 2, "dlgview: bad dialog id \"x1\""},
        {{kLibrary, "200", "--lang", "ENG"}, 2,
         "dlgview: bad language code \"ENG\" (two letters, e.g. UK)"},
        {{dir / "Missing.so", "200", "-o", out}, 3, "dlgview: no library " + dir / "Missing.so"},
        {{dir / "NoElf.so", "200", "-o", out}, 3, "dlgview: cannot load " + dir / "NoElf.so"},
        {{kLibrary, "4711", "-o", out}, 4, "dlgview: no dialog 4711"},
        {{kLibrary, "200", "--lang", "FR", "-o", out}, 3,
         "dlgview: no language library " + *res::LanguageLibraryPath(kLibrary, "FR")},
        {{kLibrary, "200", "-o", dir / "no/such/dir/x.png"}, 1,
         "dlgview: cannot write " + dir / "no/such/dir/x.png"},
    };
    // Not const, because the program's path is put in front of the arguments.
    for (auto& c : cases) {
        c.args.insert(c.args.begin(), kProgram);
        auto r = RunProgram(c.args, kNoScreen);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Only the beginning is compared: after "cannot load" and the path comes the loader's own
        // text, which varies between systems.
        EXPECT_EQ(ProgramLine(r.err).substr(0, c.error.size()), c.error) << r.err;
        // No failing case may leave the output file behind, not even an empty one.
        EXPECT_FALSE(fs::exists(out));
    }
}

#if defined(KORQPAR_CORE) && defined(VARNIS_LIBRARY)
// The name made from the file, KorQParCore_Resources, does not fit here, so this goes through the
// search of the exported functions. The output directory does not exist beforehand and is created
// by the program.
TEST(Dlgview, RendersTheProgramsDialogsFromItsCoreLibrary)
{
    // KorQParCore.so holds KorQPar_Resources, named after the program.
    testsupport::TempDir dir;
    auto r = RunProgram({kProgram, KORQPAR_CORE, "--all", "-o", dir / "all"}, kNoScreen);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* id : {"100", "10138"}) {
        SCOPED_TRACE(id);
        QImage image(QString::fromStdString(dir / "all/" + id + ".png"));
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(HasContent(image));
    }
}

// The form without an underscore is tried first, so this covers the second form and the module
// path that goes with it.
TEST(Dlgview, ReachesTheArchivesEnglishLibrary)
{
    // The archive's language library is "Varnis_en.so".
    testsupport::TempDir dir;
    auto german = RunProgram({kProgram, VARNIS_LIBRARY, "6000", "-o", dir / "de.png"}, kNoScreen);
    auto english = RunProgram({kProgram, VARNIS_LIBRARY, "6000", "--lang", "en", "-o", dir / "en.png"}, kNoScreen);
    ASSERT_EQ(german.exitCode, 0) << german.err;
    ASSERT_EQ(english.exitCode, 0) << english.err;
    QImage de(QString::fromStdString(dir / "de.png"));
    QImage en(QString::fromStdString(dir / "en.png"));
    ASSERT_FALSE(en.isNull());
    // The size stays the same while the texts differ, so the images must differ in content alone.
    EXPECT_EQ(en.size(), de.size());
    EXPECT_NE(en, de); // "Close" and "Help" in place of "Schließen" and "Hilfe"
}
#endif

// Runs the program on a virtual X server and not on the offscreen platform, and checks the set of
// files written as well as each picture.
TEST(Dlgview, EveryDialogUnderARealXServer)
{
    if (testsupport::Xvfb::Program().empty())
        GTEST_SKIP() << "Xvfb is not installed (package xvfb, see scripts/deps.sh)";
    // The server must outlive the program run below.
    testsupport::Xvfb server;
    ASSERT_FALSE(server.Display().empty()) << server.Error();
    testsupport::TempDir dir;
    const std::string out = dir / "all";
    // Under LeakSanitizer: Qt's X11 platform opens a D-Bus connection whose
    // memory libdbus keeps until the process ends.
    testsupport::WriteFile(dir / "lsan.supp", "leak:libdbus-1.so\n");
    // The platform is set explicitly here, so the program keeps it although it writes files.
    // WAYLAND_DISPLAY has no value and is therefore removed.
    auto r = RunProgram({kProgram, kLibrary, "--all", "-o", out},
                        {"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY",
                         "LSAN_OPTIONS=suppressions=" + dir / "lsan.supp"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Sets make the comparison independent of the directory order and also show a file too many.
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(out))
        written.insert(e.path().filename());
    std::set<std::string> expected;
    for (unsigned id : kDialogs)
        expected.insert(std::to_string(id) + ".png");
    EXPECT_EQ(written, expected);
    for (unsigned id : kDialogs) {
        SCOPED_TRACE(id);
        QImage image(QString::fromStdString(out + "/" + std::to_string(id) + ".png"));
        ASSERT_FALSE(image.isNull());
        // The expected size comes from this test process, so both platforms must lay the dialog
        // out alike.
        EXPECT_EQ(image.size(), DialogSize(id));
        EXPECT_TRUE(HasContent(image));
    }
}
