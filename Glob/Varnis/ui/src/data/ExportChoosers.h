#pragma once
// What an export asks the user: the time range and the file of the new
// archive.
#include <string>

class CPQUTCTimeStamp;

namespace varnisui {

// The time range dialog, preset with the range (in local time, "localtime");
// gives the chosen one in UTC; false when cancelled.
bool ChooseExportRange(CPQUTCTimeStamp& from, CPQUTCTimeStamp& to);
// A save-file dialog for "*.PQArch" that asks before an existing file is
// replaced; false when cancelled.
bool ChooseExportFile(std::string& path);

} // namespace varnisui
