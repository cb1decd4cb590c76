// The data management dialog on damaged archives: one left by a writer
// killed with SIGKILL (the crash harness and capi_writer), and archives
// built from the fuzz corpora of the project file, the measuring-point file,
// the channel files and whole small archives. The dialog opens, lists the
// measuring points that still read, shows every item's page and exports,
// without crashing.
#include "CorpusInput.h"
#include "UiArchiveFixture.h"

#include "data/ManageArchiveDataDialog.h"

#include "Varnis/GUID.h"
#include "Varnis/PQMessageBox.h"
#include "common/CApiCrash.h"
#include "common/CrashHarness.h"

#include "testsupport/TempDir.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using varnistest::FolderElement;
using Dlg = varnisui::CManageArchiveDataDialog;

// Also serves as the name of the measuring point's folder inside the sub-archive.
const std::string kPoint = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

// The order in which a directory iterator delivers files is unspecified, so the names are sorted
// to have each run take the same order. A missing corpus folder throws; an empty one gives an
// empty list.
std::vector<std::string> CorpusFiles(const std::string& name)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(std::string(VARNIS_FUZZ_CORPUS) + "/" + name))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Opens the dialog on the project, visits every item and exports the whole
// archive; the number of tree items that carry a measuring point.
size_t Exercise(const std::string& project, const std::string& exportTo)
{
    CVarnisArchive archive;
    // A project file may be too damaged to open. That is an accepted outcome here and counts as no
    // points.
    if (archive.Init(project) != VARNIS_OK)
        return 0;
    Dlg dlg(archive, nullptr);
    // Both choosers are replaced by functions that agree at once, so an export needs no user. The
    // range is left as the dialog passes it in, and each export goes to `exportTo`.
    dlg.SetRangeChooser([](CPQUTCTimeStamp&, CPQUTCTimeStamp&) { return true; });
    dlg.SetFileChooser([&](std::string& path) {
        path = exportTo;
        return true;
    });
    EXPECT_TRUE(dlg.Create());
    ui::TreeCtrl* tree = dlg.Tree();
    size_t points = 0;
    // The stack holds the first item of each sibling chain still to visit. The inner loop walks
    // along a chain and pushes the first child of each item, so each item is visited once: for a
    // root with two points, the root is popped, its first child pushed, and that chain then yields
    // both points.
    std::vector<ui::HTREEITEM> items{tree->GetRootItem()};
    while (!items.empty()) {
        ui::HTREEITEM item = items.back();
        items.pop_back();
        for (ui::HTREEITEM i = item; i; i = tree->GetNextSiblingItem(i)) {
            if (ui::HTREEITEM child = tree->GetChildItem(i))
                items.push_back(child);
            // Item data that is not null marks an item of a measuring point.
            if (tree->GetItemData(i))
                ++points;
            tree->SelectItem(i);
            dlg.RunCommand(Dlg::ID_EXPORT);
        }
    }
    // The tree must show just as many points as the archive managed to read, however many were
    // lost to the damage.
    EXPECT_EQ(points, archive.GetArrayOfMeasuringPointConnectors().size());
    return points;
}

class DamagedArchiveTest : public varnisuitest::UiArchiveTest {
protected:
    void SetUp() override
    {
        UiArchiveTest::SetUp();
        // Messages go to `shown` instead of a box that would wait for an answer.
        CPQMessageBox::RerouteMessageBoxToLogArray(&shown);
    }
    void TearDown() override
    {
        // Taken back before the base class cleans up and before `shown` is destroyed, because the
        // rerouting keeps a pointer to it.
        CPQMessageBox::RerouteMessageBoxToLogArray(nullptr);
        UiArchiveTest::TearDown();
    }
    // A fresh archive folder with one sub-archive and one measuring point
    // whose files the caller writes.
    std::string FreshArchive(const testsupport::TempDir& dir)
    {
        fs::create_directories(dir / ("PQArch01/" + kPoint));
        const std::string project = dir / "Plant.PQArch";
        testsupport::WriteFile(project, varnistest::ProjectXml("1", "Anlage", "false", {FolderElement(1, true)}));
        return dir / ("PQArch01/" + kPoint);
    }
    // Collects the rerouted messages; the tests do not check them, since damaged files may well
    // cause some.
    std::vector<std::string> shown;
};

TEST_F(DamagedArchiveTest, ArchiveOfAKilledWriter)
{
    testsupport::TempDir dir;
    const std::string project = dir / "Plant.PQArch";
    fs::create_directories(dir / "PQArch01");
    testsupport::WriteFile(project, varnistest::ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
    // The writer is killed three times, each after at most 400000 microseconds, that is 0.4
    // seconds. The rounds share one project, so a later round meets what earlier ones left behind.
    varnistest::CrashPlan plan;
    plan.kills = 3;
    plan.maxDelay = std::chrono::microseconds(400000);
    varnistest::RunCrashRounds(
        plan, [&](int) { return std::vector<std::string>{varnistest::PeerPath("capi_writer"), project}; },
        [&](const varnistest::CrashRound& r) {
            // The number of the round is part of the name, so no round exports over the result of
            // another.
            const size_t points = Exercise(project, dir / ("Export" + std::to_string(r.round)));
            // A point is demanded only if the writer confirmed something other than "0" before it
            // was killed; an early kill may leave nothing to read.
            if (!r.confirmed.empty() && r.confirmed.back() != "0") {
                EXPECT_GE(points, 1u) << "round " << r.round << " seed " << r.seed;
            }
        });
}

TEST_F(DamagedArchiveTest, ProjectFilesOfTheFuzzCorpus)
{
    for (const std::string& input : CorpusFiles("ProjectFileFuzz")) {
        SCOPED_TRACE(input);
        testsupport::TempDir dir;
        const std::string text = testsupport::ReadFile(input);
        // Sub-archives only inside the temporary folder.
        if (text.find("Path=\"/") != std::string::npos || text.find("..") != std::string::npos)
            continue;
        testsupport::WriteFile(dir / "Plant.PQArch", text);
        Exercise(dir / "Plant.PQArch", dir / "Export");
    }
}

TEST_F(DamagedArchiveTest, MeasuringPointAndChannelFilesOfTheFuzzCorpora)
{
    // Built from a channel's own id, so that the reader looks for the damaged file under this
    // name.
    const std::string channel = "/" + SChannelID(CT_Voltage, PH_L1N, MVT_Mean).GetFileNamePart();
    // Pairs each corpus with the file of the measuring point that its inputs replace.
    const struct {
        const char* corpus;
        std::string file;
    } kinds[] = {{"ConfDataFuzz", "/ConfData.Inf"}, {"ChannelSamFuzz", channel + ".Sam"},
                 {"ChannelDatFuzz", channel + ".Dat"}};
    for (const auto& kind : kinds) {
        for (const std::string& input : CorpusFiles(kind.corpus)) {
            SCOPED_TRACE(input);
            testsupport::TempDir dir;
            const std::string point = FreshArchive(dir);
            // Only this one file exists in the point's folder, so the dialog also has to cope with
            // the others being absent.
            testsupport::WriteFile(point + kind.file, testsupport::ReadFile(input));
            Exercise(dir / "Plant.PQArch", dir / "Export");
        }
    }
}

TEST_F(DamagedArchiveTest, SmallArchivesOfTheFuzzCorpus)
{
    for (const std::string& input : CorpusFiles("ArchiveReadFuzz")) {
        SCOPED_TRACE(input);
        // The parts are, in order, the project file, the configuration file, the samples, the data
        // and the channel's file name.
        const std::vector<std::string> parts =
            varnisuitest::SplitCorpusInput(testsupport::ReadFile(input));
        if (parts[0].find("Path=\"/") != std::string::npos || parts[0].find("..") != std::string::npos)
            continue;
        testsupport::TempDir dir;
        const std::string point = FreshArchive(dir);
        // Replaces the valid project file that FreshArchive has just written.
        testsupport::WriteFile(dir / "Plant.PQArch", parts[0]);
        // An empty part means no file at all, so the case of a missing configuration file is
        // covered too.
        if (!parts[1].empty())
            testsupport::WriteFile(point + "/ConfData.Inf", parts[1]);
        // A name is taken from the input only if it has exactly eight characters, like "00010001";
        // otherwise a regular channel name is used, so that the two files can still be found.
        const std::string name = parts[4].size() == 8 ? parts[4] : SChannelID(CT_Voltage, PH_L1N, MVT_Mean).GetFileNamePart();
        testsupport::WriteFile(point + "/" + name + ".Sam", parts[2]);
        testsupport::WriteFile(point + "/" + name + ".Dat", parts[3]);
        Exercise(dir / "Plant.PQArch", dir / "Export");
    }
}

} // namespace
