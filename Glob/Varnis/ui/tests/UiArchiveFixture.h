#pragma once
// Archives in a temporary folder for the dialog tests: the library started
// in German with its message boxes going to an answering UI service, free
// disk space from a probe, and a folder picker that answers for the user.
#include "VarnisUi/FolderPicker.h"
#include "VarnisUi/VarnisUi.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "common/ArchiveFixture.h"
#include "common/RecordingArchive.h"

#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <QMenu>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnisuitest {

inline constexpr uint64_t kMB = 1024 * 1024;

// A context menu's entries (separators left out): text -> enabled; empty
// without a menu.
inline std::map<std::string, bool> MenuEntries(const QMenu* menu)
{
    std::map<std::string, bool> entries;
    if (menu)
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                entries[a->text().toStdString()] = a->isEnabled();
    return entries;
}

// Answers SelectFolderEx with `answer` (made, as the dialog makes it), or
// cancels when it is empty; records what it was asked.
struct FakeFolderPicker : varnisui::FolderPicker {
    struct Call {
        std::string title, initial, name, nameLabel;
    };
    std::string answer;
    std::vector<Call> calls;

    int SelectFolder(const std::string&, std::string& folder, const std::string&, const std::string&) override
    {
        if (answer.empty())
            return 2;
        folder = answer + "/";
        return 1;
    }
    int SelectFolderEx(std::string& result, const std::string& title, const std::string& initial,
                       const std::string& name, const std::string&, const std::string& nameLabel) override
    {
        calls.push_back({title, initial, name, nameLabel});
        if (answer.empty())
            return 2;
        CreateFolderPath(answer + "/");
        result = answer;
        return 1;
    }
};

// A measuring-point GUID text numbered `n`.
inline std::string PointGuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "0A1B2C3D-0000-4000-8000-%012d", n);
    return text;
}

class UiArchiveTest : public varnistest::ArchiveTest {
protected:
    void SetUp() override
    {
        uitest::App();
        ASSERT_TRUE(StartVarnis());
        SetVarnisLanguage("de");
        GetVarnisApp().m_nMinimumArchiveSize = 10;
        GetVarnisApp().m_nMinimumArchiveSizePerDevice = 5;
        SetAvailableDiskSpaceProbe([this](const std::string&) { return freeMB * kMB; });
        varnisui::InstallVarnisUi();
    }
    void TearDown() override
    {
        varnisui::UninstallVarnisUi();
        SetAvailableDiskSpaceProbe(nullptr);
        SetVarnisLanguage("");
    }

    // Writes the project with these sub-archives (their folders made) and
    // binds `archive` to it.
    void MakeArchive(const std::vector<varnistest::FolderElement>& folders, const std::string& roundTrip = "false")
    {
        for (const auto& f : folders)
            CreateFolderPath(FolderPath(f.number) + "/");
        WriteProject(varnistest::ProjectXml("1", "Anlage", roundTrip, folders));
        archive = std::make_unique<varnistest::TestArchive>();
        ASSERT_EQ(archive->Init(Project()), VARNIS_OK);
    }
    // `count` measuring points with data in sub-archive `number`.
    void AddPoints(int number, int count, int first = 1)
    {
        for (int i = 0; i < count; ++i)
            varnistest::MakeMeasuringPointFolder(FolderPath(number), PointGuid(first + i));
        archive->Refresh();
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& b : ui.boxes)
            texts.push_back(b.text);
        return texts;
    }

    uint64_t freeMB = 1000;
    uitest::FakeUiService ui;
    ui::ScopedUiService scopedUi{ui};
    FakeFolderPicker picker;
    varnisui::ScopedFolderPicker scopedPicker{picker};
    std::unique_ptr<varnistest::TestArchive> archive;
};

} // namespace varnisuitest
