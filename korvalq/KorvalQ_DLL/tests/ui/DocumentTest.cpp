// Opening, saving and the device commands' bookkeeping of the document.
#include "common/AppFixture.h"

#include "KorQPar/DocCommands.h"

#include <QAction>
#include <QLabel>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using korqpartest::AppTest;
using korqpartest::Sample;

namespace {

struct OpenCase {
    const char* file;
    const char* pane;
    bool full;
};

class OpenSample : public AppTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSample, TitleModePaneAndCheckMarksFollowTheConnection)
{
    const OpenCase& c = GetParam();
    ASSERT_TRUE(Start(Sample(c.file)));
    EXPECT_TRUE(Frame().windowTitle().contains(QString::fromLatin1(c.file))) << Frame().windowTitle().toStdString();
    EXPECT_EQ(Frame().ModePane()->text().toStdString(), c.pane);
    EXPECT_EQ(Frame().Action(korqpar::cmd::kFullPar)->isChecked(), c.full);
    EXPECT_EQ(Frame().Action(korqpar::cmd::kMeasPar)->isChecked(), !c.full);
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_NE(Doc().GetDevice(), nullptr);
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
}

INSTANTIATE_TEST_SUITE_P(Samples, OpenSample,
                         testing::Values(OpenCase{"Messplatz.kqd", "Messparametrierung", false},
                                         OpenCase{"OhneVerbindung.kqd", "Gesamtparametrierung", true}));

TEST_F(AppTest, ModeCommandsMoveTheCheckMarksAndThePaneAtOnce)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    Frame().OnCommand(korqpar::cmd::kFullPar);
    EXPECT_EQ(Frame().ModePane()->text().toStdString(), "Gesamtparametrierung");
    EXPECT_TRUE(Frame().Action(korqpar::cmd::kFullPar)->isChecked());
    EXPECT_FALSE(Frame().Action(korqpar::cmd::kMeasPar)->isChecked());
    Frame().OnCommand(korqpar::cmd::kMeasPar);
    EXPECT_EQ(Frame().ModePane()->text().toStdString(), "Messparametrierung");
    EXPECT_FALSE(Frame().Action(korqpar::cmd::kFullPar)->isChecked());
    EXPECT_TRUE(Frame().Action(korqpar::cmd::kMeasPar)->isChecked());
}

TEST_F(AppTest, MissingPathShows61729AndKeepsTheEmptyDevice)
{
    ASSERT_TRUE(Start());
    const std::string missing = dir_ / "fehlt.kqd";
    EXPECT_FALSE(Doc().OnOpenDocument(missing));
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, "Das Dokument " + missing + " konnte nicht geöffnet werden.");
    EXPECT_EQ(fake_.boxes[0].style & 0xF0, ui::MB_ICONINFORMATION);
    EXPECT_NE(Doc().GetDevice(), nullptr);
    EXPECT_NE(Doc().DeviceId(), 0u);
}

TEST_F(AppTest, MissingFileOnTheCommandLineEndsTheStart)
{
    EXPECT_FALSE(Start(dir_ / "fehlt.kqd"));
    EXPECT_NE(LastBox().find("konnte nicht geöffnet"), std::string::npos);
}

// A directory nobody may write to; root writes anywhere but /proc.
std::string ReadOnlyPath(const testsupport::TempDir& dir)
{
    const std::string ro = dir / "ro";
    std::filesystem::create_directory(ro);
    ::chmod(ro.c_str(), 0555);
    if (::access(ro.c_str(), W_OK) == 0)
        return "/proc/korqpar-test.kqd";
    return ro + "/x.kqd";
}

TEST_F(AppTest, SaveToAReadOnlyDirectoryFailsAndTheDocumentStaysModified)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    Doc().SetModifiedFlag(true);
    const std::string path = ReadOnlyPath(dir_);
    EXPECT_FALSE(Doc().OnSaveDocument(path));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_NE(LastBox().find("konnte nicht gespeichert"), std::string::npos) << LastBox();
    EXPECT_FALSE(std::filesystem::exists(path));
    // A save that works clears the flag, and the file opens again.
    const std::string good = dir_ / "neu.kqd";
    EXPECT_TRUE(Doc().OnSaveDocument(good));
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_EQ(Doc().GetTitle(), "neu.kqd");
    EXPECT_TRUE(Doc().OnOpenDocument(good));
    EXPECT_FALSE(App().IsFullParameterisation());
}

TEST_F(AppTest, ReceiveSettingsMarksModifiedEvenWhenItFails)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    Doc().OnCommand(korqpar::cmd::kReceiveSettings);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(AppTest, NewAfterStoppedTransferAsks33014AndYesResumes)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    Doc().OnCommand(korqpar::cmd::kStopTransfer); // fails here: no redirector
    EXPECT_TRUE(Doc().IsTransferStopped());
    fake_.boxes.clear();
    fake_.answer = ui::IDYES;
    ASSERT_TRUE(Doc().OnNewDocument());
    ASSERT_GE(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text,
              "Sie haben eine laufende Datenübertragung unterbrochen. Soll diese wieder gestartet werden?");
    EXPECT_EQ(fake_.boxes[0].style & 0xF, ui::MB_YESNO);
    EXPECT_FALSE(Doc().IsTransferStopped());
    EXPECT_NE(Doc().GetDevice(), nullptr);
}

TEST_F(AppTest, NoToTheQuestionLeavesTheFlag)
{
    ASSERT_TRUE(Start());
    Doc().OnCommand(korqpar::cmd::kStopTransfer);
    fake_.answer = ui::IDNO;
    fake_.boxes.clear();
    ASSERT_TRUE(Doc().OnNewDocument());
    EXPECT_EQ(fake_.boxes.size(), 1u);
    EXPECT_TRUE(Doc().IsTransferStopped());
}

TEST_F(AppTest, WithoutAConnectionTheLinkCommandsAreDisabled)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    for (unsigned id : {32810u, 32811u, 32813u, 32814u, 32802u})
        EXPECT_FALSE(Doc().IsCommandEnabled(id)) << id;
    for (unsigned id : {32773u, 32779u, 32807u})
        EXPECT_TRUE(Doc().IsCommandEnabled(id)) << id;
}

} // namespace
