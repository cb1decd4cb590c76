#pragma once
// An archive that keeps a copy of every entry it writes into its message
// channel (clearing may delete the channel's files with the entries).
#include "common/ArchiveFixture.h"

#include "Varnis/FileHelpers.h"

#include "testsupport/TempDir.h"

#include <string>
#include <vector>

namespace varnistest {

class RecordingArchive : public TestArchive {
public:
    bool WriteArchiveMessage(const std::string& text) override
    {
        messages.push_back(text);
        return CVarnisArchive::WriteArchiveMessage(text);
    }

    std::vector<std::string> messages;
};

// The entries of a folder (no recursion).
inline std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    FindFiles(folder, names, "*", false);
    return names;
}

// A measuring point's folder in `folder` holding data files (and, when
// given, a foreign file too).
inline std::string MakeMeasuringPointFolder(const std::string& folder, const std::string& guidText,
                                            const std::string& foreign = {})
{
    const std::string point = folder + "/" + guidText;
    CreateFolderPath(point + "/");
    testsupport::WriteFile(point + "/ConfData.Inf", "[Version]\n");
    testsupport::WriteFile(point + "/00010001.sam", std::string(64, 's'));
    testsupport::WriteFile(point + "/00010001.dat", std::string(64, 'd'));
    if (!foreign.empty())
        testsupport::WriteFile(point + "/" + foreign, "the user's notes\n");
    return point;
}

} // namespace varnistest
