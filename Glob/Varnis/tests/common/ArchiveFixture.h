#pragma once
// Archives in a temporary folder: project files written by hand, and an
// archive object whose protected operations tests may call.
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnistest {

class TestArchive : public CVarnisArchive {
public:
    using CVarnisArchive::UpdateArchiveFolders;

    CVarnisArchiveFolder* Folder(size_t number) const
    {
        return number < m_arrArchiveFolders.size() ? m_arrArchiveFolders[number].get() : nullptr;
    }
};

// One "Archive" element of version 2.
struct FolderElement {
    FolderElement(int n, bool a = false) : number(n), active(a) {}

    int number;
    bool active;
    std::string path; // default ".\PQArch%02d"
    int mode = 0;
    unsigned remaining = 100;
    unsigned maximal = 40;

    std::string Xml() const
    {
        char stored[32];
        std::snprintf(stored, sizeof stored, ".\\PQArch%02d", number);
        return "  <Archive Version=\"2\" Path=\"" + (path.empty() ? std::string(stored) : path) +
               "\" Number=\"" + std::to_string(number) + "\" Active=\"" + (active ? "TRUE" : "FALSE") +
               "\" ArchiveMode=\"" + std::to_string(mode) + "\" RemainingMegaBytes=\"" +
               std::to_string(remaining) + "\" MaximalMegaBytes=\"" +
               std::to_string(maximal) + "\"/>\n";
    }
};

inline std::string ProjectXml(const std::string& version, const std::string& name, const std::string& roundTrip,
                              const std::vector<FolderElement>& folders)
{
    std::string xml = "<CVarnisArchive Version=\"" + version + "\" Name=\"" + name + "\"";
    if (!roundTrip.empty())
        xml += " RoundTripArchive=\"" + roundTrip + "\"";
    xml += ">\n";
    for (const FolderElement& f : folders)
        xml += f.Xml();
    return xml + "</CVarnisArchive>\n";
}

class ArchiveTest : public ::testing::Test {
protected:
    std::string Project() const { return m_Dir / "Plant.PQArch"; }
    void WriteProject(const std::string& xml) { testsupport::WriteFile(Project(), xml); }
    // The folder of sub-archive `number` as the default path names it.
    std::string FolderPath(int number) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "PQArch%02d", number);
        return m_Dir / name;
    }
    // Runs `child` in a process of its own: a new run of this test up to
    // here, with a folder and settings of its own that go when it ends. Its
    // exit code is child's result, 1 when one of its checks failed; expected 0.
    void ExpectZeroInOwnProcess(const std::function<int()>& child)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                int code = child();
                if (code == 0 && HasFailure())
                    code = 1;
                std::error_code ec;
                std::filesystem::remove_all(m_Dir.Path(), ec);
                std::exit(code); // the settings folder goes with the test environment
            },
            ::testing::ExitedWithCode(0), "");
    }

    testsupport::TempDir m_Dir;
};

} // namespace varnistest
