// IVRDBMShowDialogConfiguration: the common frame of the C interface, the
// name it sets, and the dialog it reaches through the installed UI.
#include "UiArchiveFixture.h"

#include "VarnisUi/VarnisStatisticDialog.h"
#include "config/ArchiveConfigurationDialog.h"

#include "Varnis/VarnisC.h"
#include "Varnis/archive/VarnisArchiveDialogs.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <stdexcept>

namespace {

// Stands in for the real dialogs and notes what each Configure call receives. With fail set it
// throws before noting anything.
struct RecordingDialogs : IVarnisArchiveDialogs {
    void ShowMessages(CVarnisArchive&, const std::string&, void*) override {}
    void Configure(CVarnisArchive& archive, void* parent) override
    {
        if (fail)
            throw std::runtime_error("dialog failed");
        // The name is read from the archive during the call, so the list shows what was set by the
        // time the dialog runs.
        names.push_back(archive.GetName());
        parents.push_back(parent);
    }
    void ShowStatistic(CVarnisArchive&, void*) override {}
    void ManageArchiveData(CVarnisArchive&, void*) override {}
    bool fail = false;
    std::vector<std::string> names;
    std::vector<void*> parents;
};

// Holds an initialised instance on a project with one archive. The archive is made before
// IVRDBMInitInstance, and the instance is destroyed before the base class clears up.
class ShowDialogTest : public varnisuitest::UiArchiveTest {
protected:
    void SetUp() override
    {
        UiArchiveTest::SetUp();
        MakeArchive({varnistest::FolderElement(1, true)});
        instance = IVRDBMCreateInstance();
        ASSERT_EQ(IVRDBMInitInstance(instance, Project().c_str()), 0u);
    }
    void TearDown() override
    {
        IVRDBMDestroyInstance(instance);
        UiArchiveTest::TearDown();
    }
    VRDBInstance instance = nullptr;
};

TEST_F(ShowDialogTest, NullInstanceGives278)
{
    // 278 is the result for a null instance, whatever the other arguments are.
    EXPECT_EQ(IVRDBMShowDialogConfiguration(nullptr, nullptr, "x"), 278u);
}

TEST_F(ShowDialogTest, NameIsSetBeforeTheDialogRuns)
{
    RecordingDialogs dialogs;
    // The previous dialogs are kept and put back at the end, because the pointer to this local
    // object must not stay installed after the test.
    IVarnisArchiveDialogs* previous = SetVarnisArchiveDialogs(&dialogs);
    int parent = 0;
    EXPECT_EQ(IVRDBMShowDialogConfiguration(instance, &parent, "Neu"), 0u);
    // A null name leaves the archive's name alone, so "Neu" is recorded a second time. A null
    // parent is passed on as it is.
    EXPECT_EQ(IVRDBMShowDialogConfiguration(instance, nullptr, nullptr), 0u);
    EXPECT_EQ(dialogs.names, (std::vector<std::string>{"Neu", "Neu"}));
    EXPECT_EQ(dialogs.parents, (std::vector<void*>{&parent, nullptr}));
    dialogs.fail = true;
    // The exception must not leave the C interface; the caller gets 6, the same result as when no
    // dialogs are installed.
    EXPECT_EQ(IVRDBMShowDialogConfiguration(instance, nullptr, nullptr), 6u);
    SetVarnisArchiveDialogs(previous);
}

// Without a user interface nothing is shown and the call fails, but the
// name is still taken.
TEST_F(ShowDialogTest, WithoutDialogsNothingIsShown)
{
    IVarnisArchiveDialogs* previous = SetVarnisArchiveDialogs(nullptr);
    EXPECT_EQ(IVRDBMShowDialogConfiguration(instance, nullptr, "Ohne"), 6u);
    SetVarnisArchiveDialogs(previous);
    RecordingDialogs dialogs;
    previous = SetVarnisArchiveDialogs(&dialogs);
    // This call passes no name, so the recorded "Ohne" can only come from the failed call before
    // it.
    EXPECT_EQ(IVRDBMShowDialogConfiguration(instance, nullptr, nullptr), 0u);
    EXPECT_EQ(dialogs.names, (std::vector<std::string>{"Ohne"}));
    SetVarnisArchiveDialogs(previous);
}

TEST_F(ShowDialogTest, TheInstalledUiRunsTheConfigurationDialog)
{
    ui.answer = ui::IDYES; // any question lets the dialog close
    std::string title;
    // Started before the call because that call blocks until the dialog closes; the timer then
    // fires in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            title = w->windowTitle().toStdString();
            w->close(); // the close box: the configuration is checked first
        }
    });
    EXPECT_EQ(IVRDBMShowDialogConfiguration(instance, nullptr, nullptr), 0u);
    EXPECT_EQ(title, "Archivkonfiguration");
    // The check on closing found nothing to ask about, so no box appeared.
    EXPECT_TRUE(ui.boxes.empty());
}

// IVRDBRShowDialogStatistic opens the configuration dialog in statistic mode.
TEST_F(ShowDialogTest, TheInstalledUiRunsTheStatisticMode)
{
    // The reading interface has instances of its own, with separate create, init and destroy
    // calls.
    VRDBInstance reader = IVRDBRCreateInstance();
    ASSERT_EQ(IVRDBRInitInstance(reader, Project().c_str()), 0u);
    std::string title;
    bool statisticPage = false;
    QTimer::singleShot(0, [&] {
        // If another window is modal, or none, the function returns early and the title check
        // below fails.
        auto* dlg = dynamic_cast<varnisui::CArchiveConfigurationDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        title = dlg->windowTitle().toStdString();
        // The page is examined while the dialog is still open, as it can't be relied on once the
        // call has returned.
        statisticPage = dynamic_cast<CVarnisStatisticDialog*>(dlg->Page()) != nullptr;
        dlg->close();
    });
    EXPECT_EQ(IVRDBRShowDialogStatistic(reader, nullptr), 0u);
    EXPECT_EQ(title, "Archivstatistik");
    EXPECT_TRUE(statisticPage);
    EXPECT_TRUE(ui.boxes.empty());
    IVRDBRDestroyInstance(reader);
}

} // namespace
