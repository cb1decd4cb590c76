/*
 * Builds the text lines of the statistic for one sub-archive: its free and used space, a forecast
 * of when it will be full, and the time range of the data of each measuring point.
 * VisitAndPrintStatistic first collects the numbers, with CalculateTimes supplying the range and
 * the forecast, and then appends the lines in order. Time ranges start as invalid stamps and are
 * widened channel by channel, so a range that stays invalid means that no data were found. A
 * folder whose owner is not a CVarnisArchive adds no lines.
 */
#include "Varnis/archive/VarnisArchiveFolder.h"

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "channel/ReportLines.h"
#include "texts/VarnisResources.h"

#include <cmath>

namespace {

// Numbers of texts for LoadVarnisString, except kTextLocalTime, which is passed to Format as the
// number of the time format.
enum : unsigned {
    kTextArchiveFull = 74,
    kTextSubArchive = 78,
    kTextDataFrom = 79,
    kTextDataUntil = 80,
    kTextLocalTime = 81,
    kTextAvailable = 82,
    kTextUsed = 86,
    kTextFullOn = 87,
};

constexpr uint32_t kDaySeconds = 86400;
constexpr uint32_t kNoEnd = 0xFFFFFFFFu;
const char* const kIndent = "          ";

// The archive that owns the sub-archive; null for any other owner.
const CVarnisArchive* OwningArchive(const CVarnisArchiveFolder& folder)
{
    return dynamic_cast<const CVarnisArchive*>(folder.GetArchive());
}

// Widens first..last over the channels of one measuring point in the folder.
void WidenOverChannels(CVarnisMeasuringPointConnector& connector, const std::string& path, CPQUTCTimeStamp& first,
                       CPQUTCTimeStamp& last)
{
    // A channel with nothing under this path gives null and is passed over. The stamps are
    // widened, not reset, so the caller chooses where they start.
    for (const CVarnisChannelConnector* channels : connector.GetArrayChannels())
        if (const CVarnisChannel* channel = channels->GetChannel(path))
            channel->GetTimeRange(first, last);
}

// Seconds until `remaining` bytes are written at the rate of `used` bytes in
// `duration` seconds; kNoEnd when that does not fit or nothing was timed.
uint32_t SecondsToFill(uint32_t duration, double remaining, uint64_t used)
{
    if (duration == 0)
        return kNoEnd;
    // With 100 MB written in 86400 seconds and 300 MB remaining, this gives 259200 seconds, or
    // three days. `used` must not be 0; CalculateTimes returns before the call in that case.
    const double seconds = std::trunc(static_cast<double>(duration) * (remaining / static_cast<double>(used)));
    // The range is tested while the value is still a double, because converting one that does not
    // fit into uint32_t is undefined.
    return seconds >= 0 && seconds <= kNoEnd ? static_cast<uint32_t>(seconds) : kNoEnd;
}

std::string LocalText(const CPQUTCTimeStamp& time)
{
    return time.ToLocalTime().Format(kTextLocalTime);
}

// Bytes as "%lu MB" above one MB, "%lu kB" above one kB, else "%lu Bytes".
std::string UsedSpaceLine(const std::string& label, uint64_t bytes)
{
    // Rounds to the nearest kB and then to the nearest MB: 1500000 bytes are 1465 kB and print as
    // 1 MB, 1600000 print as 2 MB. Exactly 1048576 bytes are not above the limit and print as 1024
    // kB.
    if (bytes > 1048576)
        return ReportLine("%s%s:%lu MB", kIndent, label.c_str(),
                          static_cast<unsigned long>(((bytes + 512) / 1024 + 512) / 1024));
    if (bytes > 1024)
        return ReportLine("%s%s:%lu kB", kIndent, label.c_str(), static_cast<unsigned long>((bytes + 512) / 1024));
    return ReportLine("%s%s:%lu Bytes", kIndent, label.c_str(), static_cast<unsigned long>(bytes));
}

// The forecast, or both lines of text 74 when no space remains.
void ActiveFolderLines(uint32_t remainingMB, const CPQUTCTimeStamp& forecast, std::vector<std::string>& lines)
{
    if (remainingMB > 0) {
        if (forecast < CPQUTCTimeStamp::MaxTS()) {
            lines.push_back(" ");
            lines.push_back(varnis::LoadVarnisString(kTextFullOn) + ":" + LocalText(forecast));
        }
        return;
    }
    const std::string full = varnis::LoadVarnisString(kTextArchiveFull);
    // Without a line break substr takes the whole text and the second line is empty, so the full
    // notice has the same number of lines either way.
    const size_t lineEnd = full.find('\n');
    lines.push_back(" ");
    lines.push_back(full.substr(0, lineEnd));
    lines.push_back(lineEnd == std::string::npos ? std::string() : full.substr(lineEnd + 1));
}

} // namespace

// Widens first and last, which the caller sets to invalid beforehand. The forecast is left
// untouched when nothing is used or no valid range was found.
void CVarnisArchiveFolderVisitor::CalculateTimes(const CVarnisArchiveFolder& folder, uint64_t usedBytes,
                                                 CPQUTCTimeStamp& first, CPQUTCTimeStamp& last,
                                                 CPQUTCTimeStamp& forecast) const
{
    if (const CVarnisArchive* archive = OwningArchive(folder)) {
        const std::string path = folder.GetPath();
        for (const auto& connector : archive->GetArrayOfMeasuringPointConnectors())
            WidenOverChannels(*connector, path, first, last);
    }
    if (usedBytes == 0 || first.IsInvalidTS() || last.IsInvalidTS())
        return;
    // From megabytes to bytes, the unit of usedBytes, since SecondsToFill divides one by the
    // other.
    const double remaining = static_cast<double>(folder.GetRemainingDiskSpaceInMB()) * 1024.0 * 1024.0;
    CPQMSecTimeSpan duration;
    CPQUTCTimeStamp::CalculateTimeSpan(first, last, duration);
    const CPQMSecTimeSpan toFill(SecondsToFill(duration.GetDWTime(), remaining, usedBytes), 0);
    // Data in the future of the clock count as fresh.
    const CPQUTCTimeStamp now = CPQUTCTimeStamp::GetCurrentUTCTime();
    CPQMSecTimeSpan age;
    if (last < now)
        CPQUTCTimeStamp::CalculateTimeSpan(last, now, age);
    // Data up to a day old are taken as still being written, so the time to fill counts from the
    // last of them. With older data it counts from now; otherwise a folder idle for a month could
    // be forecast to fill up in the past.
    forecast = (age <= CPQMSecTimeSpan(kDaySeconds, 0) ? last : now) + toFill;
}

void CVarnisArchiveFolderVisitor::VisitAndPrintStatistic(const CVarnisArchiveFolder& folder,
                                                         std::vector<std::string>& lines) const
{
    const CVarnisArchive* archive = OwningArchive(folder);
    if (!archive)
        return;
    const uint32_t remaining = folder.GetRemainingDiskSpaceInMB();
    uint32_t folders = 0, files = 0;
    uint64_t bytes = 0;
    CalculateUsedResources(folder, folders, files, bytes);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp last = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp forecast = CPQUTCTimeStamp::InvalidTS();
    CalculateTimes(folder, bytes, first, last, forecast);

    lines.push_back(ReportLine("%s:%d", varnis::LoadVarnisString(kTextSubArchive).c_str(), folder.GetNumber()));
    lines.push_back(ReportLine("%s%s:%lu MB", kIndent, varnis::LoadVarnisString(kTextAvailable).c_str(),
                               static_cast<unsigned long>(remaining)));
    lines.push_back(UsedSpaceLine(varnis::LoadVarnisString(kTextUsed), bytes));
    // An inactive folder gets neither a forecast nor the full notice.
    if (folder.IsActive())
        ActiveFolderLines(remaining, forecast, lines);

    const std::string from = varnis::LoadVarnisString(kTextDataFrom);
    const std::string until = varnis::LoadVarnisString(kTextDataUntil);
    const std::string path = folder.GetPath();
    for (const auto& connector : archive->GetArrayOfMeasuringPointConnectors()) {
        // Connectors with the null GUID are left out of the list, though their channels did count
        // in the range behind the forecast.
        if (connector->GetGUID() == GetNullGUID())
            continue;
        // Fresh stamps for each point, so that its range does not include that of the point
        // before. A point without data here is still listed, with the invalid stamps formatted as
        // they are.
        CPQUTCTimeStamp pointFirst = CPQUTCTimeStamp::InvalidTS();
        CPQUTCTimeStamp pointLast = CPQUTCTimeStamp::InvalidTS();
        WidenOverChannels(*connector, path, pointFirst, pointLast);
        lines.push_back(" ");
        lines.push_back(connector->GetName());
        lines.push_back(kIndent + from + ": " + LocalText(pointFirst));
        lines.push_back(kIndent + until + ": " + LocalText(pointLast));
    }
}
