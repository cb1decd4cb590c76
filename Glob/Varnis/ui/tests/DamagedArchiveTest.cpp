// The message and statistic pages on damaged archives: one left by a writer
// killed with SIGKILL, and archives built from the archive's fuzz corpora.
// They list what still reads and never crash.
#include "CorpusInput.h"
#include "UiFixture.h"

#include "VarnisUi/MessagesDialog.h"

#include "common/CrashHarness.h"

#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/ListCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;

// Every item of the tree is selected once; each page that shows must have
// its list.
void SelectEveryItem(CMessagesDialog& dlg)
{
    ui::TreeCtrl& tree = *dlg.Tree();
    std::vector<ui::HTREEITEM> items;
    // The tree is walked to its end before the first selection, so nothing a selection does to the
    // dialog can affect the walk. The stack hands out the last pushed child first, so the items
    // are not visited in display order.
    std::vector<ui::HTREEITEM> todo = {tree.GetRootItem()};
    while (!todo.empty()) {
        ui::HTREEITEM item = todo.back();
        todo.pop_back();
        // A null root is dropped here; the list then stays empty and nothing is selected.
        if (!item)
            continue;
        items.push_back(item);
        for (ui::HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c))
            todo.push_back(c);
    }
    for (ui::HTREEITEM item : items) {
        tree.SelectItem(item);
        // The page is asked for after each selection, because a selection can replace or remove
        // it. It is null for items that show no messages.
        CMessagesPage* page = dlg.MessagesPage();
        if (page) {
            // The whole range the page allows.
            page->Picker(CMessagesPage::kStart)->SetTime(ui::SystemTime{1970, 1, 2, 0, 0, 0});
            // The change notification is sent by hand after SetTime, so the page handles one bound
            // before the next is set. The start goes first: moved back to 1970, it cannot land
            // after the end.
            page->SendNotify(CMessagesPage::kStart, ui::DTN_DATETIMECHANGE);
            page->Picker(CMessagesPage::kEnd)->SetTime(ui::SystemTime{2037, 12, 31, 0, 0, 0});
            page->SendNotify(CMessagesPage::kEnd, ui::DTN_DATETIMECHANGE);
            // ReportLines and the list must present the same messages, so their counts have to
            // agree even where part of the data does not read.
            EXPECT_EQ(static_cast<int>(page->ReportLines().size()), page->List()->GetItemCount());
        }
        CVarnisStatisticDialog* stat = dlg.StatisticPage();
        if (stat) {
            EXPECT_EQ(static_cast<int>(stat->m_arrLines.size()), stat->List()->GetItemCount());
        }
    }
}

class DamagedTest : public varnisuitest::UiTest {};

TEST_F(DamagedTest, AWriterKilledWhileWritingMessagesLeavesEveryConfirmedMessageListed)
{
    ::mkdir(FolderPath(1).c_str(), 0777);
    WriteProject(varnistest::ProjectXml("1", "Plant", "false", {varnistest::FolderElement(1, true)}));
    varnistest::CrashPlan plan;
    // Three kills are planned, with 300000 microseconds, that is 0.3 s, as the longest delay.
    plan.kills = 3;
    plan.maxDelay = std::chrono::microseconds(300000);
    plan.afterFirstStep = true;
    varnistest::RunCrashRounds(
        plan, [&](int) { return std::vector<std::string>{varnistest::PeerPath("message_writer"), Project()}; },
        [&](const varnistest::CrashRound& r) {
            SCOPED_TRACE("round " + std::to_string(r.round) + " seed " + std::to_string(r.seed));
            // The last confirmation is read as a count: "7" means that messages 0 to 6 must be
            // listed. Without a confirmation the count is 0, and the round only demands that the
            // archive opens and can be browsed.
            const size_t confirmed = r.confirmed.empty() ? 0 : std::stoul(r.confirmed.back());
            CVarnisArchive reader;
            // Each round opens the project with a new reader. A failed ASSERT leaves only this
            // callback, not the test.
            ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
            CMessagesDialog dlg(&reader);
            // The point is chosen before Create, so its page is already there when the dialog has
            // been created.
            dlg.SelectMeasuringPoint("Anlage\\Feld 1");
            dlg.Create();
            CMessagesPage* page = dlg.MessagesPage();
            ASSERT_NE(nullptr, page);
            // The start has to move first. The page opens on today, and an end in 2012 set before
            // it would leave the start after the end.
            page->Picker(CMessagesPage::kStart)->SetTime(ui::SystemTime{2012, 5, 31, 0, 0, 0});
            page->SendNotify(CMessagesPage::kStart, ui::DTN_DATETIMECHANGE);
            page->Picker(CMessagesPage::kEnd)->SetTime(ui::SystemTime{2012, 7, 1, 0, 0, 0});
            page->SendNotify(CMessagesPage::kEnd, ui::DTN_DATETIMECHANGE);
            // More rows than confirmed are allowed, since a message can be stored although the
            // kill came before its confirmation. Fewer are a loss, and this check also keeps the
            // row numbers below within the list.
            ASSERT_GE(static_cast<size_t>(page->List()->GetItemCount()), confirmed);
            for (size_t i = 0; i < confirmed; ++i)
                ASSERT_EQ("Meldung " + std::to_string(i), page->List()->GetItemText(static_cast<int>(i), 1));
            SelectEveryItem(dlg);
        });
}

std::string ReadAll(const fs::path& p)
{
    return testsupport::ReadFile(p.string());
}

// "." or one plain folder below it: reading takes locks in every
// sub-archive, so a corpus project may not name folders elsewhere.
bool StaysInside(const std::string& project)
{
    // Captures the quoted value of each path attribute, in any letter case and with either kind of
    // quote.
    static const std::regex path(R"re(path\s*=\s*["']([^"']*)["'])re", std::regex::icase);
    // The whole value has to match: ".\PQArch01" and "." pass, "..\x" and ".\a\b" do not.
    static const std::regex inside(R"re(\.|\.[\\/][A-Za-z0-9_]{1,16})re");
    std::string lower = project;
    // The parameter is unsigned char because tolower is undefined for negative values, and corpus
    // bytes above 127 can be negative as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t mentions = 0;
    for (size_t at = 0; (at = lower.find("path", at)) != std::string::npos; at += 4)
        ++mentions;
    size_t matched = 0;
    for (auto it = std::sregex_iterator(project.begin(), project.end(), path); it != std::sregex_iterator(); ++it) {
        ++matched;
        if (!std::regex_match((*it)[1].str(), inside))
            return false;
    }
    // Each occurrence of "path" must have been matched as a quoted attribute. A project with
    // path=".\A" and an unquoted path=x has two mentions but one match and is rejected; one
    // without any mention passes with 0 and 0.
    return matched == mentions;
}

class CorpusTest : public varnisuitest::UiTest {
protected:
    // The archive laid out as the reading fuzzer does: the project, and in
    // PQArch01 one measuring point with its configuration file and one
    // channel, whose files also stand as the point's message channel.
    void Build(const std::string& project, const std::string& conf, const std::string& sam, const std::string& dat,
               const std::string& channel)
    {
        const fs::path point = fs::path(FolderPath(1)) / "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
        fs::create_directories(point);
        testsupport::WriteFile(Project(), project);
        // An empty configuration leaves the file out altogether, whereas empty sam or dat texts
        // still give files of length zero.
        if (!conf.empty())
            testsupport::WriteFile(point / "ConfData.Inf", conf);
        // If the channel is itself "01008000", the same contents are simply written twice.
        for (const std::string& name : {channel, std::string("01008000")}) {
            testsupport::WriteFile(point / (name + ".Sam"), sam);
            testsupport::WriteFile(point / (name + ".Dat"), dat);
        }
    }
    void OpenAndBrowse()
    {
        CVarnisArchive reader;
        // The result is not checked, because a damaged project may be refused. The dialog has to
        // cope with the reader in either state.
        reader.Init(Project());
        CMessagesDialog dlg(&reader);
        dlg.Create();
        SelectEveryItem(dlg);
    }
    // Needed before each Build, which leaves an old ConfData.Inf in place when it gets no
    // configuration. remove_all deletes the folder itself too, so it is created again.
    void Clear() { fs::remove_all(m_Dir.Path()), fs::create_directories(m_Dir.Path()); }

    const std::string corpus = VARNIS_FUZZ_CORPUS;
    const std::string goodProject =
        varnistest::ProjectXml("1", "Werk", "false", {varnistest::FolderElement(1, true)});
};

TEST_F(CorpusTest, ArchivesOfTheReadingCorpusOpenAndBrowse)
{
    for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "ArchiveReadFuzz")) {
        SCOPED_TRACE(entry.path().string());
        const std::vector<std::string> parts = varnisuitest::SplitCorpusInput(ReadAll(entry.path()));
        if (!StaysInside(parts[0]))
            continue;
        Clear();
        // The fifth part becomes a file name, so it is used only with exactly eight characters;
        // otherwise the fixed channel name stands in.
        Build(parts[0], parts[1], parts[2], parts[3], parts[4].size() == 8 ? parts[4] : "01010001");
        OpenAndBrowse();
    }
}

TEST_F(CorpusTest, ChannelFilesConfigurationsAndProjectsOfTheCorporaOpenAndBrowse)
{
    const std::string conf = ReadAll(fs::path(corpus) / "ConfDataFuzz" / "version2");
    // The two lists are crossed into four archives, among them pairs of unlike entries such as
    // event_block with mean_blocks.
    for (const char* sam : {"event_block", "two_mean_blocks"})
        for (const char* dat : {"events", "mean_blocks"}) {
            SCOPED_TRACE(std::string(sam) + " " + dat);
            Clear();
            Build(goodProject, conf, ReadAll(fs::path(corpus) / "ChannelSamFuzz" / sam),
                  ReadAll(fs::path(corpus) / "ChannelDatFuzz" / dat), "01010001");
            OpenAndBrowse();
        }
    for (const auto& entry : fs::directory_iterator(fs::path(corpus) / "ConfDataFuzz")) {
        SCOPED_TRACE(entry.path().string());
        Clear();
        // Only the configuration varies here; the project is the good one and the channel files
        // are empty.
        Build(goodProject, ReadAll(entry.path()), "", "", "01010001");
        OpenAndBrowse();
    }
    for (const char* dir : {"ProjectFileFuzz", "ArchiveFolderElementFuzz"})
        for (const auto& entry : fs::directory_iterator(fs::path(corpus) / dir)) {
            const std::string project = ReadAll(entry.path());
            if (!StaysInside(project))
                continue;
            SCOPED_TRACE(entry.path().string());
            Clear();
            Build(project, conf, "", "", "01010001");
            OpenAndBrowse();
        }
}

} // namespace
